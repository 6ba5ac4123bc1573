// What one search keystroke in the emoji picker makes the renderer do, in
// figures that do not move with the machine's load: the buttons it adds to the
// page, the elements it styles and the layout objects in the tree at each
// layout (and of those, the ones that needed layout), per
// keystroke, with the main thread's time beside them. render.ts's keystroke
// sequence, measured on this tree's test page and (with --against) another
// built page in the same browser, rounds interleaved.
//   node --import tsx bench/markdown/keys.ts [--rounds 4] [--against <built page dir>]
// A keystroke is counted from its input event to the next one (the last, to
// the end of its painted frame), so work it leaves for later is counted where
// it lands. Each keystroke also gets its main-thread time split into script
// (event handlers, timers, idle and frame callbacks), style, layout and paint.
import { loadavg } from 'node:os';
import { parseArgs } from 'node:util';
import type { BrowserContext, Page } from 'playwright-core';
import { Teardown, launchBrowser, newContext } from '../../tests/browser/harness.ts';
import { markdownPageUrls } from './pages.ts';

const { values } = parseArgs({ options: { rounds: { type: 'string', default: '4' }, against: { type: 'string' } } });
const rounds = Number(values.rounds);
const teardown = new Teardown();
const QUERIES = ['s', 'sm', 'smi', 'smil', 'smile', 'f', 'fi', 'fir', 'fire', 'p', 'pa', 'par', 'part', 'party'];
const median = (v: number[]) => [...v].sort((a, b) => a - b)[Math.floor(v.length / 2)];
const sum = (v: number[]) => v.reduce((a, b) => a + b, 0);

/**
 * Marks each input event on the page and counts the buttons added after it,
 * and the React nodes each commit rendered (stands in for React's devtools
 * hook, which React calls after every commit, in production builds too).
 */
function countKeystrokes(): void {
  const w = window as unknown as { __keys: number[]; __rendered: number[] };
  w.__keys = [];
  w.__rendered = [];
  // A fiber object not in the previous commit's tree was rendered (or
  // reconciled and bailed out at once) in this one: React renders into the
  // alternate of each node it visits and leaves untouched subtrees as they were.
  type Fiber = { child: Fiber | null; sibling: Fiber | null };
  let previous = new WeakSet<Fiber>();
  (window as unknown as { __REACT_DEVTOOLS_GLOBAL_HOOK__: unknown }).__REACT_DEVTOOLS_GLOBAL_HOOK__ = {
    isDisabled: false,
    supportsFiber: true,
    renderers: new Map(),
    inject: () => 1,
    checkDCE: () => {},
    onScheduleFiberRoot: () => {},
    onCommitFiberUnmount: () => {},
    onPostCommitFiberRoot: () => {},
    onCommitFiberRoot: (_id: number, root: { current: Fiber }) => {
      const seen = new WeakSet<Fiber>();
      let rendered = 0;
      const stack: Fiber[] = root.current.child ? [root.current.child] : [];
      while (stack.length) {
        const fiber = stack.pop()!;
        seen.add(fiber);
        if (!previous.has(fiber)) rendered++;
        if (fiber.sibling) stack.push(fiber.sibling);
        if (fiber.child) stack.push(fiber.child);
      }
      previous = seen;
      if (w.__rendered.length) w.__rendered[w.__rendered.length - 1] += rendered;
    },
  };
  const dispatch = EventTarget.prototype.dispatchEvent;
  EventTarget.prototype.dispatchEvent = function (event: Event) {
    if (event.type === 'input' && this instanceof HTMLInputElement) {
      performance.mark('keystroke');
      w.__keys.push(0);
      w.__rendered.push(0);
    }
    return dispatch.call(this, event);
  };
  new MutationObserver((records) => {
    if (!w.__keys.length) return;
    for (const r of records)
      for (const node of r.addedNodes)
        if (node instanceof Element)
          w.__keys[w.__keys.length - 1] += (node.matches('button') ? 1 : 0) + node.querySelectorAll('button').length;
  }).observe(document, { childList: true, subtree: true });
}

interface Keystroke {
  built: number;
  /** React nodes rendered (fibers), over every commit of the keystroke. */
  rendered: number;
  styled: number;
  laidOut: number;
  /** Layout objects that needed layout (laidOut counts every object in the tree at each pass). */
  dirty: number;
  ms: number;
  /** Main-thread time by kind (ms; a script's forced style or layout counts as the script's). */
  split: Record<string, number>;
}

const KINDS: Record<string, string[]> = {
  script: [
    'EventDispatch',
    'FunctionCall',
    'EvaluateScript',
    'TimerFire',
    'FireIdleCallback',
    'FireAnimationFrame',
    'RunMicrotasks',
  ],
  style: ['UpdateLayoutTree'],
  layout: ['Layout'],
  paint: ['PrePaint', 'Paint', 'Layerize', 'UpdateLayer', 'CompositeLayers'],
};
const KIND_NAMES = Object.values(KINDS).flat();
/** A task may be traced as both of these, one inside the other. */
const TASKS = ['RunTask', 'ThreadControllerImpl::RunTask'];

/** The events not inside another of the list (a forced layout inside a script stays the script's). */
function outermost(list: any[]): any[] {
  const out: any[] = [];
  let end = -Infinity;
  for (const e of [...list].sort((a, b) => a.ts - b.ts || (b.dur ?? 0) - (a.dur ?? 0))) {
    if (e.ts < end) continue;
    out.push(e);
    end = e.ts + (e.dur ?? 0);
  }
  return out;
}

