// Where the page's main thread spends its time on the app-sound channel: a
// sampling profile of the shell's page while the capture's blocks arrive and
// are dropped on arrival (the bridge alone) or played (--player), self time
// by function (see README.md).
//
//   npx tsx bench/app-audio/profile.ts [--seconds 20] [--player none|track|worklet]
import { parseArgs } from 'node:util';
import { World } from '../../tests/lib/world.ts';
import { Shell, shellBinary } from '../../tests/lib/shell.ts';
import { sleep, waitUntil } from '../../tests/lib/cdp.ts';
import { playTone, startPulse } from '../../tests/lib/pulse.ts';
import { installPipeline, startCapture, type Player } from './pipeline.ts';

const { values } = parseArgs({
  options: { seconds: { type: 'string', default: '20' }, player: { type: 'string', default: 'none' } },
});

type Node = { id: number; callFrame: { functionName: string; url: string; lineNumber: number }; hitCount: number };

async function main(): Promise<void> {
  const world = await World.create({ label: 'bench-app-audio-profile' });
  try {
    await startPulse(world);
    const binary = shellBinary();
    const shell = await Shell.launch(world, { binary });
    const page = await shell.waitForPage();
    const player = values.player === 'none' ? 'track' : (values.player as Player);
    await installPipeline(page, player, binary);
    // Dropped on arrival: only the bridge's own work remains.
    if (values.player === 'none') await page.evaluate(`window.__dropBlocks = true; true`);
    await playTone(world, 'alpha', 440, 600);
    const pid = await waitUntil(
      async () => (await shell.invokeOk<{ pid: number; name: string }[]>('app_audio_list')).find((a) => a.name === 'Alpha')?.pid,
      { timeoutMs: 15_000, what: 'Alpha listed' },
    );
    await startCapture(page, pid, false);
    await sleep(3000);
    await page.send('Profiler.enable');
    await page.send('Profiler.setSamplingInterval', { interval: 200 });
    await page.send('Profiler.start');
    await sleep(Number(values.seconds) * 1000);
    const { profile } = await page.send<{ profile: { nodes: Node[]; startTime: number; endTime: number } }>('Profiler.stop');
    const wallUs = profile.endTime - profile.startTime;
    const total = profile.nodes.reduce((s, n) => s + n.hitCount, 0);
    const byName = new Map<string, number>();
    for (const n of profile.nodes) {
      const key = `${n.callFrame.functionName || '(anonymous)'} ${n.callFrame.url.split('/').pop()}:${n.callFrame.lineNumber}`;
      byName.set(key, (byName.get(key) ?? 0) + n.hitCount);
    }
    const rows = [...byName].filter(([k]) => !k.startsWith('(idle)')).sort((a, b) => b[1] - a[1]);
    const busy = rows.reduce((s, [, v]) => s + v, 0);
    console.log(`samples ${total}, busy ${((100 * busy) / total).toFixed(2)} % of ${(wallUs / 1e6).toFixed(1)} s`);
    for (const [k, v] of rows.slice(0, 15)) console.log(`${((100 * v) / total).toFixed(2).padStart(6)} %  ${k}`);
    await shell.stop();
  } finally {
    await world.dispose();
  }
}

main().catch((e) => {
  console.error(e);
  process.exitCode = 1;
});
