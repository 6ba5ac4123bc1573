import type { IncomingMessage, ServerResponse } from 'node:http';
import { ApiError, invalid } from './errors.js';
import { isId } from './ids.js';
import { Reply, type App, type Ctx, type Fault } from './app.js';

export type Handler = (ctx: Ctx) => unknown | Promise<unknown>;

export interface RouteOpts {
  /** Callable without a token. */
  public?: boolean;
  /** Raw body limit in bytes; such routes get `raw` instead of parsed JSON. */
  rawLimit?: number;
  /** JSON body limit in bytes, for routes whose bodies need more than the router's default. */
  jsonLimit?: number;
}

interface Route {
  method: string;
  parts: string[];
  handler: Handler;
  opts: RouteOpts;
}

/** JSON bodies larger than this are refused with 413 (control API; injected payloads can be large). */
export const JSON_LIMIT = 1024 * 1024;
/**
 * The REST default: every body of a sign-in, a profile or a Space edit fits with room to spare.
 * Routes that carry more (messages, channel order, overwrites) name their own limit.
 */
export const API_JSON_LIMIT = 16 * 1024;

/** Path parameters whose value must be an id ("invalid id" otherwise). `@me` is allowed where a user is named. */
const ID_PARAMS = new Set(['id', 'spaceId', 'channelId', 'messageId', 'roleId', 'userId', 'fileId']);

export class Router {
  private readonly routes: Route[] = [];

  /** `jsonLimit`: the body limit of routes that name none. */
  constructor(readonly jsonLimit = JSON_LIMIT) {}

  add(method: string, path: string, handler: Handler, opts: RouteOpts = {}): void {
    this.routes.push({ method, parts: path.split('/').filter(Boolean), handler, opts });
  }
  /** Method and path pattern of every route, for tests that walk them all. */
  list(): { method: string; path: string }[] {
    return this.routes.map((r) => ({ method: r.method, path: `/${r.parts.join('/')}` }));
  }

  get(p: string, h: Handler, o?: RouteOpts) {
    this.add('GET', p, h, o);
  }
  post(p: string, h: Handler, o?: RouteOpts) {
    this.add('POST', p, h, o);
  }
  put(p: string, h: Handler, o?: RouteOpts) {
    this.add('PUT', p, h, o);
  }
  patch(p: string, h: Handler, o?: RouteOpts) {
    this.add('PATCH', p, h, o);
  }
  delete(p: string, h: Handler, o?: RouteOpts) {
    this.add('DELETE', p, h, o);
  }

  /** The route for a path; literal segments beat parameters, so `/users/@me` wins over `/users/:userId`. */
  match(method: string, path: string): { route: Route; params: Record<string, string> } | 'method' | null {
    const segs = path.split('/').filter(Boolean);
    let best: { route: Route; params: Record<string, string>; score: number } | null = null;
    let pathMatched = false;
    for (const r of this.routes) {
      if (r.parts.length !== segs.length) continue;
      const params: Record<string, string> = {};
      let score = 0;
      let ok = true;
      for (let i = 0; i < segs.length; i++) {
        const p = r.parts[i];
        if (p.startsWith(':')) {
          let v: string;
          try {
            v = decodeURIComponent(segs[i]);
          } catch {
            ok = false;
            break;
          }
          params[p.slice(1)] = v;
        } else if (p === segs[i]) score++;
        else {
          ok = false;
          break;
        }
      }
      if (!ok) continue;
      pathMatched = true;
      if (r.method !== method) continue;
      if (!best || score > best.score) best = { route: r, params, score };
    }
    if (best) return { route: best.route, params: best.params };
    return pathMatched ? 'method' : null;
  }
}

// ---- CORS -------------------------------------------------------------------------

const FIXED_ORIGINS = new Set(['velko://app', 'http://127.0.0.1:5173']);

/** The app's own origins, plus any loopback page (browser suites serve the page from a random port). */
export function allowedOrigin(origin: string | undefined): boolean {
  if (!origin) return false;
  if (FIXED_ORIGINS.has(origin)) return true;
  return /^http:\/\/(127\.0\.0\.1|localhost)(:\d{1,5})?$/.test(origin);
}

export function corsHeaders(req: IncomingMessage): Record<string, string> {
  const origin = req.headers.origin;
  const h: Record<string, string> = { Vary: 'Origin' };
  if (typeof origin === 'string' && allowedOrigin(origin)) {
    h['Access-Control-Allow-Origin'] = origin;
    h['Access-Control-Allow-Methods'] = 'GET, POST, PUT, PATCH, DELETE, OPTIONS';
    h['Access-Control-Allow-Headers'] = 'authorization, content-type';
    h['Access-Control-Expose-Headers'] = 'content-length, content-type';
    h['Access-Control-Max-Age'] = '600';
    // Newer engines ask before a page reaches a loopback address; the app's pages may.
    if (req.headers['access-control-request-private-network'] === 'true') h['Access-Control-Allow-Private-Network'] = 'true';
  }
  return h;
}

// ---- Answers --------------------------------------------------------------------------

export function send(
  req: IncomingMessage,
  res: ServerResponse,
  status: number,
  body: unknown,
  extra: Record<string, string> = {},
): void {
  if (res.headersSent) return;
  const headers: Record<string, string> = { ...corsHeaders(req), 'Cache-Control': 'no-store', ...extra };
  if (status === 204 || body === undefined) {
    res.writeHead(status === 200 ? 204 : status, headers);
    res.end();
    return;
  }
  const text = JSON.stringify(body);
  headers['Content-Type'] = 'application/json; charset=utf-8';
  headers['Content-Length'] = String(Buffer.byteLength(text));
  res.writeHead(status, headers);
  res.end(text);
}

