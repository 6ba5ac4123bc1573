// The chat test server for end-to-end suites and benchmarks, run inside the
// calling process (no child to start or leave behind, and each suite picks its
// own options: seed, heartbeat interval, access-token lifetime), with small
// clients for its REST and control APIs.
import { startServer, type ServerOptions } from '../../testserver/src/index.ts';
import { withTimeout } from './cdp.ts';

export interface TestServer {
  /** `http://127.0.0.1:<port>`, without a trailing slash. */
  url: string;
  /** Calls `<url><path>` with a JSON body and returns the parsed JSON answer; throws on a non-2xx status. */
  call<T = any>(method: string, path: string, body?: unknown, token?: string): Promise<T>;
  /** The control API: `/__control<path>`. */
  control<T = any>(method: string, path: string, body?: unknown): Promise<T>;
  /** The REST API: `/api/v1<path>`. */
  rest<T = any>(method: string, path: string, body?: unknown, token?: string): Promise<T>;
  /** Creates a user through the control API and signs it in once from here. */
  user(username: string): Promise<{ id: string; username: string; password: string; token: string }>;
  /** Resolves once `/health` answers again (after a `/restart`); throws after `ms`. */
  waitUp(ms?: number): Promise<void>;
  stop(): Promise<void>;
}

/**
 * Starts the server on 127.0.0.1 at a free port with the control API on.
 * Defaults: the demo seed, quiet; any server option can be given.
 */
export async function startTestServer(options: Partial<ServerOptions> = {}): Promise<TestServer> {
  const running = await withTimeout(
    startServer({ port: 0, control: true, seed: 'demo', quiet: true, ...options }),
    30_000,
    'the test server to listen',
  );
  const url = running.url.replace(/\/+$/, '');

  const call = async <T>(method: string, path: string, body?: unknown, token?: string): Promise<T> => {
    const headers: Record<string, string> = {};
    if (body !== undefined) headers['content-type'] = 'application/json';
    if (token) headers.authorization = `Bearer ${token}`;
    const res = await fetch(url + path, { method, headers, body: body === undefined ? undefined : JSON.stringify(body) });
    const text = await res.text();
    if (!res.ok) throw new Error(`${method} ${path}: ${res.status} ${text}`);
    return (text ? JSON.parse(text) : undefined) as T;
  };
  const control = <T>(method: string, path: string, body?: unknown) => call<T>(method, `/__control${path}`, body);
  const rest = <T>(method: string, path: string, body?: unknown, token?: string) =>
    call<T>(method, `/api/v1${path}`, body, token);

  let stopped: Promise<void> | undefined;
  return {
    url,
    call,
    control,
    rest,
    async user(username) {
      const password = `pw-${username}-secret`;
      const created = await control<{ id: string }>('POST', '/users', { username, password });
      const tokens = await rest<{ accessToken: string }>('POST', '/auth/login', { login: username, password });
      return { id: created.id, username, password, token: tokens.accessToken };
    },
    async waitUp(ms = 10_000) {
      const up = () =>
        fetch(`${url}/health`).then(
          (r) => r.ok,
          () => false,
        );
      for (const deadline = Date.now() + ms; !(await up());) {
        if (Date.now() > deadline) throw new Error('the test server did not come back');
        await new Promise((r) => setTimeout(r, 50));
      }
    },
    stop() {
      stopped ??= withTimeout(running.close(), 5_000, 'the test server to close');
      return stopped;
    },
  };
}

/** A name under the reserved `.test` domain that the shell's engine is told to resolve to 127.0.0.1. */
export const SERVER_HOST_NAME = 'chat.velko.test';

/**
 * The server as a remote server to the shell: the address a user types
 * (`http://chat.velko.test:<port>`) and the shell arguments that make its web
 * engine resolve that name to 127.0.0.1. The page treats a 127.0.0.1 address
 * as a development server and, in a build whose default server is remote,
 * forgets it at the next start; a named server is kept, as a user's would be.
 */
export function asRemoteServer(server: TestServer): { address: string; shellArgs: string[] } {
  const port = new URL(server.url).port;
  return {
    address: `http://${SERVER_HOST_NAME}:${port}`,
    shellArgs: ['--webEngineArgs', `--host-resolver-rules=MAP ${SERVER_HOST_NAME} 127.0.0.1`],
  };
}
