// The page's decoding of the app-sound channel's messages, in the shell's own
// engine: this tree's `base64Bytes` (web/src/native/base64.ts, bundled here)
// against the decoding it replaced (`atob`, then a copy one character at a
// time), in the same page, taking turns on the same messages (see README.md).
//
//   npx tsx bench/app-audio/decode.ts [--rounds 30] [--messages 100]   (VELKO_BIN picks the shell)
import { join } from 'node:path';
import { parseArgs } from 'node:util';
import { buildSync } from 'esbuild';
import { World } from '../../tests/lib/world.ts';
import { REPO_ROOT, Shell, shellBinary } from '../../tests/lib/shell.ts';

const { values } = parseArgs({
  options: { rounds: { type: 'string', default: '30' }, messages: { type: 'string', default: '100' } },
});

const decoder = buildSync({
  entryPoints: [join(REPO_ROOT, 'web/src/native/base64.ts')],
  bundle: true,
  format: 'iife',
  globalName: '__base64',
  target: 'chrome102',
  write: false,
}).outputFiles[0]!.text;

// In the page: sixteen messages of three 960-frame blocks of 16-bit stereo
// sound, as the channel hands them on (strings out of JSON.parse); both ways
// warmed up, then `rounds` rounds of `messages` messages each, the two ways
// taking turns going first. Answers microseconds a message per round.
const script = (rounds: number, messages: number) => `(() => {
  const reference = (text) => {
    const binary = atob(text);
    const bytes = new Uint8Array(binary.length);
    for (let i = 0; i < binary.length; i++) bytes[i] = binary.charCodeAt(i);
    return bytes.buffer;
  };
  const ways = { reference, this: window.__base64.base64Bytes };
  const texts = [];
  for (let m = 0; m < 16; m++) {
    const samples = new Int16Array(2880 * 2);
    for (let i = 0; i < samples.length; i++) samples[i] = Math.round(20000 * Math.sin((i + 977 * m) * 0.0573));
    const bytes = new Uint8Array(samples.buffer);
    let binary = '';
    for (let i = 0; i < bytes.length; i += 0x2000) binary += String.fromCharCode(...bytes.subarray(i, i + 0x2000));
    texts.push(btoa(binary));
  }
  const channelTexts = JSON.parse(JSON.stringify(texts));
  const sum = (buffer) => new Uint8Array(buffer).reduce((s, b) => (s * 31 + b) >>> 0, 7);
  for (const text of channelTexts)
    if (sum(reference(text)) !== sum(ways.this(text))) throw new Error('the two ways decode differently');
  const run = (way, count) => {
    let bytes = 0;
    const t0 = performance.now();
    for (let i = 0; i < count; i++) bytes += way(channelTexts[i & 15]).byteLength;
    const us = ((performance.now() - t0) * 1000) / count;
    if (bytes !== count * 11520) throw new Error('a message decoded short');
    return us;
  };
  run(reference, 2000);
  run(ways.this, 2000);
  const times = { reference: [], this: [] };
  for (let r = 0; r < ${rounds}; r++) {
    const order = r % 2 === 0 ? ['reference', 'this'] : ['this', 'reference'];
    for (const name of order) times[name].push(run(ways[name], ${messages}));
  }
  return times;
})()`;

function median(xs: number[]): number {
  const s = [...xs].sort((a, b) => a - b);
  return s[Math.floor(s.length / 2)]!;
}

async function main(): Promise<void> {
  const world = await World.create({ label: 'bench-app-audio-decode' });
  try {
    const shell = await Shell.launch(world, { binary: shellBinary() });
    const page = await shell.waitForPage();
    await page.evaluate(`${decoder}; true`);
    const rounds = Number(values.rounds);
    const times = await page.evaluate<{ reference: number[]; this: number[] }>(script(rounds, Number(values.messages)), {
      timeoutMs: 600_000,
    });
    const ratios = times.this.map((t, i) => t / times.reference[i]!);
    const load = (await import('node:os')).loadavg()[0]!.toFixed(0);
    console.log(`messages of 11,520 bytes (15,360 characters), ${rounds} rounds, load ${load}`);
    console.log(`  reference (atob + copy): median ${median(times.reference).toFixed(1)} µs a message`);
    console.log(`  this (base64Bytes):      median ${median(times.this).toFixed(1)} µs a message`);
    console.log(`  this / reference, per round: median ${median(ratios).toFixed(2)}, max ${Math.max(...ratios).toFixed(2)}`);
    await shell.stop();
  } finally {
    await world.dispose();
  }
}

main().catch((e) => {
  console.error(e);
  process.exitCode = 1;
});
