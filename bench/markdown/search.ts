// The emoji picker's standard search (`searchEmoji`) over the real data set,
// typed as render.ts types it: each query's first search after the data
// loaded, one keystroke at a time, the data loaded afresh for every round (so
// nothing a round typed is kept into the next). With --against, another
// checkout's search in the same process, rounds interleaved.
//   node --import tsx bench/markdown/search.ts [--rounds 40] [--against <checkout>]
import { loadavg } from 'node:os';
import { join } from 'node:path';
import { parseArgs } from 'node:util';
import { repoRoot } from '../../tests/browser/harness.ts';

const { values } = parseArgs({ options: { rounds: { type: 'string', default: '40' }, against: { type: 'string' } } });
const rounds = Number(values.rounds);
const QUERIES = ['s', 'sm', 'smi', 'smil', 'smile', 'f', 'fi', 'fir', 'fire', 'p', 'pa', 'par', 'part', 'party'];
const median = (v: number[]) => [...v].sort((a, b) => a - b)[Math.floor(v.length / 2)];

interface Search {
  resetEmojiDataForTests(): void;
  loadEmojiData(load: () => Promise<unknown>): Promise<unknown>;
  searchEmoji(query: string, limit: number): unknown[];
}

async function main(): Promise<void> {
  const roots = [repoRoot, ...(values.against ? [values.against] : [])];
  const trees = await Promise.all(
    roots.map(async (root) => ({
      root,
      search: (await import(join(root, 'web/src/emoji/emojiData.ts'))) as Search,
      data: () => import(join(root, 'web/src/emoji/emojibaseData.ts')),
      ms: QUERIES.map((): number[] => []),
    })),
  );
  const load = [loadavg()[0]];
  for (let r = 0; r < rounds; r++) {
    const order = r % 2 ? [...trees].reverse() : trees;
    for (const t of order) {
      t.search.resetEmojiDataForTests();
      await t.search.loadEmojiData(t.data);
      QUERIES.forEach((q, k) => {
        const start = performance.now();
        t.search.searchEmoji(q, 120);
        t.ms[k].push(performance.now() - start);
      });
    }
  }
  load.push(loadavg()[0]);
  const report = (t: (typeof trees)[number]) => ({
    tree: t.root,
    perKeystrokeMs: Object.fromEntries(QUERIES.map((q, k) => [q, +median(t.ms[k]).toFixed(3)])),
    sequenceMs: +QUERIES.reduce((sum, _, k) => sum + median(t.ms[k]), 0).toFixed(3),
  });
  console.log(JSON.stringify({ rounds, trees: trees.map(report), loadAverage: load.map((n) => +n.toFixed(1)) }, null, 2));
}

main().catch((e) => {
  console.error(e);
  process.exitCode = 1;
});
