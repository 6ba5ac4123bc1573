// The browser suites' harness: builds the pages under test (each once per run,
// shared by every suite of that run), serves a built folder from 127.0.0.1,
// drives Debian's chromium via playwright-core, starts the chat test server,
// and tears everything down with time limits so a hung browser or server
// cannot keep the run alive.
import { spawn } from 'node:child_process';
import { createHash } from 'node:crypto';
import { createServer } from 'node:http';
import { existsSync, mkdirSync, mkdtempSync, readFileSync, readlinkSync, renameSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { extname, join, normalize, resolve, sep } from 'node:path';
import { fileURLToPath } from 'node:url';
import { chromium, type Browser, type BrowserContext, type Page } from 'playwright-core';
import { withTimeout as boundedWait } from '../lib/cdp.ts';
import { descendants } from '../lib/procs.ts';

import { startTestServer, type TestServer } from '../lib/testserver.ts';
import type { ServerOptions } from '../../testserver/src/index.ts';

export { startTestServer, type TestServer };

export const repoRoot = resolve(fileURLToPath(new URL('../..', import.meta.url)));
export const ARTIFACTS = join(repoRoot, 'tests', 'artifacts');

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

/** The demo account of the test server's demo seed. */
export const DEMO_LOGIN = { login: 'demo', password: 'velko-demo' };

export function withTimeout<T>(what: string, ms: number, p: Promise<T>): Promise<T> {
  return boundedWait(p, ms, what);
}

// ---------------------------------------------------------------- teardown

/**
 * Clean-up steps run newest first, each bounded in time; a failing or hung
 * step is reported and the rest still run.
 */
export class Teardown {
  private steps: { what: string; fn: () => unknown }[] = [];

  add(what: string, fn: () => unknown): void {
    this.steps.push({ what, fn });
  }

  async run(stepMs = 10_000): Promise<void> {
    const steps = this.steps.reverse();
    this.steps = [];
    for (const { what, fn } of steps) {
      await withTimeout(`teardown: ${what}`, stepMs, Promise.resolve().then(fn)).catch((e: Error) => {
        process.stderr.write(`[teardown] ${e.message}\n`);
      });
    }
  }
}

// ---------------------------------------------------------------- page builds

/** A page the suites load: a Vite build of a config, or one esbuild bundle with a bare index.html. */
export interface PageSpec {
  name: string;
  /** Vite config, relative to the repository root. */
  viteConfig?: string;
  /** Entry module bundled with esbuild, relative to the repository root. */
  bundle?: string;
  /** Extra environment of the build (e.g. VITE_DEFAULT_SERVER). */
  env?: Record<string, string>;
}

/** Nothing listens here: the start page's first sign-in attempt must fail with a network error. */
export const DEAD_DEFAULT_SERVER = 'http://127.0.0.1:47';

export const PAGES = {
  uiKit: { name: 'ui-kit', viteConfig: 'tests/browser/fixtures/ui-kit/vite.config.ts' },
  foundations: { name: 'foundations', viteConfig: 'tests/browser/fixtures/foundations/vite.config.ts' },
  realtime: { name: 'realtime', viteConfig: 'web/src/session/e2e/vite.config.ts' },
  frame: { name: 'frame', viteConfig: 'web/src/frame/e2e/vite.config.ts' },
  /** The session with the message cache and an outbox list; tests send through `sendMessage`. */
  messages: { name: 'messages', viteConfig: 'web/src/messages/e2e/vite.config.ts' },
  markdown: { name: 'markdown', viteConfig: 'web/src/markdown/e2e/vite.config.ts' },
  /** The session with every feature, one channel's messages and the composer under them (bench/composer). */
  composer: { name: 'composer', viteConfig: 'web/src/composer/e2e/vite.config.ts' },
  voice: { name: 'voice', viteConfig: 'web/src/voice/e2e/vite.config.ts' },
  /** The real page with a local built-in default server, as a local trial build has. */
  app: { name: 'app', viteConfig: 'web/vite.config.ts', env: { VITE_DEFAULT_SERVER: DEAD_DEFAULT_SERVER } },
  /** The page's REST client alone on `window.__api`. */
  api: { name: 'api', bundle: 'tests/browser/api-page.ts' },
} satisfies Record<string, PageSpec>;

/**
 * Where built pages are kept. run.sh sets VELKO_PAGE_CACHE so that every suite
 * of one run (each in its own process) shares one build per page; a suite run
 * alone builds into a folder of its own that goes when the process ends.
 */
function cacheRoot(): string {
  const shared = process.env.VELKO_PAGE_CACHE;
  if (shared) {
    mkdirSync(shared, { recursive: true });
    return shared;
  }
  privateCache ??= mkdtempSync(join(tmpdir(), 'velko-pages-'));
  return privateCache;
}
let privateCache: string | undefined;
process.on('exit', () => {
  if (privateCache) rmSync(privateCache, { recursive: true, force: true });
});

const building = new Map<string, Promise<string>>();

/** Builds `spec` unless this run built it already; resolves to the folder holding its index.html. */
export function buildPage(spec: PageSpec): Promise<string> {
  const key = `${spec.name}-${createHash('sha256').update(JSON.stringify(spec)).digest('hex').slice(0, 10)}`;
  let pending = building.get(key);
  if (!pending) {
    pending = (async () => {
      const dir = join(cacheRoot(), key);
      if (existsSync(join(dir, 'index.html'))) return dir;
      // Build beside the final folder and rename, so a half-written build is never taken.
      const scratch = `${dir}.${process.pid}.tmp`;
      rmSync(scratch, { recursive: true, force: true });
      try {
        await (spec.bundle ? bundlePage(spec.bundle, scratch) : viteBuild(spec, scratch));
        if (!existsSync(join(dir, 'index.html'))) renameSync(scratch, dir);
      } finally {
        rmSync(scratch, { recursive: true, force: true });
      }
      return dir;
    })();
    building.set(key, pending);
  }
  return pending;
}

function viteBuild(spec: PageSpec, outDir: string): Promise<void> {
  const vite = join(repoRoot, 'node_modules/vite/bin/vite.js');
  const args = [vite, 'build', '--config', join(repoRoot, spec.viteConfig!), '--outDir', outDir, '--emptyOutDir'];
  return withTimeout(
    `vite build of ${spec.name}`,
    180_000,
    new Promise<void>((ok, fail) => {
      const child = spawn(process.execPath, args, {
        cwd: join(repoRoot, 'web'),
        env: { ...process.env, ...spec.env },
        stdio: ['ignore', 'pipe', 'pipe'],
      });
      let out = '';
      child.stdout.on('data', (d) => (out += d));
      child.stderr.on('data', (d) => (out += d));
      child.on('error', fail);
      child.on('exit', (code) => (code === 0 ? ok() : fail(new Error(`vite build of ${spec.name} failed (${code}):\n${out}`))));
    }),
  );
}

async function bundlePage(entry: string, outDir: string): Promise<void> {
  const { build } = await import('esbuild');
  mkdirSync(outDir, { recursive: true });
  await build({
    entryPoints: [join(repoRoot, entry)],
    bundle: true,
    format: 'esm',
    target: 'chrome102',
    outfile: join(outDir, 'page.js'),
    // The page reads its built-in default server from the Vite build
    // setting; a bundled page always sets the server explicitly.
    define: { 'import.meta.env': '{}' },
    logLevel: 'silent',
  });
  writeFileSync(
    join(outDir, 'index.html'),
    '<!doctype html><html><head><meta charset="utf-8"><title>test page</title></head><body><script type="module" src="./page.js"></script></body></html>',
  );
}

// ---------------------------------------------------------------- static server

const TYPES: Record<string, string> = {
  '.html': 'text/html; charset=utf-8',
  '.js': 'text/javascript; charset=utf-8',
  '.css': 'text/css; charset=utf-8',
  '.svg': 'image/svg+xml',
  '.png': 'image/png',
  '.json': 'application/json',
  '.woff2': 'font/woff2',
};

export interface StaticServer {
  /** `http://127.0.0.1:<port>`, without a trailing slash. */
  origin: string;
  /** The same with "/". */
  url: string;
  close(): Promise<void>;
}

/**
 * Serves `dir` on 127.0.0.1 at a free port; only files inside `dir`. With
 * `appRoutes`, every path without an extension is answered by index.html, as
 * the page's own routes (such as "/status") need.
 */
export async function serveStatic(dir: string, opts: { appRoutes?: boolean } = {}): Promise<StaticServer> {
  const root = resolve(dir);
  const server = createServer((req, res) => {
    let path = decodeURIComponent(new URL(req.url ?? '/', 'http://x').pathname);
    if (path.endsWith('/') || (opts.appRoutes && extname(path) === ''))
      path = opts.appRoutes ? '/index.html' : `${path}index.html`;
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
  const origin = `http://127.0.0.1:${addr.port}`;
  return {
    origin,
    url: `${origin}/`,
    close: async () => {
      server.closeAllConnections();
      await new Promise<void>((ok) => server.close(() => ok()));
    },
  };
}

/** Builds `spec` (once per run) and serves it; the server is closed by `teardown`. */
export async function servePage(spec: PageSpec, teardown: Teardown, opts: { appRoutes?: boolean } = {}): Promise<StaticServer> {
  const served = await serveStatic(await buildPage(spec), opts);
  teardown.add(`static server of ${spec.name}`, () => served.close());
  return served;
}

// ---------------------------------------------------------------- chromium

/** Launches Debian's chromium; `teardown` closes it (and kills it when it does not close in time). */
export async function launchBrowser(teardown: Teardown): Promise<Browser> {
  const browser = await withTimeout(
    'chromium launch',
    30_000,
    chromium.launch({ executablePath: CHROMIUM, args: CHROMIUM_ARGS, headless: true, timeout: 30_000 }),
  );
  teardown.add('chromium', () =>
    withTimeout('browser close', 8_000, browser.close()).catch(() => {
      // A browser that does not close in time is killed: playwright starts it
      // as a child of this process.
      for (const pid of descendants(process.pid)) {
        let exe = '';
        try {
          exe = readlinkSync(`/proc/${pid}/exe`);
        } catch {
          continue;
        }
        if (/chrom/.test(exe)) {
          try {
            process.kill(pid, 'SIGKILL');
          } catch {
            // already gone
          }
        }
      }
    }),
  );
  return browser;
}

/**
 * A new browser context with the harness's defaults: a 10 s default timeout
 * and the `__name` helper. (tsx compiles test code with esbuild's keepNames,
 * which wraps functions passed to page.evaluate in a __name() call the page
 * does not have.)
 */
export async function newContext(
  browser: Browser,
  opts: { viewport?: { width: number; height: number }; deviceScaleFactor?: number; timeoutMs?: number } = {},
): Promise<BrowserContext> {
  const context = await browser.newContext({
    ...(opts.viewport ? { viewport: opts.viewport } : {}),
    ...(opts.deviceScaleFactor ? { deviceScaleFactor: opts.deviceScaleFactor } : {}),
  });
  context.setDefaultTimeout(opts.timeoutMs ?? 10_000);
  await context.addInitScript('globalThis.__name = (f) => f;');
  return context;
}

/** Polls `probe` in the page until it returns a truthy value. */
export async function until<T, A = undefined>(
  page: Page,
  what: string,
  probe: (arg: A) => T | Promise<T>,
  ms = 10_000,
  arg?: A,
): Promise<T> {
  const handle = await withTimeout(
    what,
    ms + 1000,
    page.waitForFunction(probe as (arg: unknown) => T | Promise<T>, arg, { timeout: ms, polling: 25 }),
  );
  return (await handle.jsonValue()) as T;
}

// ---------------------------------------------------------------- the frame page against the test server

/**
 * The chat test server (the demo seed unless `options` say otherwise), the
 * frame's test page served and chromium launched, all ended by `teardown`;
 * `pageUrl` opens the page against that server.
 */
export async function startFrameWorld(
  teardown: Teardown,
  options: Partial<ServerOptions> = {},
): Promise<{ server: TestServer; browser: Browser; pageUrl: string }> {
  const server = await startTestServer({ seed: 'demo', ...options });
  teardown.add('test server', () => server.stop());
  const { url } = await servePage(PAGES.frame, teardown);
  const browser = await launchBrowser(teardown);
  return { server, browser, pageUrl: `${url}index.html?server=${encodeURIComponent(server.url)}` };
}

/**
 * Opens the frame page at `pageUrl` and signs `login` in, unless the page
 * restored a stored session; resolves once the Spaces bar is drawn.
 */
export async function signInFrame(
  page: Page,
  pageUrl: string,
  login = DEMO_LOGIN.login,
  password = DEMO_LOGIN.password,
): Promise<void> {
  await page.goto(pageUrl);
  await page.waitForSelector('html[data-ready="1"]');
  if ((await page.evaluate(() => (window as any).__frame.sessionStore.getState().phase)) !== 'signedIn') {
    await page.evaluate((body) => (window as any).__frame.authenticate('login', body), { login, password });
  }
  await page.waitForSelector('nav[aria-label="Spaces"] [data-space-id]');
}

/** The id of the signed-in person's encrypted conversation (demo and mira's in the demo seed). */
export function encryptedDmId(page: Page): Promise<string> {
  return page.evaluate(() => {
    const channels = Object.values((window as any).__frame.appStore.getState().channels) as any[];
    return channels.find((c) => c.type === 'dm' && c.e2e).id as string;
  });
}

// ---------------------------------------------------------------- fixture sessions

export interface Session {
  browser: Browser;
  context: BrowserContext;
  page: Page;
  url: string;
  /** Opens a fresh page on the fixture at the given window size. */
  freshPage: (viewport?: { width: number; height: number }) => Promise<Page>;
  close: () => Promise<void>;
}

/** Builds (once per run) and serves a page and opens it in chromium, waiting for `html[data-ready="1"]`. */
export async function openFixture(spec: PageSpec, viewport = { width: 800, height: 600 }): Promise<Session> {
  const teardown = new Teardown();
  try {
    const { url } = await servePage(spec, teardown);
    const browser = await launchBrowser(teardown);
    const context = await newContext(browser, { viewport });
    const open = async (vp = viewport) => {
      const page = await context.newPage();
      await page.setViewportSize(vp);
      await page.goto(url);
      await page.waitForSelector('html[data-ready="1"]');
      return page;
    };
    const page = await open();
    return { browser, context, page, url, freshPage: open, close: () => teardown.run() };
  } catch (e) {
    await teardown.run();
    throw e;
  }
}

// ---------------------------------------------------------------- voice participants

/**
 * A browser whose microphone is the looped `wav` (and camera whatever `extraArgs`
 * names): capture files are launch flags, so each voice participant has its own,
 * closed with `teardown`.
 */
export async function launchMediaBrowser(
  teardown: Teardown,
  who: string,
  wav: string,
  extraArgs: string[] = [],
): Promise<Browser> {
  const browser = await withTimeout(
    'chromium launch',
    30_000,
    chromium.launch({
      executablePath: CHROMIUM,
      headless: true,
      timeout: 30_000,
      args: [
        ...CHROMIUM_ARGS,
        '--use-fake-device-for-media-stream',
        '--use-fake-ui-for-media-stream',
        ...extraArgs,
        `--use-file-for-fake-audio-capture=${wav}`,
        '--allow-loopback-in-peer-connection',
        '--autoplay-policy=no-user-gesture-required',
      ],
    }),
  );
  teardown.add(`chromium of ${who}`, () => withTimeout('browser close', 8000, browser.close()));
  return browser;
}

/**
 * A participant on the voice test page, signed in as `login`: its own browser, since the
 * capture file (`wav`, looped as the microphone) is a launch flag.
 */
export async function voiceParticipant(o: {
  teardown: Teardown;
  pageUrl: string;
  serverUrl: string;
  login: string;
  wav: string;
  query?: string;
}): Promise<{ page: Page; id: string }> {
  const browser = await launchMediaBrowser(o.teardown, o.login, o.wav);
  const context = await newContext(browser, { timeoutMs: 20_000 });
  const page = await context.newPage();
  page.on('console', (m) => {
    // The library first tries a newer signalling path that this server answers with 404: expected noise.
    if ((m.type() === 'error' || m.type() === 'warning') && !/rtc\/v1|status of 404|v1 RTC path/.test(m.text()))
      process.stderr.write(`[${o.login}] ${m.text()}\n`);
  });
  await page.goto(`${o.pageUrl}?server=${encodeURIComponent(o.serverUrl)}${o.query ?? ''}`);
  await page.waitForSelector('html[data-ready="1"]');
  await page.evaluate((login) => (window as any).__vt.authenticate('login', { login, password: 'velko-demo' }), o.login);
  await until(page, `${o.login} connected`, () => (window as any).__vt.gateway.state === 'connected', 15_000);
  const id = await page.evaluate(() => (window as any).__vt.appStore.getState().me.id as string);
  return { page, id };
}
