// The chat timeline in the real shell against the seeded chat test server, each
// figure beside a reference taken in the same run (see README.md here):
//   scroll:  a channel of --seed-scale messages, wheeled back --back messages at
//            a fixed rate, then "Jump to present": frame intervals, long frames
//            (also those while a page loads), DOM elements (and what they are at
//            open and at the most), heap after GC;
//            reference: the same wheel over a static page of 600 rows of the
//            timeline's mean row height, laid over the list in the same window
//   switch:  --channels channels × --rounds rounds of clicks in the sidebar:
//            click → newest row painted, heap after GC and DOM per round;
//            references: the idle frame interval and a bare GET of the page
//            the timeline asks for, both measured in the page
//
//   npx tsx bench/timeline/run.ts [--seed-scale 100000] [--back 5000] [--rounds 10] [--out file.json]
//   npx tsx bench/timeline/run.ts --against /path/to/other/velko [--runs 2]   (A/B, runs interleaved)
import { existsSync } from 'node:fs';
import os from 'node:os';
import { parseArgs } from 'node:util';
import { World } from '../../tests/lib/world.ts';
import { Shell, shellBinary, shellBuilt } from '../../tests/lib/shell.ts';
import { sleep, type CdpClient } from '../../tests/lib/cdp.ts';
import { asRemoteServer, startTestServer, type TestServer } from '../../tests/lib/testserver.ts';
import { clickOn, signInThroughForm, SIDEBAR_CHANNELS, SIDEBAR_DMS, waitForSelector } from '../../tests/shell/start-page.ts';
import { machine, report, round } from '../shell-start/run.ts';
import { domPartsScript } from './domParts.ts';

const { values: opts } = parseArgs({
  options: {
    'seed-scale': { type: 'string', default: '100000' },
    back: { type: 'string', default: '5000' },
    channels: { type: 'string', default: '20' },
    rounds: { type: 'string', default: '10' },
    'wheel-px': { type: 'string', default: '100' },
    'wheel-ms': { type: 'string', default: '16' },
    against: { type: 'string' },
    runs: { type: 'string', default: '2' },
    // `switch` alone skips the scroll back, for quicker A/B runs of the switching.
    parts: { type: 'string', default: 'scroll,switch' },
    out: { type: 'string' },
  },
});
const SEED_SCALE = Number(opts['seed-scale']);
const BACK = Number(opts.back);
const CHANNELS = Number(opts.channels);
const ROUNDS = Number(opts.rounds);
const WHEEL_PX = Number(opts['wheel-px']);
const WHEEL_MS = Number(opts['wheel-ms']);
const RUNS = Number(opts.runs);
const PARTS = new Set(opts.parts.split(','));
const LIST = '[role="log"][aria-label="Messages"]';
const q = (s: string) => JSON.stringify(s);
const log = (...a: unknown[]) => console.error('[timeline bench]', ...a);

/** Frame times from requestAnimationFrame, DOM counts and page-load windows, kept in the page. */
const INSTALL_PROBE = `(() => {
  performance.setResourceTimingBufferSize(1e6);
  window.__bench = {
    frames: null,
    record() { this.frames = []; const loop = (t) => { if (!this.frames) return; this.frames.push(t); requestAnimationFrame(loop); }; requestAnimationFrame(loop); },
    stop() { const f = this.frames; this.frames = null; return f; },
    dom() { return document.getElementsByTagName('*').length; },
    pageLoads(since) {
      return performance.getEntriesByType('resource')
        .filter((e) => /\\/channels\\/\\d+\\/messages\\?/.test(e.name) && e.startTime >= since)
        .map((e) => [e.startTime, e.responseEnd]);
    },
  };
  return true;
})()`;

function percentile(xs: number[], p: number): number {
  const s = [...xs].sort((a, b) => a - b);
  if (!s.length) return NaN;
  return s[Math.min(s.length - 1, Math.max(0, Math.ceil((p / 100) * s.length) - 1))];
}

