import { request } from 'node:http';
import WebSocket from 'ws';
import { startServer, type RunningServer } from '../src/server.js';
import type { ServerOptions } from '../src/app.js';

export interface Answer<T = any> {
  status: number;
  body: T;
  headers: Headers;
}

export class Client {
  constructor(readonly server: RunningServer) {}

  get url(): string {
    return this.server.url;
  }

  async raw(
    method: string,
    path: string,
    init: { body?: string | Buffer; headers?: Record<string, string> } = {},
  ): Promise<Answer> {
    const res = await fetch(this.url + path, { method, headers: init.headers, body: init.body });
    const text = await res.text();
    let body: unknown = undefined;
    if (text) body = JSON.parse(text);
    return { status: res.status, body, headers: res.headers };
  }

  rest<T = any>(method: string, path: string, body?: unknown, token?: string): Promise<Answer<T>> {
    const headers: Record<string, string> = {};
    if (body !== undefined) headers['content-type'] = 'application/json';
    if (token) headers.authorization = `Bearer ${token}`;
    return this.raw(method, `/api/v1${path}`, { headers, body: body === undefined ? undefined : JSON.stringify(body) });
  }

  /** A JSON POST sent from another loopback address (127.0.0.2, …), as a second machine would. */
  postFrom(localAddress: string, path: string, body: unknown): Promise<{ status: number; body: any }> {
    const { hostname, port } = new URL(this.url);
    const text = JSON.stringify(body);
    return new Promise((resolve, reject) => {
      const req = request(
        {
          host: hostname,
          port,
          path: `/api/v1${path}`,
          method: 'POST',
          localAddress,
          headers: { 'content-type': 'application/json', 'content-length': Buffer.byteLength(text) },
        },
        (res) => {
          const chunks: Buffer[] = [];
          res.on('data', (c: Buffer) => chunks.push(c));
          res.on('end', () => {
            const raw = Buffer.concat(chunks).toString();
            resolve({ status: res.statusCode ?? 0, body: raw ? JSON.parse(raw) : undefined });
          });
        },
      );
      req.on('error', reject);
      req.end(text);
    });
  }

  control<T = any>(method: string, path: string, body?: unknown): Promise<Answer<T>> {
    const headers: Record<string, string> = body === undefined ? {} : { 'content-type': 'application/json' };
    return this.raw(method, `/__control${path}`, { headers, body: body === undefined ? undefined : JSON.stringify(body) });
  }

  async login(
    login: string,
    password = 'velko-demo',
  ): Promise<{ accessToken: string; refreshToken: string; accessTokenExpiresAt: number }> {
    const a = await this.rest('POST', '/auth/login', { login, password });
    if (a.status !== 200) throw new Error(`login ${login}: ${a.status} ${JSON.stringify(a.body)}`);
    return a.body;
  }

  /** Opens a gateway socket and identifies; resolves once READY arrived. */
  async connect(token: string): Promise<{ gw: Gateway; ready: any }> {
    const gw = await Gateway.open(this.url);
    gw.send({ op: 'identify', token, client: { version: '0.19.2', platform: 'linux' } });
    const ready = await gw.next((f) => f.op === 'dispatch' && f.t === 'READY');
    return { gw, ready };
  }
}

/** A raw gateway socket with a queue of received frames. */
export class Gateway {
  readonly frames: any[] = [];
  private waiters: { pred: (f: any) => boolean; resolve: (f: any) => void }[] = [];
  closed: Promise<{ code: number; reason: string }>;
  hello: any;

  private constructor(readonly ws: WebSocket) {
    this.closed = new Promise((resolve) => ws.on('close', (code, reason) => resolve({ code, reason: reason.toString() })));
    ws.on('message', (data) => {
      const f = JSON.parse(data.toString());
      const i = this.waiters.findIndex((w) => w.pred(f));
      if (i >= 0) this.waiters.splice(i, 1)[0].resolve(f);
      else this.frames.push(f);
    });
  }

  static async open(url: string): Promise<Gateway> {
    const ws = new WebSocket(url.replace(/^http/, 'ws') + '/gateway');
    const gw = new Gateway(ws);
    gw.hello = await gw.next((f) => f.op === 'hello');
    return gw;
  }

  send(frame: unknown): void {
    this.ws.send(JSON.stringify(frame));
  }

  /** The first frame (already received or still to come) that matches. */
  next(pred: (f: any) => boolean, timeoutMs = 3000): Promise<any> {
    const i = this.frames.findIndex(pred);
    if (i >= 0) return Promise.resolve(this.frames.splice(i, 1)[0]);
    return new Promise((resolve, reject) => {
      const timer = setTimeout(() => {
        const k = this.waiters.indexOf(w);
        if (k >= 0) {
          this.waiters.splice(k, 1);
          reject(new Error(`no matching frame within ${timeoutMs} ms; queued: ${JSON.stringify(this.frames).slice(0, 500)}`));
        }
      }, timeoutMs);
      const w = {
        pred,
        resolve: (f: any) => {
          clearTimeout(timer);
          resolve(f);
        },
      };
      this.waiters.push(w);
    });
  }

  /** Dispatches of the given type received so far (taken out of the queue). */
  take(t: string): any[] {
    const out = this.frames.filter((f) => f.op === 'dispatch' && f.t === t);
    for (const f of out) this.frames.splice(this.frames.indexOf(f), 1);
    return out;
  }

  close(): void {
    this.ws.close();
  }
}

export async function start(opts: Partial<ServerOptions> = {}): Promise<Client> {
  return new Client(await startServer({ port: 0, control: true, seed: 'demo', quiet: true, ...opts }));
}

/** Uploads one file as multipart `file` (attachments, profile images); answers the parsed body and fails on an error status. */
export async function uploadFile(
  c: Client,
  path: string,
  token: string,
  name: string,
  type: string,
  data: Buffer,
  method = 'POST',
): Promise<any> {
  const form = new FormData();
  form.append('file', new Blob([data], { type }), name);
  const res = await fetch(`${c.url}/api/v1${path}`, { method, body: form, headers: { authorization: `Bearer ${token}` } });
  const body = await res.json();
  if (res.status !== 200) throw new Error(`upload ${path}: ${res.status} ${JSON.stringify(body)}`);
  return body;
}

/** A PNG header of the given size: enough for the server to take it as an image. */
export function png(width: number, height: number, padTo = 0): Buffer {
  const head = Buffer.from('89504e470d0a1a0a0000000d49484452', 'hex');
  const size = Buffer.alloc(8);
  size.writeUInt32BE(width, 0);
  size.writeUInt32BE(height, 4);
  const out = Buffer.concat([head, size, Buffer.from('0806000000', 'hex')]);
  return padTo > out.length ? Buffer.concat([out, Buffer.alloc(padTo - out.length)]) : out;
}

export const dispatch = (t: string) => (f: any) => f.op === 'dispatch' && f.t === t;
