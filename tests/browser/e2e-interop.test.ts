// The page's encryption against Debian's python3-cryptography, in Chromium:
// the committed vectors (tests/interop, made by e2e_vectors.py) are
// reproduced byte for byte by the page's code, Python's seals open in the
// page, and the page's fresh seals open in Python.
import { after, before, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import { build } from 'esbuild';
import type { Browser } from 'playwright-core';
import { Teardown, launchBrowser, newContext, repoRoot } from './harness.ts';
import { createServer } from 'node:http';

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
  // Web Crypto needs a secure context: a page on 127.0.0.1.
  const server = createServer((_req, res) =>
    res.writeHead(200, { 'content-type': 'text/html' }).end('<!doctype html><title>interop</title>'),
  );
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
      await page.addScriptTag({ content: script });
      const result = await page.evaluate((v) => (globalThis as any).runVectors(v), vectors);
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
    } finally {
      await context.close();
    }
  });
});
