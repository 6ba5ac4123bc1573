// What the timeline keeps alive after reading back and "Jump to present", in
// Debian's Chromium on the frame test page built without minifying: a heap
// snapshot at open and one after the jump (each after garbage collection),
// objects grouped by constructor and property names, the groups that grew most.
// With --switch-rounds N, what channel switching keeps alive instead: the
// benchmark's Space's channels with messages clicked in turn, a snapshot after
// three rounds (every channel warm) and one after N more, heap and DOM per round.
//
//   node --import tsx bench/timeline/heap.ts [--seed-scale 20000] [--wheels 2500] [--top 30]
//   node --import tsx bench/timeline/heap.ts --switch-rounds 10
import { parseArgs } from 'node:util';
import type { CDPSession, Page } from 'playwright-core';
import { Teardown } from '../../tests/browser/harness.ts';
import { LIST, openBenchmarkChannel, openFramePage, wheelBack } from './wheel.ts';

const { values: opts } = parseArgs({
  options: {
    'seed-scale': { type: 'string', default: '20000' },
    wheels: { type: 'string', default: '2500' },
    'wheel-px': { type: 'string', default: '100' },
    'wheel-ms': { type: 'string', default: '16' },
    top: { type: 'string', default: '30' },
    'switch-rounds': { type: 'string', default: '0' },
    retained: { type: 'string', multiple: true },
  },
});
const teardown = new Teardown();
const sleep = (ms: number) => new Promise((r) => setTimeout(r, ms));

interface Snapshot {
  snapshot: { meta: { node_fields: string[]; node_types: [string[]]; edge_fields: string[]; edge_types: [string[]] } };
  nodes: number[];
  edges: number[];
  strings: string[];
}

async function takeSnapshot(cdp: CDPSession): Promise<Snapshot> {
  await cdp.send('HeapProfiler.collectGarbage');
  await sleep(200);
  await cdp.send('HeapProfiler.collectGarbage');
  const chunks: string[] = [];
  const onChunk = (e: { chunk: string }) => chunks.push(e.chunk);
  cdp.on('HeapProfiler.addHeapSnapshotChunk', onChunk);
  await cdp.send('HeapProfiler.takeHeapSnapshot', { reportProgress: false });
  cdp.off('HeapProfiler.addHeapSnapshotChunk', onChunk);
  return JSON.parse(chunks.join('')) as Snapshot;
}

/** Count and self size per group: type, constructor and the first property names. */
function groups(s: Snapshot, keepNodes = false): Map<string, { n: number; bytes: number; nodes?: number[] }> {
  const { node_fields: nf, node_types: nt, edge_fields: ef, edge_types: et } = s.snapshot.meta;
  const nodeTypes = nt[0];
  const edgeTypes = et[0];
  const N = nf.length;
  const E = ef.length;
  const [iType, iName, iSelf, iEdges] = ['type', 'name', 'self_size', 'edge_count'].map((f) => nf.indexOf(f));
  const [eType, eName] = ['type', 'name_or_index'].map((f) => ef.indexOf(f));
  const out = new Map<string, { n: number; bytes: number; nodes?: number[] }>();
  let edge = 0;
  for (let i = 0; i < s.nodes.length; i += N) {
    const type = nodeTypes[s.nodes[i + iType]];
    const count = s.nodes[i + iEdges];
    let key = type;
    if (type === 'object' || type === 'closure') {
      const props: string[] = [];
      for (let k = 0; k < count && props.length < 5; k++) {
        const at = edge + k * E;
        if (edgeTypes[s.edges[at + eType]] === 'property') props.push(s.strings[s.edges[at + eName]]);
      }
      key = `${type} ${s.strings[s.nodes[i + iName]]} {${props.join(',')}}`;
    } else if (type !== 'string' && type !== 'concatenated string' && type !== 'sliced string') {
      key = `${type} ${s.strings[s.nodes[i + iName]].slice(0, 40)}`;
    }
    edge += count * E;
    const g = out.get(key) ?? { n: 0, bytes: 0, nodes: keepNodes ? [] : undefined };
    g.n++;
    g.nodes?.push(i / N);
    g.bytes += s.nodes[i + iSelf];
    out.set(key, g);
  }
  return out;
}

