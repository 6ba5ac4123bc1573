// The page's encryption against Debian's python3-cryptography, in Chromium
// and in the shell's engine (Qt WebEngine, Chromium 102): the committed
// vectors (tests/interop, made by e2e_vectors.py) are reproduced byte for
// byte by the page's code, Python's seals open in the page, and the page's
// fresh seals open in Python.
import { after, before, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import { createServer } from 'node:http';
import { build } from 'esbuild';
import type { Browser } from 'playwright-core';
import { CdpClient } from '../lib/cdp.ts';
import { Managed } from '../lib/procs.ts';
import { freePort } from '../lib/shell.ts';
import { World } from '../lib/world.ts';
import { Teardown, launchBrowser, newContext, repoRoot } from './harness.ts';

const VECTORS = join(repoRoot, 'tests', 'interop', 'e2e-vectors.json');
const teardown = new Teardown();
let browser: Browser;
let origin: string;
let script: string;

before(async () => {
  const out = await build({
    entryPoints: [join(repoRoot, 'tests', 'interop', 'pageRun.ts')],
    bundle: true,
    format: 'iife',
    target: 'chrome102',
    write: false,
  });
  script = out.outputFiles[0].text;
  // Web Crypto needs a secure context: a page on 127.0.0.1, loading the bundle.
  const server = createServer((req, res) => {
    if (req.url === '/run.js') res.writeHead(200, { 'content-type': 'text/javascript' }).end(script);
    else
      res
        .writeHead(200, { 'content-type': 'text/html' })
        .end('<!doctype html><title>interop</title><script src="/run.js"></script><script>document.title = "ready"</script>');
  });
  await new Promise<void>((ok) => server.listen(0, '127.0.0.1', ok));
  const addr = server.address();
  if (!addr || typeof addr === 'string') throw new Error('no port');
  origin = `http://127.0.0.1:${addr.port}`;
  teardown.add('interop page server', () => new Promise((ok) => server.close(ok)));
  browser = await launchBrowser(teardown);
});

after(() => teardown.run());

describe('encryption interoperability with python3-cryptography', () => {
  it("reproduces the vectors byte for byte, opens Python's seals, and seals what Python opens", async () => {
    const vectors = JSON.parse(readFileSync(VECTORS, 'utf8'));
    const context = await newContext(browser, { timeoutMs: 60_000 });
    const page = await context.newPage();
    try {
      await page.goto(`${origin}/`);
      await page.waitForFunction(() => document.title === 'ready');
      checkBothWays(vectors, await page.evaluate((v) => (globalThis as any).runVectors(v), vectors));
    } finally {
      await context.close();
    }
  });

  it("does the same in the shell's engine", { skip: viewerSkip() }, async () => {
    const vectors = JSON.parse(readFileSync(VECTORS, 'utf8'));
    const world = await World.create({ label: 'interop-engine', screen: '1024x768x24' });
    teardown.add('interop world', () => world.dispose());
    const port = await freePort();
    const proc = new Managed('qt-viewer', process.env.QT_VIEWER!, [`${origin}/`], {
      env: {
        ...world.env,
        QTWEBENGINE_DISABLE_SANDBOX: '1',
        QTWEBENGINE_REMOTE_DEBUGGING: `127.0.0.1:${port}`,
        QTWEBENGINE_CHROMIUM_FLAGS: '--disable-gpu',
      },
    });
    teardown.add('qt viewer', async () => void (await proc.stop()));
    const cdp = await CdpClient.connect(port, {
      filter: (t) => t.type === 'page' && t.url.startsWith('http'),
      timeoutMs: 30_000,
    });
    teardown.add('viewer devtools', () => cdp.close());
    await cdp.waitForExpression(`document.title === 'ready' || undefined`, 20_000, 'the interop page');
    assert.match(await cdp.evaluate<string>('navigator.userAgent'), /Chrome\/102\./, 'the viewer runs the shell engine');
    checkBothWays(vectors, await cdp.evaluate(`runVectors(${JSON.stringify(vectors)})`, { timeoutMs: 60_000 }));
  });
});

/** The page opened Python's seals; Python reproduces and opens the page's. */
function checkBothWays(vectors: any, result: any): void {
  assert.deepEqual(
    result.openedBodies,
    vectors.messages.map((m: { body: unknown }) => m.body),
  );
  assert.deepEqual(result.openedBackup, vectors.backupMap);
  const check = spawnSync('/usr/bin/python3', [join(repoRoot, 'tests', 'interop', 'e2e_vectors.py'), 'check', VECTORS], {
    input: JSON.stringify(result),
    encoding: 'utf8',
  });
  assert.equal(check.status, 0, `python3-cryptography found faults: ${check.stdout}${check.stderr}`);
  assert.deepEqual(JSON.parse(check.stdout), { faults: [] });
}

/** The shell's engine runs in the Qt WebEngine viewer that run.sh builds (QT_VIEWER). */
function viewerSkip(): string | false {
  return process.env.QT_VIEWER ? false : 'QT_VIEWER is not set (tests/browser/run.sh builds the viewer)';
}
