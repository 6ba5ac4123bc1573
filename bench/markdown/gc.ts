// What one parse of a long adversarial text leaves the garbage collector, in
// figures the machine's load does not move: the young generation's
// collections (scavenges) per parse, the bytes they copy within the young
// generation and promote to the old one, and the bytes allocated, from V8's
// own GC trace. Each parser and text runs in a child process of its own, the
// trace switched on only around the measured parses. The child's young
// generation has a fixed size and no allocation site is pretenured (V8 decides
// that from what survived, differently from run to run), so the copies and
// promotions are those of the tree itself and the same in every run. Beside
// them, the pages the child touched for the first time while parsing (minor
// page faults): an array past about 16,000 slots is a large object, its
// memory mapped fresh from the system each time one is made, and every page
// of it faults on first use.
//   node --import tsx bench/markdown/gc.ts [--against <checkout>] [--size 100000] [--parses 20] [--shapes all]
// `--against` takes another checkout's root (its web/src/markdown/blocks.ts is bundled).
import { execFileSync } from 'node:child_process';
import { loadavg } from 'node:os';
import { parseArgs } from 'node:util';
import v8 from 'node:v8';
import { ADVERSARIAL, bundledParser, repeatTo } from './bundle.ts';

const { values } = parseArgs({
  options: {
    against: { type: 'string' },
    size: { type: 'string', default: '100000' },
    parses: { type: 'string', default: '20' },
    shapes: { type: 'string', default: 'dense' },
    child: { type: 'string' },
    root: { type: 'string' },
  },
});
const size = Number(values.size);
const parses = Number(values.parses);
/** The texts that make an inline node every few characters. */
const DENSE = ['unclosed "**a "', 'italic stars "*a *"', 'backtick runs "`` a "', 'unclosed "_a_b "'];

interface Figures {
  scavenges: number;
  markCompacts: number;
  allocated: number;
  copied: number;
  promoted: number;
  nodes: number;
  /** Pages the process touched for the first time (memory newly mapped: large objects). */
  faults: number;
}

function countNodes(list: unknown): number {
  let n = 0;
  for (const node of list as { c?: unknown }[]) n += 1 + (Array.isArray(node.c) ? countNodes(node.c) : 0);
  return n;
}

/** In the child: parse the text, warm, then again with the GC trace on; the trace goes to stdout. */
async function child(shape: string): Promise<void> {
  const parse = await bundledParser(values.root || undefined);
  const text = repeatTo(ADVERSARIAL[shape], size);
  let nodes = 0;
  for (let i = 0; i < 5; i++) nodes = countNodes(parse(text));
  const gc = (globalThis as { gc?: () => void }).gc!;
  gc();
  gc();
  v8.setFlagsFromString('--trace-gc-nvp');
  const kept: unknown[] = [];
  for (let i = 0; i < parses; i++) kept[i % 2] = parse(text); // the last tree lives to the end, as a rendered one would
  gc();
  v8.setFlagsFromString('--no-trace-gc-nvp');
  // Page faults with every tree dropped at once, as parse.ts times it: kept
  // trees would add the old generation's new pages.
  kept.length = 0;
  gc();
  const faults = process.resourceUsage().minorPageFault;
  for (let i = 0; i < parses; i++) nodes += parse(text).length * 0;
  console.log(`nodes=${nodes} faults=${process.resourceUsage().minorPageFault - faults} ${kept.length}`);
}

function measure(root: string | undefined, shape: string): Figures {
  const out = execFileSync(
    process.execPath,
    [
      '--expose-gc',
      '--no-allocation-site-pretenuring',
      '--min-semi-space-size=16',
      '--max-semi-space-size=16',
      '--import',
      'tsx',
      new URL(import.meta.url).pathname,
      '--child',
      shape,
      '--size',
      String(size),
      '--parses',
      String(parses),
      ...(root ? ['--root', root] : []),
    ],
    { encoding: 'utf8', maxBuffer: 64 << 20 },
  );
  const f: Figures = { scavenges: 0, markCompacts: 0, allocated: 0, copied: 0, promoted: 0, nodes: 0, faults: 0 };
  for (const line of out.split('\n')) {
    const field = (name: string) => Number(new RegExp(`\\b${name}=(\\d+)`).exec(line)?.[1] ?? 0);
    if (line.includes(' gc=s ')) f.scavenges++;
    else if (line.includes(' gc=mc ')) f.markCompacts++;
    else if (line.startsWith('nodes=')) {
      f.nodes = field('nodes');
      f.faults = field('faults');
    }
    f.allocated += field('allocated');
    f.promoted += field('promoted');
    f.copied += field('new_space_survived');
  }
  f.markCompacts -= 1; // the closing gc()
  return f;
}

async function main(): Promise<void> {
  if (values.child) return child(values.child);
  const shapes =
    values.shapes === 'all' ? Object.keys(ADVERSARIAL) : values.shapes === 'dense' ? DENSE : values.shapes.split(',');
  const roots: [string, string | undefined][] = [
    ['this tree', undefined],
    ...(values.against ? [[values.against, values.against] as [string, string]] : []),
  ];
  const load = [loadavg()[0]];
  console.log(`${parses} parses of ${size.toLocaleString('en')} characters each; per parse:`);
  for (const shape of shapes) {
    for (const [name, root] of roots) {
      const f = measure(root, shape);
      const kb = (n: number) => `${(n / parses / 1024).toFixed(0)} KB`;
      console.log(
        `  ${shape.padEnd(24)} ${name.padEnd(12)} ${f.nodes} nodes  allocated ${kb(f.allocated)} (${(f.allocated / parses / f.nodes).toFixed(0)} B/node)` +
          `  scavenges ${(f.scavenges / parses).toFixed(2)}  copied ${kb(f.copied)}  promoted ${kb(f.promoted)} (${(f.promoted / parses / f.nodes).toFixed(0)} B/node)  mark-compacts ${f.markCompacts}` +
          `  page faults ${(f.faults / parses).toFixed(1)}`,
      );
    }
  }
  load.push(loadavg()[0]);
  console.log(`load ${load.map((n) => n.toFixed(1)).join(' → ')}`);
}

void main();
