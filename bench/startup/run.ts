// Start-up of the real shell against the seeded chat test server, each figure
// beside the bare engine's floor taken in the same run (see README.md here):
//   signIn:  process spawn → first paint of the sign-in form (no stored session)
//            against a cold floor: spawn → its one paragraph painted, fresh folders
//   stored:  process spawn → READY applied and → the first channel name painted,
//            with a stored session on a Space view, against a warm floor (its
//            folders used before)
//   memory:  PSS/RSS summed over each program and all its processes, idle
//   idle CPU: user + system CPU time of each program and all its processes over
//            a fixed window once idle, no text field focused, no DevTools traffic:
//            once while the engine settles after the load, and once in steady
//            idle, a fixed time after the paint
//
// Runs interleave: cold floor, sign-in, warm floor, stored session, repeated.
// With --reference BIN (another build of the shell, e.g. main's), each round
// also runs that build's sign-in and stored session beside this one's, in
// alternating order, and the summary adds both builds' figures side by side.
//
//   npx tsx bench/startup/run.ts [--runs 7] [--idle-ms 5000] [--idle-cpu-ms 15000] [--steady-idle-at-ms 25000]
//                                [--reference BIN] [--out file.json] [--trace-dir DIR]
import { existsSync, mkdirSync, writeFileSync } from 'node:fs';
import { dirname } from 'node:path';
import os from 'node:os';
import { parseArgs } from 'node:util';
import { World } from '../../tests/lib/world.ts';
import { REPO_ROOT, Shell, shellBinary, shellBuilt } from '../../tests/lib/shell.ts';
import { CdpClient, sleep } from '../../tests/lib/cdp.ts';
import { asRemoteServer, startTestServer } from '../../tests/lib/testserver.ts';
import { quitFromTray, storeSession, type RemoteServer } from './storedSession.ts';
import { TRACE_CATEGORIES } from './traceCategories.ts';
import { cpuBetween, machine, nowEpoch, report, round, sampleCpu, sampleTree, stats } from '../shell-start/run.ts';

const { values: opts } = parseArgs({
  options: {
    runs: { type: 'string', default: '7' },
    'idle-ms': { type: 'string', default: '5000' },
    'idle-cpu-ms': { type: 'string', default: '15000' },
    'steady-idle-at-ms': { type: 'string', default: '25000' },
    out: { type: 'string' },
    reference: { type: 'string' },
    'trace-dir': { type: 'string' },
  },
});
/** Where each stored start's engine trace (DevTools connection up → first channel name painted) is written, if anywhere. */
const TRACE_DIR = opts['trace-dir'];
const RUNS = Number(opts.runs);
const IDLE_MS = Number(opts['idle-ms']);
/** Long enough to hold one of the signed-in frame's 15 s away checks. */
const IDLE_CPU_MS = Number(opts['idle-cpu-ms']);
/**
 * When the steady idle window starts, after the paint (0: no such window). The
 * first window falls in the engine's settling after the load (its garbage
 * collections, the parking of script sources), which ends ~21 s after it.
 */
const STEADY_IDLE_AT_MS = Number(opts['steady-idle-at-ms']);

/** The floor program CMake builds beside the shell (bench/startup/floor), or $VELKO_FLOOR_BIN. */
const floorBinary = (): string => process.env.VELKO_FLOOR_BIN ?? `${REPO_ROOT}build/src/startup-floor/velko_startup_floor`;

/** The test server as a named server (see asRemoteServer), so the stored session is kept across starts. */
let remote: RemoteServer = { address: '', shellArgs: [] };

/**
 * PSS, private dirty memory and RSS summed over the shell and every process
 * below it, and the shell process's own private dirty memory, in MiB.
 */
function memoryOfTree(root: number): {
  pssMiB: number;
  dirtyMiB: number;
  shellDirtyMiB: number;
  rssMiB: number;
  processes: number;
} {
  const m = sampleTree(root);
  return {
    pssMiB: round(m.pssKiB / 1024),
    dirtyMiB: round(m.dirtyKiB / 1024),
    shellDirtyMiB: round(m.rootDirtyKiB / 1024),
    rssMiB: round(m.rssKiB / 1024),
    processes: m.processes,
  };
}

