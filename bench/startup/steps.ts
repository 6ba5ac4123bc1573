// Where the renderer's main thread spends a load of the sign-in form, in CPU
// time (the trace's thread time), which the machine's load moves far less than
// wall time: each load is traced from a blank page whose renderer has dropped
// its in-memory compilation cache (as compile.ts does), up to the form
// heading's first paint. The floor's page is traced the same way (a reload of
// its one paragraph). See README.md here.
//
// With --stored, each load is instead a stored start: the page reloaded (its
// compilation cache dropped the same way) in a world holding a signed-in
// session on a Space view, traced up to the first channel name's paint.
//
//   npx tsx bench/startup/steps.ts [--runs 5] [--stored] [--reference BIN] [--out file.json] [--save-traces DIR]
import { mkdirSync, writeFileSync } from 'node:fs';
import os from 'node:os';
import { parseArgs } from 'node:util';
import { World } from '../../tests/lib/world.ts';
import { REPO_ROOT, Shell, shellBinary, shellBuilt } from '../../tests/lib/shell.ts';
import { type CdpClient, sleep } from '../../tests/lib/cdp.ts';
import { machine, report, round, stats } from '../shell-start/run.ts';
import { asRemoteServer, startTestServer } from '../../tests/lib/testserver.ts';
import { TRACE_CATEGORIES } from './traceCategories.ts';
import { quitFromTray, storeSession, type RemoteServer } from './storedSession.ts';

const { values: opts } = parseArgs({
  options: {
    runs: { type: 'string', default: '5' },
    out: { type: 'string' },
    reference: { type: 'string' },
    stored: { type: 'boolean', default: false },
    'save-traces': { type: 'string' },
  },
});
const STORED = opts.stored;
const RUNS = Number(opts.runs);
const APP_URL = 'velko://app/';
const floorBinary = (): string => process.env.VELKO_FLOOR_BIN ?? `${REPO_ROOT}build/src/startup-floor/velko_startup_floor`;

interface TraceEvent {
  name: string;
  cat: string;
  ph: string;
  ts: number;
  dur?: number;
  tdur?: number;
  pid: number;
  tid: number;
  args?: { name?: string; data?: Record<string, unknown> } & Record<string, unknown>;
}

/** The steps a load's main-thread time is split into, by the engine's own event names. */
const STEPS: Record<string, string[]> = {
  parseHtml: ['ParseHTML'],
  compile: ['v8.compile', 'v8.compileModule'],
  // The entry module's top level (the page's wiring and its first render) and every later callback.
  evaluate: ['v8.evaluateModule', 'EvaluateScript'],
  callbacks: ['FunctionCall', 'TimerFire', 'FireAnimationFrame', 'RunMicrotasks', 'EventDispatch'],
  style: ['UpdateLayoutTree', 'ParseAuthorStyleSheet'],
  layout: ['Layout'],
  paint: ['PrePaint', 'Paint', 'Layerize', 'UpdateLayer', 'CompositeLayers'],
};

interface Load {
  /** Navigation sent → the heading's first paint, on the trace's clock (wall time: load moves it). */
  wallMs: number;
  /** CPU time of the renderer's main-thread tasks in that span. */
  mainThreadCpuMs: number;
  /** Tasks that ran on the main thread in that span, and those over 5 ms of CPU. */
  tasks: number;
  longTasks: number;
  /** CPU time per step (outermost events of each step only, so nothing counts twice). */
  stepsCpuMs: Record<string, number>;
  /** The page's own marks, ms after the navigation was sent. */
  marks: Record<string, number>;
  /** The app's files requested in that span. */
  requests: number;
  /** Layouts of the document in that span (a web font arriving after the first one lays the text out again). */
  layouts: number;
  /**
   * Synchronous calls the renderer made to the engine's font service in that
   * span (family matches, render styles per size and weight), and of them
   * those after READY was applied (stored starts): each waits on the browser
   * process, so a busy machine stretches them.
   */
  fontServiceCalls: number;
  fontServiceCallsAfterReady: number | null;
  /** The app's scripts compiled in that span (the engine's compile events), with their bytes. */
  scripts: { url: string; bytes: number }[];
  scriptBytes: number;
  /** Elements in the document in the frame that first shows the sidebar (stored starts only). */
  elementsAtSidebar: number | null;
}

