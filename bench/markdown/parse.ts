// Message-text parser against markdown-it's `parse` on the same texts, in the
// same run: throughput on chat texts (the test server's seed lines, joined to
// 4,000-character messages), and time per character as adversarial texts grow
// from 1 KB to 100 KB.
//
// The parser is bundled with esbuild first, as the page's build bundles it,
// so module boundaries cost what they cost in the page.
//
//   node --expose-gc --import tsx bench/markdown/parse.ts [--rounds 5] [--against <checkout>]
// `--against` adds another checkout's parser (its root directory), measured
// the same way in the same run.
import { loadavg } from 'node:os';
import { parseArgs } from 'node:util';
import MarkdownIt from 'markdown-it';
import { LINES } from '../../testserver/src/seed.ts';
import { ADVERSARIAL, bundledParser, repeatTo } from './bundle.ts';

async function main(): Promise<void> {
  const { values } = parseArgs({ options: { rounds: { type: 'string', default: '5' }, against: { type: 'string' } } });
  const parseBlocks = await bundledParser();
  const rounds = Number(values.rounds) || 5;
  const md = new MarkdownIt();

  type Parser = { name: string; parse: (text: string) => unknown };
  const parsers: Parser[] = [{ name: 'velko parseBlocks', parse: (t) => parseBlocks(t) }];
  // Measured right after this tree's, before markdown-it fills the heap with a garbage of its own.
  if (values.against) {
    const other = await bundledParser(values.against);
    parsers.push({ name: 'against parseBlocks', parse: (t) => other(t) });
  }
  parsers.push({ name: 'markdown-it parse', parse: (t) => md.parse(t, {}) });
  const markdownIt = parsers.length - 1;
  const load = [loadavg()[0]];

  let sink = 0;

  /** Best of `rounds` runs of parsing every text once, in ms. */
  function time(p: Parser, texts: readonly string[]): number {
    let best = Infinity;
    for (let r = 0; r < rounds; r++) {
      (globalThis as { gc?: () => void }).gc?.();
      const t0 = performance.now();
      for (const t of texts) sink ^= (p.parse(t) as unknown[]).length;
      best = Math.min(best, performance.now() - t0);
    }
    return best;
  }

  // ---- chat corpus ----
  const lines = Object.values(LINES)
    .flat()
    .map((l) => l.replace('{u}', '<@123456789>').replace('{c}', '987654321'));
  const chat: string[] = [];
  for (let i = 0; chat.length < 400; i++) {
    let text = '';
    for (let j = i; text.length < 4000; j += 7) text += lines[j % lines.length] + '\n';
    chat.push(text.slice(0, 4000));
  }
  const chatChars = chat.reduce((n, t) => n + t.length, 0);
  for (const p of parsers) time(p, chat.slice(0, 50)); // warm up

  console.log(`chat corpus: ${chat.length} messages of 4,000 characters, best of ${rounds}`);
  const rates = parsers.map((p) => {
    const ms = time(p, chat);
    const rate = chatChars / ms / 1000;
    console.log(`  ${p.name.padEnd(20)} ${ms.toFixed(1).padStart(8)} ms  ${rate.toFixed(1).padStart(7)} M chars/s`);
    return rate;
  });
  console.log(`  ratio: ${(rates[0] / rates[markdownIt]).toFixed(2)}x markdown-it's throughput`);
  if (values.against) console.log(`  this tree / against: ${(rates[0] / rates[1]).toFixed(2)}x the throughput`);
  console.log('');

  // ---- adversarial texts ----
  const sizes = [1_000, 10_000, 100_000];
  console.log(`adversarial texts: time per character (ns), best of ${rounds}; growth = 100 KB ÷ 1 KB`);
  for (const [label, unit] of Object.entries(ADVERSARIAL)) {
    const texts = sizes.map((n) => repeatTo(unit, n));
    const row: string[] = [];
    for (const p of parsers) {
      const perChar = texts.map((t, i) => {
        // The same 1 MB of text at every size, so allocation and collection weigh the same.
        const reps = Math.round(1_000_000 / sizes[i]);
        const ms = time(p, Array(reps).fill(t));
        return (ms * 1e6) / (reps * t.length);
      });
      row.push(
        `${p.name.split(' ')[0]} ${perChar.map((x) => x.toFixed(1)).join(' / ')} (×${(perChar[2] / perChar[0]).toFixed(2)})`,
      );
    }
    console.log(`  ${label.padEnd(28)} ${row.join('   ')}`);
  }
  load.push(loadavg()[0]);
  console.log(`load ${load.map((n) => n.toFixed(1)).join(' → ')}`);
  if (sink === 0.5) console.log(sink);
}

void main();
