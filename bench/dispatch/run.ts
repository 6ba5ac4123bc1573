// Dispatch benchmark: replays recorded gateway streams through `handleDispatch`
// into the data store and reports events per second, what applying costs
// against parsing the same frames, and heap growth.
//
//   node --expose-gc --import tsx bench/dispatch/run.ts [--store | --page] [--messages N] [--presences N] [--rounds N] [--no-cache-writes]
//
// Two phases, both by default: the store alone, and the store with the
// sidebars' subscriptions mounted (`page.ts`), which adds the selector fan-out
// of every event. `--store` or `--page` runs only that one.
//
// Each round first parses every live frame and drops the result: the
// reference, measured on the same frames in the same process. Then READY is
// applied and the live frames are parsed and applied one at a time, as the
// gateway does, timing the parse and `handleDispatch` separately. Heap
// figures are taken after a forced collection (hence --expose-gc).
//
// The real message cache is registered (its windows, its outbox lookups and
// what it writes into the store for each message); --no-cache-writes leaves it
// out, as the benchmark's first figures did.
import { performance } from 'node:perf_hooks';
import { handleDispatch, resetDispatchForTests } from '../../web/src/session/dispatch';
import { appStore, resetAppStore } from '../../web/src/stores';
import { registerFeature } from '../../web/src/features/registry';
import { messagesFeature } from '../../web/src/messages/feature';
import { seedWindows } from './cacheWindows';
import { mountPage, type MountedPage } from './page';
import { record } from './streams';

/** Applying the live stream with the store alone costs at most this many times parsing its frames. */
const APPLY_OVER_PARSE_GOAL = 5;
/** With the sidebars mounted, at least this many MESSAGE_CREATED a second, parse included. */
const PAGE_MESSAGES_GOAL = 20_000;

type Phase = 'store' | 'page';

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
const phases: Phase[] = process.argv.includes('--page')
  ? ['page']
  : process.argv.includes('--store')
    ? ['store']
    : ['store', 'page'];
const cacheWrites = !process.argv.includes('--no-cache-writes');
if (cacheWrites) registerFeature('messages', messagesFeature);

const recording = record({ messages, presences });
const isMessage = recording.live.map((text) => (JSON.parse(text) as { t: string }).t === 'MESSAGE_CREATED');

/** Milliseconds by kind of frame. */
interface Split {
  message: number;
  presence: number;
}
const total = (s: Split) => s.message + s.presence;

interface Round {
  readyMs: number;
  /** Parsing the live frames alone: the reference. */
  parseOnly: Split;
  /** In the live pass: parsing, and `handleDispatch`. */
  parse: Split;
  apply: Split;
  liveMs: number;
  heapBase: number;
  heapReady: number;
  heapLive: number;
  selectors: number;
  /** Of those, the ones run on every `set`. */
  everySet: number;
  messageRenders: number;
  presenceRenders: number;
}

function parseOnly(): Split {
  const out: Split = { message: 0, presence: 0 };
  const { live } = recording;
  let keep = 0;
  for (let i = 0; i < live.length; i++) {
    const start = performance.now();
    const frame = JSON.parse(live[i]);
    const spent = performance.now() - start;
    keep += frame.s & 1; // something read from each frame, so the parse is not dropped
    if (isMessage[i]) out.message += spent;
    else out.presence += spent;
  }
  if (keep < 0) console.log(keep);
  return out;
}

function runOnce(phase: Phase): Round {
  resetDispatchForTests();
  resetAppStore();
  const reference = parseOnly();
  const heapBase = heapMb();
  let t = performance.now();
  handleDispatch(JSON.parse(recording.ready));
  const readyMs = performance.now() - t;
  if (cacheWrites) seedWindows(appStore.getState());
  const page: MountedPage | null = phase === 'page' ? mountPage() : null;
  const heapReady = heapMb();
  const parse: Split = { message: 0, presence: 0 };
  const apply: Split = { message: 0, presence: 0 };
  let messageRenders = 0;
  let presenceRenders = 0;
  const { live } = recording;
  t = performance.now();
  for (let i = 0; i < live.length; i++) {
    const rendersBefore = page ? page.renders() : 0;
    const start = performance.now();
    const frame = JSON.parse(live[i]);
    const parsed = performance.now();
    handleDispatch(frame);
    const applied = performance.now();
    const renders = page ? page.renders() - rendersBefore : 0;
    if (isMessage[i]) {
      parse.message += parsed - start;
      apply.message += applied - parsed;
      messageRenders += renders;
    } else {
      parse.presence += parsed - start;
      apply.presence += applied - parsed;
      presenceRenders += renders;
    }
  }
  const liveMs = performance.now() - t;
  const heapLive = heapMb();
  page?.unmount();
  const selectors = page?.selectors ?? 0;
  const everySet = page?.everySet ?? 0;
  return {
    readyMs,
    parseOnly: reference,
    parse,
    apply,
    liveMs,
    heapBase,
    heapReady,
    heapLive,
    selectors,
    everySet,
    messageRenders,
    presenceRenders,
  };
}

