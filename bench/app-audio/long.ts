// A long capture of shared app sound (see README.md): the shell records one
// program (then everything but Velko) into the page's playback (pipeline.ts)
// for minutes, against `parec --monitor-stream` of the same stream for the
// sample count and against the same shell idle for CPU and memory; with
// --reference, another build (main's) does the same in the same run, the two
// taking turns going first.
//
//   npx tsx bench/app-audio/long.ts [--minutes 10] [--system-minutes 3] [--idle-seconds 60]
//       [--rounds 1] [--reference BIN [--reference-tree DIR]] [--player track|worklet|none]
import { readFileSync } from 'node:fs';
import { parseArgs } from 'node:util';
import { World } from '../../tests/lib/world.ts';
import { Shell, shellBinary, shellBuilt } from '../../tests/lib/shell.ts';
import { descendants } from '../../tests/lib/procs.ts';
import { sleep } from '../../tests/lib/cdp.ts';
import { playTone, recordStream, startPulse } from '../../tests/lib/pulse.ts';
import { sampleTree } from '../shell-start/run.ts';
import { benchBuilds, benchStats, installPipeline, PLAYERS, startCapture, type Build, type Player } from './pipeline.ts';
import { rssByKind } from './rss.ts';
import { alphaStream, heldStill, suspendSink } from './sinkClock.ts';

const { values } = parseArgs({
  options: {
    minutes: { type: 'string', default: '10' },
    'system-minutes': { type: 'string', default: '3' },
    'idle-seconds': { type: 'string', default: '60' },
    rounds: { type: 'string', default: '1' },
    reference: { type: 'string' },
    'reference-tree': { type: 'string' },
    player: { type: 'string', default: 'track' },
  },
});
const minutes = Number(values.minutes);
const systemMinutes = Number(values['system-minutes']);
const idleSeconds = Number(values['idle-seconds']);
const rounds = Number(values.rounds);
const player = values.player as Player;
if (!PLAYERS.includes(player)) throw new Error(`--player is one of ${PLAYERS.join(', ')}`);
const FRAMES_PER_BLOCK = 960;

if (!shellBuilt()) throw new Error(`build the shell first (${shellBinary()} is missing)`);

const TICKS = 100; // clock ticks per second (Linux's USER_HZ)

/** CPU seconds used so far by the shell and every process below it. */
function treeCpuSeconds(root: number): number {
  let ticks = 0;
  for (const pid of [root, ...descendants(root)]) {
    try {
      const stat = readFileSync(`/proc/${pid}/stat`, 'utf8');
      const f = stat.slice(stat.lastIndexOf(')') + 2).split(' ');
      ticks += Number(f[11]) + Number(f[12]); // utime, stime
    } catch {
      // Ended meanwhile.
    }
  }
  return ticks / TICKS;
}

/** Share of one core the shell's tree used over `seconds`, and its RSS at the start and the end. */
async function measure(shell: Shell, seconds: number, onTick?: () => Promise<void>) {
  const cpu0 = treeCpuSeconds(shell.pid);
  const rss0 = sampleTree(shell.pid).rssKiB;
  const kinds0 = rssByKind(shell.pid);
  const t0 = performance.now();
  const end = t0 + seconds * 1000;
  while (performance.now() < end) {
    await sleep(Math.min(10_000, end - performance.now()));
    await onTick?.();
  }
  const wall = (performance.now() - t0) / 1000;
  return {
    corePercent: (100 * (treeCpuSeconds(shell.pid) - cpu0)) / wall,
    rssStartMiB: rss0 / 1024,
    rssEndMiB: sampleTree(shell.pid).rssKiB / 1024,
    shellChangeMiB: rssByKind(shell.pid).shell - kinds0.shell,
    rendererChangeMiB: rssByKind(shell.pid).renderer - kinds0.renderer,
  };
}

const round1 = (x: number) => Math.round(x * 10) / 10;

