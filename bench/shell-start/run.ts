// Cold start and peak memory of the shell, measured under a private Xvfb
// world (see README.md in this folder for the definitions).
//
//   npx tsx bench/shell-start/run.ts [--runs 5] [--settle-ms 3000] [--out file.json]
import { readFileSync } from 'node:fs';
import { mkdir, writeFile } from 'node:fs/promises';
import { dirname } from 'node:path';
import os from 'node:os';
import { parseArgs } from 'node:util';
import { World } from '../../tests/lib/world.ts';
import { Shell, shellBinary, shellBuilt } from '../../tests/lib/shell.ts';
import { descendants } from '../../tests/lib/procs.ts';
import { sleep } from '../../tests/lib/cdp.ts';

const { values: opts } = parseArgs({
  options: {
    runs: { type: 'string', default: '5' },
    'settle-ms': { type: 'string', default: '3000' },
    'sample-ms': { type: 'string', default: '50' },
    out: { type: 'string' },
    'no-tray': { type: 'boolean', default: false },
  },
});
const RUNS = Number(opts.runs);
const SETTLE_MS = Number(opts['settle-ms']);
const SAMPLE_MS = Number(opts['sample-ms']);

/** Epoch milliseconds with sub-millisecond resolution, the clock performance.timeOrigin uses. */
const nowEpoch = () => performance.timeOrigin + performance.now();

interface Memory {
  rssKiB: number;
  pssKiB: number;
  processes: number;
}

function kib(text: string, field: string): number {
  const m = new RegExp(`^${field}:\\s+(\\d+) kB`, 'm').exec(text);
  return m ? Number(m[1]) : 0;
}

/** RSS and PSS summed over the shell and every process below it (the engine's helpers). */
function sampleTree(root: number): Memory {
  let rssKiB = 0;
  let pssKiB = 0;
  let processes = 0;
  for (const pid of [root, ...descendants(root)]) {
    try {
      rssKiB += kib(readFileSync(`/proc/${pid}/status`, 'utf8'), 'VmRSS');
      pssKiB += kib(readFileSync(`/proc/${pid}/smaps_rollup`, 'utf8'), 'Pss');
      processes++;
    } catch {
      // The process ended between listing and reading.
    }
  }
  return { rssKiB, pssKiB, processes };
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

async function oneRun(): Promise<RunResult> {
  const world = await World.create({ trayWatcher: !opts['no-tray'], label: 'bench' });
  let shell: Shell | undefined;
  let sampling = true;
  const peak: Memory = { rssKiB: 0, pssKiB: 0, processes: 0 };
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
        peak.processes = Math.max(peak.processes, last.processes);
        await sleep(SAMPLE_MS);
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
    await sleep(SETTLE_MS);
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

function round(n: number): number {
  return Math.round(n * 10) / 10;
}

function stats(xs: number[]): { median: number; min: number; max: number; mean: number } {
  const s = [...xs].sort((a, b) => a - b);
  const mid = Math.floor(s.length / 2);
  const median = s.length % 2 ? s[mid] : (s[mid - 1] + s[mid]) / 2;
  return { median: round(median), min: round(s[0]), max: round(s[s.length - 1]), mean: round(s.reduce((a, b) => a + b, 0) / s.length) };
}

async function main(): Promise<void> {
  if (!shellBuilt()) {
    console.error(`bench: the shell is not built (${shellBinary()})`);
    process.exit(2);
  }
  const runs: RunResult[] = [];
  for (let i = 0; i < RUNS; i++) {
    const r = await oneRun();
    runs.push(r);
    console.error(`run ${i + 1}/${RUNS}: cold start ${r.coldStartMs} ms, peak PSS ${r.peakPssMiB} MiB, peak RSS ${r.peakRssMiB} MiB`);
  }
  const pick = (k: keyof RunResult) => runs.map((r) => r[k]).filter((v): v is number => typeof v === 'number');
  const summary = {
    binary: shellBinary(),
    date: new Date().toISOString(),
    machine: {
      cpus: os.cpus().length, cpuModel: os.cpus()[0]?.model, memGiB: Math.round(os.totalmem() / 2 ** 30), kernel: os.release(),
      // Other work on the machine skews start-up times: recorded so a reader can tell.
      loadAverageAtEnd: os.loadavg().map((l) => Math.round(l * 10) / 10),
    },
    settings: { runs: RUNS, settleMs: SETTLE_MS, sampleMs: SAMPLE_MS, trayHost: !opts['no-tray'], screen: '1600x1000x24 Xvfb' },
    definitions: {
      coldStartMs: 'spawn of a fresh shell process (new profile folders) to the page\'s first-contentful-paint, on the wall clock',
      peakPssMiB: 'largest sum of PSS over the shell and all its descendant processes, sampled every sampleMs until settleMs after first paint',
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
  const text = JSON.stringify(summary, null, 2);
  console.log(text);
  if (opts.out) {
    await mkdir(dirname(opts.out), { recursive: true });
    await writeFile(opts.out, text + '\n');
  }
}

main().catch((e) => {
  console.error(e);
  process.exit(1);
});