function frameStats(times: number[], loads: [number, number][] = []) {
  const intervals: number[] = [];
  let longWhileLoading = 0;
  for (let i = 1; i < times.length; i++) {
    const d = times[i] - times[i - 1];
    intervals.push(d);
    // A page counts as loading from its request until its rows are drawn (200 ms after the answer at most).
    if (d > 50 && loads.some(([s, e]) => times[i] >= s && times[i - 1] <= e + 200)) longWhileLoading++;
  }
  return {
    frames: intervals.length,
    p50: round(percentile(intervals, 50)),
    p95: round(percentile(intervals, 95)),
    p99: round(percentile(intervals, 99)),
    over50: intervals.filter((d) => d > 50).length,
    over50WhileLoading: longWhileLoading,
  };
}

async function heapAfterGcMiB(page: CdpClient): Promise<number> {
  await page.send('HeapProfiler.collectGarbage');
  await sleep(200);
  await page.send('HeapProfiler.collectGarbage');
  const usage = await page.send<{ usedSize: number }>('Runtime.getHeapUsage');
  return Math.round((usage.usedSize / 2 ** 20) * 100) / 100;
}

/**
 * The page's main-thread busy time so far (ms): the durations of all its
 * tasks, and within them of script, layout and style. These are wall-clock
 * durations: a busy machine stretches them too, but they leave out the idle
 * time between frames and say which kind of work grew.
 */
async function mainThreadMs(page: CdpClient): Promise<Record<'task' | 'script' | 'layout' | 'style', number>> {
  const { metrics } = await page.send<{ metrics: { name: string; value: number }[] }>('Performance.getMetrics');
  const at = (name: string) => 1000 * (metrics.find((m) => m.name === name)?.value ?? 0);
  return {
    task: at('TaskDuration'),
    script: at('ScriptDuration'),
    layout: at('LayoutDuration'),
    style: at('RecalcStyleDuration'),
  };
}

/** Wheels up at a fixed rate over (x, y) until `done()` says so or `maxEvents` were sent; returns the events sent. */
async function wheel(page: CdpClient, x: number, y: number, done: () => Promise<boolean>, maxEvents: number): Promise<number> {
  // Sent on the clock, without waiting for each to be handled: the engine
  // answers a wheel event only once it has scrolled, which would let a slow
  // frame slow the wheel down and hide itself.
  const start = performance.now();
  const inFlight: Promise<unknown>[] = [];
  let sent = 0;
  while (sent < maxEvents) {
    if (sent % 10 === 0 && (await done())) break;
    const due = start + sent * WHEEL_MS - performance.now();
    if (due > 0) await sleep(due);
    inFlight.push(page.send('Input.dispatchMouseEvent', { type: 'mouseWheel', x, y, deltaX: 0, deltaY: -WHEEL_PX }));
    sent++;
  }
  await Promise.all(inFlight);
  return sent;
}