/** A stored start's page records the elements in the frame that first shows the sidebar (READY applied). */
const SIDEBAR_PROBE = `(() => {
  const observer = new MutationObserver(() => {
    if (!document.querySelector('nav[aria-label="Channels"]')) return;
    observer.disconnect();
    requestAnimationFrame(() => { window.__elementsAtSidebar = document.getElementsByTagName('*').length; });
  });
  observer.observe(document, { childList: true, subtree: true });
})()`;

/** The app's script addresses named by the engine's compile events (their url or fileName). */
function compiledScripts(events: TraceEvent[]): string[] {
  const urls = new Set<string>();
  for (const e of events) {
    if (e.name !== 'v8.compile' && e.name !== 'v8.compileModule') continue;
    const args = (e.args ?? {}) as Record<string, unknown> & { data?: Record<string, unknown> };
    for (const v of [args.fileName, args.data?.url, args.data?.fileName])
      if (typeof v === 'string' && v.startsWith('velko://')) urls.add(v);
  }
  return [...urls];
}

function analyse(
  events: TraceEvent[],
  startTs: number,
  endTs: number,
): Omit<Load, 'wallMs' | 'scripts' | 'scriptBytes' | 'elementsAtSidebar'> {
  const readyApplied = events.find((e) => e.name === 'ready-applied' && e.cat.includes('blink.user_timing') && e.ts >= startTs);
  const fontCalls = events.filter(
    (e) =>
      e.name === 'Receive mojo message' &&
      e.ts >= startTs &&
      e.ts <= endTs &&
      JSON.stringify(e.args ?? {}).includes('font_service.mojom.FontService'),
  );
  const main = events.find((e) => e.ph === 'M' && e.name === 'thread_name' && e.args?.name === 'CrRendererMain');
  if (!main) throw new Error('no renderer main thread in the trace');
  const on = events
    .filter((e) => e.pid === main.pid && e.tid === main.tid && e.ph === 'X' && e.ts >= startTs && e.ts <= endTs)
    .sort((a, b) => a.ts - b.ts || (b.dur ?? 0) - (a.dur ?? 0));
  const cpu = (e: TraceEvent) => (e.tdur ?? e.dur ?? 0) / 1000;
  const tasks = on.filter((e) => e.name === 'ThreadControllerImpl::RunTask' || e.name === 'RunTask');
  const layouts = on.filter((e) => e.name === 'Layout').length;
  const stepsCpuMs: Record<string, number> = {};
  for (const [step, names] of Object.entries(STEPS)) {
    let until = -1;
    let sum = 0;
    for (const e of on) {
      if (!names.includes(e.name) || e.ts < until) continue; // nested in one already counted
      sum += cpu(e);
      until = e.ts + (e.dur ?? 0);
    }
    stepsCpuMs[step] = round(sum);
  }
  const marks: Record<string, number> = {};
  for (const e of events)
    if (e.cat.includes('blink.user_timing') && (e.ph === 'R' || e.ph === 'I' || e.ph === 'n') && e.ts >= startTs)
      marks[e.name] ??= round((e.ts - startTs) / 1000);
  const requests = new Set(
    events
      .filter((e) => e.name === 'ResourceSendRequest' && e.ts >= startTs && e.ts <= endTs)
      .map((e) => String(e.args?.data?.url ?? '')),
  ).size;
  return {
    mainThreadCpuMs: round(tasks.reduce((sum, e) => sum + cpu(e), 0)),
    tasks: tasks.length,
    longTasks: tasks.filter((e) => cpu(e) > 5).length,
    stepsCpuMs,
    marks,
    requests,
    layouts,
    fontServiceCalls: fontCalls.length,
    fontServiceCallsAfterReady: readyApplied ? fontCalls.filter((e) => e.ts >= readyApplied.ts).length : null,
  };
}

