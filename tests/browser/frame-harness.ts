// Helpers for the frame browser tests: builds the frame test page (or takes
// FRAME_DIST when run.sh built it already), runs the chat test server with
// the demo world in this process, and opens chromium on the page.
import { spawn } from 'node:child_process';
import { mkdtempSync, rmSync, statSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { chromium, type Browser, type BrowserContext, type Page } from 'playwright-core';
import { CHROMIUM, CHROMIUM_ARGS, repoRoot, serveStatic, withTimeout } from './harness';

export { withTimeout };

export const DEMO_LOGIN = { login: 'demo', password: 'velko-demo' };

async function buildFramePage(): Promise<{ dir: string; dispose: () => void }> {
  const prebuilt = process.env.FRAME_DIST;
  if (prebuilt && statSync(join(prebuilt, 'index.html'), { throwIfNoEntry: false })) {
    return { dir: prebuilt, dispose: () => undefined };
  }
  const dir = mkdtempSync(join(tmpdir(), 'velko-frame-'));
  const vite = join(repoRoot, 'node_modules/vite/bin/vite.js');
  const config = join(repoRoot, 'web/src/frame/e2e/vite.config.ts');
  await withTimeout(
    'vite build of the frame page',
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

export interface FrameWorld {
  serverUrl: string;
  /** The page's address with the server in its query. */
  pageUrl: string;
  browser: Browser;
  context: BrowserContext;
  page: Page;
  control<T = any>(method: string, path: string, body?: unknown): Promise<T>;
  /** Goes to the page and waits until the session booted. */
  open(): Promise<void>;
  close(): Promise<void>;
}

export async function startFrameWorld(viewport = { width: 1280, height: 800 }): Promise<FrameWorld> {
  const { startServer } = await import('../../testserver/src/server.ts');
  const running = await startServer({ port: 0, control: true, seed: 'demo', quiet: true });
  const serverUrl = running.url.replace(/\/+$/, '');
  const built = await buildFramePage();
  const { url, server } = await serveStatic(built.dir);
  let browser: Browser | undefined;
  const close = async () => {
    await withTimeout('browser close', 10_000, browser?.close() ?? Promise.resolve()).catch(() => {
      browser?.process?.()?.kill('SIGKILL');
    });
    await new Promise<void>((ok) => server.close(() => ok()));
    server.closeAllConnections?.();
    await running.close();
    built.dispose();
  };
  try {
    browser = await withTimeout(
      'chromium launch',
      30_000,
      chromium.launch({ executablePath: CHROMIUM, args: CHROMIUM_ARGS, headless: true, timeout: 30_000 }),
    );
    const context = await browser.newContext({ viewport });
    context.setDefaultTimeout(10_000);
    await context.addInitScript('globalThis.__name = (f) => f;');
    const page = await context.newPage();
    const pageUrl = `${url}index.html?server=${encodeURIComponent(serverUrl)}`;
    const control = async <T>(method: string, path: string, body?: unknown): Promise<T> => {
      const res = await fetch(`${serverUrl}/__control${path}`, {
        method,
        headers: body === undefined ? {} : { 'content-type': 'application/json' },
        body: body === undefined ? undefined : JSON.stringify(body),
      });
      const text = await res.text();
      if (!res.ok) throw new Error(`control ${method} ${path}: ${res.status} ${text}`);
      return (text ? JSON.parse(text) : undefined) as T;
    };
    const open = async () => {
      await page.goto(pageUrl);
      await page.waitForSelector('html[data-ready="1"]');
    };
    return { serverUrl, pageUrl, browser, context, page, control, open, close };
  } catch (e) {
    await close();
    throw e;
  }
}

/** The Space ids in the order the tabs show them. */
export function tabOrder(page: Page): Promise<string[]> {
  return page.$$eval('nav[aria-label="Spaces"] [data-space-id]', (els) => els.map((e) => e.getAttribute('data-space-id')!));
}