async function measure(context: BrowserContext, page: Page): Promise<Keystroke[]> {
  const cdp = await context.newCDPSession(page);
  const events: any[] = [];
  cdp.on('Tracing.dataCollected', (e: any) => events.push(...e.value));
  const traced = new Promise((ok) => cdp.once('Tracing.tracingComplete', ok));
  await cdp.send('Tracing.start', { categories: 'toplevel,devtools.timeline,blink.user_timing', transferMode: 'ReportEvents' });
  await page.evaluate(() => {
    (window as any).__keys = [];
    (window as any).__rendered = [];
  });
  await page.evaluate((queries) => (window as any).__md.bench.searchKeystrokes(queries), QUERIES);
  const built: number[] = await page.evaluate(() => (window as any).__keys);
  const rendered: number[] = await page.evaluate(() => (window as any).__rendered);
  await cdp.send('Tracing.end');
  await traced;
  await cdp.detach();
  const marks = events.filter((e) => e.name === 'keystroke').map((e) => e.ts as number);
  const tid = events.find((e) => e.name === 'keystroke')?.tid;
  const main = events.filter((e) => e.tid === tid && e.ph === 'X');
  // The last keystroke ends with the task that unmounts the picker: its first Layout after the paint is left out.
  const end = Math.max(...main.filter((e) => e.name === 'Paint' || e.name === 'PrePaint').map((e) => e.ts + (e.dur ?? 0)));
  return marks.map((from, i) => {
    const to = marks[i + 1] ?? end;
    const inside = main.filter((e) => e.ts >= from && e.ts < to);
    return {
      built: built[i] ?? 0,
      rendered: rendered[i] ?? 0,
      styled: sum(inside.filter((e) => e.name === 'UpdateLayoutTree').map((e) => e.args?.elementCount ?? 0)),
      laidOut: sum(inside.filter((e) => e.name === 'Layout').map((e) => e.args?.beginData?.totalObjects ?? 0)),
      dirty: sum(inside.filter((e) => e.name === 'Layout').map((e) => e.args?.beginData?.dirtyObjects ?? 0)),
      // Top-level tasks only, so nested events are not counted twice.
      ms: sum(outermost(inside.filter((e) => TASKS.includes(e.name))).map((e) => e.dur / 1000)),
      split: Object.fromEntries(
        Object.entries(KINDS).map(([kind, names]) => [
          kind,
          sum(
            outermost(inside.filter((e) => KIND_NAMES.includes(e.name)))
              .filter((e) => names.includes(e.name))
              .map((e) => (e.dur ?? 0) / 1000),
          ),
        ]),
      ),
    };
  });
}

async function main(): Promise<void> {
  try {
    const urls = await markdownPageUrls(values.against, teardown);
    const browser = await launchBrowser(teardown);
    const pages: { context: BrowserContext; page: Page }[] = [];
    for (const url of urls) {
      const context = await newContext(browser, { viewport: { width: 1280, height: 900 }, timeoutMs: 60_000 });
      await context.addInitScript(countKeystrokes);
      const page = await context.newPage();
      await page.goto(`${url}index.html`);
      await page.waitForSelector('html[data-ready="1"]');
      await page.evaluate(() => (window as any).__md.bench.openPicker()); // the emoji data and the font in
      pages.push({ context, page });
    }
    const load = [loadavg()[0]];
    const taken: Keystroke[][][] = pages.map(() => []);
    for (let r = 0; r < rounds; r++) {
      const order = pages.map((_, i) => i);
      if (r % 2) order.reverse();
      for (const i of order) taken[i].push(await measure(pages[i].context, pages[i].page));
    }
    load.push(loadavg()[0]);
    const report = (byRound: Keystroke[][]) => {
      const perKey = QUERIES.map((q, k) => {
        const at = byRound.map((round) => round[k]);
        return {
          query: q,
          built: median(at.map((x) => x.built)),
          rendered: median(at.map((x) => x.rendered)),
          styled: median(at.map((x) => x.styled)),
          laidOut: median(at.map((x) => x.laidOut)),
          dirty: median(at.map((x) => x.dirty)),
          ms: +median(at.map((x) => x.ms)).toFixed(1),
          msMax: +Math.max(...at.map((x) => x.ms)).toFixed(1),
          split: Object.keys(KINDS)
            .map((kind) => `${kind} ${median(at.map((x) => x.split[kind])).toFixed(1)}`)
            .join(', '),
        };
      });
      const all = byRound.flat();
      return {
        perKeystroke: perKey.map(
          (k) =>
            `${k.query}: rendered ${k.rendered}, built ${k.built}, styled ${k.styled}, laid out ${k.laidOut} (${k.dirty} dirty), ${k.ms} ms (${k.split}; max ${k.msMax})`,
        ),
        builtMax: Math.max(...all.map((x) => x.built)),
        builtMedian: median(all.map((x) => x.built)),
        renderedMax: Math.max(...all.map((x) => x.rendered)),
        renderedMedian: median(all.map((x) => x.rendered)),
        styledMedian: median(all.map((x) => x.styled)),
        laidOutMedian: median(all.map((x) => x.laidOut)),
        dirtyMedian: median(all.map((x) => x.dirty)),
        msMedian: +median(all.map((x) => x.ms)).toFixed(1),
        msMax: +Math.max(...all.map((x) => x.ms)).toFixed(1),
      };
    };
    console.log(
      JSON.stringify(
        {
          thisTree: report(taken[0]),
          ...(values.against ? { against: { page: values.against, ...report(taken[1]) } } : {}),
          rounds,
          loadAverage: load.map((n) => +n.toFixed(1)),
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
