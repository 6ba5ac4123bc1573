// Where the app-sound capture's CPU goes: the shell's process tree, thread by
// thread (CPU as a share of one core and voluntary wakes a second), idle, with
// the capture's blocks dropped on arrival (the bridge alone), with them played
// into the page's playback (pipeline.ts), and idle again (see README.md).
//
//   npx tsx bench/app-audio/threads.ts      (SECS=20 per phase; PLAYER=track or worklet; for the worklet,
//                                            APP_AUDIO_LATENCY=0.02 sets the context's latency hint)
import { readFileSync, readdirSync } from 'node:fs';
import { World } from '../../tests/lib/world.ts';
import { Shell, shellBinary } from '../../tests/lib/shell.ts';
import { descendants } from '../../tests/lib/procs.ts';
import { sleep, waitUntil } from '../../tests/lib/cdp.ts';
import { playTone, startPulse } from '../../tests/lib/pulse.ts';
import { installPipeline, startCapture, type Player } from './pipeline.ts';

const SECONDS = Number(process.env.SECS ?? 20);
const PLAYER = (process.env.PLAYER ?? 'track') as Player;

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
    const binary = shellBinary();
    const shell = await Shell.launch(world, { binary });
    const page = await shell.waitForPage();
    await installPipeline(page, PLAYER, binary);
    await playTone(world, 'alpha', 440, 600);
    const alphaPid = await waitUntil(
      async () => (await shell.invokeOk<{ pid: number; name: string }[]>('app_audio_list')).find((a) => a.name === 'Alpha')?.pid,
      { timeoutMs: 15_000, what: 'Alpha listed' },
    );
    await sleep(5000);
    await phase('idle', shell.pid);
    await page.evaluate(`window.__dropBlocks = true; true`);
    await startCapture(page, alphaPid, false);
    await sleep(2000);
    await phase(`capture, blocks dropped on arrival (${PLAYER} made, idle)`, shell.pid);
    await page.evaluate(`window.__dropBlocks = false; true`);
    await sleep(2000);
    await phase(`capture into the ${PLAYER}`, shell.pid);
    await page.evaluate(`window.__velko.invoke('app_audio_stop').then(() => window.__bench.player.close()).then(() => true)`);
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
