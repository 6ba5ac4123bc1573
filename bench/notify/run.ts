// Notification benchmark, page side: what the notification rules and the
// badge sync add to the dispatch benchmark's stream, a badge recount against
// one read-state write, a burst of read-state changes, and the memory that
// 1,000 notifications leave behind. Every figure stands beside a reference
// taken in the same run.
//
//   node --expose-gc --import tsx bench/notify/run.ts [--rounds N] [--messages N]
import { performance } from 'node:perf_hooks';
import { handleDispatch, resetDispatchForTests } from '../../web/src/session/dispatch';
import { appStore, resetAppStore } from '../../web/src/stores';
import { registerFeature, resetFeaturesForTests } from '../../web/src/features/registry';
import { messagesFeature } from '../../web/src/messages/feature';
import { notificationsFeature, onIncomingMessage } from '../../web/src/notify/feature';
import { badgeCount, createBadgeCounter, RECOUNT_DELAY_MS, startBadgeSyncWith } from '../../web/src/notify/badge';
import { notifySettingsStore, spaceLevelOf } from '../../web/src/notify/settings';
import { clearDesktopNotifications, conversationsWithLines } from '../../web/src/notify/desktop';
import { messageRecord, type Channel } from '../../web/src/stores/records';
import { seedWindows } from '../dispatch/cacheWindows';
import { mountPage } from '../dispatch/page';
import { record } from '../dispatch/streams';

// The page in the background, as a notification sees it in a plain browser
// without notification permission: rules, texts and lines run, nothing shows.
Object.assign(globalThis, { document: { visibilityState: 'hidden', hasFocus: () => false, title: '' } });

const PAGE_COST_GOAL = 0.85;
const RECOUNT_GOAL = 3;
const BURST_RECOUNTS_GOAL = 9;
const MEMORY_GOAL_MIB = 3;

function arg(name: string, fallback: number): number {
  const i = process.argv.indexOf(`--${name}`);
  const v = i >= 0 ? Number(process.argv[i + 1]) : NaN;
  return Number.isFinite(v) && v > 0 ? v : fallback;
}
const rounds = arg('rounds', 11);
const messages = arg('messages', 15000);
const gc = (globalThis as { gc?: () => void }).gc;
const heapMiB = () => {
  gc?.();
  gc?.();
  return process.memoryUsage().heapUsed / 1048576;
};
const median = (xs: number[]) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];
const verdict = (met: boolean) => (met ? 'met' : 'MISSED');
const badgeOf = () => badgeCount(appStore.getState(), notifySettingsStore.getState(), spaceLevelOf);
/** The sync's counter, as `startBadgeSync` makes one. */
const counterOf = () => {
  const count = createBadgeCounter();
  return () => count(appStore.getState(), notifySettingsStore.getState(), spaceLevelOf);
};

const recording = record({ messages, presences: messages });
const isMessage = recording.live.map((text) => (JSON.parse(text) as { t: string }).t === 'MESSAGE_CREATED');
const messageCount = isMessage.filter(Boolean).length;
const streamTime = Date.parse((JSON.parse(recording.live[isMessage.indexOf(true)]) as { d: { createdAt: string } }).d.createdAt);

