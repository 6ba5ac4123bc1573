import type { Page } from 'playwright-core';
import type { ServerOptions } from '../../testserver/src/index.ts';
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