/**
 * Records, in the page, when the frame first shows its sidebar (the data store
 * is ready: READY applied), at the next animation frame, and when the first
 * channel name painted: the `renderTime` of its element-timing entry
 * (`elementtiming="channel-name"`), the frame a person sees. Installed as soon
 * as the DevTools connection is up, normally while the splash still waits.
 */
const INSTALL_PROBE = `(() => {
  if (location.protocol !== 'velko:' || !document.getElementById('root')) return null; // not the app's document yet
  if (window.__startProbe) return true;
  const probe = window.__startProbe = { ready: null, channels: null, late: false };
  const at = (key) => requestAnimationFrame(() => { if (probe[key] === null) probe[key] = performance.now(); });
  const check = () => {
    if (probe.ready === null && document.querySelector('nav[aria-label="Channels"], nav[aria-label="Direct messages"]')) at('ready');
  };
  if (document.querySelector('nav[aria-label]')) probe.late = true;
  new MutationObserver(check).observe(document.documentElement, { childList: true, subtree: true });
  new PerformanceObserver((list) => {
    for (const e of list.getEntries()) {
      if (e.identifier === 'channel-name' && probe.channels === null) probe.channels = e.renderTime || e.loadTime;
    }
  }).observe({ type: 'element', buffered: true });
  check();
  return true;
})()`;

/** The first paint of the element named `identifier`, from the page's element-timing buffer. */
const elementPaint = (identifier: string) => `new Promise((resolve) => {
  const pick = (list) => list.find((e) => e.identifier === ${JSON.stringify(identifier)});
  const observer = new PerformanceObserver((l) => {
    const e = pick(l.getEntries());
    if (e) { observer.disconnect(); resolve({ origin: performance.timeOrigin, at: e.renderTime || e.loadTime }); }
  });
  observer.observe({ type: 'element', buffered: true });
})`;

/**
 * Starts the engine's trace on the page's connection (its categories are those
 * of steps.ts); `save` ends it and writes it where Chrome's and Perfetto's
 * viewers read it.
 */
async function startTrace(page: CdpClient): Promise<{ save: (file: string) => Promise<void> }> {
  const events: unknown[] = [];
  const off = page.on('Tracing.dataCollected', (p: { value: unknown[] }) => void events.push(...p.value));
  await page.send('Tracing.start', { categories: TRACE_CATEGORIES, transferMode: 'ReportEvents' });
  return {
    async save(file) {
      const done = page.waitForEvent('Tracing.tracingComplete', () => true, 30_000);
      await page.send('Tracing.end');
      await done;
      off();
      mkdirSync(dirname(file), { recursive: true });
      writeFileSync(file, JSON.stringify({ traceEvents: events }));
    },
  };
}

/** Connects as soon as the page target exists and its document is the app's own. */
async function connectEarly(shell: Shell): Promise<CdpClient> {
  const page = await CdpClient.connect(shell.debugPort!, { timeoutMs: 60_000, filter: (t) => t.type === 'page' });
  await page.waitForExpression(`location.protocol === 'velko:' && !!document.getElementById('root')`, 60_000, 'the app document');
  return page;
}

// With STARTUP_TRACE the shell logs its own start-up steps (process start to
// its event loop, and each file the scheme handler serves, with its size and
// the time taken to get it out of the table) on the wall clock.
const SHELL_TRACE_ENV = process.env.STARTUP_TRACE ? { QT_LOGGING_RULES: 'velko.startup.info=true' } : undefined;

/** The shell's traced steps so far: [ms since the epoch, step]. */
function shellSteps(shell: Shell): [number, string][] {
  return [...shell.proc.stderrTail.matchAll(/^velko\.startup: (\d+) (.*)$/gm)].map((m) => [Number(m[1]), m[2]]);
}

