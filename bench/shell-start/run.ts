// Cold start and peak memory of the shell, measured under a private Xvfb
// world (see README.md in this folder for the definitions).
//
//   npx tsx bench/shell-start/run.ts [--runs 5] [--settle-ms 3000] [--out file.json]
//
// Importing this module runs nothing: the memory sampling, statistics and
// report writing are shared with the other start-up benchmark.
import { readFileSync } from 'node:fs';
import { mkdir, writeFile } from 'node:fs/promises';
import { dirname, resolve } from 'node:path';
import os from 'node:os';
import { fileURLToPath } from 'node:url';
import { parseArgs } from 'node:util';
import { World } from '../../tests/lib/world.ts';
import { Shell, shellBinary, shellBuilt } from '../../tests/lib/shell.ts';
import { descendants } from '../../tests/lib/procs.ts';
import { sleep } from '../../tests/lib/cdp.ts';

/** Epoch milliseconds with sub-millisecond resolution, the clock performance.timeOrigin uses. */
export const nowEpoch = () => performance.timeOrigin + performance.now();

export interface Memory {
  rssKiB: number;
  pssKiB: number;
  /**
   * Pages the process wrote and shares with nobody (its heaps): unlike PSS and
   * USS, not moved by other programs mapping the same libraries.
   */
  dirtyKiB: number;
  /** The private dirty memory of the root process alone (the shell, without the engine's helpers). */
  rootDirtyKiB: number;
  processes: number;
}

function kib(text: string, field: string): number {
  const m = new RegExp(`^${field}:\\s+(\\d+) kB`, 'm').exec(text);
  return m ? Number(m[1]) : 0;
}

/** RSS, PSS and private dirty memory summed over the shell and every process below it (the engine's helpers). */
export function sampleTree(root: number): Memory {
  let rssKiB = 0;
  let pssKiB = 0;
  let dirtyKiB = 0;
  let rootDirtyKiB = 0;
  let processes = 0;
  for (const pid of [root, ...descendants(root)]) {
    try {
      rssKiB += kib(readFileSync(`/proc/${pid}/status`, 'utf8'), 'VmRSS');
      const rollup = readFileSync(`/proc/${pid}/smaps_rollup`, 'utf8');
      pssKiB += kib(rollup, 'Pss');
      const dirty = kib(rollup, 'Private_Dirty');
      dirtyKiB += dirty;
      if (pid === root) rootDirtyKiB = dirty;
      processes++;
    } catch {
      // The process ended between listing and reading.
    }
  }
  return { rssKiB, pssKiB, dirtyKiB, rootDirtyKiB, processes };
}

/** CPU time (user + system) each process of the tree has used since it started, in ms, by pid. */
export interface CpuTimes {
  root: number;
  byPid: Map<number, number>;
}

/** The kernel's clock tick for /proc's CPU times (USER_HZ: 100 on Linux). */
const TICK_MS = 1000 / 100;

/** utime + stime from /proc/<pid>/stat; its name field may hold spaces and parentheses, so it is split after the last ')'. */
function cpuMsOf(pid: number): number {
  const stat = readFileSync(`/proc/${pid}/stat`, 'utf8');
  const fields = stat.slice(stat.lastIndexOf(')') + 2).split(' ');
  // fields[0] is the state (field 3 of stat(5)): utime is field 14, stime 15.
  return (Number(fields[11]) + Number(fields[12])) * TICK_MS;
}

/** The CPU time so far of the shell and every process below it. */
export function sampleCpu(root: number): CpuTimes {
  const byPid = new Map<number, number>();
  for (const pid of [root, ...descendants(root)]) {
    try {
      byPid.set(pid, cpuMsOf(pid));
    } catch {
      // The process ended between listing and reading.
    }
  }
  return { root, byPid };
}

/**
 * CPU ms the tree used between two samples: the whole tree, and the root
 * process alone. A process that started in between counts from its start; one
 * that ended in between is lost (its parent is not waiting on it).
 */
