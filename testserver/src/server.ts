import { randomBytes } from 'node:crypto';
import { createServer, type IncomingMessage, type ServerResponse, type Server } from 'node:http';
import type { AddressInfo } from 'node:net';
import { defaultOptions, type App, type Ctx, type Fault, type ServerOptions } from './app.js';
import { Limiter, TokenStore } from './auth.js';
import { Clock } from './clock.js';
import { registerControl } from './control.js';
import { registerE2eControl, registerE2eRoutes } from './e2e.js';
import { ApiError } from './errors.js';
import { serveFile } from './files.js';
import { registerExpressionRoutes, serveEmojiImage } from './expressions.js';
import { Close, Gateway } from './gateway.js';
import {
  API_JSON_LIMIT,
  Reply,
  Router,
  corsHeaders,
  logRequest,
  parseJson,
  readBody,
  send,
  sendError,
  summariseBody,
  takeFault,
} from './http.js';
import { Hub } from './hub.js';
import { Prng } from './prng.js';
import { registerAuth } from './routes/auth.js';
import { registerChannels } from './routes/channels.js';
import { registerMessages } from './routes/messages.js';
import { registerMeta } from './routes/meta.js';
import { registerRoles } from './routes/roles.js';
import { registerSocial } from './routes/social.js';
import { registerGames } from './routes/games.js';
import { registerSpaces } from './routes/spaces.js';
import { registerUsers } from './routes/users.js';
import { registerVoice } from './routes/voice.js';
import { serveModel } from './models.js';
import { seedWorld } from './seed.js';
import { MediaServer } from './media/server.js';
import { sessionGone } from './voice.js';
import { World } from './state.js';

export interface RunningServer {
  url: string;
  port: number;
  app: App;
  /** Same as `app`: the live state, for tests in the same process. */
  state: App;
  close(): Promise<void>;
}

const LOOPBACK = new Set(['127.0.0.1', 'localhost', '::1']);

export function apiRouter(): Router {
  const r = new Router(API_JSON_LIMIT);
  registerAuth(r);
  registerUsers(r);
  registerSpaces(r);
  registerChannels(r);
  registerRoles(r);
  registerMessages(r);
  registerSocial(r);
  registerMeta(r);
  registerExpressionRoutes(r);
  registerVoice(r);
  registerGames(r);
  registerE2eRoutes(r);
  return r;
}

export function createApp(options: Partial<ServerOptions> = {}): App {
  const opts: ServerOptions = { ...defaultOptions, ...options };
  const clock = new Clock();
  const world = new World(clock);
  const tokens = new TokenStore(clock, {
    accessTtlMs: opts.accessTtlSeconds * 1000,
    refreshGraceMs: opts.refreshGraceMs,
    refreshTtlMs: 30 * 86_400_000,
  });
  const app: App = {
    opts,
    world,
    clock,
    tokens,
    hub: new Hub({ resumeWindowMs: opts.resumeWindowMs, bufferLimit: opts.bufferLimit }),
    prng: new Prng(0x7e57),
    control: { healthOk: true, faults: [], log: [], meta: {}, status: {}, readyFaults: new Map(), helloWithheld: 0 },
    mail: [],
    loginLimiter: new Limiter(clock, 10, 60_000),
    media: new MediaServer(opts.quiet),
    seats: new Map(),
    startedAt: Date.now(),
    fileKey: randomBytes(32),
    baseUrl: `http://127.0.0.1:${opts.port}`,
    sendMail(to, subject, text, code) {
      app.mail.push({ to, subject, text, code, at: clock.now() });
      if (app.mail.length > 500) app.mail.shift();
      if (opts.printMail) process.stderr.write(`[mail] to ${to}: ${subject} — ${text}\n`);
    },
  };
  // Revoked device sessions lose their gateway sockets at once.
  app.hub.onDrop = (s, cause) => sessionGone(app, s, cause === 'ended');
  tokens.onRevoke = (families) => app.hub.closeFamilies(families, Close.SESSION_REVOKED, 'session revoked');
  return app;
}

