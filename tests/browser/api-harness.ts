// Helpers for the server-client browser test: the test server as a child
// process, and a one-file bundle of the page's REST client served from
// 127.0.0.1 (built with esbuild, so no fixture folder or Vite config is needed).
import { spawn, type ChildProcess } from 'node:child_process';
import { mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { build } from 'esbuild';
import { repoRoot, withTimeout } from './harness.ts';

export interface TestServer {
  url: string;
  /** Calls the control API (`/__control<path>`) and returns its JSON answer. */
  control<T = unknown>(method: string, path: string, body?: unknown): Promise<T>;
  stop(): Promise<void>;
}

/** Starts `testserver/src/main.ts --port 0 --control` and waits for its ready line. */
export async function startTestServer(): Promise<TestServer> {
  const child: ChildProcess = spawn(process.execPath, ['--import', 'tsx', 'src/main.ts', '--port', '0', '--control'], {
    cwd: join(repoRoot, 'testserver'),
    stdio: ['ignore', 'pipe', 'pipe'],
  });
  let output = '';
  const url = await withTimeout(
    'test server start',
    30_000,
    new Promise<string>((ok, fail) => {
      child.stdout!.on('data', (chunk: Buffer) => {
        output += chunk.toString();
        const m = /VELKO_TESTSERVER_READY (http:\/\/127\.0\.0\.1:\d+)/.exec(output);
        if (m) ok(m[1]);
      });
      child.stderr!.on('data', (chunk: Buffer) => (output += chunk.toString()));
      child.on('error', fail);
      child.on('exit', (code) => fail(new Error(`test server exited (${code}) before it was ready:\n${output}`)));
    }),
  ).catch((error) => {
    child.kill('SIGKILL');
    throw error;
  });

  const control = async <T>(method: string, path: string, body?: unknown): Promise<T> => {
    const res = await fetch(`${url}/__control${path}`, {
      method,
      headers: body === undefined ? {} : { 'content-type': 'application/json' },
      body: body === undefined ? undefined : JSON.stringify(body),
    });
    const text = await res.text();
    if (!res.ok) throw new Error(`control ${method} ${path}: ${res.status} ${text}`);
    return (text ? JSON.parse(text) : undefined) as T;
  };

  const stop = async () => {
    if (child.exitCode !== null || child.signalCode !== null) return;
    const exited = new Promise<void>((ok) => child.once('exit', () => ok()));
    child.kill('SIGTERM');
    await withTimeout('test server stop', 5_000, exited).catch(() => child.kill('SIGKILL'));
  };
  return { url, control, stop };
}

/** Bundles api-page.ts with an index.html into a temporary folder. */
export async function buildApiPage(): Promise<{ dir: string; dispose: () => void }> {
  const dir = mkdtempSync(join(tmpdir(), 'velko-api-page-'));
  try {
    await build({
      entryPoints: [join(repoRoot, 'tests/browser/api-page.ts')],
      bundle: true,
      format: 'esm',
      target: 'chrome102',
      outfile: join(dir, 'api-page.js'),
      // The page reads its built-in default server from the Vite build
      // setting; this page always sets the server explicitly.
      define: { 'import.meta.env': '{}' },
      logLevel: 'silent',
    });
    writeFileSync(
      join(dir, 'index.html'),
      '<!doctype html><html><head><meta charset="utf-8"><title>api</title></head><body><script type="module" src="./api-page.js"></script></body></html>',
    );
  } catch (error) {
    rmSync(dir, { recursive: true, force: true });
    throw error;
  }
  return { dir, dispose: () => rmSync(dir, { recursive: true, force: true }) };
}
