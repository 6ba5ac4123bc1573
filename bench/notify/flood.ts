// Floods from a busy or hostile server, in Chromium against the chat test
// server: demo signed in on the frame's test page, the first Space's first
// channel open, each flood sent in one go (so it arrives faster than frames
// are drawn, whatever the load). With --against, the same rounds on another
// tree's frame page (main's, say), the pages taking turns in the same browser
// against the same server. Run by hand; it asserts nothing.
//
//   node --import tsx bench/notify/flood.ts [--rounds 3] [--only mentions,typing] [--against /path/to/other/tree]
//
// Figures per flood and page (medians of the rounds): the main thread's task
// time (CDP), React commits, timers set, chimes played, desktop notifications
// shown, peek cards drawn, and what the flood leaves on screen.
import { loadavg } from 'node:os';
import { parseArgs } from 'node:util';
import type { Browser, CDPSession, Page } from 'playwright-core';
import { Teardown, newContext, signInFrame, startFrameWorld, until, type TestServer } from '../../tests/browser/harness.ts';
import {
  newIds,
  openFloodChannel,
  membersLoaded,
  raidApplied,
  raidEvents,
  wireMessage,
  type FloodIds,
} from '../../tests/browser/wireMessage.ts';
import { installFakeShell } from '../../tests/browser/fakeShell.ts';
import { median, otherPage } from '../e2e/steps.ts';

const { values } = parseArgs({
  options: {
    rounds: { type: 'string', default: '3' },
    only: { type: 'string' },
    against: { type: 'string' },
    profile: { type: 'boolean', default: false },
  },
});
const rounds = Number(values.rounds);
const teardown = new Teardown();
const sleep = (ms: number) => new Promise((r) => setTimeout(r, ms));

/** Counters the page keeps from its first script on: commits, timers, chimes, desktop notifications. */
function countInPage() {
  const w = window as any;
  w.__counts = { commits: 0, timers: 0, chimes: 0, notes: 0 };
  w.__REACT_DEVTOOLS_GLOBAL_HOOK__ = {
    supportsFiber: true,
    renderers: new Map(),
    inject: () => 1,
    onCommitFiberRoot: () => void w.__counts.commits++,
    onCommitFiberUnmount: () => {},
    onPostCommitFiberRoot: () => {},
    checkDCE: () => {},
  };
  const setTimeoutNow = window.setTimeout;
  w.setTimeout = (...args: Parameters<typeof setTimeout>) => {
    w.__counts.timers++;
    return setTimeoutNow(...args);
  };
  // Each chime makes one low-pass filter.
  const filter = AudioContext.prototype.createBiquadFilter;
  AudioContext.prototype.createBiquadFilter = function (this: AudioContext) {
    w.__counts.chimes++;
    return filter.call(this);
  };
  const Shown = window.Notification;
  w.Notification = class extends Shown {
    constructor(title: string, options?: NotificationOptions) {
      super(title, options);
      w.__counts.notes++;
    }
  };
  Object.defineProperty(w.Notification, 'permission', { get: () => 'granted' });
}

interface World {
  server: TestServer;
  page: Page;
  cdp: CDPSession;
  ids: FloodIds;
}

type Figures = Record<string, number>;

interface Flood {
  name: string;
  /** Whether the window is in front (a headless page is not by itself). */
  focused: boolean;
  /** In a stand-in for the shell's bridge: figures count its commands too. */
  shell?: boolean;
  run(world: World): Promise<Figures>;
}

type Event = { t: string; d: unknown };

/** Sends `events` in bursts the control route takes (at most 5,000 events and 1 MiB), one after another. */
async function burst(world: World, events: Event[]): Promise<void> {
  let part: Event[] = [];
  let bytes = 0;
  const send = async () => {
    if (part.length) await world.server.control('POST', '/dispatch/burst', { userId: world.ids.me, events: part });
    part = [];
    bytes = 0;
  };
  for (const e of events) {
    const size = JSON.stringify(e).length;
    if (part.length === 5000 || bytes + size > 900_000) await send();
    part.push(e);
    bytes += size;
  }
  await send();
}

/** Waits until the page draws frames again after a flood and has gone quiet for a while. */
async function settled(page: Page): Promise<void> {
  await page.evaluate(
    () =>
      new Promise<void>((resolve) => {
        let quiet = 0;
        let last = performance.now();
        const tick = () => {
          const now = performance.now();
          quiet = now - last < 50 ? quiet + 1 : 0;
          last = now;
          if (quiet >= 30) resolve();
          else requestAnimationFrame(tick);
        };
        requestAnimationFrame(tick);
      }),
  );
}

