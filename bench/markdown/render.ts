// Message text and the emoji picker in Chromium (see README.md), each against a
// reference drawn by the same page in the same run, rounds interleaved:
//   render:  50 messages with code blocks through `Markdown` → painted, against
//            the same texts as plain text; and whether the first paint waited
//            for highlighting
//   revisit: the same, for texts whose code was highlighted before (a channel
//            seen again: every block's highlighting is in the cache)
//   highlight frames: after that first paint, the frames until every block
//            shows its colours: how long that took, and the longest time
//            between two frames meanwhile (highlighting holding one back)
//   picker:  open → grid painted (first open, later opens) against a bare
//            `Popover` of the picker's size; one search keystroke → painted;
//            the first open once pointing at its button has loaded it, and
//            how long that load takes
//
//   node --import tsx bench/markdown/render.ts [--rounds 15] [--first-opens 5] [--against <dir>] [--render-only]
//   node --import tsx bench/markdown/render.ts --keys-only --key-rounds 9 --against <dir>   # the keystrokes alone
//
// The keystrokes are typed --key-rounds times (default 2) in a fresh picker on
// each page, the order alternating; each round's median keystroke is reported,
// and with --against each round's ratio of the two, which holds up better than
// the medians when the machine's load changes during the run.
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
    'keys-only': { type: 'boolean', default: false },
    'key-rounds': { type: 'string', default: '2' },
  },
});
const rounds = Number(values.rounds);
const renderOnly = values['render-only'];
const keysOnly = values['keys-only'];
const firstOpens = renderOnly || keysOnly ? 0 : Number(values['first-opens']);
const keyRounds = renderOnly ? 0 : Number(values['key-rounds']);
const teardown = new Teardown();
const median = (v: number[]) => [...v].sort((a, b) => a - b)[Math.floor(v.length / 2)];
const f1 = (n: number) => +n.toFixed(1);

const bench = (page: Page) => ({
  renderList: (texts: string[], asPlain: boolean) =>
    page.evaluate(({ texts, asPlain }) => (window as any).__md.bench.renderList(texts, asPlain), { texts, asPlain }),
  // false on a page built before the hook
  // undefined on a page built before the hook
  highlightFrames: (texts: string[]) =>
    page.evaluate((texts) => (window as any).__md.bench.highlightFrames?.(texts), texts) as Promise<
      { colouredMs: number; longestFrameMs: number; frames: number } | undefined
    >,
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
  colouredMs: number[];
  longestFrameMs: number[];
  keys: number[];
  /** Each keystroke round's median. */
  keyRounds: number[];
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
      colouredMs: [],
      longestFrameMs: [],
      keys: [],
      keyRounds: [],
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
    for (let r = 0; r < (keysOnly ? 0 : rounds + 1); r++) {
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
    for (let r = 0; r < (keysOnly ? 0 : rounds); r++) {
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

    // ---- highlight frames: new texts, the frames after their first paint until coloured ----
    for (let r = 0; r < (keysOnly ? 0 : rounds); r++) {
      const texts = messages(200_000 + r);
      await each(r, async (page, s) => {
        const out = await bench(page).highlightFrames(texts);
        if (!out) return;
        s.colouredMs.push(out.colouredMs);
        s.longestFrameMs.push(out.longestFrameMs);
      });
    }
    load.push(loadavg()[0]);

    // ---- picker: later opens against a bare Popover of its size ----
    for (let r = 0; r < (renderOnly || keysOnly ? 0 : rounds); r++)
      await each(r, async (page, s) => {
        const [w, h] = s.size.split('×').map(Number);
        const pair = [
          async () => s.later.push((await bench(page).openPicker()).ms),
          async () => s.bare.push(await bench(page).openPopover(w, h)),
        ];
        if (r % 2) pair.reverse();
        for (const run of pair) await run();
      });
    for (let r = 0; r < keyRounds; r++)
      await each(r, async (page, s) => {
        const keys = await bench(page).searchKeystrokes(QUERIES);
        s.keys.push(...keys);
        s.keyRounds.push(median(keys));
      });
    load.push(loadavg()[0]);

    const keystrokes = (s: Samples) => ({
      median: f1(median(s.keys)),
      max: f1(Math.max(...s.keys)),
      roundMedians: s.keyRounds.map(f1),
    });
    const report = (s: Samples) => ({
      render: keysOnly
        ? undefined
        : {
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
      highlightFrames: s.colouredMs.length
        ? {
            colouredMs: f1(median(s.colouredMs)),
            longestFrameMs: { median: f1(median(s.longestFrameMs)), max: f1(Math.max(...s.longestFrameMs)) },
          }
        : undefined,
      picker: renderOnly
        ? undefined
        : keysOnly
          ? { keystrokeMs: keystrokes(s) }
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
              keystrokeMs: keystrokes(s),
            },
    });
    // Per round, this tree's median keystroke over the other page's.
    const keyRatios = samples[0].keyRounds.map((k, r) => k / samples[1]?.keyRounds[r]);
    const result = {
      thisTree: report(samples[0]),
      ...(values.against ? { against: { page: values.against, ...report(samples[1]) } } : {}),
      ...(values.against && keyRounds
        ? { keystrokeRatio: { median: +median(keyRatios).toFixed(2), rounds: keyRatios.map((x) => +x.toFixed(2)) } }
        : {}),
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