const c = recording.counts;
const fmt = (n: number, d = 1) => n.toFixed(d);
const rate = (n: number, ms: number) => Math.round(n / (ms / 1000)).toLocaleString('en-US');
const signed = (n: number) => `${n >= 0 ? '+' : ''}${n.toFixed(1)}`;
const verdict = (met: boolean) => (met ? 'met' : 'MISSED');

console.log(
  `dispatch benchmark (${rounds} rounds, median; node ${process.version}${gc ? '' : ', no --expose-gc: heap figures are rough'})`,
);
console.log(
  `READY: ${c.spaces} Spaces, ${c.channels} channels, ${c.users} users with presences, ${(recording.ready.length / 1048576).toFixed(1)} MiB of JSON`,
);
console.log(`message cache's store writes per message: ${cacheWrites ? 'bumpChannel, setTyping' : 'none (--no-cache-writes)'}`);
console.log(`live: ${c.messages} MESSAGE_CREATED + ${c.presences} PRESENCE_UPDATED (${recording.live.length} frames)`);

const goals: string[] = [];
for (const phase of phases) {
  const results: Round[] = [];
  for (let r = 0; r < rounds; r++) results.push(runOnce(phase));
  const median = (pick: (r: Round) => number) => {
    const v = results.map(pick).sort((a, b) => a - b);
    return v[Math.floor(v.length / 2)];
  };
  const s = appStore.getState();
  const perEvent = (renders: number, n: number) =>
    phase === 'page' ? `, ${fmt(renders / n, 2)} selector changes per event` : '';
  const parseRef = median((r) => total(r.parseOnly));
  const applyMs = median((r) => total(r.apply));
  const ratio = median((r) => total(r.apply) / total(r.parseOnly));
  const messageMs = median((r) => r.parse.message + r.apply.message);

  console.log('');
  console.log(
    phase === 'page'
      ? `page: ${results[0].selectors} store selectors mounted (sidebars), ${results[0].everySet} of them run on every set`
      : 'store only',
  );
  console.log(
    `  READY applied in ${fmt(median((r) => r.readyMs))} ms; heap ${signed(median((r) => r.heapReady - r.heapBase))} MiB`,
  );
  console.log(
    `  parse only (reference): ${fmt(parseRef)} ms, ${rate(recording.live.length, parseRef)} frames/s` +
      (c.messages
        ? `; MESSAGE_CREATED ${rate(
            c.messages,
            median((r) => r.parseOnly.message),
          )}/s`
        : ''),
  );
  console.log(
    `  live, parsed and applied: ${rate(
      recording.live.length,
      median((r) => r.liveMs),
    )} events/s (${fmt(median((r) => r.liveMs))} ms)`,
  );
  if (c.messages)
    console.log(
      `    MESSAGE_CREATED:  ${rate(c.messages, messageMs)} events/s${perEvent(results[0].messageRenders, c.messages)}`,
    );
  if (c.presences) {
    const ms = median((r) => r.parse.presence + r.apply.presence);
    console.log(`    PRESENCE_UPDATED: ${rate(c.presences, ms)} events/s${perEvent(results[0].presenceRenders, c.presences)}`);
  }
  console.log(`  applying alone: ${fmt(applyMs)} ms, ${fmt(ratio)} × parsing the same frames`);
  console.log(
    `  heap growth over the live stream: ${signed(median((r) => r.heapLive - r.heapReady))} MiB (store after: ${Object.keys(s.presences).length} presences, ${Object.keys(s.readStates).length} read states)`,
  );

  if (phase === 'store') {
    goals.push(
      `store: applying the live stream costs ${fmt(ratio)} × parsing it (goal: at most ${APPLY_OVER_PARSE_GOAL} ×): ${verdict(ratio <= APPLY_OVER_PARSE_GOAL)}`,
    );
  } else if (c.messages) {
    const perSecond = c.messages / (messageMs / 1000);
    goals.push(
      `page: ${rate(c.messages, messageMs)} MESSAGE_CREATED/s, parse included (parse only: ${rate(
        c.messages,
        median((r) => r.parseOnly.message),
      )}/s; ` + `goal: at least ${PAGE_MESSAGES_GOAL.toLocaleString('en-US')}/s): ${verdict(perSecond >= PAGE_MESSAGES_GOAL)}`,
    );
  }
}

if (cacheWrites && goals.length) {
  console.log('');
  console.log("goals (with the message cache's store writes)");
  for (const line of goals) console.log(`  ${line}`);
}