/** Group keys (type first) sorted into kinds for the split of the growth. */
const KINDS: [string, (key: string) => boolean][] = [
  ['code (compiled)', (k) => k.startsWith('code ')],
  ['closures', (k) => k.startsWith('closure ')],
  ['strings', (k) => k === 'string' || k === 'concatenated string' || k === 'sliced string'],
  ['arrays', (k) => k.startsWith('array ')],
  ['objects', (k) => k.startsWith('object ')],
  ['engine internals (hidden, shapes)', (k) => k.startsWith('hidden ') || k.startsWith('object shape ')],
];

/**
 * The shortest path from the roots to the first objects of a group (breadth
 * first, weak edges left out): what keeps them alive.
 */
function retainerPaths(s: Snapshot, group: string, samples = 4): string[] {
  const { node_fields: nf, node_types: nt, edge_fields: ef, edge_types: et } = s.snapshot.meta;
  const N = nf.length;
  const E = ef.length;
  const [iType, iName, iEdges] = ['type', 'name', 'edge_count'].map((f) => nf.indexOf(f));
  const [eType, eName, eTo] = ['type', 'name_or_index', 'to_node'].map((f) => ef.indexOf(f));
  const count = s.nodes.length / N;
  const firstEdge = new Int32Array(count + 1);
  for (let n = 0; n < count; n++) firstEdge[n + 1] = firstEdge[n] + s.nodes[n * N + iEdges];
  const parent = new Int32Array(count).fill(-1);
  const viaEdge = new Int32Array(count).fill(-1);
  parent[0] = 0;
  const queue = [0];
  for (let q = 0; q < queue.length; q++) {
    const n = queue[q];
    for (let e = firstEdge[n]; e < firstEdge[n + 1]; e++) {
      const at = e * E;
      const type = et[0][s.edges[at + eType]];
      if (type === 'weak' || type === 'shortcut') continue;
      const to = s.edges[at + eTo] / N;
      if (parent[to] !== -1) continue;
      parent[to] = n;
      viaEdge[to] = e;
      queue.push(to);
    }
  }
  const label = (n: number) => `${nt[0][s.nodes[n * N + iType]]}:${s.strings[s.nodes[n * N + iName]].slice(0, 50)}`;
  const edgeLabel = (e: number) => {
    const type = et[0][s.edges[e * E + eType]];
    const name = s.edges[e * E + eName];
    return type === 'element' || type === 'hidden' ? `[${name}]` : String(s.strings[name]);
  };
  // Paths told apart by their edge names, indices left out: how many objects each holds.
  const byPath = new Map<string, { n: number; path: string }>();
  for (const n of groups(s, true).get(group)?.nodes ?? []) {
    if (parent[n] === -1) continue;
    const steps: string[] = [];
    const names: string[] = [];
    for (let at = n; at !== 0 && steps.length < 40; at = parent[at]) {
      steps.push(`${label(at)} ←${edgeLabel(viaEdge[at])}─`);
      names.push(/^\[\d+\]$/.test(edgeLabel(viaEdge[at])) ? '[]' : edgeLabel(viaEdge[at]));
    }
    const key = names.join('<');
    const p = byPath.get(key) ?? { n: 0, path: steps.join('\n      ') };
    p.n++;
    byPath.set(key, p);
  }
  return [...byPath.values()]
    .sort((a, b) => b.n - a.n)
    .slice(0, samples)
    .map((p) => `${p.n} held so:\n      ${p.path}`);
}

/** Snapshots at the benchmark channel's open and after reading back and "Jump to present". */
async function afterJump(page: Page, cdp: CDPSession): Promise<[Snapshot, Snapshot]> {
  const bench = { id: await openBenchmarkChannel(page) };
  const heap = async () => (await cdp.send('Runtime.getHeapUsage')).usedSize / 2 ** 20;

  const atOpen = await takeSnapshot(cdp);
  const heapAtOpen = await heap();
  await wheelBack(page, cdp, Number(opts.wheels), Number(opts['wheel-px']), Number(opts['wheel-ms']));
  await sleep(1000);
  await page.getByRole('button', { name: 'Jump to present' }).click();
  for (let i = 0; i < 10; i++) {
    console.log(
      await page.evaluate(
        ([id, list]) => {
          const c = (window as any).__frame.messages.getState().byChannel[id];
          const el = document.querySelector(list);
          return `${Math.round(performance.now())} ms: ${c.messages.length} held, loading ${c.loading}, list ${el ? `${Math.round(el.scrollTop)} of ${el.scrollHeight - el.clientHeight}` : 'none'}`;
        },
        [bench.id, LIST] as const,
      ),
    );
    await sleep(200);
  }
  const last = await takeSnapshot(cdp);
  const heapAfter = await heap();
  const held = await page.evaluate((id) => {
    const c = (window as any).__frame.messages.getState().byChannel[id];
    return { messages: c.messages.length, hasMoreBefore: c.hasMoreBefore, hasMoreAfter: c.hasMoreAfter, loading: c.loading };
  }, bench.id);
  console.log('the window after the jump:', held);
  console.log(`heap after GC: ${heapAtOpen.toFixed(2)} MiB at open, ${heapAfter.toFixed(2)} MiB after the jump`);
  return [atOpen, last];
}

