// The renderer main thread's CPU time for render.ts's measurement (50 messages
// through `Markdown` → painted, against the same texts as plain text), read
// from a trace: the time a thread actually ran, so other programs taking the
// machine's cores (a loaded machine) move it far less than the wall time that
// render.ts reports. Use it to tell a change from noise; render.ts remains the
// figure of the goal.
//
//   npx tsx bench/markdown/cost.ts [--rounds 20] [--against <built page dir>] [--revisit]
//
// Per round, the window runs from just before the render to the task after
// the painted frame (the one render.ts stops its clock in), that task left
// out (it unmounts). --against measures another build of the message-text
// test page in the same run (see README.md), each page in a browser of its
// own, rounds interleaved and the order alternating. --revisit highlights each
// round's code into the cache first (a channel seen again).
import { loadavg } from 'node:os';
import { parseArgs } from 'node:util';
import { chromium, type Browser, type CDPSession, type Page } from 'playwright-core';
import { CHROMIUM, CHROMIUM_ARGS, Teardown, launchBrowser, newContext } from '../../tests/browser/harness.ts';
import { markdownPageUrls } from './pages.ts';
import { messages } from './texts.ts';

const { values } = parseArgs({
  options: {
    rounds: { type: 'string', default: '20' },
    against: { type: 'string' },
    'one-browser': { type: 'boolean', default: false },
    revisit: { type: 'boolean', default: false },
  },
});
const rounds = Number(values.rounds);
const teardown = new Teardown();
const median = (v: number[]) => [...v].sort((a, b) => a - b)[Math.floor(v.length / 2)];
const f1 = (n: number) => +n.toFixed(1);

/**
 * The kinds of work reported apart (thread ms, summed where nested in a task). The render itself runs
 * in the DevTools call that starts the round: its script is the 'Receive mojo message' task.
 */
const KINDS = [
  'Receive mojo message',
  'FunctionCall',
  'UpdateLayoutTree',
  'Layout',
  'PrePaint',
  'Paint',
  'Layerize',
  'MinorGC',
  'MajorGC',
];

interface Traced {
  browser: Browser;
  page: Page;
  cdp: CDPSession;
  events: unknown[];
}

interface TraceEvent {
  name: string;
  ph: string;
  ts: number;
  dur?: number;
  tdur?: number;
  tid: number;
  args?: { elementCount?: number; beginData?: { totalObjects?: number } };
}

interface Round {
  cpu: number;
  wall: number;
  kinds: Record<string, number>;
  styled: number;
  laidOut: number;
}

/** One measured render, bracketed by two marks in the trace. */
function renderMarked(page: Page, texts: string[], asPlain: boolean, tag: string): Promise<unknown> {
  return page.evaluate(
    ({ texts, asPlain, tag }) => {
      performance.mark(`cost-start-${tag}`);
      return (window as any).__md.bench.renderList(texts, asPlain).then((out: unknown) => {
        performance.mark(`cost-end-${tag}`);
        return out;
      });
    },
    { texts, asPlain, tag },
  );
}

/** The main thread's tasks between a round's two marks, the task holding the end mark left out. */
function roundCost(events: TraceEvent[], tag: string): Round {
  const start = events.find((e) => e.name === `cost-start-${tag}`);
  const end = events.find((e) => e.name === `cost-end-${tag}`);
  if (!start || !end) throw new Error(`marks of round ${tag} missing from the trace`);
  const tid = start.tid;
  const tasks = events.filter(
    (e) => e.tid === tid && e.ph === 'X' && e.name === 'ThreadControllerImpl::RunTask' && e.ts + (e.dur ?? 0) >= start.ts,
  );
  const inWindow = tasks.filter((t) => t.ts < end.ts && !(t.ts <= end.ts && end.ts <= t.ts + (t.dur ?? 0)));
  const within = (e: TraceEvent) => inWindow.some((t) => e.ts >= t.ts && e.ts < t.ts + (t.dur ?? 0));
  const kinds: Record<string, number> = Object.fromEntries(KINDS.map((k) => [k, 0]));
  let styled = 0;
  let laidOut = 0;
  for (const e of events) {
    if (e.tid !== tid || e.ts < start.ts - 1e6 || e.ts > end.ts || !within(e)) continue;
    if (e.ph === 'X' && e.name in kinds) kinds[e.name] += (e.tdur ?? e.dur ?? 0) / 1000;
    if (e.name === 'UpdateLayoutTree') styled += e.args?.elementCount ?? 0;
    if (e.name === 'Layout') laidOut += e.args?.beginData?.totalObjects ?? 0;
  }
  return {
    cpu: inWindow.reduce((sum, t) => sum + (t.tdur ?? t.dur ?? 0), 0) / 1000,
    wall: (end.ts - start.ts) / 1000,
    kinds,
    styled,
    laidOut,
  };
}

