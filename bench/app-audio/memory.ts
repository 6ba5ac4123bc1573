// Where the track playback's memory goes, without the sound server or the
// bridge: the shell's page makes 20 ms blocks itself (50 a second, as the
// capture sends them) and hands each to one way of playing it, while the
// benchmark samples the renderer's RSS and the script heap. Each way runs in a
// shell of its own, the ways taking turns; `drop` (the block made and
// dropped) is the reference every other way is read against.
//
//   npx tsx bench/app-audio/memory.ts [--seconds 120] [--rounds 1] [--ways drop,data,write,...]
import { readFileSync } from 'node:fs';
import { parseArgs } from 'node:util';
import { World } from '../../tests/lib/world.ts';
import { Shell, shellBinary, shellBuilt } from '../../tests/lib/shell.ts';
import { sleep } from '../../tests/lib/cdp.ts';
import { installPipeline } from './pipeline.ts';
import { rssByKind } from './rss.ts';

/** Page-side ways of handing on one block; `track` is this tree's pcmTrack.ts as the page runs it. */
const WAYS: Record<string, string> = {
  drop: `() => ({ push() {} })`,
  // An AudioData made from each block and closed at once: what making them costs.
  data: `() => ({ push(b) { new AudioData({ format: 's16', sampleRate: 48000, numberOfChannels: 2, numberOfFrames: b.byteLength / 4, timestamp: 0, data: b }).close(); } })`,
  // The same, left to the collector.
  'data-gc': `() => ({ push(b) { new AudioData({ format: 's16', sampleRate: 48000, numberOfChannels: 2, numberOfFrames: b.byteLength / 4, timestamp: 0, data: b }); } })`,
  // Each block copied into one buffer kept for good: no garbage at all.
  reuse: `() => { const kept = new Uint8Array(3840); return { push(b) { kept.set(new Uint8Array(b)); } }; }`,
  // AudioData made from one kept buffer and closed at once: AudioData's own cost, without a buffer per block.
  'data-reuse': `() => { const kept = new Uint8Array(3840); return { push(b) { kept.set(new Uint8Array(b)); new AudioData({ format: 's16', sampleRate: 48000, numberOfChannels: 2, numberOfFrames: 960, timestamp: 0, data: kept }).close(); } }; }`,
  // A generator with nothing written: the track alone.
  idle: `() => { const g = new MediaStreamTrackGenerator({ kind: 'audio' }); window.__keep = g; return { push() {} }; }`,
  track: `() => { const p = window.__pcmTrack.startTrackPlayback(); window.__keep = p; return { push: (b) => p.push(b) }; }`,
};

const { values } = parseArgs({
  options: {
    seconds: { type: 'string', default: '120' },
    rounds: { type: 'string', default: '1' },
    ways: { type: 'string', default: Object.keys(WAYS).join(',') },
  },
});
const seconds = Number(values.seconds);
const ways = values.ways!.split(',');
for (const w of ways) if (!WAYS[w]) throw new Error(`no way ${w} (${Object.keys(WAYS).join(', ')})`);
if (!shellBuilt()) throw new Error(`build the shell first (${shellBinary()} is missing)`);

function rendererMiB(root: number): number {
  return Math.round(rssByKind(root).renderer * 10) / 10;
}

async function runWay(way: string) {
  const world = await World.create({ label: 'bench-app-audio-memory' });
  try {
    const shell = await Shell.launch(world, { binary: shellBinary() });
    const page = await shell.waitForPage();
    await installPipeline(page, 'track', shellBinary()); // loads pcmTrack.ts as window.__pcmTrack
    await sleep(5000);
    await page.evaluate(`(() => {
      const way = (${WAYS[way]})();
      const sine = new Int16Array(1920);
      for (let i = 0; i < 960; i++) sine[2 * i] = sine[2 * i + 1] = Math.round(8000 * Math.sin((2 * Math.PI * 440 * i) / 48000));
      // A fresh buffer per block, as the bridge hands each one over.
      window.__blocks = setInterval(() => way.push(sine.slice().buffer), 20);
      return true;
    })()`);
    const heap = async () => (await page.send<{ usedSize: number }>('Runtime.getHeapUsage')).usedSize / 2 ** 20;
    const curve: number[] = [rendererMiB(shell.pid)];
    const t0 = performance.now();
    for (let s = 30; s <= seconds; s += 30) {
      await sleep(t0 + s * 1000 - performance.now());
      curve.push(rendererMiB(shell.pid));
    }
    const heapBefore = await heap();
    await page.send('HeapProfiler.collectGarbage');
    await sleep(2000);
    const afterGc = rendererMiB(shell.pid);
    const heapAfter = await heap();
    await shell.stop();
    return {
      way,
      growthMiB: Math.round((curve.at(-1)! - curve[0]!) * 10) / 10,
      afterGcMiB: Math.round((afterGc - curve[0]!) * 10) / 10,
      heapMiB: [Math.round(heapBefore * 10) / 10, Math.round(heapAfter * 10) / 10],
      curveEvery30s: curve,
    };
  } finally {
    await world.dispose();
  }
}

async function main(): Promise<void> {
  for (let r = 0; r < Number(values.rounds); r++) {
    const order = r % 2 === 0 ? ways : [...ways].reverse();
    for (const way of order) console.log(JSON.stringify(await runWay(way)));
  }
  console.log(`load average ${readFileSync('/proc/loadavg', 'utf8').split(' ').slice(0, 3).join(' ')}`);
}

main().catch((e) => {
  console.error(e);
  process.exitCode = 1;
});
