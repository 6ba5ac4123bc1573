// Another host on this machine that takes whatever reaches it, preflights
// included, and lists what did: the suites that prove a redirect is not
// followed expect it to hear nothing.
import { createServer } from 'node:http';
import type { AddressInfo } from 'node:net';

export interface OtherHost {
  /** An address on it, for a `Location` header. */
  location: string;
  /** "METHOD path authorization=… body=…" for each request that reached it. */
  heard: string[];
  close: () => Promise<void>;
}

/** Listens on 127.0.0.1; every request is answered 200 (a preflight 204) with `answer` as JSON. */
export async function startOtherHost(answer = '{}'): Promise<OtherHost> {
  const heard: string[] = [];
  const server = createServer((req, res) => {
    let body = '';
    req.on('data', (chunk: Buffer) => (body += chunk.toString()));
    req.on('end', () => {
      heard.push(`${req.method} ${req.url} authorization=${req.headers.authorization ?? 'none'} body=${body}`);
      res.writeHead(req.method === 'OPTIONS' ? 204 : 200, {
        'access-control-allow-origin': '*',
        'access-control-allow-headers': 'authorization, content-type',
        'access-control-allow-methods': 'GET, POST, PUT',
        'content-type': 'application/json',
      });
      res.end(req.method === 'OPTIONS' ? undefined : answer);
    });
  });
  await new Promise<void>((resolve) => server.listen(0, '127.0.0.1', resolve));
  return {
    location: `http://127.0.0.1:${(server.address() as AddressInfo).port}/taken`,
    heard,
    close: () => new Promise<void>((resolve) => server.close(() => resolve())),
  };
}
