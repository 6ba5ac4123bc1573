// How many copies of the voice isolation model the renderer holds as the chain's
// filter is made, and for how long (see README.md). In Debian's Chromium on the
// voice test page: the page's own isolation worklet in a 48 kHz context, a model
// of --mib MiB (the test server's fixture is a few bytes; the real one is not
// here) and an empty WebAssembly module in place of the filter's binary, so the
// filter fails to start and passes sound through, as in the browser suite. The
// renderers' RSS after each step, against the step before. Asserts nothing.
//
//   node --import tsx bench/voice/isolation-copies.ts [--mib 64]
import { readFileSync, readdirSync } from 'node:fs';
import { loadavg } from 'node:os';
import { join } from 'node:path';
import { parseArgs } from 'node:util';
import { chromium } from 'playwright-core';
import { CHROMIUM, CHROMIUM_ARGS, PAGES, Teardown, buildPage, serveStatic } from '../../tests/browser/harness.ts';
import { descendants } from '../../tests/lib/procs.ts';

const { values } = parseArgs({ options: { mib: { type: 'string', default: '64' } } });
const MIB = Number(values.mib);
const sleep = (ms: number) => new Promise((r) => setTimeout(r, ms));

/** The RSS of every renderer this process started, in MiB. */
function renderersMiB(): number {
  let kib = 0;
  for (const pid of descendants(process.pid)) {
    try {
      if (!readFileSync(`/proc/${pid}/cmdline`, 'utf8').includes('--type=renderer')) continue;
      kib += Number(/VmRSS:\s+(\d+)/.exec(readFileSync(`/proc/${pid}/status`, 'utf8'))![1]);
    } catch {
      // Ended meanwhile.
    }
  }
  return Math.round((kib / 1024) * 10) / 10;
}

async function main(): Promise<void> {
  const teardown = new Teardown();
  try {
    const dir = await buildPage(PAGES.voice);
    const worklet = readdirSync(join(dir, 'assets')).find((f) => f.startsWith('deepfilter.worklet'));
    if (!worklet) throw new Error('no isolation worklet in the built voice page');
    const served = await serveStatic(dir);
    teardown.add('static server', () => served.close());
    const browser = await chromium.launch({
      executablePath: CHROMIUM,
      args: [...CHROMIUM_ARGS, '--js-flags=--expose-gc', '--autoplay-policy=no-user-gesture-required'],
    });
    teardown.add('chromium', () => browser.close());
    const page = await browser.newPage();
    await page.goto(served.url);
    const steps: { step: string; rssMiB: number; addedMiB: number }[] = [];
    const step = async (name: string, expression: string, waitMs: number) => {
      await page.evaluate(expression);
      await sleep(waitMs);
      const rssMiB = renderersMiB();
      steps.push({ step: name, rssMiB, addedMiB: Math.round((rssMiB - (steps.at(-1)?.rssMiB ?? rssMiB)) * 10) / 10 });
    };
    await step(
      'context and worklet module',
      `(async () => {
        window.ctx = new AudioContext({ sampleRate: 48000 });
        await window.ctx.audioWorklet.addModule('/assets/${worklet}');
        window.wasmModule = await WebAssembly.compile(new Uint8Array([0, 97, 115, 109, 1, 0, 0, 0]));
      })()`,
      3000,
    );
    await step(
      'the page holds the model',
      `(() => {
        const bytes = new Uint8Array(${MIB} * 1048576);
        for (let i = 0; i < bytes.length; i += 4096) bytes[i] = 1 + (i & 7);
        window.modelBytes = bytes.buffer;
      })()`,
      3000,
    );
    await step(
      'the filter made with it',
      `(() => {
        window.filter = new AudioWorkletNode(window.ctx, 'deepfilter-audio-processor', {
          numberOfInputs: 1, numberOfOutputs: 1, outputChannelCount: [1],
          processorOptions: { wasmModule: window.wasmModule, modelBytes: window.modelBytes, suppressionLevel: 50 },
        });
      })()`,
      3000,
    );
    await step('15 s on, no collection asked for', '0', 15000);
    await step('the page lets go of its copy (collected)', '(() => { window.modelBytes = null; gc(); })()', 5000);
    await step('the context closed', 'window.ctx.close()', 5000);
    console.log(JSON.stringify({ modelMiB: MIB, loadAverage: Math.round(loadavg()[0] * 10) / 10, steps }, null, 2));
  } finally {
    await teardown.run();
  }
}

void main().catch((e) => {
  console.error(e);
  process.exitCode = 1;
});