function mentionFlood(count: number, focused: boolean, shell = false): Flood {
  return {
    name: `${count} mentions elsewhere, window ${focused ? 'in front' : 'behind'}${shell ? ', in the shell' : ''}`,
    focused,
    shell,
    async run(world) {
      const { ids, page } = world;
      const events: Event[] = newIds(count).map((id, i) => ({
        t: 'MESSAGE_CREATED',
        d: wireMessage({
          id,
          channelId: ids.elsewhere[i % ids.elsewhere.length],
          authorId: ids.others[i % ids.others.length],
          content: `<@${ids.me}> raid ${i}`,
          mentions: [ids.me],
        }),
      }));
      const before = await page.evaluate(() => {
        const s = (window as any).__frame.appStore.getState();
        return Object.values(s.readStates as Record<string, any>).reduce((n, r) => n + (r.mentionCount ?? 0), 0) as number;
      });
      await burst(world, events);
      await until(
        page,
        'every mention counted',
        (want) => {
          const s = (window as any).__frame.appStore.getState();
          return Object.values(s.readStates as Record<string, any>).reduce((n, r) => n + (r.mentionCount ?? 0), 0) >= want;
        },
        120_000,
        before + count,
      );
      await settled(page);
      return page.evaluate(() => ({ peekCards: document.querySelectorAll('[data-peek-layer] article').length }));
    },
  };
}

function typingFlood(people: number): Flood {
  return {
    name: `TYPING_STARTED from ${people} people in the open channel, then their expiry`,
    focused: true,
    async run(world) {
      const { ids, page } = world;
      await burst(
        world,
        newIds(people).map((userId) => ({ t: 'TYPING_STARTED', d: { channelId: ids.channel, userId } })),
      );
      await settled(page);
      const line = await page.evaluate(() => document.querySelector('[aria-live="polite"]')?.textContent ?? '');
      // Everyone stops at once, eight seconds on.
      await until(
        page,
        'the typing line empty',
        (c) => !(window as any).__frame.appStore.getState().typing[c],
        30_000,
        ids.channel,
      );
      await settled(page);
      return { typingLineChars: line.length };
    },
  };
}

function presenceFlood(members: number, seconds: number): Flood {
  return {
    name: `PRESENCE_UPDATED for each of ${members} members every second for ${seconds} s`,
    focused: true,
    async run(world) {
      const { ids, page } = world;
      const people = newIds(members);
      await burst(
        world,
        people.map((userId, i) => ({
          t: 'MEMBER_JOINED',
          d: {
            user: { id: userId, username: `raider${i}`, displayName: `Raider ${i}`, avatarUrl: null },
            member: { spaceId: ids.space, userId, nickname: null, roleIds: [], joinedAt: new Date().toISOString() },
          },
        })),
      );
      await settled(page);
      const statuses = ['online', 'idle', 'dnd', 'offline'];
      for (let s = 0; s < seconds; s++) {
        const started = Date.now();
        await burst(
          world,
          people.map((userId, i) => ({
            t: 'PRESENCE_UPDATED',
            d: { userId, status: statuses[(i + s) % 4], customStatus: null, activities: [] },
          })),
        );
        await sleep(Math.max(0, 1000 - (Date.now() - started)));
      }
      await settled(page);
      return {};
    },
  };
}

function raid(people: number): Flood {
  return {
    name: `a raid: ${people} MEMBER_JOINED in the open Space, then each renamed (USER_UPDATED), half of them MEMBER_LEFT`,
    focused: true,
    async run(world) {
      const { ids, page } = world;
      await membersLoaded(page, ids.space);
      await page.evaluate(() => {
        const w = window as any;
        w.__storeWakes = 0;
        w.__stopWakes = w.__frame.appStore.subscribe(() => void w.__storeWakes++);
      });
      const raiders = newIds(people);
      await burst(world, raidEvents(ids.space, raiders));
      await raidApplied(page, ids.space, raiders, 120_000);
      await settled(page);
      return page.evaluate(
        ([sp, first]) => {
          const w = window as any;
          w.__stopWakes();
          const s = w.__frame.appStore.getState();
          return {
            storeWakes: w.__storeWakes as number,
            raidersKept: Object.keys(s.members[sp].byUser).filter((u) => s.users[u]?.username?.startsWith('raider')).length,
            firstRenamed: s.users[first].displayName === 'Renamed 0' ? 1 : 0,
          };
        },
        [ids.space, raiders[0]] as const,
      );
    },
  };
}