export function sendError(req: IncomingMessage, res: ServerResponse, err: ApiError, extra: Record<string, string> = {}): void {
  send(req, res, err.status, err.body(), extra);
}

// ---- Bodies -----------------------------------------------------------------------------

/** Reads the body up to `limit` bytes; more is refused with 413 before it is all read. */
export function readBody(req: IncomingMessage, limit: number): Promise<Buffer> {
  return new Promise((resolve, reject) => {
    const declared = Number(req.headers['content-length'] ?? 0);
    if (declared > limit) {
      reject(tooLarge(limit));
      return;
    }
    const chunks: Buffer[] = [];
    let size = 0;
    let done = false;
    req.on('data', (c: Buffer) => {
      if (done) return;
      size += c.length;
      if (size > limit) {
        done = true;
        reject(tooLarge(limit));
        return;
      }
      chunks.push(c);
    });
    req.on('end', () => {
      if (!done) {
        done = true;
        resolve(Buffer.concat(chunks));
      }
    });
    req.on('error', (e) => {
      if (!done) {
        done = true;
        reject(e);
      }
    });
  });
}

function tooLarge(limit: number): ApiError {
  return new ApiError(413, 'PAYLOAD_TOO_LARGE', `The request is too large (at most ${limit} bytes)`);
}

export function parseJson(buf: Buffer): unknown {
  if (!buf.length) return undefined;
  try {
    return JSON.parse(buf.toString('utf8'));
  } catch {
    throw new ApiError(400, 'VALIDATION', 'The request body is not valid JSON', { body: 'Not valid JSON' });
  }
}

// ---- Request log ------------------------------------------------------------------------------

const SECRET_KEYS = new Set(['password', 'newPassword', 'currentPassword', 'refreshToken', 'accessToken', 'token', 'code']);

/** Characters of a body the request log keeps; the rest is cut with "…". */
export const LOG_BODY_CHARS = 1024;
const SUMMARY_DEPTH = 6;

/**
 * The request log's text of a body: JSON with every secret replaced, nesting below six levels shown
 * as "…", cut at `LOG_BODY_CHARS`. Built within that budget, so a huge or deeply nested body costs
 * no more than a small one and nothing of it is kept.
 */
export function summariseBody(v: unknown): string {
  let out = '';
  const budget = LOG_BODY_CHARS;
  const put = (t: string): boolean => {
    out += t;
    if (out.length < budget) return true;
    out = out.slice(0, budget);
    return false;
  };
  const walk = (x: unknown, depth: number): boolean => {
    if (typeof x === 'string') return put(JSON.stringify(x.slice(0, budget)));
    if (x === null || typeof x !== 'object') return put(JSON.stringify(x) ?? 'null');
    if (depth >= SUMMARY_DEPTH) return put('"…"');
    if (Array.isArray(x)) {
      if (!put('[')) return false;
      for (let i = 0; i < x.length; i++) if ((i && !put(',')) || !walk(x[i], depth + 1)) return false;
      return put(']');
    }
    if (!put('{')) return false;
    let first = true;
    for (const k in x) {
      if (!Object.prototype.hasOwnProperty.call(x, k)) continue;
      if ((!first && !put(',')) || !put(`${JSON.stringify(k)}:`)) return false;
      first = false;
      const value = (x as Record<string, unknown>)[k];
      if (!(SECRET_KEYS.has(k) ? put('"[redacted]"') : walk(value, depth + 1))) return false;
    }
    return put('}');
  };
  if (v === undefined) return '';
  return walk(v, 0) ? out : `${out.slice(0, budget - 1)}…`;
}

const LOG_LIMIT = 2000;

/** Keeps a line about a request for the control API's `/requests`; without the control API nothing is kept. */
export function logRequest(
  app: App,
  ctx: { method: string; path: string; userId: string | null; body: string },
  status: number,
): void {
  if (!app.opts.control) return;
  const log = app.control.log;
  log.push({
    at: app.clock.iso(),
    method: ctx.method,
    path: ctx.path.slice(0, LOG_BODY_CHARS),
    status,
    userId: ctx.userId,
    body: ctx.body,
  });
  if (log.length > LOG_LIMIT) log.splice(0, log.length - LOG_LIMIT);
}

// ---- Injected faults -------------------------------------------------------------------------------

function globMatch(pattern: string, path: string): boolean {
  const p = pattern.split('/').filter(Boolean);
  const s = path.split('/').filter(Boolean);
  for (let i = 0; i < p.length; i++) {
    if (p[i] === '**') return true;
    if (i >= s.length) return false;
    if (p[i] !== '*' && p[i] !== s[i]) return false;
  }
  return p.length === s.length;
}

/** Takes the first fault that matches this request (consuming one of its uses). */
export function takeFault(app: App, method: string, path: string): Fault | null {
  const i = app.control.faults.findIndex((f) => (!f.method || f.method === method) && globMatch(f.path, path));
  if (i < 0) return null;
  const f = app.control.faults[i];
  if (--f.times <= 0) app.control.faults.splice(i, 1);
  return f;
}

// ---- Helpers for handlers -----------------------------------------------------------------------------

export function param(ctx: Ctx, name: string): string {
  const v = ctx.params[name];
  if (ID_PARAMS.has(name) && !isId(v)) throw invalid(name, 'invalid id');
  return v;
}

/** A user path parameter that may be `@me`. */
export function userParam(ctx: Ctx, name = 'userId'): string {
  const v = ctx.params[name];
  if (v === '@me') return ctx.userId;
  return param(ctx, name);
}

export { Reply };