/** Traces one load started by `go`, until the element named `identifier` has painted. */
async function tracedLoad(page: CdpClient, go: () => Promise<void>, identifier: string): Promise<Load> {
  await page.send('Page.enable');
  if (STORED) await page.send('Page.addScriptToEvaluateOnNewDocument', { source: SIDEBAR_PROBE });
  const events: TraceEvent[] = [];
  const off = page.on('Tracing.dataCollected', (p: { value: TraceEvent[] }) => void events.push(...p.value));
  await page.send('Tracing.start', {
    categories: TRACE_CATEGORIES,
    transferMode: 'ReportEvents',
  });
  await sleep(200);
  const marker = `steps-start-${Date.now()}`;
  await page.send('Runtime.evaluate', { expression: `console.timeStamp(${JSON.stringify(marker)})` });
  const loaded = page.waitForEvent('Page.loadEventFired', () => true, 60_000);
  await go();
  await loaded;
  const paint = await page.evaluate<number>(
    `new Promise((resolve) => new PerformanceObserver((l, o) => {
       const e = l.getEntries().find((x) => x.identifier === ${JSON.stringify(identifier)});
       if (e) { o.disconnect(); resolve(e.renderTime || e.loadTime); }
     }).observe({ type: 'element', buffered: true }))`,
    { timeoutMs: 60_000 },
  );
  await sleep(300);
  const done = page.waitForEvent('Tracing.tracingComplete', () => true, 30_000);
  await page.send('Tracing.end');
  await done;
  off();
  if (opts['save-traces']) {
    mkdirSync(opts['save-traces'], { recursive: true });
    writeFileSync(`${opts['save-traces']}/${identifier}-${Date.now()}.json`, JSON.stringify({ traceEvents: events }));
  }
  // The paint is on the page's clock, which starts at its navigationStart (a user-timing event in the trace).
  const startEvent = events.find((e) => e.name === 'TimeStamp' && JSON.stringify(e.args ?? {}).includes(marker));
  if (!startEvent) throw new Error('the trace has no start marker');
  const startTs = startEvent.ts;
  const nav = events.find((e) => e.name === 'navigationStart' && e.ts >= startTs);
  if (!nav) throw new Error('the trace has no navigation start');
  const endTs = nav.ts + paint * 1000;
  const urls = compiledScripts(events.filter((e) => e.ts >= startTs && e.ts <= endTs));
  // The scheme's files have no resource-timing sizes; read after the paint, so nothing in the span changes.
  const sizes = await page.evaluate<number[]>(
    `Promise.all(${JSON.stringify(urls)}.map((url) => new Promise((resolve) => {
       const x = new XMLHttpRequest(); x.open('GET', url); x.onloadend = () => resolve(x.responseText.length); x.send();
     })))`,
  );
  const scripts = urls.map((url, i) => ({ url: url.replace(/^velko:\/\/app/, ''), bytes: sizes[i] }));
  const elementsAtSidebar = STORED ? await page.evaluate<number | null>('window.__elementsAtSidebar ?? null') : null;
  return {
    wallMs: round((endTs - startTs) / 1000),
    ...analyse(events, startTs, endTs),
    scripts,
    scriptBytes: scripts.reduce((sum, x) => sum + x.bytes, 0),
    elementsAtSidebar,
  };
}

/** With --stored: the test server, and each build's world holding its stored session. */
let remote: RemoteServer | null = null;
const storedWorlds = new Map<string, World>();

async function storedWorld(binary: string): Promise<World> {
  let world = storedWorlds.get(binary);
  if (!world) {
    world = await World.create({ keyring: true, trayWatcher: true, label: 'bench-steps-stored' });
    storedWorlds.set(binary, world);
    await storeSession(world, binary, remote!);
  }
  return world;
}

async function shellLoad(binary: string): Promise<Load> {
  const world = STORED
    ? await storedWorld(binary)
    : await World.create({ keyring: true, trayWatcher: true, label: 'bench-steps' });
  const shell = await Shell.launch(world, { binary, args: remote?.shellArgs });
  try {
    const page = await shell.waitForPage(60_000);
    // A stored start is traced from a reload once the first one is up, as the sign-in form's is.
    if (STORED)
      await page.waitForExpression(`!!document.querySelector('[elementtiming="channel-name"]')`, 60_000, 'the channel list');
    await page.send('Page.enable');
    await page.send('Page.navigate', { url: 'about:blank' });
    await sleep(500);
    // Without this every script compiles from memory and a load looks free.
    await page.send('Memory.simulatePressureNotification', { level: 'critical' });
    await page.send('HeapProfiler.collectGarbage');
    return await tracedLoad(
      page,
      async () => {
        await page.send('Page.navigate', { url: APP_URL });
      },
      STORED ? 'channel-name' : 'signin-heading',
    );
  } finally {
    if (STORED) await quitFromTray(world, shell).catch(() => shell.proc.stop());
    else {
      await shell.proc.stop();
      await world.dispose();
    }
  }
}