function channelFlood(count: number): Flood {
  return {
    name: `${count} MESSAGE_CREATED in the open channel at once`,
    focused: true,
    async run(world) {
      const { ids, page } = world;
      const made = newIds(count);
      await burst(
        world,
        made.map((id, i) => ({
          t: 'MESSAGE_CREATED',
          d: wireMessage({ id, channelId: ids.channel, authorId: ids.others[i % ids.others.length], content: `flood ${i}` }),
        })),
      );
      const last = made[made.length - 1];
      await until(page, 'the newest drawn', (id) => !!document.querySelector(`[data-message-id="${id}"]`), 120_000, last);
      await settled(page);
      return page.evaluate(
        (c) => ({
          held: (window as any).__frame.messages.getState().byChannel[c].messages.length,
          rowsDrawn: document.querySelectorAll('[role="log"] [data-message-id]').length,
        }),
        ids.channel,
      );
    },
  };
}

/** The newest message of the open channel, as the page holds it. */
function newestHeld(page: Page, channelId: string): Promise<string> {
  return page.evaluate((c) => (window as any).__frame.messages.getState().byChannel[c].messages.at(-1).id as string, channelId);
}

function reactionStorm(events: number): Flood {
  return {
    name: `${events} REACTION_ADDED and REMOVED on one message in view`,
    focused: true,
    async run(world) {
      const { ids, page } = world;
      const messageId = await newestHeld(page, ids.channel);
      const people = newIds(50);
      const emoji = ['🔥', '😂', '👏', '❤️', 'GG'];
      await burst(
        world,
        Array.from({ length: events }, (_, i) => ({
          t: i % 3 === 2 ? 'REACTION_REMOVED' : 'REACTION_ADDED',
          d: { channelId: ids.channel, messageId, userId: people[i % 50], emoji: emoji[i % 5] },
        })),
      );
      await settled(page);
      return {};
    },
  };
}

function manyReactions(distinct: number): Flood {
  return {
    name: `a message with ${distinct} distinct reactions`,
    focused: true,
    async run(world) {
      const { ids, page } = world;
      const [id] = newIds(1);
      const reactions = Array.from({ length: distinct }, (_, i) => ({ emoji: `r${i}`, count: 1, userIds: [ids.others[0]] }));
      await burst(world, [
        {
          t: 'MESSAGE_CREATED',
          d: wireMessage({ id, channelId: ids.channel, authorId: ids.others[0], content: 'look', reactions }),
        },
      ]);
      await until(page, 'the message drawn', (m) => !!document.querySelector(`[data-message-id="${m}"]`), 60_000, id);
      await settled(page);
      return page.evaluate(
        (m) => ({
          nodesInRow: document.querySelector(`[data-message-id="${m}"]`)!.querySelectorAll('*').length,
          rowHeight: Math.round(document.querySelector(`[data-message-id="${m}"]`)!.getBoundingClientRect().height),
        }),
        id,
      );
    },
  };
}

const FLOODS: Record<string, () => Flood> = {
  mentions: () => mentionFlood(1000, true),
  background: () => mentionFlood(1000, false),
  typing: () => typingFlood(500),
  presence: () => presenceFlood(2000, 5),
  raid: () => raid(2000),
  channel: () => channelFlood(5000),
  reactions: () => reactionStorm(3000),
  manyReactions: () => manyReactions(3000),
  shellMentions: () => mentionFlood(1000, true, true),
  shellBackground: () => mentionFlood(1000, false, true),
};

