// Where the app-sound capture's CPU goes: the shell's process tree, thread by
// thread (CPU as a share of one core and voluntary wakes a second), idle, with
// the page's playback context alone, with the capture's blocks discarded on
// arrival, with them played into the pcm-player worklet, and with the capture
// alone (see README.md).
//
//   npx tsx bench/app-audio/threads.ts      (SECS=20 per phase; LAT='"interactive"' or 0.02 sets the context's latency hint)
import { readFileSync, readdirSync } from 'node:fs';
import { join } from 'node:path';
import { World } from '../../tests/lib/world.ts';
import { REPO_ROOT, Shell } from '../../tests/lib/shell.ts';
import { descendants } from '../../tests/lib/procs.ts';
import { sleep, waitUntil } from '../../tests/lib/cdp.ts';
import { playTone, startPulse } from '../../tests/lib/pulse.ts';

const SECONDS = Number(process.env.SECS ?? 20);
// As the page's playback context (appAudio.ts, PLAYBACK_LATENCY_S) unless set.
const LATENCY = process.env.LAT ?? '0.04';

function threads(root: number): Map<string, number> {
  const out = new Map<string, number>();
  for (const pid of [root, ...descendants(root)]) {
    let pcomm = '?';
    try {
      pcomm = readFileSync(`/proc/${pid}/comm`, 'utf8').trim();
    } catch {
      continue;
    }
    let cmd = '';
    try {
      cmd = readFileSync(`/proc/${pid}/cmdline`, 'utf8');
    } catch {
      // Ended meanwhile: its kind is its command name.
    }
    const type = /--type=([a-z-]+)/.exec(cmd)?.[1] ?? pcomm;
    let tids: string[] = [];
    try {
      tids = readdirSync(`/proc/${pid}/task`);
    } catch {
      continue;
    }
    for (const tid of tids) {
      try {
        const stat = readFileSync(`/proc/${pid}/task/${tid}/stat`, 'utf8');
        const comm = stat.slice(stat.indexOf('(') + 1, stat.lastIndexOf(')'));
        const f = stat.slice(stat.lastIndexOf(')') + 2).split(' ');
        const key = `${type}/${comm}`;
        out.set(key, (out.get(key) ?? 0) + Number(f[11]) + Number(f[12]));
        const st = readFileSync(`/proc/${pid}/task/${tid}/status`, 'utf8');
        const cs = Number(/voluntary_ctxt_switches:\s+(\d+)/.exec(st)?.[1] ?? 0);
        out.set('cs:' + key, (out.get('cs:' + key) ?? 0) + cs);
      } catch {
        // The thread ended meanwhile (its time leaves the sum: a phase's total is only a guide).
      }
    }
  }
  return out;
}

async function phase(name: string, root: number) {
  const a = threads(root);
  const t0 = performance.now();
  await sleep(SECONDS * 1000);
  const wall = (performance.now() - t0) / 1000;
  const b = threads(root);
  const rows: [string, number][] = [];
  let total = 0;
  for (const [k, v] of b) {
    if (k.startsWith('cs:')) continue;
    const cs = ((b.get('cs:' + k) ?? 0) - (a.get('cs:' + k) ?? 0)) / wall;
    const d = (v - (a.get(k) ?? 0)) / wall; // ticks/s == % of core
    total += d;
    if (d >= 0.3) rows.push([`${k}  (${Math.round(cs)} wakes/s)`, Math.round(d * 10) / 10]);
  }
  rows.sort((x, y) => y[1] - x[1]);
  console.log(`== ${name}: total ${total.toFixed(1)} % of a core`);
  for (const [k, v] of rows) console.log(`   ${v.toFixed(1).padStart(6)}  ${k}`);
}

async function main() {
  const world = await World.create({ label: 'bench-app-audio-split' });
  try {
    await startPulse(world);
    const shell = await Shell.launch(world);
    const page = await shell.waitForPage();
    await playTone(world, 'alpha', 440, 600);
    const alphaPid = await waitUntil(
      async () => (await shell.invokeOk<{ pid: number; name: string }[]>('app_audio_list')).find((a) => a.name === 'Alpha')?.pid,
      { timeoutMs: 15_000, what: 'Alpha listed' },
    );
    const worklet = readdirSync(join(REPO_ROOT, 'web/dist/assets')).find((f) => /^pcmPlayer\.worklet-.*\.js$/.test(f));
    await sleep(5000);
    await phase('idle', shell.pid);
    await page.evaluate(
      `(async () => {
      const ctx = new AudioContext({ sampleRate: 48000, latencyHint: ${LATENCY} });
      await ctx.audioWorklet.addModule('/assets/${worklet}');
      const player = new AudioWorkletNode(ctx, 'pcm-player', { numberOfInputs: 0, outputChannelCount: [2] });
      const destination = ctx.createMediaStreamDestination();
      player.connect(destination);
      window.__b = { ctx, player, frames: 0, sink: false };
      await ctx.resume();
      return true; })()`,
      { userGesture: true, timeoutMs: 15000 },
    );
    await sleep(2000);
    await phase('context+worklet, no capture', shell.pid);
    await page.evaluate(
      `(async () => {
      const b = window.__b;
      b.channel = window.__velko.channel((data) => { b.frames += data.byteLength / 4; if (b.sink) b.player.port.postMessage(data, [data]); });
      await window.__velko.invoke('app_audio_start', { pid: ${alphaPid}, exclude: false, onData: b.channel });
      return true; })()`,
      { timeoutMs: 15000 },
    );
    await sleep(2000);
    await phase('context + capture, blocks discarded', shell.pid);
    await page.evaluate(`window.__b.sink = true; true`);
    await sleep(2000);
    await phase('context + capture into worklet', shell.pid);
    await page.evaluate(`window.__b.ctx.close().then(() => true)`);
    await sleep(2000);
    await phase('capture, no context', shell.pid);
    await page.evaluate(`window.__velko.invoke('app_audio_stop').then(() => true)`);
    await sleep(2000);
    await phase('idle again', shell.pid);
    await shell.stop();
  } finally {
    await world.dispose();
  }
}
main().catch((e) => {
  console.error(e);
  process.exitCode = 1;
});
