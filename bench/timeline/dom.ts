// What the timeline's DOM holds while reading back, in Debian's Chromium on the
// frame test page: the elements at the benchmark channel's open, at the sample
// with the most while wheeling back (sampled every 10 wheel events, as run.ts
// does) and after "Jump to present", each split by row kind, by the part of a
// message row and by region outside the list (domParts.ts). Counts, so the
// machine's load does not change them.
//
//   node --import tsx bench/timeline/dom.ts [--seed-scale 20000] [--wheels 1500]
import { parseArgs } from 'node:util';
import { Teardown } from '../../tests/browser/harness.ts';
import { domPartsFunction, domPartsScript } from './domParts.ts';
import { LIST, openBenchmarkChannel, openFramePage, wheelBack } from './wheel.ts';

const { values: opts } = parseArgs({
  options: {
    'seed-scale': { type: 'string', default: '20000' },
    wheels: { type: 'string', default: '1500' },
    'wheel-px': { type: 'string', default: '100' },
    'wheel-ms': { type: 'string', default: '16' },
  },
});
const teardown = new Teardown();
const sleep = (ms: number) => new Promise((r) => setTimeout(r, ms));

async function main(): Promise<void> {
  try {
    const { page, cdp } = await openFramePage(Number(opts['seed-scale']), teardown);
    const id = await openBenchmarkChannel(page);
    const parts = () => page.evaluate(domPartsScript(LIST));
    const atOpen = (await parts()) as { total: number };

    // Every frame's count too, split at each new most: a sample every 10 events can miss the peak.
    await page.evaluate(`(() => {
      const parts = ${domPartsFunction(LIST)};
      window.__domPeak = { total: 0, parts: null, frames: [] };
      const loop = () => {
        const n = document.getElementsByTagName('*').length;
        window.__domPeak.frames.push(n);
        if (n > window.__domPeak.total) window.__domPeak = { ...window.__domPeak, total: n, parts: parts() };
        if (!window.__domPeak.stop) requestAnimationFrame(loop);
      };
      requestAnimationFrame(loop);
    })()`);

    // The wheel of wheel.ts, with the DOM counted every 10 events (as run.ts does) and split at each new most.
    let most = atOpen;
    const samples: number[] = [];
    await wheelBack(page, cdp, Number(opts.wheels), Number(opts['wheel-px']), Number(opts['wheel-ms']), async () => {
      const n = await page.evaluate(() => document.getElementsByTagName('*').length);
      samples.push(n);
      if (n > most.total) most = (await parts()) as { total: number };
    });
    const peak = await page.evaluate(() => {
      const p = (window as any).__domPeak;
      p.stop = true;
      const f = [...p.frames].sort((a: number, b: number) => a - b);
      return { frames: f.length, p50: f[f.length >> 1], p95: f[Math.floor(f.length * 0.95)], max: p.total, parts: p.parts };
    });
    const heldNow = () =>
      page.evaluate((c: string) => (window as any).__frame.messages.getState().byChannel[c].messages.length, id);
    const held = await heldNow();
    await sleep(1000);
    const settled = await parts();
    await page.getByRole('button', { name: 'Jump to present' }).click();
    // The messages the channel holds after the jump, as they settle.
    const heldAfterJump: number[] = [];
    for (let i = 0; i < 10; i++) {
      await sleep(250);
      heldAfterJump.push(await heldNow());
    }
    const afterJump = await parts();
    const sorted = [...samples].sort((a, b) => a - b);
    console.log(
      JSON.stringify(
        {
          samples: samples.length,
          sampleP50: sorted[Math.floor(sorted.length / 2)],
          sampleMax: sorted[sorted.length - 1],
          ratioMaxToOpen: Math.round((sorted[sorted.length - 1] / atOpen.total) * 100) / 100,
          messagesHeldAtEnd: held,
          heldAfterJump,
          atOpen,
          atMost: most,
          everyFrame: peak,
          settledAfterWheel: settled,
          afterJump,
        },
        null,
        2,
      ),
    );
  } finally {
    await teardown.run();
  }
}

main().catch((e) => {
  console.error(e);
  process.exitCode = 1;
});
