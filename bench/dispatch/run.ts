// Dispatch benchmark: replays recorded gateway streams through `handleDispatch`
// into the data store and reports events per second and heap growth.
//
//   node --expose-gc --import tsx bench/dispatch/run.ts [--messages N] [--presences N] [--rounds N] [--page] [--no-cache-writes]
//
// Frames are parsed from JSON text as the gateway does, then applied one at a
// time. Heap figures are taken after a forced collection (hence --expose-gc).
// With --page the sidebars' store subscriptions are mounted after READY
// (`page.ts`), so the figures include the selector fan-out of every event.
// The real message cache is registered (its windows, its outbox lookups and
// what it writes into the store for each message); --no-cache-writes leaves it
// out, as the benchmark's first figures did. Parsing is timed on its own, so
// applying can be set against it.
import { performance } from 'node:perf_hooks';
import { handleDispatch, resetDispatchForTests } from '../../web/src/session/dispatch';
import { appStore, resetAppStore } from '../../web/src/stores';
import { registerFeature } from '../../web/src/features/registry';
import { messagesFeature } from '../../web/src/messages/feature';
import { seedWindows } from './cacheWindows';
import { mountPage, type MountedPage } from './page';
import { record } from './streams';

function arg(name: string, fallback: number): number {
  const i = process.argv.indexOf(`--${name}`);
  const v = i >= 0 ? Number(process.argv[i + 1]) : NaN;
  return Number.isFinite(v) && v >= 0 ? v : fallback;
}

const gc = (globalThis as { gc?: () => void }).gc;
function heapMb(): number {
  gc?.();
  gc?.();
  return process.memoryUsage().heapUsed / 1048576;
}

const messages = arg('messages', 10_000);
const presences = arg('presences', 10_000);
const rounds = Math.max(1, arg('rounds', 3));
const withPage = process.argv.includes('--page');
const cacheWrites = !process.argv.includes('--no-cache-writes');
if (cacheWrites) registerFeature('messages', messagesFeature);

const recording = record({ messages, presences });

interface Round {
  readyMs: number;
  liveMs: number;
  parseMs: number;
  messageMs: number;
  presenceMs: number;
  heapBase: number;
  heapReady: number;
  heapLive: number;
  selectors: number;
  messageRenders: number;
  presenceRenders: number;
}

function runOnce(): Round {
  resetDispatchForTests();
  resetAppStore();
  const heapBase = heapMb();
  let t = performance.now();
  handleDispatch(JSON.parse(recording.ready));
  const readyMs = performance.now() - t;
  if (cacheWrites) seedWindows(appStore.getState());
  const page: MountedPage | null = withPage ? mountPage() : null;
  const heapReady = heapMb();
  let messageMs = 0;
  let presenceMs = 0;
  let messageRenders = 0;
  let presenceRenders = 0;
  let parseMs = 0;
  t = performance.now();
  for (const text of recording.live) {
    const start = performance.now();
    const rendersBefore = page ? page.renders() : 0;
    const frame = JSON.parse(text);
    const parsed = performance.now();
    parseMs += parsed - start;
    handleDispatch(frame);
    const spent = performance.now() - parsed;
    const renders = page ? page.renders() - rendersBefore : 0;
    if (frame.t === 'MESSAGE_CREATED') {
      messageMs += spent;
      messageRenders += renders;
    } else {
      presenceMs += spent;
      presenceRenders += renders;
    }
  }
  const liveMs = performance.now() - t;
  const heapLive = heapMb();
  page?.unmount();
  const selectors = page?.selectors ?? 0;
  return { readyMs, liveMs, parseMs, messageMs, presenceMs, heapBase, heapReady, heapLive, selectors, messageRenders, presenceRenders };
}

const results: Round[] = [];
for (let r = 0; r < rounds; r++) results.push(runOnce());
const median = (pick: (r: Round) => number) => {
  const v = results.map(pick).sort((a, b) => a - b);
  return v[Math.floor(v.length / 2)];
};

const c = recording.counts;
const s = appStore.getState();
const fmt = (n: number, d = 1) => n.toFixed(d);
const signed = (n: number) => `${n >= 0 ? '+' : ''}${n.toFixed(1)}`;
console.log(`dispatch benchmark (${rounds} rounds, median; node ${process.version}${gc ? '' : ', no --expose-gc: heap figures are rough'})`);
console.log(`READY: ${c.spaces} Spaces, ${c.channels} channels, ${c.users} users with presences, ${(recording.ready.length / 1048576).toFixed(1)} MiB of JSON`);
console.log(`  applied in ${fmt(median((r) => r.readyMs))} ms; heap ${signed(median((r) => r.heapReady - r.heapBase))} MiB`);
if (withPage) console.log(`page: ${results[0].selectors} store selectors mounted (sidebars)`);
console.log(`message cache: ${cacheWrites ? 'the real one (windows of 50 messages in 50 channels; bumpChannel, setTyping per message)' : 'none (--no-cache-writes)'}`);
console.log(`live: ${c.messages} MESSAGE_CREATED + ${c.presences} PRESENCE_UPDATED (${recording.live.length} frames)`);
console.log(`  all:              ${fmt(recording.live.length / (median((r) => r.liveMs) / 1000), 0)} events/s (${fmt(median((r) => r.liveMs))} ms)`);
const perEvent = (renders: number, n: number) => (withPage ? `, ${fmt(renders / n, 2)} selector changes per event` : '');
{
  const parse = median((r) => r.parseMs);
  const apply = median((r) => r.messageMs + r.presenceMs);
  console.log(`  parsing: ${fmt(parse)} ms; applying: ${fmt(apply)} ms (${fmt(apply / parse, 2)}× parsing)`);
}
if (c.messages) {
  const rate = c.messages / (median((r) => r.messageMs) / 1000);
  console.log(`  MESSAGE_CREATED:  ${fmt(rate, 0)} events/s${perEvent(results[0].messageRenders, c.messages)}`);
}
if (c.presences) {
  const rate = c.presences / (median((r) => r.presenceMs) / 1000);
  console.log(`  PRESENCE_UPDATED: ${fmt(rate, 0)} events/s${perEvent(results[0].presenceRenders, c.presences)}`);
}
console.log(`  heap growth over the live stream: ${signed(median((r) => r.heapLive - r.heapReady))} MiB (store after: ${Object.keys(s.presences).length} presences, ${Object.keys(s.readStates).length} read states)`);