async function scrollBench(page: CdpClient, server: TestServer, token: string, channelId: string) {
  // How far back a message lies: the newest messages' order, from the server.
  const order = new Map<string, number>();
  let before = '';
  while (order.size < BACK + 1000) {
    const got = (
      await server.rest<any>(
        'GET',
        `/channels/${channelId}/messages?limit=100${before ? `&before=${before}` : ''}`,
        undefined,
        token,
      )
    ).messages as { id: string }[];
    if (!got.length) break;
    // Pages come oldest first.
    for (const m of [...got].reverse()) order.set(m.id, order.size);
    before = got[0].id;
  }
  const newest = [...order.keys()][0];

  await sleep(1500);
  const box = await page.evaluate<{ x: number; y: number; top: number; left: number; width: number; height: number }>(
    `(() => { const r = document.querySelector(${q(LIST)}).getBoundingClientRect();
      return { x: r.left + r.width / 2, y: r.top + r.height / 2, top: r.top, left: r.left, width: r.width, height: r.height }; })()`,
  );
  const atOpen = { dom: await page.evaluate<number>('__bench.dom()'), heapMiB: await heapAfterGcMiB(page) };
  // What the elements are, at open and at the sample with the most (domParts.ts).
  const partsAtOpen = await page.evaluate<unknown>(domPartsScript(LIST));
  let partsAtMost: unknown = partsAtOpen;

  // Reference: the same wheel over 600 static rows of the timeline's mean row height, in the same window.
  const refRows = await page.evaluate<number>(`(() => {
    const rows = [...document.querySelectorAll(${q(LIST + ' [data-message-id]')})];
    const mean = rows.reduce((a, r) => a + r.getBoundingClientRect().height, 0) / rows.length;
    const ref = document.createElement('div');
    ref.id = 'bench-reference';
    ref.style.cssText = 'position:fixed;overflow-y:auto;z-index:99999;background:var(--bg-primary, #313338);'
      + 'left:${box.left}px;top:${box.top}px;width:${box.width}px;height:${box.height}px';
    for (let i = 0; i < 600; i++) {
      const row = document.createElement('div');
      row.style.cssText = 'height:' + mean + 'px;overflow:hidden';
      row.innerHTML = rows[i % rows.length].outerHTML;
      ref.appendChild(row);
    }
    document.body.appendChild(ref);
    ref.scrollTop = ref.scrollHeight;
    return Math.round(mean);
  })()`);
  await sleep(500);
  await page.evaluate('__bench.record(), true');
  const refEvents = await wheel(
    page,
    box.x,
    box.y,
    () => page.evaluate<boolean>(`document.getElementById('bench-reference').scrollTop <= 0`),
    100_000,
  );
  await sleep(300);
  const reference = frameStats(await page.evaluate<number[]>('__bench.stop()'));
  await page.evaluate(`document.getElementById('bench-reference').remove(), true`);
  log('reference', { refEvents, meanRowPx: refRows, ...reference });
  await sleep(500);

  // The timeline: back through `BACK` messages, sampling the DOM as it goes.
  const since = await page.evaluate<number>('performance.now()');
  const dom: number[] = [];
  const topBack = () =>
    page.evaluate<string | null>(`(() => {
      const el = document.querySelector(${q(LIST)}); const top = el.getBoundingClientRect().top;
      const row = [...el.querySelectorAll('[data-message-id]')].find((r) => r.getBoundingClientRect().bottom > top);
      return row ? row.getAttribute('data-message-id') : null; })()`);
  let reached = 0;
  const startedAt = performance.now();
  await page.evaluate('__bench.record(), true');
  const events = await wheel(
    page,
    box.x,
    box.y,
    async () => {
      // Counted and split in one evaluation, so the split is of the sample counted.
      const most = Math.max(atOpen.dom, ...dom);
      const sample = await page.evaluate<{ count: number; parts?: unknown }>(`(() => {
        const count = __bench.dom();
        return count > ${most} ? { count, parts: ${domPartsScript(LIST)} } : { count };
      })()`);
      if (sample.parts) partsAtMost = sample.parts;
      dom.push(sample.count);
      const id = await topBack();
      if (id && order.has(id)) reached = order.get(id)!;
      return reached >= BACK;
    },
    1_000_000,
  );
  const scrollMs = performance.now() - startedAt;
  const timeline = frameStats(
    await page.evaluate<number[]>('__bench.stop()'),
    await page.evaluate<[number, number][]>(`__bench.pageLoads(${since})`),
  );
  const pageLoads = (await page.evaluate<unknown[]>(`__bench.pageLoads(${since})`)).length;
  log('timeline', { events, reached, scrollMs: Math.round(scrollMs), pageLoads, ...timeline });

  await sleep(500);
  const jump = await page.evaluate<{ x: number; y: number }>(`(() => {
    const b = [...document.querySelectorAll('button')].find((e) => e.textContent === 'Jump to present');
    const r = b.getBoundingClientRect(); return { x: r.left + r.width / 2, y: r.top + r.height / 2 }; })()`);
  await page.click(jump.x, jump.y);
  await page
    .waitForExpression(`!!document.querySelector('[data-message-id="${newest}"]')`, 30_000, 'the newest message')
    .catch(async (e) => {
      await page.screenshot('/tmp/tl-bench-fail.png');
      log(await page.evaluate(`document.querySelector('section[aria-label="#benchmark"]')?.innerText.slice(0, 2000)`));
      throw e;
    });
  await sleep(1500);
  const afterJump = { dom: await page.evaluate<number>('__bench.dom()'), heapMiB: await heapAfterGcMiB(page) };
  const maxDom = Math.max(...dom);
  return {
    reference: { ...reference, rows: 600, meanRowPx: refRows, wheelEvents: refEvents },
    timeline: { ...timeline, wheelEvents: events, messagesBack: reached, scrollMs: Math.round(scrollMs), pageLoads },
    atOpen,
    afterJump,
    domMaxWhileScrolling: maxDom,
    domParts: { atOpen: partsAtOpen, atMost: partsAtMost },
    goals: {
      p95VsReference: { ratio: round(timeline.p95 / reference.p95), goal: '≤ 1.25', met: timeline.p95 <= 1.25 * reference.p95 },
      p95Ms: { value: timeline.p95, goal: '≤ 16.7', met: timeline.p95 <= 16.7 },
      noLongFrameWhileLoading: { value: timeline.over50WhileLoading, goal: '0', met: timeline.over50WhileLoading === 0 },
      domVsOpen: { ratio: round(maxDom / atOpen.dom), goal: '≤ 1.2', met: maxDom <= 1.2 * atOpen.dom },
      heapVsOpen: {
        ratio: round(afterJump.heapMiB / atOpen.heapMiB),
        goal: 'within 10 %',
        met: Math.abs(afterJump.heapMiB - atOpen.heapMiB) <= 0.1 * atOpen.heapMiB,
      },
    },
  };
}

