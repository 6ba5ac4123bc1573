// The file seal's parts in Debian's Chromium, as MB/s: GHASH's WebAssembly and
// script loops, AES-CTR in the seal's pieces and Web Crypto's one-shot AES-GCM; then
// a file (a Blob) sealed and opened whole, as before, against piece by piece.
// Rounds run the ways in turn; best and median per way.
//
//   node --import tsx bench/e2e/ghash.ts [--mib 32] [--rounds 9]
import { loadavg } from 'node:os';
import { parseArgs } from 'node:util';
import { Teardown, buildPage, launchBrowser, serveStatic } from '../../tests/browser/harness.ts';

const { values } = parseArgs({ options: { mib: { type: 'string', default: '32' }, rounds: { type: 'string', default: '9' } } });
const mib = Number(values.mib);
async function main(): Promise<void> {
  const teardown = new Teardown();
  try {
    const dir = await buildPage({ name: 'ghash-bench', bundle: 'bench/e2e/ghash-page/entry.ts' });
    const served = await serveStatic(dir);
    teardown.add('static server', () => served.close());
    const browser = await launchBrowser(teardown);
    const page = await browser.newPage();
    await page.goto(new URL('index.html', `${served.url.replace(/\/$/, '')}/`).href);
    await page.waitForSelector('html[data-ready="1"]');
    const rows: Record<string, number[]> = {};
    for (let r = 0; r < Number(values.rounds); r++) {
      const figures = await page.evaluate((m) => (window as any).ghashRound(m), mib);
      for (const [k, v] of Object.entries(figures as Record<string, number>)) (rows[k] ??= []).push(v);
    }
    const mbps = (ms: number) => ((mib * 1.048576) / ms) * 1000;
    console.log(`load ${loadavg()[0].toFixed(1)}; ${mib} MiB, ${values.rounds} rounds`);
    for (const [k, v] of Object.entries(rows)) {
      const sorted = [...v].sort((a, b) => a - b);
      const med = sorted[Math.floor(sorted.length / 2)];
      console.log(
        `${k.padEnd(20)} best ${mbps(sorted[0]).toFixed(0).padStart(5)} MB/s  median ${mbps(med).toFixed(0).padStart(5)} MB/s`,
      );
    }
  } finally {
    await teardown.run();
  }
}

main().catch((e) => {
  console.error(e);
  process.exitCode = 1;
});