/**
 * A start's steps from spawn on stderr: the shell's own (with STARTUP_TRACE),
 * the document's parse, the page's resources (request → answer), its marks,
 * paints and element paints. The floor has only the page's.
 */
async function printTrace(page: CdpClient, shell: Shell, originSinceSpawn: number): Promise<void> {
  const { origin, steps } = await page.evaluate<{ origin: number; steps: [string, number, number][] }>(`(() => {
    const rows = [];
    const nav = performance.getEntriesByType('navigation')[0];
    if (nav) for (const k of ['responseEnd', 'domInteractive', 'domContentLoadedEventStart', 'domContentLoadedEventEnd', 'loadEventEnd']) rows.push(['nav ' + k, nav[k], 0]);
    for (const e of performance.getEntries()) {
      if (e.entryType === 'resource') rows.push([e.initiatorType + ' ' + e.name.replace(/^.*\\/\\/[^/]*/, ''), e.startTime, e.responseEnd]);
      else if (e.entryType === 'mark' || e.entryType === 'paint') rows.push([e.entryType + ' ' + e.name, e.startTime, 0]);
      else if (e.entryType === 'element') rows.push(['element ' + e.identifier, e.renderTime || e.loadTime, 0]);
    }
    return { origin: performance.timeOrigin, steps: rows };
  })()`);
  for (const [epoch, step] of shellSteps(shell)) steps.push([`shell ${step}`, epoch - origin, 0]);
  steps.sort((a, b) => a[1] - b[1]);
  const at = (t: number) => Math.round(originSinceSpawn + t);
  process.stderr.write(`  trace ${String(Math.round(originSinceSpawn)).padStart(6)}         navigation start\n`);
  for (const [name, start, end] of steps)
    process.stderr.write(`  trace ${String(at(start)).padStart(6)} ${end ? `→ ${at(end)}` : '      '} ${name}\n`);
}

/**
 * CPU time the program's processes use over IDLE_CPU_MS once idle. The page's
 * DevTools connection is closed first, and given a second to settle, so the
 * window holds no DevTools traffic.
 */
async function idleCpu(page: CdpClient, pid: number): Promise<{ totalMs: number; rootMs: number }> {
  await page.close().catch(() => {});
  await sleep(1000);
  const before = sampleCpu(pid);
  await sleep(IDLE_CPU_MS);
  const { totalMs, rootMs } = cpuBetween(before, sampleCpu(pid));
  return { totalMs, rootMs };
}

interface SteadyIdleCpu {
  totalMs: number;
  rootMs: number;
  /** When the window began after the paint: STEADY_IDLE_AT_MS, or later when the first window ran past it. */
  startedAfterPaintMs: number;
}

/**
 * CPU time the program's processes use over IDLE_CPU_MS from STEADY_IDLE_AT_MS
 * after its paint (`paintedAt`, ms since the epoch), or null when that window
 * is off. Its DevTools connection is closed by then (see idleCpu).
 */
async function steadyIdleCpu(pid: number, paintedAt: number): Promise<SteadyIdleCpu | null> {
  if (STEADY_IDLE_AT_MS <= 0) return null;
  await sleep(Math.max(0, paintedAt + STEADY_IDLE_AT_MS - nowEpoch()));
  const startedAfterPaintMs = round(nowEpoch() - paintedAt);
  const before = sampleCpu(pid);
  await sleep(IDLE_CPU_MS);
  const { totalMs, rootMs } = cpuBetween(before, sampleCpu(pid));
  return { totalMs, rootMs, startedAfterPaintMs };
}

/**
 * Takes the focus off whatever text field holds it: a focused field's blinking
 * caret draws frames that an idle window would count. Returns the element that
 * has the focus afterwards.
 */
const BLUR_FOCUSED = `(() => {
  const el = document.activeElement;
  if (el && el !== document.body && typeof el.blur === 'function') el.blur();
  return document.activeElement ? document.activeElement.tagName : null;
})()`;