interface Target {
  space: string;
  channelId: string;
  newest: string;
}

/** Text channels with messages, Space by Space, as the sidebar lists them. */
async function switchTargets(page: CdpClient, server: TestServer, token: string): Promise<Target[]> {
  const spaces = await page.evaluate<string[]>(
    `[...document.querySelectorAll('button[data-space-id]')].map((b) => b.dataset.spaceId)`,
  );
  const targets: Target[] = [];
  for (const space of spaces) {
    await clickOn(page, `button[data-space-id="${space}"]`);
    await waitForSelector(page, `${SIDEBAR_CHANNELS} [data-channel-id]`);
    const ids = await page.evaluate<string[]>(
      `[...document.querySelectorAll('${SIDEBAR_CHANNELS} [data-channel-type="text"][data-channel-id]')].map((e) => e.dataset.channelId)`,
    );
    for (const id of ids) {
      const got = (await server.rest<any>('GET', `/channels/${id}/messages?limit=1`, undefined, token)).messages;
      if (got.length && targets.length < CHANNELS) targets.push({ space, channelId: id, newest: got[0].id });
    }
  }
  return targets;
}

async function switchBench(page: CdpClient, server: TestServer, token: string) {
  const targets = await switchTargets(page, server, token);
  log('switching between', targets.length, 'channels');
  await page.evaluate(`(() => {
    window.addEventListener('pointerdown', (e) => { window.__bench.clickAt = e.timeStamp; }, true);
    return true;
  })()`);
  // References: the idle frame interval, and a bare GET of the first page of each channel.
  await page.evaluate('__bench.record(), true');
  await sleep(2000);
  const idle = frameStats(await page.evaluate<number[]>('__bench.stop()'));
  const frameMs = idle.p50;
  const gets: number[] = [];
  for (const t of targets) {
    const ms = await page.evaluate<number>(`(async () => {
      const t0 = performance.now();
      const r = await fetch(${q(`${server.url}/api/v1/channels/${t.channelId}/messages?limit=50`)}, { headers: { authorization: ${q(`Bearer ${token}`)} } });
      await r.json();
      return performance.now() - t0;
    })()`);
    gets.push(ms);
  }
  const getMs = percentile(gets, 50);

  const opened = new Set<string>();
  const warm: number[] = [];
  const cold: number[] = [];
  const warmRows: number[] = [];
  const warmCpu = { task: [] as number[], script: [] as number[], layout: [] as number[], style: [] as number[] };
  await page.send('Performance.enable');
  const coldRows: number[] = [];
  const warmKept: number[] = [];
  const coldKept: number[] = [];
  const perRound: { heapMiB: number; dom: number }[] = [];
  let space = '';
  for (let r = 0; r < ROUNDS; r++) {
    for (const t of targets) {
      if (t.space !== space) {
        await clickOn(page, `button[data-space-id="${t.space}"]`);
        await waitForSelector(page, `${SIDEBAR_CHANNELS} [data-channel-id="${t.channelId}"]`);
        space = t.space;
        opened.add(
          await page.evaluate<string>(
            `document.querySelector('${SIDEBAR_CHANNELS} [aria-current="page"]')?.dataset.channelId ?? ''`,
          ),
        );
        await sleep(300);
      }
      const isCold = !opened.has(t.channelId);
      const before = await mainThreadMs(page);
      await clickOn(page, `${SIDEBAR_CHANNELS} [data-channel-id="${t.channelId}"]`);
      // Also the message rows built when the newest first exists: the work
      // before that paint, which the machine's load does not change.
      const [ms, built] = await page.evaluate<[number, number]>(
        `new Promise((resolve) => {
          const check = () => {
            if (document.querySelector('[data-message-id="${t.newest}"]')) {
              const built = document.querySelectorAll('${LIST} [data-message-id]').length;
              requestAnimationFrame((at) => resolve([at - __bench.clickAt, built]));
            } else requestAnimationFrame(check);
          };
          check();
        })`,
        { timeoutMs: 30_000 },
      );
      (isCold ? cold : warm).push(ms);
      (isCold ? coldRows : warmRows).push(built);
      if (!isCold) {
        const after = await mainThreadMs(page);
        for (const k of Object.keys(warmCpu) as (keyof typeof warmCpu)[]) warmCpu[k].push(after[k] - before[k]);
      }
      opened.add(t.channelId);
      // Then the rows the list keeps once settled: those in view and its buffer.
      await sleep(450);
      (isCold ? coldKept : warmKept).push(
        await page.evaluate<number>(`document.querySelectorAll('${LIST} [data-message-id]').length`),
      );
    }
    perRound.push({ heapMiB: await heapAfterGcMiB(page), dom: await page.evaluate<number>('__bench.dom()') });
    log('round', r + 1, perRound[r], 'warm p95', round(percentile(warm, 95)));
  }
  const first = perRound[0];
  const drift = perRound.map((x) => ({
    heap: round((x.heapMiB / first.heapMiB - 1) * 100),
    dom: round((x.dom / first.dom - 1) * 100),
  }));
  // The least-squares slope of heap over rounds: a leak shows as a steady climb.
  const xs = perRound.map((_, i) => i);
  const mx = (perRound.length - 1) / 2;
  const my = perRound.reduce((a, x) => a + x.heapMiB, 0) / perRound.length;
  const heapSlopeKiBPerRound = Math.round(
    (1024 * xs.reduce((a, x, i) => a + (x - mx) * (perRound[i].heapMiB - my), 0)) /
      Math.max(
        1,
        xs.reduce((a, x) => a + (x - mx) ** 2, 0),
      ),
  );
  return {
    channels: targets.length,
    rounds: ROUNDS,
    reference: { frameMs, bareGetMs: round(getMs), idleFrames: idle },
    warm: {
      count: warm.length,
      p50: round(percentile(warm, 50)),
      p95: round(percentile(warm, 95)),
      max: round(Math.max(...warm)),
      rowsBuiltP50: percentile(warmRows, 50),
      rowsKeptP50: percentile(warmKept, 50),
      // Main-thread time per warm switch, click to the frame after the newest row (median).
      mainThreadMsP50: Object.fromEntries(Object.entries(warmCpu).map(([k, v]) => [k, round(percentile(v, 50))])),
    },
    cold: {
      count: cold.length,
      p50: round(percentile(cold, 50)),
      p95: round(percentile(cold, 95)),
      max: round(Math.max(...cold)),
      rowsBuiltP50: percentile(coldRows, 50),
      rowsKeptP50: percentile(coldKept, 50),
    },
    perRound,
    driftPercentFromRound1: drift,
    heapSlopeKiBPerRound,
    goals: {
      warmP95: {
        value: round(percentile(warm, 95)),
        goal: `≤ 3 frames = ${round(3 * frameMs)}`,
        met: percentile(warm, 95) <= 3 * frameMs,
      },
      coldP95: {
        value: round(percentile(cold, 95)),
        goal: `≤ bare GET + 3 frames = ${round(getMs + 3 * frameMs)}`,
        met: percentile(cold, 95) <= getMs + 3 * frameMs,
      },
      heapWithin3Percent: {
        worst: Math.max(...drift.map((d) => Math.abs(d.heap))),
        met: drift.every((d) => Math.abs(d.heap) <= 3),
      },
      domWithin3Percent: { worst: Math.max(...drift.map((d) => Math.abs(d.dom))), met: drift.every((d) => Math.abs(d.dom) <= 3) },
    },
  };
}