/** One build in a world of its own: idle, one program against parec, then everything but Velko. */
async function runBuild(build: Build) {
  const world = await World.create({ label: 'bench-app-audio-long' });
  try {
    await startPulse(world);
    const shell = await Shell.launch(world, { binary: build.binary });
    const page = await shell.waitForPage();
    await installPipeline(page, build.player, build.binary, build.trackRoot);
    await playTone(world, 'alpha', 440, (minutes + systemMinutes) * 60 + idleSeconds + 120);
    await playTone(world, 'beta', 1000, (minutes + systemMinutes) * 60 + idleSeconds + 120);
    const { pid: alphaPid, index: alphaIndex } = await alphaStream(world, shell);

    // Reference for CPU and memory: the same shell with nothing captured.
    await sleep(5000);
    const idle = await measure(shell, idleSeconds);

    // One program, against parec of its stream. Both start while the sink is
    // suspended and are read once it is suspended again and they have drained,
    // so both counts span the same samples, whatever either lagged meanwhile.
    let parecFrames = 0;
    await suspendSink(world, true);
    const parec = recordStream(world, alphaIndex);
    parec.stdout.on('data', (chunk: Buffer) => (parecFrames += chunk.length / 4));
    await startCapture(page, alphaPid, false);
    await sleep(2000);
    const counted = { page: (await benchStats(page)).frames, parec: parecFrames };
    await suspendSink(world, false);
    await sleep(10_000); // both settled
    const start = { page: await benchStats(page), parec: parecFrames };
    let worstDrift = 0;
    // Minute by minute: does the renderer's memory level off, and how much of it is the script heap?
    const curve: { minute: number; rendererMiB: number; heapUsedMiB: number }[] = [];
    const appStart = performance.now();
    const sampleCurve = async () => {
      const heap = await page.send<{ usedSize: number }>('Runtime.getHeapUsage');
      curve.push({
        minute: Math.round((performance.now() - appStart) / 60_000),
        rendererMiB: round1(rssByKind(shell.pid).renderer),
        heapUsedMiB: round1(heap.usedSize / 2 ** 20),
      });
    };
    await sampleCurve();
    const app = await measure(shell, minutes * 60, async () => {
      const now = await benchStats(page);
      worstDrift = Math.max(worstDrift, Math.abs(now.frames - counted.page - (parecFrames - counted.parec)));
      if (performance.now() - appStart >= curve.length * 60_000 - 5_000) await sampleCurve();
    });
    const end = { page: await benchStats(page), parec: parecFrames };
    await suspendSink(world, true);
    const drained = await heldStill(async () => ({ page: (await benchStats(page)).frames, parec: parecFrames }));
    parec.kill();
    await suspendSink(world, false);

    // Everything but Velko: both programs.
    await startCapture(page, 0, true);
    await sleep(10_000);
    const systemStart = await benchStats(page);
    const system = await measure(shell, systemMinutes * 60);
    const systemEnd = await benchStats(page);
    await shell.stop();

    const appFrames = end.page.frames - start.page.frames;
    return {
      build: build.name,
      player: build.player,
      framesAgainstParec: drained.page - counted.page - (drained.parec - counted.parec),
      parecFrames: drained.parec - counted.parec,
      // The bridge's cost goes by messages: how many 20 ms blocks each carried on average.
      blocksPerMessage: round1(appFrames / FRAMES_PER_BLOCK / (end.page.messages - start.page.messages)),
      // Read while the sound flows: how far the page fell behind parec (or ran ahead) at the worst.
      worstFramesAgainstParec: worstDrift,
      reprimes: { oneApp: end.page.reprimes - start.page.reprimes, system: systemEnd.reprimes - systemStart.reprimes },
      rssMiB: {
        start: round1(app.rssStartMiB),
        change: round1(app.rssEndMiB - app.rssStartMiB),
        shellProcessChange: round1(app.shellChangeMiB),
        rendererChange: round1(app.rendererChangeMiB),
        idleChange: round1(idle.rssEndMiB - idle.rssStartMiB),
      },
      rendererCurve: curve,
      cpuPercentOfCore: {
        idle: round1(idle.corePercent),
        oneAppOverIdle: round1(app.corePercent - idle.corePercent),
        systemOverIdle: round1(system.corePercent - idle.corePercent),
      },
    };
  } finally {
    await world.dispose();
  }
}

type Result = Awaited<ReturnType<typeof runBuild>>;

async function main(): Promise<void> {
  const builds = benchBuilds(shellBinary(), player, values.reference, values['reference-tree']);
  const results: Result[][] = [];
  for (let r = 0; r < rounds; r++) {
    // Taking turns going first.
    const order = r % 2 === 0 ? builds : [...builds].reverse();
    const round: Result[] = [];
    for (const build of order) round.push(await runBuild(build));
    round.sort((a, b) => builds.findIndex((x) => x.name === a.build) - builds.findIndex((x) => x.name === b.build));
    results.push(round);
    console.error(`round ${r + 1}: ${JSON.stringify(round)}`);
  }
  console.log(
    JSON.stringify(
      {
        minutes,
        systemMinutes,
        idleSeconds,
        loadAverage: readFileSync('/proc/loadavg', 'utf8').split(' ').slice(0, 3).join(' '),
        goals: {
          framesAgainstParec: `within one block (${FRAMES_PER_BLOCK} frames)`,
          reprimes: 0,
          rssChange: '±2 MiB',
          cpuOverIdle: '+3 (one app), +4 (system) % of a core',
        },
        rounds: results,
      },
      null,
      2,
    ),
  );
}

main().catch((e) => {
  console.error(e);
  process.exitCode = 1;
});