interface SignInRun {
  /** Spawn → the sign-in form's first paint. */
  formPaintMs: number;
  /** Spawn → the page's time origin (process, window and engine start). */
  navigationStartMs: number;
  /** Spawn → the first contentful paint (the splash). */
  firstContentfulPaintMs: number | null;
}

async function signInRun(binary: string): Promise<SignInRun> {
  const world = await World.create({ keyring: true, trayWatcher: true, label: 'bench-signin' });
  let shell: Shell | undefined;
  try {
    const spawnedAt = nowEpoch();
    shell = await Shell.launch(world, { args: remote.shellArgs, binary, env: SHELL_TRACE_ENV });
    const page = await connectEarly(shell);
    const paint = await page.evaluate<{ origin: number; at: number }>(elementPaint('signin-heading'), { timeoutMs: 60_000 });
    if (process.env.STARTUP_TRACE) await printTrace(page, shell, paint.origin - spawnedAt);
    const fcp = await page.evaluate<number | null>(
      `(() => { const e = performance.getEntriesByName('first-contentful-paint')[0]; return e ? e.startTime : null; })()`,
    );
    const origin = paint.origin - spawnedAt;
    return {
      formPaintMs: round(origin + paint.at),
      navigationStartMs: round(origin),
      firstContentfulPaintMs: fcp === null ? null : round(origin + fcp),
    };
  } finally {
    await shell?.stop();
    await world.dispose();
  }
}

interface StoredRun {
  navigationStartMs: number;
  refreshAnsweredMs: number | null;
  readyMs: number;
  channelListMs: number;
  idlePssMiB: number;
  idleDirtyMiB: number;
  /** Of idleDirtyMiB, the shell process alone (not the engine's renderer and helpers). */
  idleShellDirtyMiB: number;
  idleRssMiB: number;
  /** CPU ms of the shell and its engine's processes over the idle CPU window, and of the shell process alone. */
  idleCpuMs: number;
  idleShellCpuMs: number;
  /** The same over the steady idle window (null: off), and of the shell process alone. */
  steadyIdleCpuMs: number | null;
  steadyIdleShellCpuMs: number | null;
  steadyIdleStartedAfterPaintMs: number | null;
  processes: number;
}

async function storedRun(world: World, binary: string): Promise<StoredRun> {
  const spawnedAt = nowEpoch();
  const shell = await Shell.launch(world, { args: remote.shellArgs, binary, env: SHELL_TRACE_ENV });
  const page = await connectEarly(shell);
  const trace = TRACE_DIR ? await startTrace(page) : null;
  await page.waitForExpression(INSTALL_PROBE, 60_000, 'the probe installed');
  const probe = await page.waitForExpression<{ ready: number; channels: number; late: boolean; origin: number }>(
    `(() => { const p = window.__startProbe; return p.ready !== null && p.channels !== null ? { ...p, origin: performance.timeOrigin } : null; })()`,
    60_000,
    'READY applied and the channel list painted',
  );
  if (probe.late) throw new Error('the frame was up before the probe could be installed: figures would be wrong');
  if (trace)
    await trace.save(`${TRACE_DIR}/stored-${binary === shellBinary() ? 'shell' : 'reference'}-${Math.round(spawnedAt)}.json`);
  // Where the time went: page load began, then the token refresh answered (the gateway's hello needs it).
  const refreshEnd = await page.evaluate<number | null>(`(() => {
    const e = performance.getEntriesByType('resource').find((r) => /\\/auth\\/refresh$/.test(r.name));
    return e ? e.responseEnd : null;
  })()`);
  if (process.env.STARTUP_TRACE) await printTrace(page, shell, probe.origin - spawnedAt);
  const focused = await page.evaluate<string | null>(BLUR_FOCUSED);
  if (focused !== 'BODY') throw new Error(`the focus stays on ${focused} after a blur: the idle figures would count its caret`);
  await sleep(IDLE_MS);
  const memory = memoryOfTree(shell.pid);
  const cpu = await idleCpu(page, shell.pid);
  const steady = await steadyIdleCpu(shell.pid, probe.origin + probe.channels);
  await quitFromTray(world, shell);
  const since = (t: number | null) => (t === null ? null : round(probe.origin + t - spawnedAt));
  return {
    navigationStartMs: round(probe.origin - spawnedAt),
    refreshAnsweredMs: since(refreshEnd),
    readyMs: round(probe.origin + probe.ready - spawnedAt),
    channelListMs: round(probe.origin + probe.channels - spawnedAt),
    idlePssMiB: memory.pssMiB,
    idleDirtyMiB: memory.dirtyMiB,
    idleShellDirtyMiB: memory.shellDirtyMiB,
    idleRssMiB: memory.rssMiB,
    idleCpuMs: cpu.totalMs,
    idleShellCpuMs: cpu.rootMs,
    steadyIdleCpuMs: steady?.totalMs ?? null,
    steadyIdleShellCpuMs: steady?.rootMs ?? null,
    steadyIdleStartedAfterPaintMs: steady?.startedAfterPaintMs ?? null,
    processes: memory.processes,
  };
}

