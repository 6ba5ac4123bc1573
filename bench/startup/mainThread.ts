// What the shell's main thread (the engine's UI thread) does from spawn to the
// first screens, against the floor program's over the same span: every start
// runs under `perf record` (CPU-clock samples of every thread, 4 per ms of CPU,
// and uprobes on the Qt Quick widget that draws the web view's frames), and the
// main thread's samples are split into the legs between spawn, the page's first
// paint and its marks, and into frame drawing and everything else (see
// README.md here, "The shell's main thread").
//
//   npx tsx bench/startup/mainThread.ts [--runs 3] [--reference BIN] [--out file.json] [--keep DIR]
//                                       [--stored-only] [--hold-refresh-ms 1500]
//
// Needs perf with uprobes (root, tracefs). The probes are added for the run and
// removed after it. Each round runs: cold floor, sign-in, warm floor, stored
// start, and with --reference the other build's two starts beside this one's,
// the builds taking turns going first.
import { execFileSync } from 'node:child_process';
import { chmodSync, mkdirSync, mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import os from 'node:os';
import { join } from 'node:path';
import { parseArgs } from 'node:util';
import { World } from '../../tests/lib/world.ts';
import { REPO_ROOT, Shell, shellBinary } from '../../tests/lib/shell.ts';
import { CdpClient, sleep } from '../../tests/lib/cdp.ts';
import { asRemoteServer, startTestServer } from '../../tests/lib/testserver.ts';
import { quitFromTray, storeSession, type RemoteServer } from './storedSession.ts';
import { machine, nowEpoch, report, round, stats } from '../shell-start/run.ts';

const { values: opts } = parseArgs({
  options: {
    runs: { type: 'string', default: '3' },
    out: { type: 'string' },
    reference: { type: 'string' },
    keep: { type: 'string' },
    'hold-refresh-ms': { type: 'string', default: '0' },
    'stored-only': { type: 'boolean', default: false },
  },
});
/**
 * Holds the stored start's token refresh this long at the test server, so its
 * splash stays up for a span of known length whatever the load (0: not held).
 */
const HOLD_REFRESH_MS = Number(opts['hold-refresh-ms']);
const RUNS = Number(opts.runs);
const floorBinary = (): string => process.env.VELKO_FLOOR_BIN ?? `${REPO_ROOT}build/src/startup-floor/velko_startup_floor`;

/** CPU-clock sampling period: one sample per 250 µs of a thread's CPU time. */
const SAMPLE_NS = 250_000;
const QUICK_WIDGETS = '/usr/lib/x86_64-linux-gnu/libQt6QuickWidgets.so.6';
/**
 * QQuickWidget's timer event renders the scene (the web view's latest
 * compositor frame) into the widget's texture; its paint event hands that to
 * the window's backing store. Exported symbols, probed by address (perf probe
 * finds no C++ names in a stripped library).
 */
const PROBED = {
  render: '_ZN12QQuickWidget10timerEventEP11QTimerEvent',
  paint: '_ZN12QQuickWidget10paintEventEP11QPaintEvent',
};
const GROUP = 'velkostart';

function symbolAddress(lib: string, symbol: string): string {
  const line = execFileSync('nm', ['-D', lib], { encoding: 'utf8' })
    .split('\n')
    .find((l) => l.endsWith(` ${symbol}`) && / T /.test(l));
  if (!line) throw new Error(`${symbol} not exported by ${lib}`);
  return `0x${line.split(' ')[0].replace(/^0+/, '')}`;
}

function addProbes(): void {
  removeProbes();
  for (const [name, symbol] of Object.entries(PROBED)) {
    const at = symbolAddress(QUICK_WIDGETS, symbol);
    execFileSync('perf', ['probe', '-q', '-x', QUICK_WIDGETS, '-a', `${GROUP}:${name}=${at}`]);
    execFileSync('perf', ['probe', '-q', '-x', QUICK_WIDGETS, '-a', `${GROUP}:${name}_ret=${at}%return`]);
  }
}

function removeProbes(): void {
  try {
    execFileSync('perf', ['probe', '-q', '-d', `${GROUP}:*`], { stdio: 'ignore' });
  } catch {
    // none were there
  }
}

/** A program started under perf record: the wrapper script the test harness spawns in its place. */
function perfWrapper(dir: string, binary: string, data: string): string {
  const events = ['-e', 'cpu-clock', '-c', String(SAMPLE_NS)];
  for (const name of Object.keys(PROBED)) events.push('-e', `${GROUP}:${name}`, '-e', `${GROUP}:${name}_ret__return`);
  const script = join(dir, `perf-${Math.random().toString(36).slice(2)}.sh`);
  writeFileSync(script, `#!/bin/sh\nexec perf record -q -k CLOCK_MONOTONIC ${events.join(' ')} -o ${data} -- ${binary} "$@"\n`);
  chmodSync(script, 0o755);
  return script;
}

interface Sample {
  tid: number;
  pid: number;
  comm: string;
  t: number; // ms, monotonic
  event: string;
  sym: string;
  dso: string;
}

function readSamples(data: string): Sample[] {
  const text = execFileSync('perf', ['script', '-i', data, '-F', 'comm,pid,tid,time,event,ip,sym,dso', '--ns'], {
    encoding: 'utf8',
    maxBuffer: 1 << 30,
    stdio: ['ignore', 'pipe', 'ignore'],
  });
  const out: Sample[] = [];
  for (const line of text.split('\n')) {
    // "velko  1234/1234  12.345678901:  250000 cpu-clock:  7f... sym+0x (dso)" or "... velkostart:render: ..."
    const m = /^\s*(.+?)\s+(\d+)\/(\d+)\s+(\d+\.\d+):\s+(?:\d+\s+)?(\S+?):\s+(.*)$/.exec(line);
    if (!m) continue;
    const rest = m[6];
    const dm = /\(([^()]*)\)\s*$/.exec(rest);
    const dso = dm ? dm[1].replace(/^.*\//, '') : '?';
    const sym = rest
      .replace(/\([^()]*\)\s*$/, '')
      .replace(/^\s*[0-9a-f]+\s+/, '')
      .replace(/\+0x[0-9a-f]+\s*$/, '')
      .trim();
    out.push({ comm: m[1], pid: Number(m[2]), tid: Number(m[3]), t: Number(m[4]) * 1000, event: m[5], sym, dso });
  }
  return out;
}

/** Where a sample of the main thread belongs, by the code it was in. */
function kindOf(s: Sample): string {
  const d = s.dso;
  if (/swrast|llvmpipe|gallium|libLLVM|libGLX_mesa|libglapi|mesa/i.test(d)) return 'software GL (Mesa)';
  if (d === '[kernel.kallsyms]' || d === '[unknown]') return 'kernel';
  if (/ld-linux/.test(d)) return 'dynamic linking';
  if (/^libc\.so|^libc-/.test(d)) return /mem(cpy|move|set)/.test(s.sym) ? 'libc copy/fill' : 'libc other';
  if (/Qt6WebEngineCore/.test(d)) return 'engine (browser side)';
  if (/Qt6Quick|Qt6Qml|Qt6OpenGL/.test(d)) return 'Qt Quick';
  if (/Qt6Gui|Qt6Widgets|Qt6XcbQpa|libxcb|libX11/.test(d)) return 'Qt GUI, X';
  if (/Qt6Core/.test(d)) return 'Qt Core';
  if (/Qt6DBus|libdbus/.test(d)) return 'D-Bus';
  if (/^velko|startup_floor/.test(d)) return 'program';
  if (/fontconfig|freetype|harfbuzz/.test(d)) return 'fonts';
  return 'other';
}

interface Leg {
  from: string;
  to: string;
  wallMs: number;
  /** Main-thread CPU time in the leg (samples × period). */
  busyMs: number;
  /** Frames rendered into the widget's texture (render calls that drew) and their main-thread time. */
  frames: number;
  frameMs: number;
  /** Paint events of the widget (the frame handed to the window) and their main-thread time. */
  paints: number;
  paintMs: number;
  byKind: Record<string, number>;
}

interface Analysed {
  legs: Leg[];
  /** Each render call that drew, up to the last point: [ms since spawn, main-thread ms inside it]. */
  frameList: [number, number][];
  /** Busiest symbols of the main thread over the whole span, outside frame drawing. */
  topOutsideFrames: [string, number][];
  topInFrames: [string, number][];
  mainThreadSamplesTotal: number;
}

/**
 * Splits the main thread's samples between `points` (monotonic ms, in order).
 * A render call counts as a frame when the main thread spent at least one
 * sample inside it (a timer event that found nothing to draw returns at once).
 */
function analyse(samples: Sample[], mainTid: number, points: [string, number][]): Analysed {
  const main = samples.filter((s) => s.tid === mainTid);
  const ms = SAMPLE_NS / 1e6;
  // Intervals of the probed calls on the main thread.
  const intervals: { kind: 'render' | 'paint'; start: number; end: number; samples: number }[] = [];
  const open: Partial<Record<'render' | 'paint', number>> = {};
  for (const s of main) {
    const ev = s.event.replace(`${GROUP}:`, '');
    if (ev === 'render' || ev === 'paint') open[ev] = s.t;
    else if (ev === 'render_ret__return' || ev === 'paint_ret__return') {
      const kind = ev.startsWith('render') ? 'render' : 'paint';
      if (open[kind] !== undefined) intervals.push({ kind, start: open[kind]!, end: s.t, samples: 0 });
      open[kind] = undefined;
    }
  }
  const cpu = main.filter((s) => s.event === 'cpu-clock');
  const inside = (t: number) => intervals.find((i) => i.start <= t && t <= i.end);
  const tagged = cpu.map((s) => {
    const i = inside(s.t);
    if (i) i.samples++;
    return { s, frame: i?.kind ?? null };
  });
  const legs: Leg[] = [];
  for (let k = 1; k < points.length; k++) {
    const [from, a] = points[k - 1];
    const [to, b] = points[k];
    const inLeg = tagged.filter(({ s }) => s.t >= a && s.t < b);
    const its = intervals.filter((i) => i.start >= a && i.start < b);
    const counts: Record<string, number> = {};
    for (const { s, frame } of inLeg) {
      const kind = frame ? `frame ${frame}` : kindOf(s);
      counts[kind] = (counts[kind] ?? 0) + 1;
    }
    const byKind = Object.fromEntries(Object.entries(counts).map(([k, n]) => [k, round(n * ms)]));
    const renders = its.filter((i) => i.kind === 'render' && i.samples > 0);
    const paints = its.filter((i) => i.kind === 'paint');
    legs.push({
      from,
      to,
      wallMs: round(b - a),
      busyMs: round(inLeg.length * ms),
      frames: renders.length,
      frameMs: round(renders.reduce((n, i) => n + i.samples, 0) * ms),
      paints: paints.length,
      paintMs: round(paints.reduce((n, i) => n + i.samples, 0) * ms),
      byKind,
    });
  }
  const top = (pick: (x: { frame: string | null }) => boolean): [string, number][] => {
    const counts = new Map<string, number>();
    const end = points[points.length - 1][1];
    for (const x of tagged.filter((x) => pick(x) && x.s.t < end)) {
      const key = `${x.s.sym || '?'} (${x.s.dso})`;
      counts.set(key, (counts.get(key) ?? 0) + 1);
    }
    return [...counts.entries()]
      .sort((a, b) => b[1] - a[1])
      .slice(0, 12)
      .map(([k, n]) => [k, round(n * ms)]);
  };
  const t0 = points[0][1];
  const end = points[points.length - 1][1];
  const frameList = intervals
    .filter((i) => i.kind === 'render' && i.samples > 0 && i.start < end)
    .map((i): [number, number] => [round(i.start - t0), round(i.samples * ms)]);
  return {
    legs,
    frameList,
    topOutsideFrames: top((x) => x.frame === null),
    topInFrames: top((x) => x.frame !== null),
    mainThreadSamplesTotal: cpu.length,
  };
}

/**
 * The page's marks and paints, element paints (from the element-timing buffer,
 * which `getEntries` leaves out) and the shell's own traced steps, as ms since spawn.
 */
async function pageTimes(page: CdpClient, shell: Shell, spawnedAt: number): Promise<Record<string, number>> {
  const { origin, rows } = await page.evaluate<{ origin: number; rows: [string, number][] }>(`new Promise((resolve) => {
    const rows = [];
    const nav = performance.getEntriesByType('navigation')[0];
    if (nav) rows.push(['loadEventEnd', nav.loadEventEnd]);
    for (const e of performance.getEntries()) if (e.entryType === 'mark' || e.entryType === 'paint') rows.push([e.name, e.startTime]);
    const observer = new PerformanceObserver((l) => {
      observer.disconnect();
      for (const e of l.getEntries()) rows.push(['element ' + e.identifier, e.renderTime || e.loadTime]);
      resolve({ origin: performance.timeOrigin, rows });
    });
    observer.observe({ type: 'element', buffered: true });
  })`);
  const out: Record<string, number> = { 'navigation start': round(origin - spawnedAt) };
  for (const [name, t] of rows) if (out[name] === undefined) out[name] = round(origin + t - spawnedAt);
  for (const m of shell.proc.stderrTail.matchAll(/^velko\.startup: (\d+) (.*)$/gm)) {
    // The document's and the entry script's answers by the scheme handler, under names that do not carry their sizes.
    const step = /^request \/index\.html /.test(m[2])
      ? 'served document'
      : /^request \/assets\/index-[^ ]*\.js /.test(m[2])
        ? 'served entry'
        : m[2];
    if (out[`shell ${step}`] === undefined) out[`shell ${step}`] = round(Number(m[1]) - spawnedAt);
  }
  return out;
}

/** Waits for the first paint of the element named `identifier`. */
const elementPainted = (identifier: string) => `new Promise((resolve) => {
  const observer = new PerformanceObserver((l) => {
    if (l.getEntries().some((e) => e.identifier === ${JSON.stringify(identifier)})) { observer.disconnect(); resolve(true); }
  });
  observer.observe({ type: 'element', buffered: true });
})`;

interface StartResult {
  what: string;
  binary: string;
  load: number;
  times: Record<string, number>;
  analysed: Analysed;
}

/** The shell's steps and the page's marks that split a shell start into legs (a stored start adds its own). */
const SHELL_LEGS = [
  'shell main window',
  'shell load called',
  'shell window shown',
  'shell served document',
  'shell served entry',
  'shell load finished',
  'first-paint',
  'boot-start',
  'session-read',
];

/** The floor's steps around its page's load (the same names as the shell's), then its first paint. */
const FLOOR_LEGS = ['shell main window', 'shell load called', 'first-paint'];

let remote: RemoteServer = { address: '', shellArgs: [] };
let workDir = '';
let holdRefresh: () => Promise<void> = async () => {};

/**
 * One start of `binary` in `world` under perf: spawn → `element` painted,
 * with `legMarks` (names in `times`) splitting the span.
 */
async function tracedStart(
  what: string,
  world: World,
  binary: string,
  element: string,
  legMarks: string[],
  after?: (shell: Shell) => Promise<void>,
): Promise<StartResult> {
  const data = join(workDir, `${what.replace(/\W+/g, '-')}-${Date.now()}.data`);
  const wrapper = perfWrapper(workDir, binary, data);
  const monoAtSpawn = Number(process.hrtime.bigint()) / 1e6;
  const spawnedAt = nowEpoch();
  const isFloor = binary === floorBinary();
  const shell = await Shell.launch(world, {
    binary: wrapper,
    args: isFloor ? [] : remote.shellArgs,
    name: what,
    env: { QT_LOGGING_RULES: 'velko.startup.info=true' },
  });
  let times: Record<string, number>;
  try {
    const page = await CdpClient.connect(shell.debugPort!, { timeoutMs: 60_000, filter: (t) => t.type === 'page' });
    await page.waitForExpression(
      isFloor ? `document.title === 'floor'` : `location.protocol === 'velko:' && !!document.getElementById('root')`,
      60_000,
      'the document',
    );
    await page.evaluate(elementPainted(element), { timeoutMs: 60_000 });
    await sleep(300); // the marks after the paint, and the samples up to it written
    times = await pageTimes(page, shell, spawnedAt);
    await page.close().catch(() => {});
    if (after) await after(shell);
  } finally {
    // The program itself is ended (unless it quit already), so perf writes its data and exits.
    if (shell.proc.exitInfo === undefined) {
      const child = Number(
        execFileSync('pgrep', ['-P', String(shell.pid)], { encoding: 'utf8' })
          .trim()
          .split('\n')[0],
      );
      if (child > 0) process.kill(child, 'SIGTERM');
    }
    await shell.proc.exited;
  }
  const samples = readSamples(data);
  const mainPid = samples.find((s) => s.comm !== 'perf' && s.pid === s.tid && s.event === 'cpu-clock')?.pid;
  if (!mainPid) throw new Error(`no samples of ${what}'s main thread`);
  const target = `element ${element}`;
  const points: [string, number][] = [['spawn', 0]];
  for (const mark of [...legMarks, target]) if (times[mark] !== undefined) points.push([mark, times[mark]]);
  points.sort((a, b) => a[1] - b[1]);
  const analysed = analyse(
    samples,
    mainPid,
    points.map(([n, t]) => [n, monoAtSpawn + t]),
  );
  if (!opts.keep) rmSync(data, { force: true });
  return { what, binary, load: round(os.loadavg()[0]), times, analysed };
}

function line(r: StartResult): string {
  const legs = r.analysed.legs
    .map(
      (l) =>
        `    ${l.from} → ${l.to}: ${l.wallMs} ms wall, main thread ${l.busyMs} ms busy, ${l.frames} frames (${l.frameMs} ms) ` +
        `${l.paints} paints (${l.paintMs} ms); ${Object.entries(l.byKind)
          .sort((a, b) => b[1] - a[1])
          .map(([k, v]) => `${k} ${v}`)
          .join(', ')}`,
    )
    .join('\n');
  return `  ${r.what} (${r.binary === shellBinary() ? 'this build' : r.binary}), load ${r.load}\n${legs}`;
}

async function main(): Promise<void> {
  workDir = opts.keep ?? mkdtempSync(join(os.tmpdir(), 'velko-mainthread-'));
  mkdirSync(workDir, { recursive: true });
  addProbes();
  const server = await startTestServer();
  remote = asRemoteServer(server);
  if (HOLD_REFRESH_MS > 0)
    holdRefresh = async () => {
      await server.control('POST', '/faults', { method: 'POST', path: '/api/v1/auth/refresh', delayMs: HOLD_REFRESH_MS });
    };
  const binaries = [shellBinary(), ...(opts.reference ? [opts.reference] : [])];
  const storedWorlds: World[] = [];
  const warmFloorWorld = await World.create({ keyring: true, trayWatcher: true, label: 'bench-floor-warm' });
  const results: StartResult[] = [];
  try {
    for (const binary of binaries) {
      const w = await World.create({ keyring: true, trayWatcher: true, label: 'bench-stored' });
      storedWorlds.push(w);
      await storeSession(w, binary, remote);
    }
    // Its folders exist from now on: later starts are warm.
    const first = await Shell.launch(warmFloorWorld, { binary: floorBinary(), name: 'floor' });
    await sleep(3000);
    await first.stop();
    for (let i = 0; i < RUNS; i++) {
      const order = i % 2 ? [...binaries.keys()].reverse() : [...binaries.keys()];
      if (!opts['stored-only']) {
        const cold = await World.create({ keyring: true, trayWatcher: true, label: 'bench-floor' });
        try {
          results.push(await tracedStart('cold floor', cold, floorBinary(), 'floor-paragraph', FLOOR_LEGS));
        } finally {
          await cold.dispose();
        }
        for (const b of order) {
          const w = await World.create({ keyring: true, trayWatcher: true, label: 'bench-signin' });
          try {
            results.push(await tracedStart(`sign-in ${b ? 'reference' : 'shell'}`, w, binaries[b], 'signin-heading', SHELL_LEGS));
          } finally {
            await w.dispose();
          }
        }
        results.push(await tracedStart('warm floor', warmFloorWorld, floorBinary(), 'floor-paragraph', FLOOR_LEGS));
      }
      for (const b of order) {
        const w = storedWorlds[b];
        await holdRefresh();
        results.push(
          await tracedStart(
            `stored ${b ? 'reference' : 'shell'}`,
            w,
            binaries[b],
            'channel-name',
            [...SHELL_LEGS, 'first-contentful-paint', 'ready-applied'],
            async (shell) => quitFromTray(w, shell),
          ),
        );
      }
      process.stderr.write(`round ${i + 1}/${RUNS}, load ${os.loadavg()[0].toFixed(1)}\n`);
      for (const r of results.slice(-((opts['stored-only'] ? 0 : 2 + binaries.length) + binaries.length)))
        process.stderr.write(`${line(r)}\n`);
    }
  } finally {
    await warmFloorWorld.dispose();
    for (const w of storedWorlds) await w.dispose();
    await server.stop();
    removeProbes();
    if (!opts.keep) rmSync(workDir, { recursive: true, force: true });
  }
  const summaryOf = (what: string) => {
    const runs = results.filter((r) => r.what === what);
    const sum = (legs: Leg[], pick: (l: Leg) => number) => round(legs.reduce((n, l) => n + pick(l), 0));
    // The legs from the page's first paint on: what the first screen waits for once something is on screen.
    const late = (r: StartResult) => r.analysed.legs.filter((l) => r.times[l.from] >= (r.times['first-paint'] ?? Infinity));
    const of = (legsOf: (r: StartResult) => Leg[]) => ({
      wallMs: stats(runs.map((r) => sum(legsOf(r), (l) => l.wallMs))),
      mainThreadBusyMs: stats(runs.map((r) => sum(legsOf(r), (l) => l.busyMs))),
      frames: stats(runs.map((r) => sum(legsOf(r), (l) => l.frames))),
      frameMs: stats(runs.map((r) => sum(legsOf(r), (l) => l.frameMs + l.paintMs))),
    });
    // The splash's span on a stored start: from its first paint to READY applied.
    const splash = (r: StartResult) =>
      r.analysed.legs.filter(
        (l) =>
          r.times[l.from] >= (r.times['first-contentful-paint'] ?? Infinity) && r.times[l.to] <= (r.times['ready-applied'] ?? -1),
      );
    return { starts: runs.length, fromSpawn: of((r) => r.analysed.legs), fromFirstPaint: of(late), splashUp: of(splash) };
  };
  const whats = [...new Set(results.map((r) => r.what))];
  await report(
    {
      date: new Date().toISOString(),
      machine: machine(),
      binary: shellBinary(),
      reference: opts.reference ?? null,
      samplePeriodUs: SAMPLE_NS / 1000,
      summary: Object.fromEntries(whats.map((w) => [w, summaryOf(w)])),
      runs: results,
    },
    opts.out,
  );
}

main().catch((e) => {
  console.error(e);
  removeProbes();
  process.exit(1);
});