async function floorLoad(): Promise<Load> {
  const world = await World.create({ keyring: true, trayWatcher: true, label: 'bench-steps-floor' });
  const floor = await Shell.launch(world, { binary: floorBinary(), name: 'floor' });
  try {
    const page = await floor.page(60_000);
    await page.waitForExpression(`document.title === 'floor'`, 60_000, 'the floor document');
    return await tracedLoad(
      page,
      async () => {
        await page.send('Page.reload', {});
      },
      'floor-paragraph',
    );
  } finally {
    await floor.proc.stop();
    await world.dispose();
  }
}

async function main(): Promise<void> {
  if (!shellBuilt()) {
    console.error(`bench: the shell is not built (${shellBinary()})`);
    process.exit(2);
  }
  const binaries = [shellBinary(), ...(opts.reference ? [opts.reference] : [])];
  const server = STORED ? await startTestServer() : null;
  if (server) remote = asRemoteServer(server);
  try {
    await measure(binaries);
  } finally {
    for (const world of storedWorlds.values()) await world.dispose();
    await server?.stop();
  }
}

async function measure(binaries: string[]): Promise<void> {
  const loads: Load[][] = binaries.map(() => []);
  const floor: Load[] = [];
  for (let i = 0; i < RUNS; i++) {
    floor.push(await floorLoad());
    const order = i % 2 ? [...binaries.keys()].reverse() : [...binaries.keys()];
    for (const b of order) loads[b].push(await shellLoad(binaries[b]));
    const line = (l: Load) =>
      `${l.wallMs} ms to the paint, main thread ${l.mainThreadCpuMs} ms CPU in ${l.tasks} tasks (${l.longTasks} over 5 ms), ${l.requests} requests, ${l.layouts} layouts, ` +
      `${l.fontServiceCalls} font service calls` +
      (l.fontServiceCallsAfterReady === null ? '' : ` (${l.fontServiceCallsAfterReady} after READY)`) +
      `, ${l.scripts.length} scripts compiled (${l.scriptBytes} bytes)` +
      (l.elementsAtSidebar === null ? '' : `, ${l.elementsAtSidebar} elements at the sidebar's frame`) +
      '; ' +
      Object.entries(l.stepsCpuMs)
        .map(([k, v]) => `${k} ${v}`)
        .join(', ');
    console.error(
      `run ${i + 1}/${RUNS}: load ${os.loadavg()[0].toFixed(1)}\n  floor:     ${line(floor[i])}\n  shell:     ${line(loads[0][i])}` +
        (loads[1] ? `\n  reference: ${line(loads[1][i])}` : ''),
    );
  }
  const summaryOf = (ls: Load[]) => ({
    wallMs: stats(ls.map((l) => l.wallMs)),
    mainThreadCpuMs: stats(ls.map((l) => l.mainThreadCpuMs)),
    tasks: stats(ls.map((l) => l.tasks)),
    longTasks: stats(ls.map((l) => l.longTasks)),
    requests: stats(ls.map((l) => l.requests)),
    layouts: stats(ls.map((l) => l.layouts)),
    scriptBytes: stats(ls.map((l) => l.scriptBytes)),
    fontServiceCalls: stats(ls.map((l) => l.fontServiceCalls)),
    elementsAtSidebar: ls[0]?.elementsAtSidebar === null ? null : stats(ls.map((l) => l.elementsAtSidebar ?? 0)),
    stepsCpuMs: Object.fromEntries(Object.keys(STEPS).map((k) => [k, stats(ls.map((l) => l.stepsCpuMs[k])).median])),
    marks: Object.fromEntries(
      [...new Set(ls.flatMap((l) => Object.keys(l.marks)))].map((k) => [
        k,
        stats(ls.flatMap((l) => (k in l.marks ? [l.marks[k]] : []))).median,
      ]),
    ),
  });
  await report(
    {
      date: new Date().toISOString(),
      machine: machine(),
      settings: { runs: RUNS, stored: STORED },
      floor: summaryOf(floor),
      shell: { binary: binaries[0], ...summaryOf(loads[0]) },
      ...(loads[1] ? { reference: { binary: binaries[1], ...summaryOf(loads[1]) } } : {}),
      runs: { floor, shell: loads[0], ...(loads[1] ? { reference: loads[1] } : {}) },
    },
    opts.out,
  );
}

main().catch((e) => {
  console.error(e);
  process.exit(1);
});
