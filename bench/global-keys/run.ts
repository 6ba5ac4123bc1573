// System-wide keys in the real shell under Xvfb (see README.md): how late a
// bound key's "hotkey" event reaches the page while another program has the
// focus, against the same key's keydown in the focused shell window, in the
// same run; and what the watcher costs while the user types and clicks
// elsewhere, against the same shell with the watcher off.
//
//   npx tsx bench/global-keys/run.ts [--presses 120] [--seconds 60]
import { spawn } from 'node:child_process';
import { readFileSync } from 'node:fs';
import { createInterface } from 'node:readline';
import { fileURLToPath } from 'node:url';
import { parseArgs } from 'node:util';
import { World } from '../../tests/lib/world.ts';
import { Shell, shellBinary, shellBuilt } from '../../tests/lib/shell.ts';
import { Managed, descendants, taskWakes, threadTask } from '../../tests/lib/procs.ts';
import { sleep, waitUntil, type CdpClient } from '../../tests/lib/cdp.ts';

const { values } = parseArgs({
  options: { presses: { type: 'string', default: '120' }, seconds: { type: 'string', default: '60' } },
});
const presses = Number(values.presses);
const seconds = Number(values.seconds);
const BLOCKS = 6; // global and reference alternate in blocks, so both meet the same machine load
const KEY = { backquote: 49, a: 38, s: 39, d: 40 } as const;
const VK_BACKQUOTE = 192;
const TICKS = 100;

if (!shellBuilt()) throw new Error(`build the shell first (${shellBinary()} is missing)`);

/** The XTest injector: each command answers with the epoch ms at which the server had the event. */
function injector(world: World) {
  const child = spawn('/usr/bin/python3', [fileURLToPath(new URL('./inject.py', import.meta.url))], {
    env: world.env,
    stdio: ['pipe', 'pipe', 'inherit'],
  });
  const waiting: ((t: number) => void)[] = [];
  createInterface({ input: child.stdout! }).on('line', (line) => waiting.shift()?.(Number(line)));
  return {
    send(command: string): Promise<number> {
      return new Promise((resolve) => {
        waiting.push(resolve);
        child.stdin!.write(`${command}\n`);
      });
    },
    stop: () => child.kill(),
  };
}

function cpuTicks(path: string): number {
  try {
    const stat = readFileSync(path, 'utf8');
    const f = stat.slice(stat.lastIndexOf(')') + 2).split(' ');
    return Number(f[11]) + Number(f[12]);
  } catch {
    return 0;
  }
}

const treeCpu = (root: number) => [root, ...descendants(root)].reduce((s, pid) => s + cpuTicks(`/proc/${pid}/stat`), 0) / TICKS;

/** Nanoseconds a thread has run (the scheduler's own count, finer than clock ticks). */
function cpuNs(task: string): number {
  return Number(readFileSync(`${task}/schedstat`, 'utf8').split(' ')[0]);
}

/** The shell's "keybinds-input" thread. */
const watcherTask = (pid: number) => threadTask(pid, 'keybinds-input');

function percentile(sorted: number[], p: number): number {
  return sorted[Math.min(sorted.length - 1, Math.ceil((p / 100) * sorted.length) - 1)]!;
}

function summary(latencies: number[]) {
  const s = [...latencies].sort((a, b) => a - b);
  const r = (x: number) => Math.round(x * 100) / 100;
  return { n: s.length, p50: r(percentile(s, 50)), p90: r(percentile(s, 90)), p99: r(percentile(s, 99)), max: r(s.at(-1)!) };
}

