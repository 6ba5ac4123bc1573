// What the page's scripts cost the renderer's main thread on a load, and
// whether the engine used a compiled-code cache for them: each load is traced
// from a blank page whose renderer has dropped its in-memory compilation cache
// (a critical memory-pressure signal), so the figures are a start's, not a
// reload's. See README.md here.
//
//   npx tsx bench/startup/compile.ts [--runs 7] [--reference BIN] [--out file.json]
import os from 'node:os';
import { parseArgs } from 'node:util';
import { World } from '../../tests/lib/world.ts';
import { Shell, shellBinary, shellBuilt } from '../../tests/lib/shell.ts';
import { type CdpClient, sleep } from '../../tests/lib/cdp.ts';
import { machine, report, round, stats } from '../shell-start/run.ts';

const { values: opts } = parseArgs({
  options: {
    runs: { type: 'string', default: '7' },
    out: { type: 'string' },
    reference: { type: 'string' },
  },
});
const RUNS = Number(opts.runs);
const APP_URL = 'velko://app/';

interface TraceEvent {
  name: string;
  ph: string;
  ts: number;
  dur?: number;
  args?: { data?: Record<string, unknown> } & Record<string, unknown>;
}

interface ScriptCompile {
  file: string;
  ms: number;
  /** Compiled while it downloaded, off the main thread. */
  streamed: boolean;
  notStreamedReason: string | null;
  /** The engine handed V8 a compiled-code cache for it (accepted or not). */
  cacheConsumed: boolean;
  cacheRejected: boolean;
}

interface Load {
  compiles: ScriptCompile[];
  /** All module and script compiles of the app's files on this load. */
  compileMs: number;
  /** The entry module's compile. */
  entryCompileMs: number;
  /** The entry's request: sent → its last byte in the renderer (the scheme handler answers on the shell's main thread). */
  entryFetchMs: number | null;
  /** Every app file's request, sent → finished. */
  fetches: { file: string; ms: number }[];
  /** The document's request sent → the last app script of this load finished arriving. */
  scriptsArrivedMs: number | null;
}

const isEntry = (file: string): boolean => /^\/assets\/index-[^/]*\.js$/.test(file);

const fileOf = (url: unknown): string | null =>
  typeof url === 'string' && url.startsWith(APP_URL) ? url.slice(APP_URL.length - 1) : null;

/** One traced load of the app's page in a running shell. */
async function tracedLoad(page: CdpClient): Promise<Load> {
  await page.send('Page.enable');
  await page.send('Page.navigate', { url: 'about:blank' });
  await sleep(500);
  // Drops V8's in-memory compilation cache, which would otherwise answer for
  // every script of the page and hide what a start pays.
  await page.send('Memory.simulatePressureNotification', { level: 'critical' });
  await page.send('HeapProfiler.collectGarbage');
  const events: TraceEvent[] = [];
  const off = page.on('Tracing.dataCollected', (p: { value: TraceEvent[] }) => void events.push(...p.value));
  await page.send('Tracing.start', { categories: 'v8,devtools.timeline', transferMode: 'ReportEvents' });
  await page.send('Page.navigate', { url: APP_URL });
  await page.waitForExpression(
    `!!document.getElementById('root') && document.getElementById('root').childElementCount > 0`,
    30_000,
  );
  await sleep(1500); // the chunks the first screen imports
  const done = page.waitForEvent('Tracing.tracingComplete', () => true, 30_000);
  await page.send('Tracing.end');
  await done;
  off();
  const compiles: ScriptCompile[] = [];
  const sent = new Map<unknown, { file: string; at: number }>();
  const fetches: { file: string; ms: number }[] = [];
  let documentSent: number | null = null;
  let lastScript: number | null = null;
  for (const e of events) {
    const request = e.args?.data;
    if (e.name === 'ResourceSendRequest' && request) {
      const file = fileOf(request.url) ?? '';
      sent.set(request.requestId, { file, at: e.ts });
      if (file === '/' && documentSent === null) documentSent = e.ts;
    }
    const start = request && e.name === 'ResourceFinish' ? sent.get(request.requestId) : undefined;
    if (start?.file) {
      fetches.push({ file: start.file, ms: round((e.ts - start.at) / 1000) });
      if (start.file.endsWith('.js')) lastScript = Math.max(lastScript ?? 0, e.ts);
    }
  }
  for (const e of events) {
    const data = e.args?.data ?? {};
    const file = fileOf(data.url ?? e.args?.fileName);
    if (!file || e.ph !== 'X' || e.dur === undefined) continue;
    if (e.name === 'v8.compileModule' || e.name === 'v8.compile') {
      compiles.push({
        file,
        ms: round(e.dur / 1000),
        streamed: data.streamed === true,
        notStreamedReason: typeof data.notStreamedReason === 'string' ? data.notStreamedReason : null,
        cacheConsumed: 'consumedCacheSize' in data || 'cacheConsumeOptions' in data,
        cacheRejected: data.cacheRejected === true,
      });
    }
  }
  const entry = compiles.find((c) => isEntry(c.file));
  return {
    compiles,
    compileMs: round(compiles.reduce((sum, c) => sum + c.ms, 0)),
    entryCompileMs: entry?.ms ?? 0,
    entryFetchMs: fetches.find((f) => isEntry(f.file))?.ms ?? null,
    fetches,
    scriptsArrivedMs: documentSent !== null && lastScript !== null ? round((lastScript - documentSent) / 1000) : null,
  };
}

