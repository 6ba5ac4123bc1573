// Message text and the emoji picker in Chromium (see README.md), each against a
// reference drawn by the same page in the same run, rounds interleaved:
//   render:  50 messages with code blocks through `Markdown` → painted, against
//            the same texts as plain text; and whether the first paint waited
//            for highlighting
//   revisit: the same, for texts whose code was highlighted before (a channel
//            seen again: every block's highlighting is in the cache)
//   picker:  open → grid painted (first open, later opens) against a bare
//            `Popover` of the picker's size; one search keystroke → painted;
//            the first open once pointing at its button has loaded it, and
//            how long that load takes
//
//   node --import tsx bench/markdown/render.ts [--rounds 15] [--first-opens 5] [--against <dir>] [--render-only]
//
// --against names a built message-text test page of another commit (say main's,
// `vite build --config web/src/markdown/e2e/vite.config.ts --outDir <dir>` in its
// tree): it runs in the same browser, every round taken on both pages in turn.
import { loadavg } from 'node:os';
import { parseArgs } from 'node:util';
import type { Page } from 'playwright-core';
import { Teardown, launchBrowser, newContext } from '../../tests/browser/harness.ts';
import { markdownPageUrls } from './pages.ts';
import { messages } from './texts.ts';

const { values } = parseArgs({
  options: {
    rounds: { type: 'string', default: '15' },
    'first-opens': { type: 'string', default: '5' },
    against: { type: 'string' },
    'render-only': { type: 'boolean', default: false },
  },
});
const rounds = Number(values.rounds);
const renderOnly = values['render-only'];
const firstOpens = renderOnly ? 0 : Number(values['first-opens']);
const teardown = new Teardown();
const median = (v: number[]) => [...v].sort((a, b) => a - b)[Math.floor(v.length / 2)];
const f1 = (n: number) => +n.toFixed(1);

const bench = (page: Page) => ({
  renderList: (texts: string[], asPlain: boolean) =>
    page.evaluate(({ texts, asPlain }) => (window as any).__md.bench.renderList(texts, asPlain), { texts, asPlain }),
  // false on a page built before the hook
  warmHighlight: (texts: string[]) =>
    page.evaluate(async (texts) => {
      const warm = (window as any).__md.bench.warmHighlight;
      if (!warm) return false;
      await warm(texts);
      return true;
    }, texts) as Promise<boolean>,
  openPicker: () => page.evaluate(() => (window as any).__md.bench.openPicker()),
  // undefined on a page built before the hook
  intentToPick: () => page.evaluate(() => (window as any).__md.bench.intentToPick?.()) as Promise<number | undefined>,
  openPopover: (w: number, h: number) => page.evaluate(({ w, h }) => (window as any).__md.bench.openPopover(w, h), { w, h }),
  searchKeystrokes: (queries: string[]) =>
    page.evaluate((queries) => (window as any).__md.bench.searchKeystrokes(queries), queries) as Promise<number[]>,
});

interface Samples {
  md: number[];
  plain: number[];
  firstPaintHighlighted: boolean;
  revisitMd: number[];
  revisitPlain: number[];
  revisitFirstPaintHighlighted: boolean;
  codeShown: boolean;
  first: number[];
  intent: number[];
  afterIntent: number[];
  later: number[];
  bare: number[];
  keys: number[];
  size: string;
}

const QUERIES = ['s', 'sm', 'smi', 'smil', 'smile', 'f', 'fi', 'fir', 'fire', 'p', 'pa', 'par', 'part', 'party'];

