// Helpers for the start-up screen tests: the real page built by Vite with a
// local built-in default server (so a stored 127.0.0.1 address is honoured
// after a reload, as it is for a local trial build), served from 127.0.0.1 with
// every extension-less path answered by index.html (the "/status" route).
import { spawn } from 'node:child_process';
import { createServer, type Server } from 'node:http';
import { mkdtempSync, readFileSync, rmSync, statSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { extname, join, normalize, resolve, sep } from 'node:path';
import type { Page } from 'playwright-core';
import { repoRoot, withTimeout } from './harness.ts';

/** Nothing listens here: the first sign-in attempt must fail with a network error. */
export const DEAD_DEFAULT_SERVER = 'http://127.0.0.1:47';

export const ARTIFACTS = join(repoRoot, 'tests', 'artifacts');

/** Builds web/ into a temporary folder (or takes START_DIST when it is built already). */
export async function buildStartPage(defaultServer = DEAD_DEFAULT_SERVER): Promise<{ dir: string; dispose: () => void }> {
  const prebuilt = process.env.START_DIST;
  if (prebuilt && statSync(join(prebuilt, 'index.html'), { throwIfNoEntry: false })) {
    return { dir: prebuilt, dispose: () => undefined };
  }
  const dir = mkdtempSync(join(tmpdir(), 'velko-start-page-'));
  const vite = join(repoRoot, 'node_modules/vite/bin/vite.js');
  await withTimeout(
    'vite build of the page',
    120_000,
    new Promise<void>((ok, fail) => {
      const child = spawn(process.execPath, [vite, 'build', '--outDir', dir, '--emptyOutDir'], {
        cwd: join(repoRoot, 'web'),
        env: { ...process.env, VITE_DEFAULT_SERVER: defaultServer },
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

const TYPES: Record<string, string> = {
  '.html': 'text/html; charset=utf-8',
  '.js': 'text/javascript; charset=utf-8',
  '.css': 'text/css; charset=utf-8',
  '.svg': 'image/svg+xml',
  '.png': 'image/png',
  '.json': 'application/json',
  '.woff2': 'font/woff2',
};

/** Serves `dir` on 127.0.0.1; paths without an extension get index.html. */
export async function serveApp(dir: string): Promise<{ url: string; close: () => Promise<void> }> {
  const root = resolve(dir);
  const server: Server = createServer((req, res) => {
    let path = decodeURIComponent(new URL(req.url ?? '/', 'http://x').pathname);
    if (extname(path) === '') path = '/index.html';
    const file = normalize(join(root, path));
    if (!file.startsWith(root + sep)) {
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
  return {
    url: `http://127.0.0.1:${addr.port}`,
    close: async () => {
      server.closeAllConnections?.();
      await new Promise<void>((ok) => server.close(() => ok()));
    },
  };
}

/** Fills a labelled field of the current screen (labels may carry " — error"). */
export async function fill(page: Page, label: string, value: string): Promise<void> {
  await page.getByLabel(new RegExp(`^${label.replace(/[.*+?^${}()|[\]\\]/g, '\\$&')}`)).fill(value);
}

/** The sign-in card's form error, once one shows. */
export async function formError(page: Page): Promise<string> {
  return (await page.getByRole('alert').first().textContent({ timeout: 10_000 })) ?? '';
}

/** The page has the signed-in frame with the sidebar landmark of `label`. */
export async function waitForSidebar(page: Page, label: 'Direct messages' | 'Channels', timeout = 15_000): Promise<void> {
  await page.locator(`nav[aria-label="${label}"]`).waitFor({ timeout });
}