interface Build {
  binary: string;
  world: World;
  loads: Load[];
}

async function main(): Promise<void> {
  if (!shellBuilt()) {
    console.error(`bench: the shell is not built (${shellBinary()})`);
    process.exit(2);
  }
  const builds: Build[] = [];
  try {
    for (const binary of [shellBinary(), ...(opts.reference ? [opts.reference] : [])]) {
      builds.push({ binary, world: await World.create({ keyring: true, trayWatcher: true, label: 'bench-compile' }), loads: [] });
    }
    for (let i = 0; i < RUNS; i++) {
      const order = i % 2 ? [...builds].reverse() : builds;
      for (const b of order) {
        const shell = await Shell.launch(b.world, { binary: b.binary });
        try {
          const page = await shell.waitForPage(60_000);
          b.loads.push(await tracedLoad(page));
        } finally {
          await shell.proc.stop();
        }
      }
      const line = (b: Build) => {
        const l = b.loads[i];
        const cached = l.compiles.filter((c) => c.cacheConsumed).length;
        return `entry fetched in ${l.entryFetchMs} ms, every script arrived ${l.scriptsArrivedMs} ms after the document's request; entry compiled in ${l.entryCompileMs} ms, all compiles ${l.compileMs} ms (${l.compiles.length} files, ${cached} from a code cache)`;
      };
      console.error(
        `run ${i + 1}/${RUNS}: load ${os.loadavg()[0].toFixed(1)}\n  shell:     ${line(builds[0])}` +
          (builds[1] ? `\n  reference: ${line(builds[1])}` : ''),
      );
    }
    const summaryOf = (b: Build) => ({
      binary: b.binary,
      entryCompileMs: stats(b.loads.map((l) => l.entryCompileMs)),
      entryFetchMs: stats(b.loads.flatMap((l) => (l.entryFetchMs === null ? [] : [l.entryFetchMs]))),
      scriptsArrivedMs: stats(b.loads.flatMap((l) => (l.scriptsArrivedMs === null ? [] : [l.scriptsArrivedMs]))),
      compileMs: stats(b.loads.map((l) => l.compileMs)),
      filesFromCodeCache: stats(b.loads.map((l) => l.compiles.filter((c) => c.cacheConsumed).length)),
      notStreamedReasons: [...new Set(b.loads.flatMap((l) => l.compiles.map((c) => c.notStreamedReason ?? 'streamed')))],
    });
    const [shell, ref] = builds;
    await report(
      {
        date: new Date().toISOString(),
        machine: machine(),
        settings: { runs: RUNS },
        shell: summaryOf(shell),
        ...(ref
          ? {
              reference: summaryOf(ref),
              shellMinusReferencePerRound: {
                entryCompileMs: stats(shell.loads.map((l, i) => l.entryCompileMs - ref.loads[i].entryCompileMs)),
                compileMs: stats(shell.loads.map((l, i) => l.compileMs - ref.loads[i].compileMs)),
                scriptsArrivedMs: stats(
                  shell.loads.map((l, i) => (l.scriptsArrivedMs ?? NaN) - (ref.loads[i].scriptsArrivedMs ?? NaN)),
                ),
              },
            }
          : {}),
        runs: { shell: shell.loads, ...(ref ? { reference: ref.loads } : {}) },
      },
      opts.out,
    );
  } finally {
    for (const b of builds) await b.world.dispose();
  }
}

main().catch((e) => {
  console.error(e);
  process.exit(1);
});