async function main(): Promise<void> {
  try {
    const urls = await markdownPageUrls(values.against, teardown);
    const pages: Page[] = [];
    const ready = async (page: Page, url: string) => {
      await page.goto(`${url}index.html`);
      await page.waitForSelector('html[data-ready="1"]');
    };
    for (const url of urls) {
      // A browser each: pages of one site in one browser may share a renderer's main thread.
      const browser = await launchBrowser(teardown);
      const context = await newContext(browser, { viewport: { width: 1280, height: 900 }, timeoutMs: 60_000 });
      const page = await context.newPage();
      await ready(page, url);
      pages.push(page);
    }
    const samples: Samples[] = pages.map(() => ({
      md: [],
      plain: [],
      firstPaintHighlighted: false,
      revisitMd: [],
      revisitPlain: [],
      revisitFirstPaintHighlighted: false,
      codeShown: true,
      first: [],
      intent: [],
      afterIntent: [],
      later: [],
      bare: [],
      keys: [],
      size: '',
    }));
    /** Each page in turn, the order alternating by round. */
    const each = async (r: number, run: (page: Page, s: Samples) => Promise<void>) => {
      const order = pages.map((_, i) => i);
      if (r % 2) order.reverse();
      for (const i of order) await run(pages[i], samples[i]);
    };
    const load = [loadavg()[0]];

    // ---- picker, first open: each page loaded afresh, so the chunks and the emoji data load again ----
    for (let r = 0; r < firstOpens; r++)
      await each(r, async (page, s) => {
        if (r > 0) await ready(page, urls[pages.indexOf(page)]);
        const first = await bench(page).openPicker();
        s.first.push(first.ms);
        s.size = `${first.width}×${first.height}`;
        // Loaded afresh again: the picker's button pointed at (or focused) first, the click once what that started is in.
        await ready(page, urls[pages.indexOf(page)]);
        const intent = await bench(page).intentToPick();
        if (intent === undefined) return;
        s.intent.push(intent);
        s.afterIntent.push((await bench(page).openPicker()).ms);
      });

    // ---- render: Markdown against plain text, interleaved (order alternates) ----
    for (let r = 0; r < rounds + 1; r++) {
      const texts = messages(r);
      await each(r, async (page, s) => {
        const order = r % 2 === 0 ? [false, true] : [true, false];
        for (const asPlain of order) {
          const out = await bench(page).renderList(texts, asPlain);
          if (!asPlain) {
            // Highlighting comes after the first paint, whether the grammars are still loading (round 0) or not.
            s.firstPaintHighlighted ||= out.highlightedAtPaint;
            s.codeShown &&= out.codeShown;
          }
          if (r === 0) continue;
          (asPlain ? s.plain : s.md).push(out.ms);
        }
      });
    }

    // ---- revisit: texts whose code blocks were highlighted before (their highlighting is cached) ----
    for (let r = 0; r < rounds; r++) {
      const texts = messages(100_000 + r);
      await each(r, async (page, s) => {
        if (!(await bench(page).warmHighlight(texts))) return;
        const order = r % 2 === 0 ? [false, true] : [true, false];
        for (const asPlain of order) {
          const out = await bench(page).renderList(texts, asPlain);
          if (!asPlain) s.revisitFirstPaintHighlighted ||= out.highlightedAtPaint;
          (asPlain ? s.revisitPlain : s.revisitMd).push(out.ms);
        }
      });
    }
    load.push(loadavg()[0]);

    // ---- picker: later opens against a bare Popover of its size ----
    for (let r = 0; r < (renderOnly ? 0 : rounds); r++)
      await each(r, async (page, s) => {
        const [w, h] = s.size.split('×').map(Number);
        const pair = [
          async () => s.later.push((await bench(page).openPicker()).ms),
          async () => s.bare.push(await bench(page).openPopover(w, h)),
        ];
        if (r % 2) pair.reverse();
        for (const run of pair) await run();
      });
    for (let r = 0; r < (renderOnly ? 0 : 2); r++)
      await each(r, async (page, s) => void s.keys.push(...(await bench(page).searchKeystrokes(QUERIES))));
    load.push(loadavg()[0]);

    const report = (s: Samples) => ({
      render: {
        messages: 50,
        rounds,
        markdownMs: f1(median(s.md)),
        plainMs: f1(median(s.plain)),
        ratio: +(median(s.md) / median(s.plain)).toFixed(2),
        firstPaintWaitedForHighlight: s.firstPaintHighlighted,
        codeShownAtFirstPaint: s.codeShown,
      },
      revisit: s.revisitMd.length
        ? {
            markdownMs: f1(median(s.revisitMd)),
            plainMs: f1(median(s.revisitPlain)),
            ratio: +(median(s.revisitMd) / median(s.revisitPlain)).toFixed(2),
            firstPaintHighlighted: s.revisitFirstPaintHighlighted,
          }
        : undefined,
      picker: renderOnly
        ? undefined
        : {
            size: s.size,
            firstOpenMs: { median: f1(median(s.first)), all: s.first.map(f1) },
            ...(s.intent.length
              ? {
                  intentToReadyMs: { median: f1(median(s.intent)), all: s.intent.map(f1) },
                  firstOpenAfterIntentMs: { median: f1(median(s.afterIntent)), all: s.afterIntent.map(f1) },
                }
              : {}),
            laterOpenMs: f1(median(s.later)),
            barePopoverMs: f1(median(s.bare)),
            ratio: +(median(s.later) / median(s.bare)).toFixed(2),
            keystrokeMs: { median: f1(median(s.keys)), max: f1(Math.max(...s.keys)) },
          },
    });
    const result = {
      thisTree: report(samples[0]),
      ...(values.against ? { against: { page: values.against, ...report(samples[1]) } } : {}),
      loadAverage: load.map(f1),
    };
    console.log(JSON.stringify(result, null, 2));
  } finally {
    await teardown.run();
  }
}

main().catch((e) => {
  console.error(e);
  process.exitCode = 1;
});