export function cpuBetween(before: CpuTimes, after: CpuTimes): { totalMs: number; rootMs: number; processes: number } {
  let totalMs = 0;
  for (const [pid, ms] of after.byPid) totalMs += ms - (before.byPid.get(pid) ?? 0);
  const rootMs = (after.byPid.get(after.root) ?? 0) - (before.byPid.get(before.root) ?? 0);
  return { totalMs: round(totalMs), rootMs: round(rootMs), processes: after.byPid.size };
}

interface RunResult {
  coldStartMs: number;
  firstPaintMs: number | null;
  navigationStartMs: number;
  domContentLoadedMs: number | null;
  pageReadyObservedMs: number;
  peakRssMiB: number;
  peakPssMiB: number;
  settledRssMiB: number;
  settledPssMiB: number;
  peakProcesses: number;
}

export interface ShellStartOptions {
  runs: number;
  settleMs: number;
  sampleMs: number;
  tray: boolean;
}

async function oneRun(opts: ShellStartOptions): Promise<RunResult> {
  const world = await World.create({ trayWatcher: opts.tray, label: 'bench' });
  let shell: Shell | undefined;
  let sampling = true;
  const peak: Memory = { rssKiB: 0, pssKiB: 0, dirtyKiB: 0, rootDirtyKiB: 0, processes: 0 };
  let last: Memory = peak;
  try {
    const spawnedAt = nowEpoch();
    shell = await Shell.launch(world);
    const pid = shell.pid;
    const sampler = (async () => {
      while (sampling) {
        last = sampleTree(pid);
        peak.rssKiB = Math.max(peak.rssKiB, last.rssKiB);
        peak.pssKiB = Math.max(peak.pssKiB, last.pssKiB);
        peak.dirtyKiB = Math.max(peak.dirtyKiB, last.dirtyKiB);
        peak.rootDirtyKiB = Math.max(peak.rootDirtyKiB, last.rootDirtyKiB);
        peak.processes = Math.max(peak.processes, last.processes);
        await sleep(opts.sampleMs);
      }
    })();

    await shell.waitForPage(60_000);
    const pageReadyObservedMs = nowEpoch() - spawnedAt;
    const page = await shell.page();
    const timing = await page.waitForExpression<{
      timeOrigin: number;
      fcp: number;
      fp: number | null;
      dcl: number | null;
    }>(
      `(() => {
        const fcp = performance.getEntriesByName('first-contentful-paint')[0];
        if (!fcp) return null;
        const fp = performance.getEntriesByName('first-paint')[0];
        const nav = performance.getEntriesByType('navigation')[0];
        return { timeOrigin: performance.timeOrigin, fcp: fcp.startTime, fp: fp ? fp.startTime : null,
                 dcl: nav ? nav.domContentLoadedEventEnd : null };
      })()`,
      30_000,
      'a first-contentful-paint entry',
    );
    await sleep(opts.settleMs);
    sampling = false;
    await sampler;

    const origin = timing.timeOrigin - spawnedAt;
    const mib = (k: number) => Math.round((k / 1024) * 10) / 10;
    return {
      coldStartMs: round(origin + timing.fcp),
      firstPaintMs: timing.fp === null ? null : round(origin + timing.fp),
      navigationStartMs: round(origin),
      domContentLoadedMs: timing.dcl === null ? null : round(origin + timing.dcl),
      pageReadyObservedMs: round(pageReadyObservedMs),
      peakRssMiB: mib(peak.rssKiB),
      peakPssMiB: mib(peak.pssKiB),
      settledRssMiB: mib(last.rssKiB),
      settledPssMiB: mib(last.pssKiB),
      peakProcesses: peak.processes,
    };
  } finally {
    sampling = false;
    await shell?.stop();
    await world.dispose();
  }
}

export function round(n: number): number {
  return Math.round(n * 10) / 10;
}

