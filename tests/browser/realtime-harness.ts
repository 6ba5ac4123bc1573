// Helpers for the realtime browser tests: builds the realtime test page, runs
// the chat test server in this process (so each suite picks its own heartbeat
// interval), talks to its REST and control APIs, and reads the page's state.
import { spawn } from 'node:child_process';
import { mkdtempSync, rmSync, statSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { chromium, type Browser, type Page, type WebSocket as PwSocket } from 'playwright-core';
import { CHROMIUM, CHROMIUM_ARGS, repoRoot, serveStatic, withTimeout } from './harness';

export { withTimeout };

/** Builds the page (or takes REALTIME_DIST when run.sh built it already). */
export async function buildRealtimePage(): Promise<{ dir: string; dispose: () => void }> {
  const prebuilt = process.env.REALTIME_DIST;
  if (prebuilt && statSync(join(prebuilt, 'index.html'), { throwIfNoEntry: false })) {
    return { dir: prebuilt, dispose: () => undefined };
  }
  const dir = mkdtempSync(join(tmpdir(), 'velko-realtime-'));
  const vite = join(repoRoot, 'node_modules/vite/bin/vite.js');
  const config = join(repoRoot, 'web/src/session/e2e/vite.config.ts');
  await withTimeout(
    'vite build of the realtime page',
    120_000,
    new Promise<void>((ok, fail) => {
      const child = spawn(process.execPath, [vite, 'build', '--config', config, '--outDir', dir], {
        cwd: join(repoRoot, 'web'),
        stdio: ['ignore', 'pipe', 'pipe'],
      });
      let out = '';
      child.stdout.on('data', (d) => (out += d));
      child.stderr.on('data', (d) => (out += d));
      child.on('error', fail);
      child.on('exit', (code) => (code === 0 ? ok() : fail(new Error(`vite build failed (${code}):\n${out}`))));
    }),
  );
  return { dir, dispose: () => rmSync(dir, { recursive: true, force: true }) };
}

export interface TestServer {
  url: string;
  close(): Promise<void>;
}

export async function startChatServer(options: { heartbeatIntervalMs?: number } = {}): Promise<TestServer> {
  const { startServer } = await import('../../testserver/src/server');
  const running = await startServer({ port: 0, control: true, seed: 'empty', quiet: true, ...options });
  return { url: running.url.replace(/\/+$/, ''), close: () => running.close() };
}

export class ServerApi {
  constructor(readonly base: string) {}

  async call<T = any>(method: string, path: string, body?: unknown, token?: string): Promise<T> {
    const headers: Record<string, string> = {};
    if (body !== undefined) headers['content-type'] = 'application/json';
    if (token) headers.authorization = `Bearer ${token}`;
    const res = await fetch(this.base + path, { method, headers, body: body === undefined ? undefined : JSON.stringify(body) });
    const text = await res.text();
    const parsed = text ? JSON.parse(text) : undefined;
    if (!res.ok) throw new Error(`${method} ${path} → ${res.status} ${text}`);
    return parsed as T;
  }

  control<T = any>(method: string, path: string, body?: unknown): Promise<T> {
    return this.call<T>(method, `/__control${path}`, body);
  }

  rest<T = any>(method: string, path: string, body?: unknown, token?: string): Promise<T> {
    return this.call<T>(method, `/api/v1${path}`, body, token);
  }

  /** Creates a user through the control API and signs it in once from node. */
  async user(username: string): Promise<{ id: string; username: string; password: string; token: string }> {
    const password = `pw-${username}-secret`;
    const created = await this.control<{ id: string }>('POST', '/users', { username, password });
    const tokens = await this.rest<{ accessToken: string }>('POST', '/auth/login', { login: username, password });
    return { id: created.id, username, password, token: tokens.accessToken };
  }
}

export interface FrameLog {
  sent: { socket: number; frame: any }[];
  received: { socket: number; frame: any }[];
}

/** Records every gateway frame the page sends and receives, numbered by socket. */
export function recordFrames(page: Page): FrameLog {
  const log: FrameLog = { sent: [], received: [] };
  let n = 0;
  page.on('websocket', (ws: PwSocket) => {
    const socket = n++;
    const parse = (payload: string | Buffer) => {
      try {
        return JSON.parse(String(payload));
      } catch {
        return null;
      }
    };
    ws.on('framesent', (f) => log.sent.push({ socket, frame: parse(f.payload) }));
    ws.on('framereceived', (f) => log.received.push({ socket, frame: parse(f.payload) }));
  });
  return log;
}

export async function launchBrowser(): Promise<Browser> {
  return withTimeout(
    'chromium launch',
    30_000,
    chromium.launch({ executablePath: CHROMIUM, args: CHROMIUM_ARGS, headless: true, timeout: 30_000 }),
  );
}

export async function servePage(dir: string) {
  return serveStatic(dir);
}

/** Polls `probe` in the page until it returns a truthy value. */
export async function until<T, A = undefined>(
  page: Page,
  what: string,
  probe: (arg: A) => T | Promise<T>,
  ms = 10_000,
  arg?: A,
): Promise<T> {
  const handle = await withTimeout(what, ms + 1000, page.waitForFunction(probe, arg as A, { timeout: ms, polling: 25 }));
  return (await handle.jsonValue()) as T;
}

/** Opens the test page against `server` and signs in as `user`; resolves once READY was applied. */
export async function openSignedIn(
  browser: Browser,
  pageUrl: string,
  server: string,
  user: { username: string; password: string },
): Promise<{ page: Page; frames: FrameLog; close: () => Promise<void> }> {
  const context = await browser.newContext();
  context.setDefaultTimeout(10_000);
  const page = await context.newPage();
  const frames = recordFrames(page);
  page.on('pageerror', (e) => process.stderr.write(`[page error] ${e.message}\n`));
  await page.goto(`${pageUrl}?server=${encodeURIComponent(server)}`);
  await page.waitForSelector('html[data-ready="1"]');
  await page.evaluate(
    ({ login, password }) => (window as any).__rt.authenticate('login', { login, password }),
    { login: user.username, password: user.password },
  );
  await until(page, 'READY applied', () => {
    const s = (window as any).__rt.appStore.getState();
    return s.ready && s.connection === 'connected';
  });
  return { page, frames, close: () => context.close() };
}