/** The stream through the page (sidebars mounted); with notifications, their rules and the badge sync too. */
async function streamRate(withNotifications: boolean): Promise<{ perSecond: number; recounts: number }> {
  resetFeaturesForTests();
  resetDispatchForTests();
  resetAppStore();
  registerFeature('messages', messagesFeature);
  if (withNotifications) registerFeature('notifications', notificationsFeature);
  handleDispatch(JSON.parse(recording.ready));
  // The stream's messages are as new as the server's clock says: the age rule lets them through to the rest.
  if (withNotifications) notificationsFeature.setServerClock(streamTime);
  seedWindows(appStore.getState());
  const page = mountPage();
  let recounts = 0;
  const recount = counterOf();
  const stop = withNotifications
    ? startBadgeSyncWith({
        count: () => {
          recounts++;
          return recount();
        },
        publish: () => {},
        subscriptions: [(f) => appStore.subscribe(f), (f) => notifySettingsStore.subscribe(f)],
      })
    : () => {};
  const { live } = recording;
  // Start from a collected heap, so one pass never pays for the garbage of the one before.
  gc?.();
  // The process's CPU time, not the wall clock: on a shared machine the wall
  // clock also counts the time other processes held the core, which swung
  // this ratio between 0.5 and 1.6 from one run to the next.
  const cpu = process.cpuUsage();
  // Frames arrive between turns of the event loop, so timers (the recount) get their turn as in the page;
  // a recount or notification work that runs in a turn is part of the cost.
  for (let i = 0; i < live.length; i += 200) {
    for (let j = i; j < Math.min(i + 200, live.length); j++) handleDispatch(JSON.parse(live[j]));
    await new Promise((r) => setImmediate(r));
  }
  const used = process.cpuUsage(cpu);
  const spent = (used.user + used.system) / 1000;
  stop();
  page.unmount();
  clearDesktopNotifications();
  return { perSecond: (live.length / spent) * 1000, recounts };
}

/** A recount after one read-state write (the sync's counter), against that write; a full count for reference. */
function recountAgainstWrite(): { recountUs: number; fullUs: number; writeUs: number; channels: number } {
  resetFeaturesForTests();
  resetDispatchForTests();
  resetAppStore();
  handleDispatch(JSON.parse(recording.ready));
  const channelIds = Object.keys(appStore.getState().channels);
  const recount = counterOf();
  recount();
  let mismatches = 0;
  const counted: number[] = [];
  const full: number[] = [];
  const write: number[] = [];
  for (let i = 0; i < 2000; i++) {
    let t = performance.now();
    handleDispatch({
      op: 'dispatch',
      t: 'READ_STATE_UPDATED',
      s: i + 1,
      d: { channelId: channelIds[i % channelIds.length], lastReadMessageId: null, mentionCount: i % 3 },
    } as never);
    write.push(performance.now() - t);
    t = performance.now();
    const total = recount();
    counted.push(performance.now() - t);
    t = performance.now();
    if (badgeOf() !== total) mismatches++;
    full.push(performance.now() - t);
  }
  if (mismatches) throw new Error(`the incremental count disagreed with a full count ${mismatches} times`);
  const us = (xs: number[]) => median(xs) * 1000;
  return { recountUs: us(counted), fullUs: us(full), writeUs: us(write), channels: channelIds.length };
}

/** 1,000 read-state changes spread over one second, with the sync running. */
async function burst(): Promise<{ recounts: number; publishes: number; changes: number }> {
  const channelIds = Object.keys(appStore.getState().channels);
  let recounts = 0;
  let publishes = 0;
  const recount = counterOf();
  const stop = startBadgeSyncWith({
    count: () => {
      recounts++;
      return recount();
    },
    publish: () => {
      publishes++;
    },
    subscriptions: [(f) => appStore.subscribe(f)],
  });
  await new Promise((r) => setTimeout(r, RECOUNT_DELAY_MS + 20)); // the first count after start
  recounts = 0;
  publishes = 0;
  const started = performance.now();
  for (let i = 0; i < 1000; i++) {
    // Mention counts go up and back down: the total changes only now and then.
    handleDispatch({
      op: 'dispatch',
      t: 'READ_STATE_UPDATED',
      s: 10_000 + i,
      d: { channelId: channelIds[i % 50], lastReadMessageId: null, mentionCount: Math.floor(i / 100) % 2 },
    } as never);
    const due = started + i + 1;
    while (performance.now() < due) await new Promise((r) => setImmediate(r));
  }
  await new Promise((r) => setTimeout(r, RECOUNT_DELAY_MS + 20));
  stop();
  return { recounts, publishes: publishes - 1 /* the stop's 0 */, changes: 1000 };
}

