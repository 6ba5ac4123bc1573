// What the timeline's DOM holds while reading back, in Debian's Chromium on the
// frame test page: the elements at the benchmark channel's open, at the sample
// with the most while wheeling back (sampled every 10 wheel events, as run.ts
// does) and after "Jump to present", each split by row kind, by the part of a
// message row and by region outside the list (domParts.ts). Counts, so the
// machine's load does not change them.
//
//   node --import tsx bench/timeline/dom.ts [--seed-scale 20000] [--wheels 1500]
import { parseArgs } from 'node:util';
import {
  DEMO_LOGIN,
  PAGES,
  Teardown,
  launchBrowser,
  newContext,
  servePage,
  startTestServer,
} from '../../tests/browser/harness.ts';
import { domPartsFunction, domPartsScript } from './domParts.ts';
import { LIST } from './wheel.ts';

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
    const server = await startTestServer({ seed: 'demo', seedScale: Number(opts['seed-scale']) });
    teardown.add('test server', () => server.stop());
    const { url } = await servePage({ ...PAGES.frame, env: { VELKO_PAGE_UNMINIFIED: '1' } }, teardown);
    const browser = await launchBrowser(teardown);
    const page = await (await newContext(browser, { viewport: { width: 1280, height: 800 }, timeoutMs: 60_000 })).newPage();
    await page.goto(`${url}index.html?server=${encodeURIComponent(server.url)}`);
    await page.waitForSelector('html[data-ready="1"]');
    await page.evaluate((body) => (window as any).__frame.authenticate('login', body), DEMO_LOGIN);
    await page.waitForSelector('nav[aria-label="Spaces"] [data-space-id]');
    const cdp = await page.context().newCDPSession(page);
    const bench = await page.evaluate(() => {
      const s = (window as any).__frame.appStore.getState();
      const c = Object.values(s.channels).find((c: any) => c.name === 'benchmark') as any;
      return { id: c.id as string, space: s.spaces[c.spaceId].name as string };
    });
    await page.locator('nav[aria-label="Spaces"] [data-space-id]', { hasText: bench.space }).click();
    await page.locator(`nav[data-region="sidebar"] [data-channel-id="${bench.id}"]`).first().click();
    await page.locator(`section[aria-label="#benchmark"] ${LIST} [data-message-id]`).first().waitFor();
    await sleep(1500);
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

    // The wheel of wheel.ts, with the DOM counted every 10 events and split at each new most.
    const box = (await page.locator(LIST).boundingBox())!;
    const wheels = Number(opts.wheels);
    const everyMs = Number(opts['wheel-ms']);
    const start = performance.now();
    const inFlight: Promise<unknown>[] = [];
    let most = atOpen;
    const samples: number[] = [];
    for (let i = 0; i < wheels; i++) {
      if (i % 10 === 0) {
        const n = await page.evaluate(() => document.getElementsByTagName('*').length);
        samples.push(n);
        if (n > most.total) most = (await parts()) as { total: number };
      }
      const due = start + i * everyMs - performance.now();
      if (due > 0) await sleep(due);
      inFlight.push(
        cdp.send('Input.dispatchMouseEvent', {
          type: 'mouseWheel',
          x: box.x + box.width / 2,
          y: box.y + box.height / 2,
          deltaX: 0,
          deltaY: -Number(opts['wheel-px']),
        }),
      );
    }
    await Promise.all(inFlight);
    const peak = await page.evaluate(() => {
      const p = (window as any).__domPeak;
      p.stop = true;
      const f = [...p.frames].sort((a: number, b: number) => a - b);
      return { frames: f.length, p50: f[f.length >> 1], p95: f[Math.floor(f.length * 0.95)], max: p.total, parts: p.parts };
    });
    const held = await page.evaluate((id) => (window as any).__frame.messages.getState().byChannel[id].messages.length, bench.id);
    await sleep(1000);
    const settled = await parts();
    await page.getByRole('button', { name: 'Jump to present' }).click();
    // The messages the channel holds after the jump, as they settle.
    const heldAfterJump: number[] = [];
    for (let i = 0; i < 10; i++) {
      await sleep(250);
      heldAfterJump.push(
        await page.evaluate((id) => (window as any).__frame.messages.getState().byChannel[id].messages.length, bench.id),
      );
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