/** One shell, signed in afresh in its own profile: the scroll, then the switching. */
async function runOnce(server: TestServer, binary: string) {
  const remote = asRemoteServer(server);
  const world = await World.create({ keyring: true, trayWatcher: true, label: 'bench-timeline' });
  let shell: Shell | undefined;
  try {
    shell = await Shell.launch(world, { args: remote.shellArgs, binary });
    await shell.waitForPage(60_000);
    const page = await shell.page();
    await signInThroughForm(page, remote.address, 'demo', 'velko-demo');
    await waitForSelector(page, SIDEBAR_DMS);
    await page.evaluate(INSTALL_PROBE);
    const token = (await server.rest<any>('POST', '/auth/login', { login: 'demo', password: 'velko-demo' })).accessToken;

    // The benchmark channel lives in the Space whose sidebar lists it.
    const spaces = await page.evaluate<string[]>(
      `[...document.querySelectorAll('button[data-space-id]')].map((b) => b.dataset.spaceId)`,
    );
    let benchId = '';
    for (const space of spaces) {
      await clickOn(page, `button[data-space-id="${space}"]`);
      await waitForSelector(page, `${SIDEBAR_CHANNELS} [data-channel-id]`);
      benchId = await page.evaluate<string>(
        `[...document.querySelectorAll('${SIDEBAR_CHANNELS} [data-channel-id]')].find((e) => /benchmark/.test(e.textContent))?.dataset.channelId ?? ''`,
      );
      if (benchId) break;
    }
    if (!benchId) throw new Error('no benchmark channel: is --seed-scale above 0?');
    await clickOn(page, `${SIDEBAR_CHANNELS} [data-channel-id="${benchId}"]`);
    await waitForSelector(page, `section[aria-label="#benchmark"] ${LIST} [data-message-id]`, 60_000);

    const scroll = PARTS.has('scroll') ? await scrollBench(page, server, token, benchId) : null;
    const switching = await switchBench(page, server, token);
    return { scroll, switching };
  } finally {
    await shell?.stop();
    await world.dispose();
  }
}