/** 1,000 background messages in 100 conversations, against the idle page. */
async function memory(): Promise<{ idle: number; after: number; conversations: number }> {
  resetFeaturesForTests();
  resetDispatchForTests();
  resetAppStore();
  handleDispatch(JSON.parse(recording.ready));
  notificationsFeature.setServerClock(Date.now());
  const state = appStore.getState();
  const dms = Object.values(state.channels).filter((c): c is Channel => Boolean(c.recipientIds));
  const authors = Object.keys(state.users).filter((id) => id !== state.me?.id);
  const idle = heapMiB();
  for (let i = 0; i < 1000; i++) {
    const channel = dms[i % 100];
    const authorId = channel.recipientIds!.find((r) => r !== state.me?.id) ?? authors[i];
    const message = messageRecord({
      id: String(9_000_000_000_000_000_000n + BigInt(i)),
      channelId: channel.id,
      authorId,
      content: `message ${i} with a little text to preview`,
      createdAt: new Date().toISOString(),
    });
    await onIncomingMessage(message, channel);
  }
  const after = heapMiB();
  return { idle, after, conversations: conversationsWithLines().length };
}

console.log(`notification benchmark, page side (${rounds} rounds, median; node ${process.version})`);
console.log(
  `stream: ${recording.counts.channels} channels, ${messageCount} MESSAGE_CREATED + ${recording.live.length - messageCount} PRESENCE_UPDATED, sidebars mounted`,
);
const base: number[] = [];
const withNotes: number[] = [];
const ratios: number[] = [];
let recountsInStream = 0;
// One pair first, not counted: the first passes also pay for compiling the code.
await streamRate(false);
await streamRate(true);
for (let r = 0; r < rounds; r++) {
  // Alternate the order so neither variant always runs on a warmer engine.
  const pair = r % 2 ? [true, false] : [false, true];
  const rate: Record<string, number> = {};
  for (const withNotifications of pair) {
    const out = await streamRate(withNotifications);
    rate[String(withNotifications)] = out.perSecond;
    if (withNotifications) {
      withNotes.push(out.perSecond);
      recountsInStream = out.recounts;
    } else base.push(out.perSecond);
  }
  ratios.push(rate.true / rate.false);
}
const ratio = median(ratios);
const spread = `${Math.min(...ratios).toFixed(2)}–${Math.max(...ratios).toFixed(2)}`;
console.log(
  `page cost: ${Math.round(median(withNotes)).toLocaleString('en-US')} events per CPU second with notifications and badge sync ` +
    `(${recountsInStream} recounts) vs ${Math.round(median(base)).toLocaleString('en-US')} without: ` +
    `${ratio.toFixed(2)} of baseline (median of ${rounds} paired rounds, ${spread}) (goal ≥ ${PAGE_COST_GOAL}): ${verdict(ratio >= PAGE_COST_GOAL)}`,
);

const rc = recountAgainstWrite();
const rcRatio = rc.recountUs / rc.writeUs;
console.log(
  `recount over ${rc.channels} channels after a write: ${rc.recountUs.toFixed(1)} µs (a full count: ${rc.fullUs.toFixed(1)} µs) ` +
    `vs one read-state write ${rc.writeUs.toFixed(1)} µs: ${rcRatio.toFixed(2)} × (goal ≤ ${RECOUNT_GOAL} ×): ${verdict(rcRatio <= RECOUNT_GOAL)}`,
);

const b = await burst();
console.log(
  `burst: ${b.changes} read-state changes in 1 s → ${b.recounts} recounts (goal ≤ ${BURST_RECOUNTS_GOAL}): ` +
    `${verdict(b.recounts <= BURST_RECOUNTS_GOAL)}; ${b.publishes} publishes, one per change of the total`,
);

const m = await memory();
const grown = m.after - m.idle;
console.log(
  `memory: 1,000 notifications in ${m.conversations} conversations: ${m.after.toFixed(1)} MiB vs idle ${m.idle.toFixed(1)} MiB, ` +
    `+${grown.toFixed(2)} MiB (goal ≤ ${MEMORY_GOAL_MIB} MiB)${gc ? '' : ' [no --expose-gc: rough]'}: ${verdict(grown <= MEMORY_GOAL_MIB)}`,
);