/**
 * Snapshots after three rounds of switching among the benchmark's Space's
 * channels with messages (each warm by then, and the code the switch runs
 * compiled) and after `rounds` more, with the heap (after GC) and the DOM's
 * elements per round.
 */
async function afterSwitching(page: Page, cdp: CDPSession, rounds: number): Promise<[Snapshot, Snapshot]> {
  const owls = await page.evaluate(() => {
    const s = (window as any).__frame.appStore.getState();
    const bench = Object.values(s.channels).find((c: any) => c.name === 'benchmark') as any;
    return {
      space: s.spaces[bench.spaceId].name as string,
      ids: Object.values(s.channels)
        .filter((c: any) => c.spaceId === bench.spaceId && c.type === 'text' && c.id !== bench.id && c.lastMessageId)
        .map((c: any) => c.id as string),
    };
  });
  await page.locator('nav[aria-label="Spaces"] [data-space-id]', { hasText: owls.space }).click();
  const round = async () => {
    for (const id of owls.ids) {
      await page.locator(`nav[data-region="sidebar"] [data-channel-id="${id}"]`).first().click();
      await page.locator(`nav[data-region="sidebar"] [data-channel-id="${id}"][aria-current="page"]`).first().waitFor();
      await sleep(250);
    }
  };
  for (let i = 0; i < 3; i++) await round();
  await sleep(1000);
  const warm = await takeSnapshot(cdp);
  const heapKiB = async () => (await cdp.send('Runtime.getHeapUsage')).usedSize / 1024;
  console.log(`${owls.ids.length} channels a round; after 3 rounds: heap ${(await heapKiB()).toFixed(0)} KiB`);
  for (let i = 0; i < rounds; i++) {
    await round();
    await cdp.send('HeapProfiler.collectGarbage');
    const dom = await page.evaluate(() => document.getElementsByTagName('*').length);
    console.log(`round ${i + 4}: heap ${(await heapKiB()).toFixed(0)} KiB, DOM ${dom}`);
  }
  await sleep(1000);
  return [warm, await takeSnapshot(cdp)];
}

async function main(): Promise<void> {
  try {
    const { page, cdp } = await openFramePage(Number(opts['seed-scale']), teardown);
    const switchRounds = Number(opts['switch-rounds']);
    const [before, last] = switchRounds > 0 ? await afterSwitching(page, cdp, switchRounds) : await afterJump(page, cdp);
    const first = groups(before);
    const then = groups(last);
    const rows = [...new Set([...first.keys(), ...then.keys()])].map((k) => {
      const a = first.get(k) ?? { n: 0, bytes: 0 };
      const b = then.get(k) ?? { n: 0, bytes: 0 };
      return { k, dn: b.n - a.n, dBytes: b.bytes - a.bytes };
    });
    // The growth split by what it is: code compiled on the way (V8's "code"
    // nodes: bytecode, machine code, function info) against data.
    const kinds = new Map<string, number>();
    for (const r of rows) {
      const kind = KINDS.find(([, test]) => test(r.k))?.[0] ?? 'other';
      kinds.set(kind, (kinds.get(kind) ?? 0) + r.dBytes);
    }
    console.log('grew by kind (self size):');
    for (const [kind, bytes] of [...kinds].sort((a, b) => b[1] - a[1]))
      console.log(`  ${(bytes / 1024).toFixed(1).padStart(9)} KiB ${kind}`);
    console.log('grew most (self size):');
    for (const r of rows.sort((x, y) => y.dBytes - x.dBytes).slice(0, Number(opts.top)))
      console.log(`  ${(r.dBytes / 1024).toFixed(1).padStart(9)} KiB ${String(r.dn).padStart(7)} × ${r.k.slice(0, 120)}`);
    for (const group of opts.retained ?? []) {
      console.log(`kept alive: ${group}`);
      for (const p of retainerPaths(last, group)) console.log(`    ${p}`);
    }
  } finally {
    await teardown.run();
  }
}

main().catch((e) => {
  console.error(e);
  process.exitCode = 1;
});
