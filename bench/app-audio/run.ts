// Tone onset of shared app sound: how much later the page's channel gets the
// first loud block of a tone, and its track (the page's playback, pipeline.ts)
// the first loud samples, than `parec --monitor-stream` (20 ms fragments)
// reading the same program's stream, in the same run (see README.md). With
// --reference, another build (main's) is measured the same way in the same
// run, the two taking turns going first.
//
//   npx tsx bench/app-audio/run.ts [--rounds 10] [--runs 2] [--reference BIN [--reference-tree DIR]] [--player track|worklet]
import { parseArgs } from 'node:util';
import { World } from '../../tests/lib/world.ts';
import { readFileSync } from 'node:fs';
import { Shell, shellBinary, shellBuilt } from '../../tests/lib/shell.ts';
import { Managed } from '../../tests/lib/procs.ts';
import { sleep, waitUntil } from '../../tests/lib/cdp.ts';
import { RATE, pactl, playerProgram, recordStream, sineBytes, startPulse } from '../../tests/lib/pulse.ts';
import { benchBuilds, installPipeline, startCapture, type Build, type Player } from './pipeline.ts';

const { values } = parseArgs({
  options: {
    rounds: { type: 'string', default: '10' },
    runs: { type: 'string', default: '2' },
    reference: { type: 'string' },
    'reference-tree': { type: 'string' },
    player: { type: 'string', default: 'track' },
  },
});
const rounds = Number(values.rounds);
const runs = Number(values.runs);
const player = values.player as Player;
if (player !== 'track' && player !== 'worklet') throw new Error('--player is track or worklet');
const LOUD = 2000; // a sample above this is the tone
const QUIET_MS = 200; // this long below it ends a tone

if (!shellBuilt()) throw new Error(`build the shell first (${shellBinary()} is missing)`);
const now = () => performance.timeOrigin + performance.now();

/** Onset times of tones in a stream of s16le blocks, fed as they arrive. */
function onsetDetector() {
  const onsets: number[] = [];
  let quietSince = 0;
  let inTone = false;
  return {
    onsets,
    feed(bytes: Buffer, at: number) {
      let loud = false;
      for (let i = 0; i + 1 < bytes.length; i += 2) if (Math.abs(bytes.readInt16LE(i)) > LOUD) loud = true;
      if (loud) {
        if (!inTone) onsets.push(at);
        inTone = true;
        quietSince = at;
      } else if (inTone && at - quietSince > QUIET_MS) inTone = false;
    },
  };
}

// In the page: onsets as the channel receives the blocks and as the track carries them.
const WATCH_ONSETS = `(() => {
  const detector = () => {
    const d = { onsets: [], inTone: false, quietSince: 0 };
    d.feed = (loud, at) => {
      if (loud) { if (!d.inTone) d.onsets.push(at); d.inTone = true; d.quietSince = at; }
      else if (d.inTone && at - d.quietSince > ${QUIET_MS}) d.inTone = false;
    };
    return d;
  };
  const now = () => performance.timeOrigin + performance.now();
  const channel = detector();
  const track = detector();
  window.__onsets = { channel: channel.onsets, track: track.onsets };
  const bench = window.__bench;
  const push = bench.player.push;
  bench.player.push = (data) => {
    const s = new Int16Array(data); let loud = false;
    for (let i = 0; i < s.length; i++) if (Math.abs(s[i]) > ${LOUD}) { loud = true; break; }
    channel.feed(loud, now());
    push(data);
  };
  const reader = new MediaStreamTrackProcessor({ track: bench.player.track }).readable.getReader();
  (async () => {
    for (;;) {
      const { value: a, done } = await reader.read();
      if (done) return;
      const at = now();
      const size = a.allocationSize({ planeIndex: 0 });
      const bytes = new ArrayBuffer(size);
      a.copyTo(bytes, { planeIndex: 0 });
      const f32 = a.format.startsWith('f32');
      const s = f32 ? new Float32Array(bytes) : new Int16Array(bytes);
      const limit = f32 ? ${LOUD} / 32768 : ${LOUD};
      let loud = false;
      for (let i = 0; i < s.length; i++) if (Math.abs(s[i]) > limit) { loud = true; break; }
      a.close();
      track.feed(loud, at);
    }
  })();
  return true;
})()`;

