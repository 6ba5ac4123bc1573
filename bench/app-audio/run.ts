// Tone onset of shared app sound: how much later the page's channel gets the
// first loud block of a tone than `parec --monitor-stream` (20 ms fragments)
// reading the same program's stream, in the same run (see README.md).
//
//   npx tsx bench/app-audio/run.ts [--rounds 10]
import { parseArgs } from 'node:util';
import { World } from '../../tests/lib/world.ts';
import { Shell, shellBinary, shellBuilt } from '../../tests/lib/shell.ts';
import { Managed } from '../../tests/lib/procs.ts';
import { sleep, waitUntil } from '../../tests/lib/cdp.ts';
import { RATE, pactl, playerProgram, recordStream, sineBytes, startPulse } from '../../tests/lib/pulse.ts';

const { values } = parseArgs({ options: { rounds: { type: 'string', default: '10' } } });
const rounds = Number(values.rounds);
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

async function main(): Promise<void> {
  const world = await World.create({ label: 'bench-app-audio' });
  try {
    await startPulse(world);
    const shell = await Shell.launch(world);
    const page = await shell.waitForPage();
    // The program: a pacat copy fed through its standard input, silence and tones in turn.
    const alpha = world.adopt(
      new Managed(
        'alpha',
        await playerProgram(world, 'alpha'),
        ['--playback', '--raw', `--rate=${RATE}`, '--channels=2', '--format=s16le', '--latency-msec=20'],
        {
          env: world.env,
        },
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

    await page.evaluate(`(() => {
      window.__onsets = []; let inTone = false; let quietSince = 0;
      const channel = window.__velko.channel((data) => {
        const at = performance.timeOrigin + performance.now();
        const s = new Int16Array(data); let loud = false;
        for (let i = 0; i < s.length; i++) if (Math.abs(s[i]) > ${LOUD}) { loud = true; break; }
        if (loud) { if (!inTone) window.__onsets.push(at); inTone = true; quietSince = at; }
        else if (inTone && at - quietSince > ${QUIET_MS}) inTone = false;
      });
      return window.__velko.invoke('app_audio_start', { pid: ${pid}, exclude: false, onData: channel });
    })()`);
    await sleep(1000);
    const tone = sineBytes(440, 0.3);
    for (let r = 0; r < rounds; r++) {
      alpha.child.stdin!.write(tone);
      await sleep(1000);
    }
    await sleep(500);
    clearInterval(feeder);
    const shellOnsets = await page.evaluate<number[]>('window.__onsets');
    parec.kill();
    const n = Math.min(shellOnsets.length, reference.onsets.length);
    const delays = Array.from({ length: n }, (_, i) => shellOnsets[i]! - reference.onsets[i]!).sort((a, b) => a - b);
    const median = delays[Math.floor(n / 2)] ?? NaN;
    console.log(
      JSON.stringify(
        {
          rounds,
          onsets: { shell: shellOnsets.length, parec: reference.onsets.length },
          delayVsParecMs: { median: Number(median.toFixed(1)), min: delays[0], max: delays[n - 1] },
          playerPrefillMs: 60,
          goal: 'median + 60 ms prefill <= 80 ms',
          met: median + 60 <= 80,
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
