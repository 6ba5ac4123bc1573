import type { Page } from 'playwright-core';
import type { ServerOptions } from '../../testserver/src/index.ts';
import { ID_EPOCH_MS } from '../../testserver/src/ids.ts';
import { newContext, signInFrame, startFrameWorld, until, type Teardown, type TestServer } from './harness.ts';

/** A message as the server sends it, with nothing attached unless `fields` says so. */
export function wireMessage(fields: {
  id: string;
  channelId: string;
  authorId: string;
  content: string;
  mentions?: string[];
  reactions?: unknown[];
}) {
  return {
    createdAt: new Date().toISOString(),
    editedAt: null as string | null,
    reference: null,
    mentions: [] as string[],
    attachments: [],
    embeds: [],
    stickers: [],
    reactions: [] as unknown[],
    pinned: false,
    poll: null,
    game: null,
    voice: null,
    call: null,
    e2e: null,
    ...fields,
  };
}

let idClock = 0n;
/** Ids as the server makes them, for messages made now: after every message there is. */
export function newIds(n: number): string[] {
  const now = BigInt(Date.now() - ID_EPOCH_MS) << 22n;
  idClock = now > idClock ? now : idClock;
  return Array.from({ length: n }, () => String(++idClock));
}

/** Where a flood goes on the frame page signed in as demo. */
export interface FloodIds {
  me: string;
  /** Everyone else the page knows and demo has not blocked. */
  others: string[];
  space: string;
  /** The first Space's first text channel. */
  channel: string;
  /** demo's other text channels, in every Space. */
  elsewhere: string[];
}

/** Reads the `FloodIds` of the signed-in page and opens its channel; resolves once its messages are drawn. */
export async function openFloodChannel(page: Page): Promise<FloodIds> {
  const ids: FloodIds = await page.evaluate(() => {
    const s = (window as any).__frame.appStore.getState();
    const texts = (spaceId: string) =>
      Object.values(s.channels as Record<string, any>)
        .filter((c) => c.spaceId === spaceId && c.type === 'text')
        .sort((a, b) => a.position - b.position)
        .map((c) => c.id as string);
    const mine = (s.spaceOrder as string[]).flatMap(texts);
    const others = Object.values(s.users as Record<string, any>)
      .filter((u) => u.id !== s.me.id && s.relationships[u.id]?.type !== 'blocked')
      .map((u) => u.id as string);
    return { me: s.me.id, others, space: s.spaceOrder[0], channel: mine[0], elsewhere: mine.slice(1) };
  });
  await page.evaluate(([s, c]) => (window as any).__frame.layoutActions.openChannel(s, c), [ids.space, ids.channel]);
  await page.waitForSelector('[role="log"][aria-label="Messages"] [data-message-id]');
  return ids;
}

/**
 * A raid on `spaceId`: `raiders` join (username `raider<i>`, shown as `Raider <i>`), then each is
 * renamed `Renamed <i>` (USER_UPDATED), then every odd one leaves.
 */
export function raidEvents(spaceId: string, raiders: readonly string[]): { t: string; d: unknown }[] {
  const user = (id: string, i: number, displayName: string) => ({ id, username: `raider${i}`, displayName, avatarUrl: null });
  return [
    ...raiders.map((userId, i) => ({
      t: 'MEMBER_JOINED',
      d: {
        user: user(userId, i, `Raider ${i}`),
        member: { spaceId, userId, nickname: null, roleIds: [], joinedAt: new Date().toISOString() },
      },
    })),
    ...raiders.map((userId, i) => ({ t: 'USER_UPDATED', d: user(userId, i, `Renamed ${i}`) })),
    ...raiders.filter((_, i) => i % 2).map((userId) => ({ t: 'MEMBER_LEFT', d: { spaceId, userId } })),
  ];
}

/** Waits until the page holds the member list of `spaceId` (the composer of its open channel asks for it), so joins land in it. */
export async function membersLoaded(page: Page, spaceId: string): Promise<void> {
  await until(
    page,
    'the members loaded',
    (sp) => !!(window as any).__frame.appStore.getState().members[sp]?.loaded,
    30_000,
    spaceId,
  );
}

/** Waits until the page applied a `raidEvents` burst of an even number of raiders: its last one joined, then left. */
export async function raidApplied(page: Page, spaceId: string, raiders: readonly string[], timeoutMs: number): Promise<void> {
  await until(
    page,
    'the last raider joined, then gone',
    ([sp, u]) => {
      const s = (window as any).__frame.appStore.getState();
      return !!s.users[u] && !s.members[sp].byUser[u];
    },
    timeoutMs,
    [spaceId, raiders[raiders.length - 1]] as const,
  );
}

let markers = 0;

/**
 * Sends the gateway event `t` with `d` to `to.me` through the server's control routes, then a marker
 * (a presence of `to.other` with a fresh status text), and waits until the frame page applied the
 * marker: the events before it are applied by then.
 */
export async function dispatchApplied(
  server: TestServer,
  page: Page,
  to: { me: string; other: string },
  t: string,
  d: unknown,
): Promise<void> {
  await server.control('POST', '/dispatch', { t, d, userId: to.me });
  const text = `marker ${++markers}`;
  const marker = { userId: to.other, status: 'online', customStatus: { emoji: null, text }, activities: [] };
  await server.control('POST', '/dispatch', { t: 'PRESENCE_UPDATED', d: marker, userId: to.me });
  await until(
    page,
    'the marker applied',
    ([user, want]) => (window as any).__frame.appStore.getState().presences[user]?.customStatus?.text === want,
    10_000,
    [to.other, text] as const,
  );
}

/** Who and where on the frame page signed in as demo: me, another user, the first Space and its first two text channels. */
export interface FrameIds {
  me: string;
  other: string;
  space: string;
  channel: string;
  elsewhere: string;
}

/**
 * The frame page against a test server (`options`), signed in as demo at 1280×800 on the first Space's
 * first text channel; the page's uncaught errors are collected in `pageErrors`.
 */
export async function frameOnFirstChannel(
  teardown: Teardown,
  options: Partial<ServerOptions> = {},
): Promise<{ server: TestServer; page: Page; ids: FrameIds; pageErrors: string[] }> {
  const world = await startFrameWorld(teardown, options);
  const page = await (await newContext(world.browser, { viewport: { width: 1280, height: 800 } })).newPage();
  const pageErrors: string[] = [];
  page.on('pageerror', (e) => pageErrors.push(e.message));
  await signInFrame(page, world.pageUrl);
  return { server: world.server, page, ids: await openFirstChannel(page), pageErrors };
}

/** Reads the `FrameIds` of the signed-in page and opens the first Space's first text channel. */
async function openFirstChannel(page: Page): Promise<FrameIds> {
  const ids = await page.evaluate(() => {
    const s = (window as any).__frame.appStore.getState();
    const space = s.spaceOrder[0];
    const texts = Object.values(s.channels as Record<string, any>).filter((c) => c.spaceId === space && c.type === 'text');
    const other = Object.values(s.users as Record<string, any>).find((u) => u.id !== s.me.id);
    return { me: s.me.id, other: other.id, space, channel: texts[0].id, elsewhere: texts[1].id };
  });
  await page.click(`nav[aria-label="Spaces"] [data-space-id="${ids.space}"]`);
  await page.waitForSelector(`[data-region="main"] > [data-channel-id="${ids.channel}"]`);
  return ids;
}