/** One build in a world of its own: `rounds` tones, each onset against parec's. */
async function runBuild(build: Build) {
  const world = await World.create({ label: 'bench-app-audio' });
  try {
    await startPulse(world);
    const shell = await Shell.launch(world, { binary: build.binary });
    const page = await shell.waitForPage();
    await installPipeline(page, build.player, build.binary, build.trackRoot);
    // The program: a pacat copy fed through its standard input, silence and tones in turn.
    const alpha = world.adopt(
      new Managed(
        'alpha',
        await playerProgram(world, 'alpha'),
        ['--playback', '--raw', `--rate=${RATE}`, '--channels=2', '--format=s16le', '--latency-msec=20'],
        { env: world.env },
      ),
    );
    const silence = Buffer.alloc(Math.round(0.02 * RATE) * 4);
    const feeder = setInterval(() => alpha.child.stdin!.write(silence), 20);
    const index = await waitUntil(
      async () => {
        const line = (await pactl(world, 'list', 'short', 'sink-inputs')).stdout.trim().split('\n')[0];
        return line ? line.split('\t')[0] : undefined;
      },
      { what: 'alpha to play' },
    );
    const apps = await shell.invokeOk<{ pid: number; name: string }[]>('app_audio_list');
    const pid = apps.find((a) => a.name === 'Alpha')!.pid;

    // Reference: the sound server's own recorder of that one stream.
    const parec = recordStream(world, index);
    const reference = onsetDetector();
    parec.stdout.on('data', (chunk: Buffer) => reference.feed(chunk, now()));

    await startCapture(page, pid, false);
    await page.evaluate(WATCH_ONSETS);
    await sleep(1000);
    const tone = sineBytes(440, 0.3);
    for (let r = 0; r < rounds; r++) {
      alpha.child.stdin!.write(tone);
      await sleep(1000);
    }
    await sleep(500);
    clearInterval(feeder);
    const page_ = await page.evaluate<{ channel: number[]; track: number[] }>('window.__onsets');
    parec.kill();
    await shell.stop();
    const against = (onsets: number[]) => {
      const n = Math.min(onsets.length, reference.onsets.length);
      return { count: onsets.length, delays: Array.from({ length: n }, (_, i) => onsets[i]! - reference.onsets[i]!) };
    };
    return {
      build: build.name,
      player: build.player,
      parec: reference.onsets.length,
      channel: against(page_.channel),
      track: against(page_.track),
    };
  } finally {
    await world.dispose();
  }
}

function summary(delays: number[]) {
  const d = [...delays].sort((a, b) => a - b);
  const at = (q: number) => Number((d[Math.min(d.length - 1, Math.floor(q * d.length))] ?? NaN).toFixed(1));
  return { median: at(0.5), min: at(0), max: at(1), n: d.length };
}

async function main(): Promise<void> {
  const builds = benchBuilds(shellBinary(), player, values.reference, values['reference-tree']);
  const all = new Map<string, { player: Player; channel: number[]; track: number[]; counts: unknown[] }>();
  for (let r = 0; r < runs; r++) {
    for (const build of r % 2 === 0 ? builds : [...builds].reverse()) {
      const result = await runBuild(build);
      console.error(`run ${r + 1}: ${JSON.stringify(result)}`);
      const entry = all.get(build.name) ?? { player: build.player, channel: [], track: [], counts: [] };
      entry.channel.push(...result.channel.delays);
      entry.track.push(...result.track.delays);
      entry.counts.push({ parec: result.parec, channel: result.channel.count, track: result.track.count });
      all.set(build.name, entry);
    }
  }
  console.log(
    JSON.stringify(
      {
        rounds,
        runs,
        loadAverage: readFileSync('/proc/loadavg', 'utf8').split(' ').slice(0, 3).join(' '),
        goal: 'onset in the track <= parec + 80 ms',
        builds: Object.fromEntries(
          [...all].map(([name, e]) => [
            name,
            {
              player: e.player,
              onsets: e.counts,
              channelVsParecMs: summary(e.channel),
              trackVsParecMs: summary(e.track),
              met: summary(e.track).median <= 80,
            },
          ]),
        ),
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