async function runRoute(
  app: App,
  router: Router,
  req: IncomingMessage,
  res: ServerResponse,
  path: string,
  url: URL,
  logIt: boolean,
  answerFault: AnswerFault | null = null,
): Promise<void> {
  const method = req.method ?? 'GET';
  // The log shows the path as requested, REST root included.
  const entry = { method, path: url.pathname + url.search, userId: null as string | null, body: '' };
  let status = 500;
  try {
    const m = router.match(method, path);
    if (m === null) throw new ApiError(404, 'NOT_FOUND', 'Unknown route');
    if (m === 'method') throw new ApiError(405, 'METHOD_NOT_ALLOWED', `${method} is not allowed here`);
    const ctx: Ctx = {
      app,
      req,
      res,
      method,
      path,
      query: url.searchParams,
      params: m.params,
      userId: '',
      familyId: '',
      body: undefined,
      raw: Buffer.alloc(0),
    };
    if (!m.route.opts.public) {
      const who = app.tokens.fromHeaders(req.headers);
      ctx.userId = who.userId;
      ctx.familyId = who.familyId;
      entry.userId = who.userId;
    }
    if (m.route.opts.rawLimit) {
      ctx.raw = await readBody(req, m.route.opts.rawLimit);
      entry.body = `multipart, ${ctx.raw.length} bytes`;
    } else if (method !== 'GET' && method !== 'HEAD') {
      ctx.body = parseJson(await readBody(req, m.route.opts.jsonLimit ?? router.jsonLimit));
      if (logIt) entry.body = summariseBody(ctx.body);
    }
    const result = await m.route.handler(ctx);
    if (answerFault?.holdMs) await new Promise((r) => setTimeout(r, answerFault.holdMs));
    if (answerFault?.drop) {
      status = 0;
      // The request ran and its events went out; the client never hears of it.
      setImmediate(() => req.socket.destroy());
      return;
    }
    if (result instanceof Reply) {
      status = result.status;
      send(req, res, result.status, result.body, result.headers);
    } else {
      status = result === undefined ? 204 : 200;
      send(req, res, status, result);
    }
  } catch (e) {
    const err = e instanceof ApiError ? e : null;
    if (!err) process.stderr.write(`[testserver] ${method} ${path} failed: ${(e as Error)?.stack ?? e}\n`);
    const out = err ?? new ApiError(500, 'INTERNAL', 'Internal server error');
    status = out.status;
    if (answerFault?.holdMs) await new Promise((r) => setTimeout(r, answerFault.holdMs));
    if (answerFault?.drop) {
      req.socket.destroy();
      return;
    }
    // A refused body may still be arriving: close the connection rather than read it all.
    sendError(req, res, out, out.status === 413 ? { Connection: 'close' } : {});
  } finally {
    if (logIt) logRequest(app, entry, status);
    if (!app.opts.quiet) process.stderr.write(`${method} ${path} ${status}\n`);
  }
}

/** An injected answer's text, `repeat` times, streamed so that a body of many megabytes is never held whole. */
function sendText(req: IncomingMessage, res: ServerResponse, status: number, f: NonNullable<Fault['text']>): void {
  const chunk = Buffer.from(f.text);
  res.writeHead(status, {
    ...corsHeaders(req),
    'Cache-Control': 'no-store',
    'Content-Type': f.contentType,
    ...(f.sendLength ? { 'Content-Length': String(chunk.length * f.repeat) } : {}),
  });
  let left = f.repeat;
  let ending: NodeJS.Timeout | undefined;
  // A client that stops reading closes the connection: nothing more is written or held for it.
  res.once('close', () => {
    left = 0;
    clearTimeout(ending);
  });
  const more = (): void => {
    while (left > 0) {
      left--;
      if (!res.write(chunk)) return void res.once('drain', more);
    }
    if (res.destroyed) return;
    if (f.endAfterMs > 0) ending = setTimeout(() => res.end(), f.endAfterMs);
    else res.end();
  };
  more();
}

/** What a fault does to the answer of a request that runs: held back `holdMs` first, then cut (`drop`) or sent. */
interface AnswerFault {
  drop: boolean;
  holdMs: number;
}

/** What a matching fault did: answered or cut the request (`done`), what it does to the answer of the request it lets run, or nothing. */
async function applyFault(
  app: App,
  req: IncomingMessage,
  res: ServerResponse,
  path: string,
): Promise<'done' | AnswerFault | null> {
  const f = takeFault(app, req.method ?? 'GET', path);
  if (!f) return null;
  if (f.delayMs) await new Promise((r) => setTimeout(r, f.delayMs));
  if (f.drop === 'before') {
    logRequest(app, { method: req.method ?? 'GET', path, userId: null, body: 'injected fault: drop before' }, 0);
    req.socket.destroy();
    return 'done';
  }
  if (f.drop === 'after' || f.holdAnswerMs > 0) return { drop: f.drop === 'after', holdMs: f.holdAnswerMs };
  if (f.status === null) return null;
  if (f.location !== null) send(req, res, f.status, f.body, { Location: f.location });
  else if (f.text !== null) sendText(req, res, f.status, f.text);
  else if (f.body !== undefined) send(req, res, f.status, f.body);
  else {
    const err = new ApiError(
      f.status,
      f.code ?? 'INTERNAL',
      f.message ?? `Request failed (${f.status})`,
      f.fields ?? {},
      f.retryAfterMs ?? undefined,
    );
    sendError(req, res, err);
  }
  logRequest(app, { method: req.method ?? 'GET', path, userId: null, body: 'injected fault' }, f.status);
  req.resume();
  return 'done';
}

