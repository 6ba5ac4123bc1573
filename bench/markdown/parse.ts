// Message-text parser against markdown-it's `parse` on the same texts, in the
// same run: throughput on chat texts (the test server's seed lines, joined to
// 4,000-character messages), and time per character as adversarial texts grow
// from 1 KB to 100 KB.
//
// The parser is bundled with esbuild first, as the page's build bundles it,
// so module boundaries cost what they cost in the page.
//
//   node --expose-gc --import tsx bench/markdown/parse.ts [--rounds 5] [--against <checkout>] [--chromium | --shell]
// `--against` adds another checkout's parser (its root directory), measured
// the same way in the same run. `--chromium` runs the same loops in a page of
// Debian's Chromium instead of Node, `--shell` in the real shell's page (its
// engine, under a private X server; `VELKO_BIN` names the shell). Their V8
// stores a reference in 4 bytes (pointer compression) where Node's takes 8,
// so a list becomes a large object, its memory mapped fresh at each
// allocation and faulted in page by page, at twice the length there: the
// first lines of the output give the cost of a fresh array on each side of
// that length in the engine measured.
import { loadavg } from 'node:os';
import { parseArgs } from 'node:util';
import { build } from 'esbuild';
import MarkdownIt from 'markdown-it';
import { chromium } from 'playwright-core';
import { LINES } from '../../testserver/src/seed.ts';
import { CHROMIUM, CHROMIUM_ARGS, repoRoot } from '../../tests/browser/harness.ts';
import { ADVERSARIAL, bundledParser, parserSource } from './bundle.ts';
import { World } from '../../tests/lib/world.ts';
import { Shell } from '../../tests/lib/shell.ts';
import { largeArrayCost, measureParsers, SIZES, type LargeArrayCost, type ParseTimes, type TimedParser } from './parseTimes.ts';

const { values } = parseArgs({
  options: {
    rounds: { type: 'string', default: '5' },
    against: { type: 'string' },
    chromium: { type: 'boolean', default: false },
    shell: { type: 'boolean', default: false },
  },
});
const rounds = Number(values.rounds) || 5;
// Measured right after this tree's, before markdown-it fills the heap with a garbage of its own.
const names = ['velko parseBlocks', ...(values.against ? ['against parseBlocks'] : []), 'markdown-it parse'];

function chatCorpus(): string[] {
  const lines = Object.values(LINES)
    .flat()
    .map((l) => l.replace('{u}', '<@123456789>').replace('{c}', '987654321'));
  const chat: string[] = [];
  for (let i = 0; chat.length < 400; i++) {
    let text = '';
    for (let j = i; text.length < 4000; j += 7) text += lines[j % lines.length] + '\n';
    chat.push(text.slice(0, 4000));
  }
  return chat;
}

async function inNode(chat: string[]): Promise<ParseTimes> {
  const md = new MarkdownIt();
  const parsers: TimedParser[] = [{ name: names[0], parse: await bundledParser() }];
  if (values.against) parsers.push({ name: names[1], parse: await bundledParser(values.against) });
  parsers.push({ name: names[names.length - 1], parse: (t) => md.parse(t, {}) });
  return measureParsers(parsers, chat, ADVERSARIAL, rounds);
}

/**
 * The same parsers and loops bundled into one script, the texts in it, which
 * defines `velkoParseTimes(rounds)` in the page it is evaluated in.
 */
async function pageScript(chat: string[]): Promise<string> {
  const sources = [parserSource(), ...(values.against ? [parserSource(values.against)] : [])];
  const entry = [
    ...sources.map((src, i) => `import { parseBlocks as parse${i} } from ${JSON.stringify(src)};`),
    `import MarkdownIt from 'markdown-it';`,
    `import { largeArrayCost, measureParsers } from ${JSON.stringify(new URL('./parseTimes.ts', import.meta.url).pathname)};`,
    `const md = new MarkdownIt();`,
    `const names = ${JSON.stringify(names)};`,
    `const parsers = [${sources.map((_, i) => `parse${i}`).join(', ')}, (t) => md.parse(t, {})];`,
    `globalThis.velkoParseTimes = (rounds) => ({`,
    `  ...measureParsers(parsers.map((parse, i) => ({ name: names[i], parse })), ${JSON.stringify(chat)}, ${JSON.stringify(ADVERSARIAL)}, rounds),`,
    `  engine: navigator.userAgent,`,
    `  largeArrays: largeArrayCost(),`,
    `});`,
  ].join('\n');
  const out = await build({
    stdin: { contents: entry, resolveDir: repoRoot, loader: 'js' },
    bundle: true,
    format: 'iife',
    platform: 'browser',
    target: 'es2020',
    write: false,
  });
  return out.outputFiles[0].text;
}