type Run = Awaited<ReturnType<typeof runOnce>>;

/** The goals' figures of one run, each beside its reference, for the side-by-side table. */
function headline(r: Run) {
  const { scroll: s, switching: w } = r;
  return {
    ...(s && {
      scrollP95: s.timeline.p95,
      scrollRefP95: s.reference.p95,
      over50WhileLoading: s.timeline.over50WhileLoading,
      domAtOpen: s.atOpen.dom,
      domMax: s.domMaxWhileScrolling,
      domVsOpen: s.goals.domVsOpen.ratio,
      heapOpenMiB: s.atOpen.heapMiB,
      heapAfterJumpMiB: s.afterJump.heapMiB,
      heapVsOpen: s.goals.heapVsOpen.ratio,
    }),
    warmP50: w.warm.p50,
    warmP95: w.warm.p95,
    coldP95: w.cold.p95,
    warmRowsBuilt: w.warm.rowsBuiltP50,
    warmTaskMs: w.warm.mainThreadMsP50.task,
    warmScriptMs: w.warm.mainThreadMsP50.script,
    warmLayoutMs: w.warm.mainThreadMsP50.layout,
    warmStyleMs: w.warm.mainThreadMsP50.style,
    coldRowsBuilt: w.cold.rowsBuiltP50,
    warmRowsKept: w.warm.rowsKeptP50,
    coldRowsKept: w.cold.rowsKeptP50,
    frameMs: w.reference.frameMs,
    bareGetMs: w.reference.bareGetMs,
    load1: round(os.loadavg()[0]),
  };
}