interface FloorRun {
  /** Spawn → the floor's paragraph painted. */
  paintMs: number;
  navigationStartMs: number;
  idlePssMiB: number | null;
  idleDirtyMiB: number | null;
  idleRssMiB: number | null;
  idleCpuMs: number | null;
  steadyIdleCpuMs: number | null;
  steadyIdleStartedAfterPaintMs: number | null;
}

/**
 * One start of the floor program in `world` (a fresh world: cold; one used
 * before: warm), timed like the shell: spawn → its paragraph's first paint.
 * With `idle`, memory is sampled that long after the paint.
 */
async function floorRun(world: World, idle: boolean): Promise<FloorRun> {
  const spawnedAt = nowEpoch();
  const floor = await Shell.launch(world, { binary: floorBinary(), name: 'floor' });
  try {
    const page = await CdpClient.connect(floor.debugPort!, { timeoutMs: 60_000, filter: (t) => t.type === 'page' });
    await page.waitForExpression(`document.title === 'floor'`, 60_000, 'the floor document');
    const paint = await page.evaluate<{ origin: number; at: number }>(elementPaint('floor-paragraph'), { timeoutMs: 60_000 });
    if (process.env.STARTUP_TRACE) await printTrace(page, floor, paint.origin - spawnedAt);
    let memory: { pssMiB: number; dirtyMiB: number; rssMiB: number } | null = null;
    let cpu: { totalMs: number } | null = null;
    let steady: SteadyIdleCpu | null = null;
    if (idle) {
      await sleep(IDLE_MS);
      memory = memoryOfTree(floor.pid);
      cpu = await idleCpu(page, floor.pid);
      steady = await steadyIdleCpu(floor.pid, paint.origin + paint.at);
    }
    await page.close().catch(() => {});
    const origin = paint.origin - spawnedAt;
    return {
      paintMs: round(origin + paint.at),
      navigationStartMs: round(origin),
      idlePssMiB: memory?.pssMiB ?? null,
      idleDirtyMiB: memory?.dirtyMiB ?? null,
      idleRssMiB: memory?.rssMiB ?? null,
      idleCpuMs: cpu?.totalMs ?? null,
      steadyIdleCpuMs: steady?.totalMs ?? null,
      steadyIdleStartedAfterPaintMs: steady?.startedAfterPaintMs ?? null,
    };
  } finally {
    await floor.stop();
  }
}

async function freshFloorRun(): Promise<FloorRun> {
  const world = await World.create({ keyring: true, trayWatcher: true, label: 'bench-floor' });
  try {
    return await floorRun(world, false);
  } finally {
    await world.dispose();
  }
}

/**
 * The shell's figures against the floor's of the same rounds: the ratio and
 * difference of their medians (what the goal reads), and the medians of the
 * per-round ratio and difference, which a load swing between rounds moves less.
 */
