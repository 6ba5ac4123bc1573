// Browser-test harness: builds a fixture page with Vite, serves it from a tiny
// static server on 127.0.0.1, and drives Debian's chromium via playwright-core.
// Every resource it opens is closed by `close()`, with time limits, so a hung
// browser cannot keep the test run alive.
import { spawn } from 'node:child_process';
import { createServer, type Server } from 'node:http';
import { mkdtempSync, readFileSync, rmSync, statSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { extname, join, normalize, resolve, sep } from 'node:path';
import { fileURLToPath } from 'node:url';
import { chromium, type Browser, type BrowserContext, type Page } from 'playwright-core';

export const repoRoot = resolve(fileURLToPath(new URL('../..', import.meta.url)));

export const CHROMIUM = process.env.VELKO_CHROMIUM ?? '/usr/bin/chromium';
export const CHROMIUM_ARGS = [
  '--headless',
  '--no-sandbox',
  '--disable-gpu',
  '--disable-quic',
  '--no-first-run',
  '--disable-background-networking',
  '--disable-component-update',
  '--disable-sync',
];

const TYPES: Record<string, string> = {
  '.html': 'text/html; charset=utf-8',
  '.js': 'text/javascript; charset=utf-8',
  '.css': 'text/css; charset=utf-8',
  '.svg': 'image/svg+xml',
  '.png': 'image/png',
  '.json': 'application/json',
  '.woff2': 'font/woff2',
};

export async function withTimeout<T>(what: string, ms: number, p: Promise<T>): Promise<T> {
  let timer: NodeJS.Timeout | undefined;
  try {
    return await Promise.race([
      p,
      new Promise<never>((_, reject) => {
        timer = setTimeout(() => reject(new Error(`${what}: timed out after ${ms} ms`)), ms);
      }),
    ]);
  } finally {
    clearTimeout(timer);
  }
}

/**
 * Builds a fixture (`tests/browser/fixtures/<name>`) into a temporary folder,
 * unless `<NAME>_DIST` (e.g. UI_KIT_DIST) names a folder built already by run.sh.
 */
export async function buildFixture(name: string): Promise<{ dir: string; dispose: () => void }> {
  const envName = `${name.replace(/-/g, '_').toUpperCase()}_DIST`;
  const prebuilt = process.env[envName];
  if (prebuilt && statSync(join(prebuilt, 'index.html'), { throwIfNoEntry: false })) {
    return { dir: prebuilt, dispose: () => undefined };
  }
  const dir = mkdtempSync(join(tmpdir(), `velko-${name}-`));
  const config = join(repoRoot, 'tests/browser/fixtures', name, 'vite.config.ts');
  const vite = join(repoRoot, 'node_modules/vite/bin/vite.js');
  await withTimeout(
    `vite build of ${name}`,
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
      child.on('exit', (code) => (code === 0 ? ok() : fail(new Error(`vite build of ${name} failed (${code}):\n${out}`))));
    }),
  );
  return { dir, dispose: () => rmSync(dir, { recursive: true, force: true }) };
}

/** Serves `dir` on 127.0.0.1 at a free port; only files inside `dir`. */
export async function serveStatic(dir: string): Promise<{ url: string; server: Server }> {
  const root = resolve(dir);
  const server = createServer((req, res) => {
    const path = decodeURIComponent(new URL(req.url ?? '/', 'http://x').pathname);
    const file = normalize(join(root, path.endsWith('/') ? `${path}index.html` : path));
    if (file !== root && !file.startsWith(root + sep)) {
      res.writeHead(403).end();
      return;
    }
    try {
      const body = readFileSync(file);
      res.writeHead(200, { 'content-type': TYPES[extname(file)] ?? 'application/octet-stream', 'cache-control': 'no-store' });
      res.end(body);
    } catch {
      res.writeHead(404).end();
    }
  });
  await new Promise<void>((ok) => server.listen(0, '127.0.0.1', ok));
  const addr = server.address();
  if (!addr || typeof addr === 'string') throw new Error('static server has no port');
  return { url: `http://127.0.0.1:${addr.port}/`, server };
}

export interface Session {
  browser: Browser;
  context: BrowserContext;
  page: Page;
  url: string;
  /** Opens a fresh page on the fixture at the given window size. */
  freshPage: (viewport?: { width: number; height: number }) => Promise<Page>;
  close: () => Promise<void>;
}

/** Builds and serves a fixture and opens it in chromium. */
export async function openFixture(name: string, viewport = { width: 800, height: 600 }): Promise<Session> {
  const built = await buildFixture(name);
  const { url, server } = await serveStatic(built.dir);
  let browser: Browser | undefined;
  const close = async () => {
    await withTimeout('browser close', 10_000, browser?.close() ?? Promise.resolve()).catch(() => {
      // A browser that does not close in time is killed with its process.
      browser?.process?.()?.kill('SIGKILL');
    });
    await new Promise<void>((ok) => server.close(() => ok()));
    server.closeAllConnections?.();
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
    // tsx compiles test code with esbuild's keepNames, which wraps functions
    // passed to page.evaluate in a __name() helper the page does not have.
    await context.addInitScript('globalThis.__name = (f) => f;');
    const open = async (vp = viewport) => {
      const page = await context.newPage();
      await page.setViewportSize(vp);
      await page.goto(url);
      await page.waitForSelector('html[data-ready="1"]');
      return page;
    };
    const page = await open();
    return { browser, context, page, url, freshPage: open, close };
  } catch (e) {
    await close();
    throw e;
  }
}