export async function startServer(options: Partial<ServerOptions> = {}): Promise<RunningServer> {
  const host = options.host ?? defaultOptions.host;
  if (!LOOPBACK.has(host)) throw new Error(`Refusing to listen on ${host}: this test server only listens on loopback`);
  const app = createApp({ ...options, host: '127.0.0.1' });
  const api = apiRouter();
  const control = new Router();
  registerControl(control);
  registerE2eControl(control);
  const gateway = new Gateway(app);

  const server: Server = createServer((req, res) => {
    void handle(req, res).catch((e) => {
      process.stderr.write(`[testserver] unexpected: ${(e as Error)?.stack ?? e}\n`);
      if (!res.headersSent) sendError(req, res, new ApiError(500, 'INTERNAL', 'Internal server error'));
    });
  });

  async function handle(req: IncomingMessage, res: ServerResponse): Promise<void> {
    let url: URL;
    try {
      url = new URL(req.url ?? '/', 'http://127.0.0.1');
    } catch {
      sendError(req, res, new ApiError(400, 'VALIDATION', 'Bad request path'));
      return;
    }
    const path = url.pathname.replace(/\/+$/, '') || '/';
    const method = req.method ?? 'GET';
    if (method === 'OPTIONS') {
      res.writeHead(204, corsHeaders(req));
      res.end();
      return;
    }
    if (path.startsWith('/__control')) {
      if (!app.opts.control) return void sendError(req, res, new ApiError(404, 'NOT_FOUND', 'Unknown route'));
      return runRoute(app, control, req, res, path.slice('/__control'.length) || '/', url, false);
    }
    const fault = await applyFault(app, req, res, path);
    if (fault === 'done') return;
    if (path === '/health' && (method === 'GET' || method === 'HEAD')) {
      if (app.control.healthOk) send(req, res, 200, { status: 'ok' });
      else sendError(req, res, new ApiError(503, 'UNAVAILABLE', 'The server is not healthy'));
      return;
    }
    if (path.startsWith('/files/') && (method === 'GET' || method === 'HEAD')) {
      if (serveEmojiImage(app, req, res, path)) return;
      serveFile(app, req, res, path, url.searchParams);
      return;
    }
    if (path.startsWith('/media/') && app.media.handleHttp(req, res, path, url)) return;
    if (path.startsWith('/models/dfn/') && (method === 'GET' || method === 'HEAD')) return serveModel(app, req, res, path);
    if (path === '/api/v1' || path.startsWith('/api/v1/')) {
      return runRoute(app, api, req, res, path.slice('/api/v1'.length) || '/', url, true, fault);
    }
    logRequest(app, { method, path, userId: null, body: '' }, 404);
    sendError(req, res, new ApiError(404, 'NOT_FOUND', 'Unknown route'));
  }

  server.on('upgrade', (req, socket, head) => {
    const path = new URL(req.url ?? '/', 'http://127.0.0.1').pathname;
    if (path.startsWith('/media/')) {
      app.media.handleUpgrade(req, socket, head);
      return;
    }
    if (path !== '/gateway') {
      socket.end('HTTP/1.1 404 Not Found\r\nConnection: close\r\n\r\n');
      return;
    }
    gateway.handleUpgrade(req, socket, head);
  });
  server.on('clientError', (_e, socket) => {
    if (socket.writable) socket.end('HTTP/1.1 400 Bad Request\r\nConnection: close\r\n\r\n');
  });

  await new Promise<void>((resolve, reject) => {
    server.once('error', reject);
    server.listen(options.port ?? 0, '127.0.0.1', () => resolve());
  });
  const port = (server.address() as AddressInfo).port;
  let down: ReturnType<typeof setTimeout> | null = null;
  let closed = false;
  // Down for a while with the world kept (messages, nonces, files, tokens); gateway sessions are forgotten.
  app.control.restart = (downMs) => {
    if (down || closed) return;
    gateway.terminateAll();
    app.hub.dropAll();
    server.close();
    server.closeAllConnections();
    down = setTimeout(() => {
      down = null;
      if (!closed) server.listen(port, '127.0.0.1');
    }, downMs);
  };
  app.baseUrl = `http://127.0.0.1:${port}`;
  app.opts.port = port;
  await seedWorld(app);

  return {
    url: app.baseUrl,
    port,
    app,
    state: app,
    close: () =>
      new Promise<void>((resolve) => {
        closed = true;
        if (down) {
          clearTimeout(down);
          down = null;
          gateway.close();
          app.hub.stop();
          resolve();
          return;
        }
        gateway.close();
        app.media.close();
        app.hub.stop();
        server.closeAllConnections();
        server.close(() => resolve());
      }),
  };
}