function against(values: number[], floors: number[], allowanceMs: number) {
  const value = stats(values).median;
  const floor = stats(floors).median;
  const ratio = (a: number, b: number) => Math.round((a / b) * 100) / 100;
  return {
    ms: value,
    floorMs: floor,
    ratio: ratio(value, floor),
    overFloorMs: round(value - floor),
    goalOverFloorMs: allowanceMs,
    met: value - floor <= allowanceMs,
    perRoundRatio: stats(values.map((v, i) => ratio(v, floors[i]))).median,
    perRoundOverFloorMs: stats(values.map((v, i) => v - floors[i])).median,
  };
}

/**
 * Idle CPU against the floor's idle window of the same rounds. The goal is the
 * floor's own figure; there is no allowance, so no `met`: /proc counts CPU time
 * in 10 ms ticks per process, and a window's figure moves by a few ticks.
 */
function idleCpuAgainst(values: number[], floors: number[]) {
  const value = stats(values).median;
  const floor = stats(floors).median;
  return {
    windowMs: IDLE_CPU_MS,
    cpuMs: value,
    floorCpuMs: floor,
    ratio: floor > 0 ? Math.round((value / floor) * 100) / 100 : null,
    overFloorMs: round(value - floor),
    perRoundOverFloorMs: stats(values.map((v, i) => v - floors[i])).median,
  };
}

/** One build of the shell under measurement, with its own stored-session world and its runs. */
interface Build {
  binary: string;
  storedWorld: World;
  signIn: SignInRun[];
  stored: StoredRun[];
}

/** The three goals of one build against the floors of the same rounds. */
function goalsOf(b: Build, coldFloor: FloorRun[], warmFloor: FloorRun[]) {
  const median = (xs: number[]) => stats(xs).median;
  return {
    signInFormVsColdFloor: against(
      b.signIn.map((r) => r.formPaintMs),
      coldFloor.map((r) => r.paintMs),
      250,
    ),
    channelListVsWarmFloor: against(
      b.stored.map((r) => r.channelListMs),
      warmFloor.map((r) => r.paintMs),
      300,
    ),
    idlePssVsWarmFloorMiB: {
      pssMiB: median(b.stored.map((r) => r.idlePssMiB)),
      floorPssMiB: median(warmFloor.map((r) => r.idlePssMiB ?? 0)),
      overFloorMiB: round(median(b.stored.map((r) => r.idlePssMiB)) - median(warmFloor.map((r) => r.idlePssMiB ?? 0))),
      // The processes' own written pages: other programs on the machine mapping
      // the engine's libraries move PSS (and USS), not these.
      dirtyOverFloorMiB: round(median(b.stored.map((r) => r.idleDirtyMiB)) - median(warmFloor.map((r) => r.idleDirtyMiB ?? 0))),
    },
    idleCpuVsWarmFloor: idleCpuAgainst(
      b.stored.map((r) => r.idleCpuMs),
      warmFloor.map((r) => r.idleCpuMs ?? 0),
    ),
    ...(STEADY_IDLE_AT_MS > 0
      ? {
          steadyIdleCpuVsWarmFloor: {
            ...idleCpuAgainst(
              b.stored.map((r) => r.steadyIdleCpuMs ?? 0),
              warmFloor.map((r) => r.steadyIdleCpuMs ?? 0),
            ),
            startsAfterPaintMs: STEADY_IDLE_AT_MS,
            latestStartAfterPaintMs: Math.max(...[...b.stored, ...warmFloor].map((r) => r.steadyIdleStartedAfterPaintMs ?? 0)),
          },
        }
      : {}),
  };
}