async function main(): Promise<void> {
  const world = await World.create({ label: 'bench-global-keys' });
  const input = injector(world);
  try {
    const shell = await Shell.launch(world);
    const page: CdpClient = await shell.waitForPage();
    await page.evaluate(`(() => {
      window.__t = { hotkey: [], keydown: [] };
      window.__velko.listen('hotkey', (e) => { if (e.down) window.__t.hotkey.push(performance.timeOrigin + performance.now()); });
      window.addEventListener('keydown', (e) => {
        if (e.code === 'Backquote' && !e.repeat) window.__t.keydown.push(performance.timeOrigin + performance.now());
      }, true);
      return true;
    })()`);
    world.adopt(new Managed('xmessage', 'xmessage', ['-name', 'velko-focus', 'a game has the focus'], { env: world.env }));
    const [game] = await waitUntil(
      async () => {
        const w = await world.x11.search('--onlyvisible', '--classname', 'velko-focus');
        return w.length ? w : undefined;
      },
      { what: 'the xmessage window' },
    );
    const main = await waitUntil(() => shell.mainWindow(), { what: 'the main window' });

    /** One press and release of ` ; the latency from the server's event to the page's handler. */
    async function press(list: 'hotkey' | 'keydown'): Promise<number> {
      const before = await page.evaluate<number>(`window.__t.${list}.length`);
      const sent = await input.send(`key ${KEY.backquote} 1`);
      await waitUntil(async () => (await page.evaluate<number>(`window.__t.${list}.length`)) > before, {
        timeoutMs: 5000,
        intervalMs: 5,
        what: `the ${list} of press ${before + 1}`,
      });
      const at = await page.evaluate<number>(`window.__t.${list}[${before}]`);
      await input.send(`key ${KEY.backquote} 0`);
      await sleep(40 + Math.random() * 40);
      return at - sent;
    }

    const global: number[] = [];
    const reference: number[] = [];
    const perBlock = Math.ceil(presses / BLOCKS);
    for (let b = 0; b < BLOCKS; b++) {
      // Another program has the focus; the shell watches the key.
      await world.x11.xdotool('windowactivate', '--sync', game);
      await shell.invokeOk('hotkeys_set', { binds: [{ id: 1, vk: VK_BACKQUOTE }] });
      await waitUntil(() => shell.invokeOk<boolean>('hotkeys_listening'), { what: 'the watcher to listen' });
      await sleep(200);
      for (let i = 0; i < perBlock; i++) global.push(await press('hotkey'));
      // Reference: the shell's own window has the focus and nothing is watched.
      await shell.invokeOk('hotkeys_set', { binds: [] });
      await world.x11.xdotool('windowactivate', '--sync', main);
      await sleep(200);
      for (let i = 0; i < perBlock; i++) reference.push(await press('keydown'));
    }
    const g = summary(global);
    const ref = summary(reference);

    // Cost while the user types and clicks in another program: watcher on (a key bound that is never typed) against off.
    await world.x11.xdotool('windowactivate', '--sync', game);
    const geometry = await world.x11.xdotool('getwindowgeometry', '--shell', game);
    const pos = Object.fromEntries(geometry.split('\n').map((l) => l.split('=')));
    const clickAt = `motion ${Number(pos.X) + 6} ${Number(pos.Y) + 6}`;
    async function typeAndClick() {
      const task = watcherTask(shell.pid);
      const tree0 = treeCpu(shell.pid);
      const w0 = task ? cpuNs(task) : 0;
      const wakes0 = task ? taskWakes(task) : 0;
      const t0 = performance.now();
      const keys = [KEY.a, KEY.s, KEY.d];
      const edges = { keys: 0, buttons: 0 };
      for (let i = 0; performance.now() - t0 < seconds * 1000; i++) {
        await input.send(`key ${keys[i % 3]} 1`);
        await input.send(`key ${keys[i % 3]} 0`);
        edges.keys += 2;
        if (i % 10 === 0) {
          await input.send(clickAt);
          await input.send('button 1 1');
          await input.send('button 1 0');
          edges.buttons += 2;
        }
        await sleep(50);
      }
      const wall = (performance.now() - t0) / 1000;
      return {
        treeCorePercent: (100 * (treeCpu(shell.pid) - tree0)) / wall,
        watcherCorePercent: task ? (100 * (cpuNs(task) - w0)) / 1e9 / wall : 0,
        // Load-independent: how often the watcher woke for the edges typed and clicked.
        watcherWakes: task ? taskWakes(task) - wakes0 : 0,
        edges,
      };
    }
    await shell.invokeOk('hotkeys_set', { binds: [] });
    await sleep(1000);
    const off = await typeAndClick();
    await shell.invokeOk('hotkeys_set', { binds: [{ id: 2, vk: VK_BACKQUOTE }] });
    await waitUntil(() => shell.invokeOk<boolean>('hotkeys_listening'), { what: 'the watcher to listen' });
    await sleep(1000);
    const on = await typeAndClick();

    // Pointer motion with the watcher on: its thread should not wake for it.
    const task = watcherTask(shell.pid);
    let motionWakes: number | null = null;
    let stillWakes: number | null = null;
    if (task) {
      const w0 = taskWakes(task);
      await sleep(5000);
      stillWakes = taskWakes(task) - w0;
      const w1 = taskWakes(task);
      for (let i = 0; i < 500; i++) await input.send(`motion ${100 + (i % 200)} ${100 + ((i * 3) % 150)}`);
      await sleep(200);
      motionWakes = taskWakes(task) - w1;
    }

    const round = (x: number) => Math.round(x * 1000) / 1000;
    console.log(
      JSON.stringify(
        {
          latencyMs: {
            hotkeyWhileAnotherProgramHasFocus: g,
            keydownInTheFocusedWindow: ref,
            ratioP50: Math.round((g.p50 / ref.p50) * 100) / 100,
            goal: 'ratio <= 1.1, hotkey p99 <= 16 ms',
            met: g.p50 / ref.p50 <= 1.1 && g.p99 <= 16,
          },
          typingAndClicks: {
            seconds,
            watcherOff: { tree: round(off.treeCorePercent), watcherThread: round(off.watcherCorePercent) },
            watcherOn: {
              tree: round(on.treeCorePercent),
              watcherThread: round(on.watcherCorePercent),
              watcherWakes: on.watcherWakes,
              edges: on.edges,
            },
            treeDifference: round(on.treeCorePercent - off.treeCorePercent),
            unit: 'percent of one core',
            goal: '<= +0.2',
          },
          pointerMotion: { events: 500, watcherWakes: motionWakes, wakesIn5sStill: stillWakes, goal: 0 },
        },
        null,
        2,
      ),
    );
    await shell.stop();
  } finally {
    input.stop();
    await world.dispose();
  }
}

main().catch((e) => {
  console.error(e);
  process.exitCode = 1;
});