/** A browser whose pages all share one renderer process. */
async function oneRenderer(): Promise<Browser> {
  const browser = await chromium.launch({
    executablePath: CHROMIUM,
    args: [...CHROMIUM_ARGS, '--renderer-process-limit=1'],
    headless: true,
    timeout: 30_000,
  });
  teardown.add('chromium with one renderer', () => browser.close());
  return browser;
}

async function main(): Promise<void> {
  try {
    const urls = await markdownPageUrls(values.against, teardown);
    const pages: Traced[] = [];
    let shared: Traced | undefined;
    for (const [i, url] of urls.entries()) {
      // A browser each, unless asked for one browser with one renderer process: then both pages take turns
      // on one main thread, so a busy machine slows both alike.
      const browser = !values['one-browser'] ? await launchBrowser(teardown) : (shared?.browser ?? (await oneRenderer()));
      const context = await newContext(browser, { viewport: { width: 1280, height: 900 }, timeoutMs: 60_000 });
      const page = await context.newPage();
      await page.goto(`${url}index.html`);
      await page.waitForSelector('html[data-ready="1"]');
      // Warm up: the grammars and the page's code are in before anything is traced.
      for (let r = 0; r < 3; r++) await renderMarked(page, messages(1000 + r), r % 2 === 1, `warm${i}-${r}`);
      if (shared?.browser === browser) {
        pages.push({ ...shared, page }); // one trace holds both pages' threads
        continue;
      }
      const cdp = await browser.newBrowserCDPSession();
      const traced: Traced = { browser, page, cdp, events: [] };
      cdp.on('Tracing.dataCollected', (e) => traced.events.push(...(e.value as unknown[])));
      await cdp.send('Tracing.start', {
        categories: 'toplevel,devtools.timeline,blink.user_timing,disabled-by-default-devtools.timeline',
        transferMode: 'ReportEvents',
      });
      shared = traced;
      pages.push(traced);
    }
    const load = [loadavg()[0]];
    // What each page's render built (fibers, elements, text nodes): the same every round; undefined on pages built before the count.
    const builtBy = pages.map(() => ({}) as Record<'md' | 'plain', unknown>);
    for (let r = 0; r < rounds; r++) {
      const order = pages.map((_, i) => i);
      if (r % 2) order.reverse();
      for (const i of order) {
        if (values.revisit) await pages[i].page.evaluate((texts) => (window as any).__md.bench.warmHighlight(texts), messages(r));
        const kinds = r % 2 === 0 ? [false, true] : [true, false];
        for (const asPlain of kinds) {
          const out = (await renderMarked(pages[i].page, messages(r), asPlain, `${i}-${asPlain ? 'plain' : 'md'}${r}`)) as {
            built?: unknown;
          };
          builtBy[i][asPlain ? 'plain' : 'md'] = out.built;
        }
      }
    }
    load.push(loadavg()[0]);
    const summaries = [];
    const perRound: { md: number[]; plain: number[] }[] = [];
    const ended = new Set<CDPSession>();
    for (const [i, p] of pages.entries()) {
      if (!ended.has(p.cdp)) {
        const done = new Promise((ok) => p.cdp.once('Tracing.tracingComplete', ok));
        await p.cdp.send('Tracing.end');
        await done;
        ended.add(p.cdp);
      }
      const events = p.events as TraceEvent[];
      const of = (kind: 'md' | 'plain') => Array.from({ length: rounds }, (_, r) => roundCost(events, `${i}-${kind}${r}`));
      const md = of('md');
      const plain = of('plain');
      perRound.push({ md: md.map((x) => x.cpu), plain: plain.map((x) => x.cpu) });
      const sum = (rs: Round[], kind: 'md' | 'plain') => ({
        cpuMs: f1(median(rs.map((x) => x.cpu))),
        wallMs: f1(median(rs.map((x) => x.wall))),
        ...Object.fromEntries(KINDS.map((k) => [k, f1(median(rs.map((x) => x.kinds[k])))])),
        elementsStyled: median(rs.map((x) => x.styled)),
        layoutObjects: median(rs.map((x) => x.laidOut)),
        built: builtBy[i][kind],
      });
      summaries.push({
        markdown: sum(md, 'md'),
        plain: sum(plain, 'plain'),
        cpuRatio: +(median(md.map((x) => x.cpu)) / median(plain.map((x) => x.cpu))).toFixed(2),
        // Per round, so that a slow stretch of the run weighs on both alike.
        cpuRatioPerRound: +median(md.map((x, r) => x.cpu / plain[r].cpu)).toFixed(2),
      });
    }
    const result = {
      rounds,
      thisTree: summaries[0],
      ...(values.against
        ? {
            against: { page: values.against, ...summaries[1] },
            // This tree's CPU time over the other page's, round by round (both measured back to back).
            pairedRatio: {
              markdown: +median(perRound[0].md.map((x, r) => x / perRound[1].md[r])).toFixed(2),
              plain: +median(perRound[0].plain.map((x, r) => x / perRound[1].plain[r])).toFixed(2),
            },
          }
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