/** This build against the reference build, round by round (negative: this build is faster or smaller). */
function againstReference(b: Build, ref: Build) {
  const perRound = (pick: (i: number, of: Build) => number) => stats(b.signIn.map((_, i) => pick(i, b) - pick(i, ref))).median;
  return {
    signInFormMs: perRound((i, of) => of.signIn[i].formPaintMs),
    storedReadyMs: perRound((i, of) => of.stored[i].readyMs),
    channelListMs: perRound((i, of) => of.stored[i].channelListMs),
    idlePssMiB: perRound((i, of) => of.stored[i].idlePssMiB),
    idleDirtyMiB: perRound((i, of) => of.stored[i].idleDirtyMiB),
    idleShellDirtyMiB: perRound((i, of) => of.stored[i].idleShellDirtyMiB),
    idleCpuMs: perRound((i, of) => of.stored[i].idleCpuMs),
    ...(STEADY_IDLE_AT_MS > 0 ? { steadyIdleCpuMs: perRound((i, of) => of.stored[i].steadyIdleCpuMs ?? 0) } : {}),
  };
}

const roundLine = (b: Build, i: number) => {
  const form = b.signIn[i];
  const r = b.stored[i];
  return (
    `sign-in form ${form.formPaintMs} ms, READY ${r.readyMs} ms, first channel name ${r.channelListMs} ms, ` +
    `idle PSS ${r.idlePssMiB} MiB, private dirty ${r.idleDirtyMiB} MiB (shell process ${r.idleShellDirtyMiB}), ` +
    `idle CPU ${r.idleCpuMs} ms (shell process ${r.idleShellCpuMs})` +
    (r.steadyIdleCpuMs === null ? '' : `, steady idle CPU ${r.steadyIdleCpuMs} ms (shell process ${r.steadyIdleShellCpuMs})`)
  );
};

