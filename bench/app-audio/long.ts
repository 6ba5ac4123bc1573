// A long capture of shared app sound (see README.md): the shell records one
// program (then everything but Velko) into the page's pcm-player worklet for
// minutes, against `parec --monitor-stream` of the same stream for the sample
// count and against the same shell idle for CPU and memory.
//
//   npx tsx bench/app-audio/long.ts [--minutes 10] [--system-minutes 3] [--idle-seconds 60]
import { readFileSync, readdirSync } from 'node:fs';
import { join } from 'node:path';
import { parseArgs } from 'node:util';
import { World } from '../../tests/lib/world.ts';
import { REPO_ROOT, Shell, shellBinary, shellBuilt } from '../../tests/lib/shell.ts';
import { descendants } from '../../tests/lib/procs.ts';
import { sleep, waitUntil, type CdpClient } from '../../tests/lib/cdp.ts';
import { pactl, playTone, recordStream, startPulse } from '../../tests/lib/pulse.ts';
import { sampleTree } from '../shell-start/run.ts';

const { values } = parseArgs({
  options: {
    minutes: { type: 'string', default: '10' },
    'system-minutes': { type: 'string', default: '3' },
    'idle-seconds': { type: 'string', default: '60' },
  },
});
const minutes = Number(values.minutes);
const systemMinutes = Number(values['system-minutes']);
const idleSeconds = Number(values['idle-seconds']);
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
  };
}

/**
 * Starts the page's capture into the built pcm-player worklet, in a context made
 * as the page's (appAudio.ts, PLAYBACK_LATENCY_S; APP_AUDIO_LATENCY overrides it
 * to measure an older page); counts frames and asks the worklet for re-primes.
 */
async function startCapture(page: CdpClient, pid: number, exclude: boolean): Promise<void> {
  const worklet = readdirSync(join(REPO_ROOT, 'web/dist/assets')).find((f) => /^pcmPlayer\.worklet-.*\.js$/.test(f));
  if (!worklet) throw new Error('the built page has no pcm-player worklet (build the page)');
  await page.evaluate(
    `(async () => {
      if (window.__bench) { window.__bench.channel.close(); await window.__velko.invoke('app_audio_stop'); await window.__bench.ctx.close(); }
      const ctx = new AudioContext({ sampleRate: 48000, latencyHint: ${process.env.APP_AUDIO_LATENCY ?? 0.04} });
      await ctx.audioWorklet.addModule('/assets/${worklet}');
      const player = new AudioWorkletNode(ctx, 'pcm-player', { numberOfInputs: 0, outputChannelCount: [2] });
      const destination = ctx.createMediaStreamDestination();
      player.connect(destination);
      const bench = { ctx, player, frames: 0, underruns: 0, track: destination.stream.getAudioTracks()[0] };
      player.port.onmessage = (e) => { bench.underruns = e.data.underruns; };
      bench.channel = window.__velko.channel((data) => { bench.frames += data.byteLength / 4; player.port.postMessage(data, [data]); });
      window.__bench = bench;
      await ctx.resume();
      await window.__velko.invoke('app_audio_start', { pid: ${pid}, exclude: ${exclude}, onData: bench.channel });
      return true;
    })()`,
    { userGesture: true, timeoutMs: 15_000 },
  );
}

async function pageStats(page: CdpClient): Promise<{ frames: number; underruns: number }> {
  await page.evaluate(`window.__bench.player.port.postMessage('stats'); true`);
  await sleep(100);
  return page.evaluate(`({ frames: window.__bench.frames, underruns: window.__bench.underruns })`);
}

const round1 = (x: number) => Math.round(x * 10) / 10;

async function main(): Promise<void> {
  const world = await World.create({ label: 'bench-app-audio-long' });
  try {
    await startPulse(world);
    const shell = await Shell.launch(world);
    const page = await shell.waitForPage();
    await playTone(world, 'alpha', 440, (minutes + systemMinutes) * 60 + idleSeconds + 120);
    await playTone(world, 'beta', 1000, (minutes + systemMinutes) * 60 + idleSeconds + 120);
    const alphaPid = await waitUntil(
      async () => (await shell.invokeOk<{ pid: number; name: string }[]>('app_audio_list')).find((a) => a.name === 'Alpha')?.pid,
      { timeoutMs: 15_000, what: 'Alpha listed' },
    );
    const alphaIndex = await waitUntil(
      async () => {
        const inputs = (await pactl(world, 'list', 'sink-inputs')).stdout.split('Sink Input #').slice(1);
        const mine = inputs.find((b) => b.includes(`application.process.id = "${alphaPid}"`));
        return mine ? mine.split('\n')[0]!.trim() : undefined;
      },
      { what: "alpha's stream" },
    );

    // Reference for CPU and memory: the same shell with nothing captured.
    await sleep(5000);
    const idle = await measure(shell, idleSeconds);

    // One program, against parec of its stream.
    let parecFrames = 0;
    const parec = recordStream(world, alphaIndex);
    parec.stdout.on('data', (chunk: Buffer) => (parecFrames += chunk.length / 4));
    await startCapture(page, alphaPid, false);
    await sleep(10_000); // both settled
    const start = { page: await pageStats(page), parec: parecFrames };
    const worst = { drift: 0 };
    const app = await measure(shell, minutes * 60, async () => {
      const now = await pageStats(page);
      const drift = Math.abs(now.frames - start.page.frames - (parecFrames - start.parec));
      worst.drift = Math.max(worst.drift, drift);
    });
    const end = { page: await pageStats(page), parec: parecFrames };
    parec.kill();

    // Everything but Velko: both programs.
    await startCapture(page, 0, true);
    await sleep(10_000);
    const systemStart = await pageStats(page);
    const system = await measure(shell, systemMinutes * 60);
    const systemEnd = await pageStats(page);

    const appFrames = end.page.frames - start.page.frames;
    const refFrames = end.parec - start.parec;
    console.log(
      JSON.stringify(
        {
          minutes,
          samples: {
            pageFrames: appFrames,
            parecFrames: refFrames,
            differenceFrames: appFrames - refFrames,
            worstDifferenceFramesDuringRun: worst.drift,
            goal: `within one block (${FRAMES_PER_BLOCK} frames)`,
            met: Math.abs(appFrames - refFrames) <= FRAMES_PER_BLOCK,
          },
          reprimes: {
            oneApp: end.page.underruns - start.page.underruns,
            system: systemEnd.underruns - systemStart.underruns,
            goal: 0,
          },
          rssMiB: {
            start: round1(app.rssStartMiB),
            end: round1(app.rssEndMiB),
            change: round1(app.rssEndMiB - app.rssStartMiB),
            goal: '±2 MiB',
          },
          cpuPercentOfCore: {
            idle: round1(idle.corePercent),
            oneApp: round1(app.corePercent),
            oneAppOverIdle: round1(app.corePercent - idle.corePercent),
            system: round1(system.corePercent),
            systemOverIdle: round1(system.corePercent - idle.corePercent),
            systemMinutes,
            idleSeconds,
            goal: '+3 (one app), +4 (system)',
          },
        },
        null,
        2,
      ),
    );
    await shell.stop();
  } finally {
    await world.dispose();
  }
}

main().catch((e) => {
  console.error(e);
  process.exitCode = 1;
});
