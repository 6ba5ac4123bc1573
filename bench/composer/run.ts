// Composer keystroke benchmark in Chromium against the chat test server (see
// README.md): from a key's event to the frame after it is drawn, typing at
// the end of a 4,000-character draft with the member suggestions open, against
// a bare textarea holding the same text on the same page, in the same run,
// rounds interleaved.
//
//   node --import tsx bench/composer/run.ts [--rounds 6] [--keys 40] [--against <dir>]
//
// --against names a composer test page built from another tree (say main's,
// `vite build --config web/src/composer/e2e/vite.config.ts --outDir <dir>` in
// it): its page runs in a second browser and every round is typed on both.
import { loadavg } from 'node:os';
import { parseArgs } from 'node:util';
import type { Page } from 'playwright-core';
import { Teardown } from '../../tests/browser/harness.ts';
import { openComposerBench } from './page.ts';

const { values } = parseArgs({
  options: { rounds: { type: 'string', default: '6' }, keys: { type: 'string', default: '40' }, against: { type: 'string' } },
});
const rounds = Number(values.rounds);
const keys = Number(values.keys);
const teardown = new Teardown();

const p95 = (v: number[]) => [...v].sort((a, b) => a - b)[Math.min(v.length - 1, Math.floor(v.length * 0.95))];
const median = (v: number[]) => [...v].sort((a, b) => a - b)[Math.floor(v.length / 2)];

interface Laps {
  /** Key event → the next frame's callback (input handled, the frame starting). */
  frame: number[];
  /** Key event → after that frame was painted. */
  painted: number[];
  /** Suggestion rows open while typing (composer only). */
  rows: number;
}

/** Types `keys` keys into the field; each lap starts at the key's event. */
async function laps(page: Page, selector: string): Promise<Laps> {
  await page.focus(selector);
  await page.evaluate((sel) => {
    const w = window as any;
    w.__laps = { frame: [], painted: [], rows: 0 };
    const el = document.querySelector(sel) as HTMLElement & { __timed?: boolean };
    if (el.__timed) return;
    el.__timed = true;
    el.addEventListener(
      'keydown',
      (e) => {
        const start = e.timeStamp;
        requestAnimationFrame(() => {
          w.__laps.frame.push(performance.now() - start);
          w.__laps.rows = Math.max(w.__laps.rows, document.querySelectorAll('[role="option"]').length);
          const ch = new MessageChannel();
          ch.port1.onmessage = () => w.__laps.painted.push(performance.now() - start);
          ch.port2.postMessage(0);
        });
      },
      true,
    );
  }, selector);
  for (let i = 0; i < keys; i++) await page.keyboard.press(i % 2 ? 'Backspace' : 'r');
  await page.waitForTimeout(100);
  return page.evaluate(() => (window as any).__laps as Laps);
}

async function main(): Promise<void> {
  try {
    const pages = [{ name: 'this tree', page: await openComposerBench(teardown) }];
    if (values.against) pages.push({ name: values.against, page: await openComposerBench(teardown, { dir: values.against }) });
    const empty = (): Laps => ({ frame: [], painted: [], rows: 0 });
    const results = pages.map(() => ({ composer: empty(), bare: empty() }));
    const add = (to: Laps, from: Laps) => {
      to.frame.push(...from.frame);
      to.painted.push(...from.painted);
      to.rows = Math.max(to.rows, from.rows);
    };
    const loads = [loadavg()[0]];
    for (let r = 0; r < rounds; r++) {
      const order = pages.map((_, i) => i);
      if (r % 2) order.reverse();
      for (const i of order) {
        const { page } = pages[i];
        await page
          .locator('[data-composer] textarea')
          .evaluate((el: HTMLTextAreaElement) => el.setSelectionRange(el.value.length, el.value.length));
        add(results[i].composer, await laps(page, '[data-composer] textarea'));
        add(results[i].bare, await laps(page, '#bare'));
      }
    }
    loads.push(loadavg()[0]);
    const fmt = (v: number) => `${v.toFixed(2)} ms`;
    pages.forEach(({ name }, i) => {
      const { composer, bare } = results[i];
      console.log(
        `${name}: keystroke timing, ${composer.frame.length} keys each, 4,000-character draft, up to ${composer.rows} suggestion rows open`,
      );
      for (const [label, pick] of [
        ['key → next frame', (l: Laps) => l.frame],
        ['key → after its paint', (l: Laps) => l.painted],
      ] as const) {
        const c = pick(composer);
        const b = pick(bare);
        console.log(
          `  ${label}: composer median ${fmt(median(c))}, p95 ${fmt(p95(c))}; bare median ${fmt(median(b))}, p95 ${fmt(p95(b))}; p95 ratio ${(p95(c) / p95(b)).toFixed(2)} ×`,
        );
      }
    });
    console.log('  goal: key → next frame p95 ≤ 1.2 × the bare textarea and under 16 ms');
    console.log(`  load average ${loads.map((l) => l.toFixed(1)).join(' → ')}`);
  } finally {
    await teardown.run();
  }
}

main().catch((e) => {
  console.error(e);
  process.exitCode = 1;
});