export function stats(xs: number[]): { median: number; min: number; max: number; mean: number } {
  const s = [...xs].sort((a, b) => a - b);
  const mid = Math.floor(s.length / 2);
  const median = s.length % 2 ? s[mid] : (s[mid - 1] + s[mid]) / 2;
  return {
    median: round(median),
    min: round(s[0]),
    max: round(s[s.length - 1]),
    mean: round(s.reduce((a, b) => a + b, 0) / s.length),
  };
}

/** The machine a figure was taken on; other work on it skews start-up times, so the load is recorded. */
export function machine() {
  return {
    cpus: os.cpus().length,
    cpuModel: os.cpus()[0]?.model,
    memGiB: Math.round(os.totalmem() / 2 ** 30),
    kernel: os.release(),
    loadAverageAtEnd: os.loadavg().map(round),
  };
}

/** Prints the summary on stdout and writes it to `out` when given. */
export async function report(summary: unknown, out?: string): Promise<void> {
  const text = JSON.stringify(summary, null, 2);
  console.log(text);
  if (out) {
    await mkdir(dirname(out), { recursive: true });
    await writeFile(out, `${text}\n`);
  }
}

/** Measures `opts.runs` cold starts of the built shell and returns the summary. */
export async function measureShellStart(opts: ShellStartOptions) {
  const runs: RunResult[] = [];
  for (let i = 0; i < opts.runs; i++) {
    const r = await oneRun(opts);
    runs.push(r);
    console.error(
      `run ${i + 1}/${opts.runs}: cold start ${r.coldStartMs} ms, peak PSS ${r.peakPssMiB} MiB, peak RSS ${r.peakRssMiB} MiB`,
    );
  }
  const pick = (k: keyof RunResult) => runs.map((r) => r[k]).filter((v): v is number => typeof v === 'number');
  return {
    binary: shellBinary(),
    date: new Date().toISOString(),
    machine: machine(),
    settings: {
      runs: opts.runs,
      settleMs: opts.settleMs,
      sampleMs: opts.sampleMs,
      trayHost: opts.tray,
      screen: '1600x1000x24 Xvfb',
    },
    definitions: {
      coldStartMs: "spawn of a fresh shell process (new profile folders) to the page's first-contentful-paint, on the wall clock",
      peakPssMiB:
        'largest sum of PSS over the shell and all its descendant processes, sampled every sampleMs until settleMs after first paint',
    },
    coldStartMs: stats(pick('coldStartMs')),
    firstPaintMs: pick('firstPaintMs').length ? stats(pick('firstPaintMs')) : null,
    navigationStartMs: stats(pick('navigationStartMs')),
    pageReadyObservedMs: stats(pick('pageReadyObservedMs')),
    peakPssMiB: stats(pick('peakPssMiB')),
    peakRssMiB: stats(pick('peakRssMiB')),
    settledPssMiB: stats(pick('settledPssMiB')),
    peakProcesses: Math.max(...pick('peakProcesses')),
    runs,
  };
}

async function main(): Promise<void> {
  const { values } = parseArgs({
    options: {
      runs: { type: 'string', default: '5' },
      'settle-ms': { type: 'string', default: '3000' },
      'sample-ms': { type: 'string', default: '50' },
      out: { type: 'string' },
      'no-tray': { type: 'boolean', default: false },
    },
  });
  if (!shellBuilt()) {
    console.error(`bench: the shell is not built (${shellBinary()})`);
    process.exit(2);
  }
  const summary = await measureShellStart({
    runs: Number(values.runs),
    settleMs: Number(values['settle-ms']),
    sampleMs: Number(values['sample-ms']),
    tray: !values['no-tray'],
  });
  await report(summary, values.out);
}

// Runs only when started as a program, not when imported.
if (process.argv[1] && fileURLToPath(import.meta.url) === resolve(process.argv[1])) {
  main().catch((e) => {
    console.error(e);
    process.exit(1);
  });
}