async function round(browser: Browser, server: TestServer, pageUrl: string, flood: Flood): Promise<Figures> {
  const context = await newContext(browser, { viewport: { width: 1280, height: 800 }, timeoutMs: 120_000 });
  try {
    const page = await context.newPage();
    // The bridge's answers come 5 ms later, in a task of their own, as the real bridge's do under load.
    if (flood.shell) await page.addInitScript(installFakeShell, { apps: [], answerAfterMs: 5, windowFocused: flood.focused });
    await page.addInitScript(countInPage);
    const cdp = await context.newCDPSession(page);
    if (flood.focused) await cdp.send('Emulation.setFocusEmulationEnabled', { enabled: true });
    // Behind other windows: the page is drawn but does not have the keyboard.
    else await page.addInitScript(() => (document.hasFocus = () => false));
    await signInFrame(page, pageUrl, 'demo');
    const ids = await openFloodChannel(page);
    await settled(page);
    await sleep(500);
    await cdp.send('Performance.enable');
    const taskTime = async () => {
      const { metrics } = (await cdp.send('Performance.getMetrics')) as { metrics: { name: string; value: number }[] };
      return (metrics.find((m) => m.name === 'TaskDuration')?.value ?? 0) * 1000;
    };
    const counts = () =>
      page.evaluate(() => {
        const w = window as any;
        const shell: Record<string, number> = {};
        for (const { cmd } of w.__fakeShell?.state.calls ?? []) shell[`shell ${cmd}`] = (shell[`shell ${cmd}`] ?? 0) + 1;
        return { ...w.__counts, ...shell } as Record<string, number>;
      });
    if (values.profile) {
      await cdp.send('Profiler.enable');
      await cdp.send('Profiler.setSamplingInterval', { interval: 200 });
      await cdp.send('Profiler.start');
    }
    const c0 = await counts();
    const t0 = await taskTime();
    const shown = await flood.run({ server, page, cdp, ids });
    const taskMs = (await taskTime()) - t0;
    if (values.profile) printProfile((await cdp.send('Profiler.stop')).profile as Profile);
    const c1 = await counts();
    // Bridge commands the flood did not send are left out.
    const delta = Object.fromEntries(
      Object.keys(c1)
        .map((k) => [k, c1[k] - (c0[k] ?? 0)] as const)
        .filter(([k, n]) => n !== 0 || !k.startsWith('shell ')),
    );
    return { taskMs: Math.round(taskMs), ...delta, ...shown };
  } finally {
    await context.close();
  }
}

interface Profile {
  nodes: { id: number; callFrame: { functionName: string; url: string; lineNumber: number }; children?: number[] }[];
  samples: number[];
  timeDeltas: number[];
}

/** The functions the page spent most of the flood in, by their own time and by time under them. */
function printProfile(profile: Profile): void {
  const byId = new Map(profile.nodes.map((n) => [n.id, n]));
  const parent = new Map<number, number>();
  for (const n of profile.nodes) for (const c of n.children ?? []) parent.set(c, n.id);
  const self = new Map<string, number>();
  const total = new Map<string, number>();
  const label = (id: number) => {
    const f = byId.get(id)!.callFrame;
    return `${f.functionName || '(anonymous)'} ${f.url.split('/').pop()}:${f.lineNumber}`;
  };
  profile.samples.forEach((id, i) => {
    const ms = (profile.timeDeltas[i] ?? 0) / 1000;
    self.set(label(id), (self.get(label(id)) ?? 0) + ms);
    const seen = new Set<string>();
    for (let at: number | undefined = id; at !== undefined; at = parent.get(at)) {
      const l = label(at);
      if (seen.has(l)) continue;
      seen.add(l);
      total.set(l, (total.get(l) ?? 0) + ms);
    }
  });
  const top = (m: Map<string, number>) =>
    [...m]
      .filter(([l]) => !/^\((root|program|idle)\)/.test(l))
      .sort((a, b) => b[1] - a[1])
      .slice(0, 25)
      .map(([l, ms]) => `    ${ms.toFixed(0).padStart(6)} ms  ${l}`)
      .join('\n');
  console.error(`  self:\n${top(self)}\n  total:\n${top(total)}`);
}

async function main(): Promise<void> {
  try {
    const { server, browser, pageUrl } = await startFrameWorld(teardown);
    const pages: Record<string, string> = { this: pageUrl };
    if (values.against) pages.against = await otherPage(values.against, server.url, teardown);
    const names = Object.keys(pages);
    const chosen = values.only ? values.only.split(',') : Object.keys(FLOODS);
    console.log(
      `load ${loadavg()
        .map((l) => l.toFixed(1))
        .join(' ')}; ${rounds} rounds`,
    );
    for (const key of chosen) {
      const results: Record<string, Figures[]> = Object.fromEntries(names.map((n) => [n, []]));
      let name = '';
      for (let i = 0; i < rounds; i++) {
        for (const which of i % 2 ? [...names].reverse() : names) {
          const flood = FLOODS[key]();
          name = flood.name;
          results[which].push(await round(browser, server, pages[which], flood));
          console.error(`${key} round ${i + 1} ${which}: ${JSON.stringify(results[which].at(-1))}`);
        }
      }
      console.log(name);
      for (const which of names) {
        const r = results[which];
        const keys = [...new Set(r.flatMap((x) => Object.keys(x)))];
        console.log(`  ${which}: ${keys.map((k) => `${k} ${median(r.map((x) => x[k] ?? 0))}`).join(', ')}`);
      }
    }
    console.log(
      `load ${loadavg()
        .map((l) => l.toFixed(1))
        .join(' ')} at the end`,
    );
  } finally {
    await teardown.run();
  }
}

main().catch((e) => {
  console.error(e);
  process.exitCode = 1;
});