async function main(): Promise<void> {
  if (!shellBuilt()) throw new Error(`the shell is not built (${shellBinary()})`);
  const against = opts.against;
  if (against && !existsSync(against)) throw new Error(`no shell binary at ${against}`);
  const server = await startTestServer({ seedScale: SEED_SCALE });
  try {
    const settings = { seedScale: SEED_SCALE, back: BACK, wheel: { px: WHEEL_PX, everyMs: WHEEL_MS } };
    if (!against) {
      const { scroll, switching } = await runOnce(server, shellBinary());
      await report({ ...settings, scroll, switching, machine: machine() }, opts.out);
      return;
    }
    // A/B: this tree's shell and the other binary in turn, the order swapped
    // every pair (ABBA), all against the one seeded server.
    const runs: { which: 'this' | 'against'; figures: ReturnType<typeof headline>; run: Run }[] = [];
    for (let i = 0; i < RUNS; i++) {
      const order = i % 2 === 0 ? (['this', 'against'] as const) : (['against', 'this'] as const);
      for (const which of order) {
        log(`run ${i + 1}/${RUNS}: ${which}`);
        const run = await runOnce(server, which === 'this' ? shellBinary() : against);
        runs.push({ which, figures: headline(run), run });
        log(which, runs[runs.length - 1].figures);
      }
    }
    const table = (which: 'this' | 'against') => runs.filter((r) => r.which === which).map((r) => r.figures);
    const medians = (rows: ReturnType<typeof headline>[]) =>
      Object.fromEntries(
        Object.keys(rows[0]).map((k) => [
          k,
          percentile(
            rows.map((r) => (r as Record<string, number>)[k]),
            50,
          ),
        ]),
      );
    await report(
      {
        ...settings,
        this: shellBinary(),
        against,
        median: { this: medians(table('this')), against: medians(table('against')) },
        perRun: { this: table('this'), against: table('against') },
        runs: runs.map((r) => ({ which: r.which, ...r.run })),
        machine: machine(),
      },
      opts.out,
    );
  } finally {
    await server.stop();
  }
}

main().catch((e) => {
  console.error(e);
  process.exit(1);
});