type PageTimes = ParseTimes & { engine: string; largeArrays: LargeArrayCost[] };

async function inChromium(chat: string[]): Promise<PageTimes> {
  const script = await pageScript(chat);
  const browser = await chromium.launch({
    executablePath: CHROMIUM,
    args: [...CHROMIUM_ARGS, '--js-flags=--expose-gc'],
    headless: true,
  });
  try {
    const page = await browser.newPage();
    await page.addScriptTag({ content: script });
    page.setDefaultTimeout(0);
    return await page.evaluate(`velkoParseTimes(${rounds})`);
  } finally {
    await browser.close();
  }
}

/** In the page of the real shell (`VELKO_BIN`, else this tree's build), under a private X server. */
async function inShell(chat: string[]): Promise<PageTimes> {
  const script = await pageScript(chat);
  const world = await World.create({ label: 'parse-bench' });
  try {
    const shell = await Shell.launch(world);
    try {
      const page = await shell.waitForPage(60_000);
      // DevTools' evaluation is not held to the page's script policy.
      await page.evaluate(`${script};0`, { timeoutMs: 30_000 });
      return await page.evaluate<PageTimes>(`velkoParseTimes(${rounds})`, { timeoutMs: 1_800_000 });
    } finally {
      await shell.stop();
    }
  } finally {
    await world.dispose();
  }
}

async function main(): Promise<void> {
  const chat = chatCorpus();
  const chatChars = chat.reduce((n, t) => n + t.length, 0);
  const load = [loadavg()[0]];
  const times: ParseTimes & Partial<PageTimes> = values.chromium
    ? await inChromium(chat)
    : values.shell
      ? await inShell(chat)
      : await inNode(chat);
  load.push(loadavg()[0]);
  const large = times.largeArrays ?? largeArrayCost();
  console.log(times.engine ?? `Node ${process.version}`);
  // Where the engine's arrays become large objects, each mapped fresh and faulted in page by page.
  console.log(`  a fresh copy of an array of N references: ${large.map((l) => `${l.slots}: ${l.us.toFixed(1)} µs`).join(', ')}`);
  console.log('');
  const markdownIt = names.length - 1;

  console.log(`chat corpus: ${chat.length} messages of 4,000 characters, best of ${rounds}`);
  const rates = names.map((name, i) => {
    const ms = times.chatMs[i];
    const rate = chatChars / ms / 1000;
    console.log(`  ${name.padEnd(20)} ${ms.toFixed(1).padStart(8)} ms  ${rate.toFixed(1).padStart(7)} M chars/s`);
    return rate;
  });
  console.log(`  ratio: ${(rates[0] / rates[markdownIt]).toFixed(2)}x markdown-it's throughput`);
  if (values.against) console.log(`  this tree / against: ${(rates[0] / rates[1]).toFixed(2)}x the throughput`);
  console.log('');

  console.log(
    `adversarial texts: time per character (ns) at ${SIZES.map((n) => `${n / 1000} KB`).join(' / ')}, best of ${rounds}; growth = 100 KB ÷ 1 KB`,
  );
  for (const { label, perChar } of times.adversarial) {
    const row = perChar.map(
      (pc, i) => `${names[i].split(' ')[0]} ${pc.map((x) => x.toFixed(1)).join(' / ')} (×${(pc[2] / pc[0]).toFixed(2)})`,
    );
    console.log(`  ${label.padEnd(28)} ${row.join('   ')}`);
  }
  console.log(`load ${load.map((n) => n.toFixed(1)).join(' → ')}`);
}

void main();