async function main(): Promise<void> {
  const reference = opts.reference;
  for (const [what, binary] of [
    ['shell', shellBinary()],
    ['floor', floorBinary()],
    ...(reference ? [['reference', reference]] : []),
  ]) {
    if (what === 'shell' ? !shellBuilt() : !existsSync(binary)) {
      console.error(`bench: the ${what} is not built (${binary})`);
      process.exit(2);
    }
  }
  const server = await startTestServer();
  remote = asRemoteServer(server);
  const builds: Build[] = [];
  const warmFloorWorld = await World.create({ keyring: true, trayWatcher: true, label: 'bench-floor-warm' });
  try {
    for (const binary of [shellBinary(), ...(reference ? [reference] : [])]) {
      const storedWorld = await World.create({ keyring: true, trayWatcher: true, label: 'bench-stored' });
      builds.push({ binary, storedWorld, signIn: [], stored: [] });
      await storeSession(storedWorld, binary, remote);
    }
    await floorRun(warmFloorWorld, false); // its folders exist from now on: later starts are warm
    const coldFloor: FloorRun[] = [];
    const warmFloor: FloorRun[] = [];
    for (let i = 0; i < RUNS; i++) {
      // The builds take turns going first, so neither always follows the floor.
      const order = i % 2 ? [...builds].reverse() : builds;
      const cold = await freshFloorRun();
      coldFloor.push(cold);
      for (const b of order) b.signIn.push(await signInRun(b.binary));
      const warm = await floorRun(warmFloorWorld, true);
      warmFloor.push(warm);
      for (const b of order) b.stored.push(await storedRun(b.storedWorld, b.binary));
      console.error(
        `run ${i + 1}/${RUNS}: cold floor ${cold.paintMs} ms, warm floor ${warm.paintMs} ms, ` +
          `idle PSS ${warm.idlePssMiB} MiB, private dirty ${warm.idleDirtyMiB} MiB, idle CPU ${warm.idleCpuMs} ms` +
          (warm.steadyIdleCpuMs === null ? '' : `, steady idle CPU ${warm.steadyIdleCpuMs} ms`) +
          `; ` +
          `load ${os.loadavg()[0].toFixed(1)}\n` +
          `  shell:     ${roundLine(builds[0], i)}` +
          (builds[1] ? `\n  reference: ${roundLine(builds[1], i)}` : ''),
      );
    }
    const [shell, ref] = builds;
    const seed = await server.control<Record<string, number>>('GET', '/stats');
    const summary = {
      binary: shellBinary(),
      floorBinary: floorBinary(),
      date: new Date().toISOString(),
      machine: machine(),
      settings: {
        runs: RUNS,
        idleMs: IDLE_MS,
        idleCpuMs: IDLE_CPU_MS,
        steadyIdleAtMs: STEADY_IDLE_AT_MS,
        screen: '1600x1000x24 Xvfb',
        seed: 'demo',
        seedSize: { users: seed.users, spaces: seed.spaces, channels: seed.channels, messages: seed.messages },
      },
      goals: goalsOf(shell, coldFloor, warmFloor),
      ...(ref
        ? {
            reference: { binary: ref.binary, goals: goalsOf(ref, coldFloor, warmFloor) },
            shellMinusReferencePerRound: againstReference(shell, ref),
          }
        : {}),
      coldFloorPaintMs: stats(coldFloor.map((r) => r.paintMs)),
      coldFloorNavigationStartMs: stats(coldFloor.map((r) => r.navigationStartMs)),
      signInFirstPaintMs: stats(shell.signIn.map((r) => r.formPaintMs)),
      signInNavigationStartMs: stats(shell.signIn.map((r) => r.navigationStartMs)),
      signInSplashFirstContentfulPaintMs: stats(
        shell.signIn.flatMap((r) => (r.firstContentfulPaintMs === null ? [] : [r.firstContentfulPaintMs])),
      ),
      warmFloorPaintMs: stats(warmFloor.map((r) => r.paintMs)),
      warmFloorNavigationStartMs: stats(warmFloor.map((r) => r.navigationStartMs)),
      storedNavigationStartMs: stats(shell.stored.map((r) => r.navigationStartMs)),
      storedRefreshAnsweredMs: stats(shell.stored.flatMap((r) => (r.refreshAnsweredMs === null ? [] : [r.refreshAnsweredMs]))),
      storedReadyMs: stats(shell.stored.map((r) => r.readyMs)),
      storedChannelListMs: stats(shell.stored.map((r) => r.channelListMs)),
      idleAfterReadyPssMiB: stats(shell.stored.map((r) => r.idlePssMiB)),
      idleAfterReadyRssMiB: stats(shell.stored.map((r) => r.idleRssMiB)),
      idleAfterReadyShellProcessDirtyMiB: stats(shell.stored.map((r) => r.idleShellDirtyMiB)),
      warmFloorIdlePssMiB: stats(warmFloor.map((r) => r.idlePssMiB ?? 0)),
      warmFloorIdleRssMiB: stats(warmFloor.map((r) => r.idleRssMiB ?? 0)),
      idleCpuMs: stats(shell.stored.map((r) => r.idleCpuMs)),
      idleShellProcessCpuMs: stats(shell.stored.map((r) => r.idleShellCpuMs)),
      warmFloorIdleCpuMs: stats(warmFloor.map((r) => r.idleCpuMs ?? 0)),
      ...(STEADY_IDLE_AT_MS > 0
        ? {
            steadyIdleCpuMs: stats(shell.stored.map((r) => r.steadyIdleCpuMs ?? 0)),
            steadyIdleShellProcessCpuMs: stats(shell.stored.map((r) => r.steadyIdleShellCpuMs ?? 0)),
            warmFloorSteadyIdleCpuMs: stats(warmFloor.map((r) => r.steadyIdleCpuMs ?? 0)),
          }
        : {}),
      processes: Math.max(...shell.stored.map((r) => r.processes)),
      runs: {
        coldFloor,
        signIn: shell.signIn,
        warmFloor,
        stored: shell.stored,
        ...(ref ? { referenceSignIn: ref.signIn, referenceStored: ref.stored } : {}),
      },
    };
    await report(summary, opts.out);
  } finally {
    await warmFloorWorld.dispose();
    for (const b of builds) await b.storedWorld.dispose();
    await server.stop();
  }
}

main().catch((e) => {
  console.error(e);
  process.exit(1);
});
