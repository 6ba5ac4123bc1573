// A gateway that sends records with missing or wrong-typed fields, one event of
// each common kind, to the frame page showing a Space channel: the page keeps
// its screens and throws nothing, and a good message afterwards still shows.
import assert from 'node:assert/strict';
import { after, before, it } from 'node:test';
import type { Page } from 'playwright-core';
import { DEMO_LOGIN, Teardown, until, type TestServer } from './harness.ts';
import { dispatchApplied, frameOnFirstChannel, wireMessage, type FrameIds } from './wireMessage.ts';

const teardown = new Teardown();
let server: TestServer;
let page: Page;
let pageErrors: string[];
let ids: FrameIds;

before(async () => {
  ({ server, page, ids, pageErrors } = await frameOnFirstChannel(teardown));
});

after(() => teardown.run());

/** Sends `t` with `d` to the signed-in user and waits until it is applied. */
function send(t: string, d: unknown): Promise<void> {
  return dispatchApplied(server, page, ids, t, d);
}

it('events with missing or wrong-typed fields leave the screens standing, and a good message still shows', async () => {
  const { me, other, space, channel } = ids;
  const message = {
    id: '999999999999999001',
    channelId: channel,
    authorId: other,
    content: 'hi',
    createdAt: new Date().toISOString(),
  };
  // A message in view, for a reaction to land on.
  const shownId = await page.evaluate(
    (c) => (window as any).__frame.messages.getState().byChannel[c].messages.at(-1).id as string,
    channel,
  );
  const cases: [string, unknown][] = [
    ['MESSAGE_CREATED', { id: '999999999999999000', channelId: channel }],
    ['MESSAGE_CREATED', { ...message, content: 42, mentions: [] }],
    ['MESSAGE_CREATED', { ...message, content: 'x', mentions: 'x', attachments: 'no', reactions: 5, embeds: {} }],
    ['MEMBER_JOINED', { spaceId: space }],
    ['MEMBER_UPDATED', { spaceId: space, userId: me, roleIds: null, nickname: 5 }],
    ['USER_UPDATED', { id: other, username: null, displayName: 7 }],
    ['CHANNEL_CREATED', { channel: { id: '999999999999999002', spaceId: space, type: 'text', name: { x: 1 }, position: 0 } }],
    ['CHANNEL_UPDATED', { id: channel }],
    ['PRESENCE_UPDATED', { userId: other, status: 5, activities: 'x' }],
    ['TYPING_STARTED', { channelId: channel }],
    ['VOICE_STATE_UPDATED', { userId: other, channelId: 5, selfMute: 'yes' }],
    ['RELATIONSHIP_ADDED', { user: null, relationship: null }],
    ['SPACE_CREATED', { space: { id: '999999999999999003', name: 7, ownerId: other, icon: null }, channels: [], roles: [] }],
    ['SPACE_UPDATED', { id: space, name: null, ownerId: other, icon: null }],
    ['ROLE_CREATED', { id: '999999999999999004', spaceId: space, name: { x: 1 }, position: 1 }],
    ['REACTION_ADDED', { channelId: channel, messageId: shownId, userId: other, emoji: { x: 1 } }],
  ];
  for (const [t, d] of cases) {
    await send(t, d);
    const standing = await page.evaluate(
      (ch) => ({
        spaces: !!document.querySelector('nav[aria-label="Spaces"] [data-space-id]'),
        channel: !!document.querySelector(`[data-region="main"] > [data-channel-id="${ch}"]`),
        row: !!document.querySelector(`nav[data-region="sidebar"] [data-channel-id="${ch}"]`),
        failed: [...document.querySelectorAll('[data-failed-place]')].map((e) => e.getAttribute('data-failed-place')),
      }),
      channel,
    );
    assert.deepEqual(standing, { spaces: true, channel: true, row: true, failed: [] }, `after ${t} ${JSON.stringify(d)}`);
    assert.deepEqual(pageErrors, [], `after ${t} ${JSON.stringify(d)}`);
  }
  const { accessToken } = await server.rest<{ accessToken: string }>('POST', '/auth/login', DEMO_LOGIN);
  await server.rest('POST', `/channels/${channel}/messages`, { content: 'still here after the bad events' }, accessToken);
  await page.waitForSelector('[data-region="main"] >> text=still here after the bad events');
});

it('reaction counts from the server: a count below 1 shows no pill, a large one shows short, and the message shows whole', async () => {
  const { other, channel } = ids;
  const reaction = (emoji: string, count: number) => ({ emoji, count, userIds: [other] });
  const message = wireMessage({
    id: '999999999999999101',
    channelId: channel,
    authorId: other,
    content: 'counted by a hostile server',
    reactions: [reaction('👍', 1e21), reaction('🔥', -5), reaction('🎉', 0), reaction('✅', 1234), reaction('🦉', 2)],
  });
  /** The pills under the message: each one's emoji and count as shown. */
  const pills = () =>
    page.evaluate((id) => {
      const row = document.querySelector(`[data-message-id="${id}"]`);
      if (!row) return null;
      return [...row.querySelectorAll('button[aria-pressed]')].map((b) => b.textContent);
    }, message.id);
  await send('MESSAGE_CREATED', message);
  await page.waitForSelector('[data-region="main"] >> text=counted by a hostile server');
  assert.deepEqual(await pills(), ['👍999M+', '✅1.2K', '🦉2']);
  // An update that takes every count below 1 leaves the message showing, without pills.
  await send('MESSAGE_UPDATED', { ...message, reactions: [reaction('👍', 0), reaction('✅', -1)] });
  // The store has the update once `send` returns; the row is drawn again in a render of its own.
  await until(
    page,
    'the pills gone',
    (id) => document.querySelector(`[data-message-id="${id}"]`)?.querySelectorAll('button[aria-pressed]').length === 0,
    5000,
    message.id,
  ).catch(() => {});
  assert.deepEqual(await pills(), []);
  await page.waitForSelector('[data-region="main"] >> text=counted by a hostile server');
  assert.deepEqual(pageErrors, []);
});

it('repeated, stale and early events: a message sent twice shows once, an older edit leaves the newer text, an edit before its message is what it shows, events for gone messages and channels change nothing', async () => {
  const { me, other, space, channel } = ids;
  const message = wireMessage({
    id: '999999999999999201',
    channelId: channel,
    authorId: other,
    content: 'sent twice by a retrying server',
  });
  const row = `[data-region="main"] [data-message-id="${message.id}"]`;
  const rowCount = () => page.locator(row).count();
  await send('MESSAGE_CREATED', message);
  await send('MESSAGE_CREATED', message);
  await page.waitForSelector(`${row} >> text=sent twice by a retrying server`);
  assert.equal(await rowCount(), 1);

  // The second edit, then the first one late: the second stays.
  await send('MESSAGE_UPDATED', { ...message, content: 'the second edit', editedAt: '2030-01-01T10:00:02.000Z' });
  await send('MESSAGE_UPDATED', { ...message, content: 'the first edit', editedAt: '2030-01-01T10:00:01.000Z' });
  await send('MESSAGE_UPDATED', { ...message });
  assert.match(await page.locator(row).innerText(), /the second edit/);

  // The edit of a new message before the message itself.
  const early = { ...message, id: '999999999999999205', content: 'as first sent' };
  const earlyRow = `[data-region="main"] [data-message-id="${early.id}"]`;
  await send('MESSAGE_UPDATED', { ...early, content: 'as edited before it came', editedAt: '2030-01-01T10:00:03.000Z' });
  await send('MESSAGE_CREATED', early);
  await page.waitForSelector(earlyRow);
  assert.match(await page.locator(earlyRow).innerText(), /as edited before it came/);

  // A removal of a message never loaded, and a mention in a channel that just went.
  const title = await page.title();
  await send('MESSAGE_DELETED', { channelId: channel, messageId: '999999999999999202' });
  const gone = { id: '999999999999999203', spaceId: space, type: 'text', name: 'gone-soon', position: 99, parentId: null };
  await send('CHANNEL_CREATED', { channel: gone });
  await page.waitForSelector(`nav[data-region="sidebar"] [data-channel-id="${gone.id}"]`);
  await send('CHANNEL_DELETED', { channelId: gone.id, spaceId: space });
  await send('MESSAGE_CREATED', { ...message, id: '999999999999999204', channelId: gone.id, mentions: [me], content: 'late' });
  await send('TYPING_STARTED', { channelId: gone.id, userId: other });
  assert.equal(await page.locator(`nav[data-region="sidebar"] [data-channel-id="${gone.id}"]`).count(), 0);
  assert.equal(await page.title(), title);
  assert.equal(await rowCount(), 1);
  assert.equal(await page.locator(earlyRow).count(), 1);
  assert.deepEqual(pageErrors, []);
});

it('call records: a record without its ringing list or for a foreign channel changes nothing, and a ringing call still ends', async () => {
  const { me, other } = ids;
  const dm = await page.evaluate(
    (o) =>
      (Object.values((window as any).__frame.appStore.getState().channels) as any[]).find(
        (c) => c.type === 'dm' && c.recipientIds.includes(o),
      )?.id as string,
    other,
  );
  assert.ok(dm, 'a conversation with the other user');
  const card = page.getByRole('alertdialog');
  const rings = () => page.evaluate(() => (window as any).__frame.callSounds.filter((s: any) => s.name === 'ring').length);
  await send('CALL_UPDATED', {
    channelId: dm,
    call: { channelId: dm, startedBy: other, ringing: [me], messageId: '999999999999999301' },
  });
  await card.waitFor();
  const bad: unknown[] = [
    { channelId: '999999999999999302', call: { channelId: '999999999999999302', startedBy: other, messageId: '1' } },
    {
      channelId: '999999999999999303',
      call: { channelId: '999999999999999303', startedBy: other, ringing: 'all', messageId: '1' },
    },
    { channelId: '999999999999999304', call: { channelId: dm, startedBy: other, ringing: [me], messageId: '1' } },
    { call: { channelId: dm, startedBy: other, ringing: [me], messageId: '1' } },
    { channelId: dm, call: 'ringing' },
  ];
  for (const d of bad) await send('CALL_UPDATED', d);
  await send('CALL_UPDATED', { channelId: dm, call: null, reason: 'ended' });
  await card.waitFor({ state: 'detached' });
  const after = await rings();
  // Longer than a ring's period: a loop still running would have rung again.
  await page.waitForTimeout(3000);
  assert.equal(await rings(), after, 'the ring stopped with the call');
  assert.deepEqual(await page.evaluate(() => Object.keys((window as any).__frame.calls.getState().byChannel)), []);
  assert.deepEqual(pageErrors, []);
});

/**
 * Whether, in the first text under an element matching `root` that holds `sentence`, the word `first` is drawn
 * left of the word `then` (as a left-to-right sentence reads), measured on the laid-out text.
 */
function readsLeftToRight(root: string, sentence: string, first: string, then: string) {
  return page.evaluate(
    ([root, sentence, first, then]) => {
      for (const element of document.querySelectorAll(root)) {
        const walker = document.createTreeWalker(element, NodeFilter.SHOW_TEXT);
        for (let node = walker.nextNode(); node; node = walker.nextNode()) {
          const text = node.textContent ?? '';
          if (!text.includes(sentence)) continue;
          const left = (word: string) => {
            const range = document.createRange();
            range.setStart(node!, text.indexOf(word));
            range.setEnd(node!, text.indexOf(word) + word.length);
            return range.getBoundingClientRect().left;
          };
          return left(first) < left(then);
        }
      }
      return null;
    },
    [root, sentence, first, then] as const,
  );
}

it('a name with a right-to-left override reorders only itself: the sentence around it in a toast and a call row, and the names after it in a group title, read on left to right', async () => {
  const { other, channel } = ids;
  const user = await page.evaluate((id) => (window as any).__frame.appStore.getState().users[id], other);
  // Any person may choose such a name: the server takes any 32 characters.
  await send('USER_UPDATED', { ...user, displayName: '\u202Eowl' });
  await send('SQUAD_PING', { fromUserId: other, game: 'Chess', voiceChannelId: null, at: Date.now() });
  await page.waitForSelector('[role="status"] >> text=wants to play');
  const call = {
    ...wireMessage({ id: '999999999999999301', channelId: channel, authorId: other, content: '' }),
    call: { endedAt: null, participantIds: [other] },
  };
  await send('MESSAGE_CREATED', call);
  await page.waitForSelector(`[data-call-message="${call.id}"]`);
  const cases: [string, string, string, string][] = [
    ['[role="status"]', 'wants to play', 'wants', 'play'],
    [`[data-call-message="${call.id}"]`, 'started a call', 'started', 'call'],
  ];
  for (const [root, sentence, first, then] of cases) {
    assert.equal(await readsLeftToRight(root, sentence, first, then), true, `"${sentence}" in ${root}`);
  }
  await send('USER_UPDATED', user);

  // An untitled group is named by its members: the override in the first name leaves the next name where it was.
  const group = await page.evaluate(() => {
    const s = (window as any).__frame.appStore.getState();
    const c = Object.values(s.channels as Record<string, any>).find((x) => x.type === 'group_dm' && !x.name)!;
    const [first, next] = (c.recipientIds as string[]).filter((id) => id !== s.me.id).map((id) => s.users[id]);
    return { id: c.id as string, first, next: next.displayName as string };
  });
  await send('USER_UPDATED', { ...group.first, displayName: '\u202Eowl' });
  await page.locator('nav[aria-label="Spaces"] button', { hasText: 'Home' }).click();
  const row = `nav[data-region="sidebar"] [data-channel-id="${group.id}"]`;
  await page.waitForSelector(row);
  assert.equal(await readsLeftToRight(row, 'owl', 'owl', group.next), true, `"owl" left of "${group.next}" in the group's title`);
  await send('USER_UPDATED', group.first);
  assert.deepEqual(pageErrors, []);
});

it("a group call's card, while I am in another call: an override in the group's title leaves \"you'll leave your current call\" reading left to right", async () => {
  const { me, channel } = ids;
  const group = await page.evaluate(() =>
    Object.values((window as any).__frame.appStore.getState().channels as Record<string, any>).find(
      (c) => c.type === 'group_dm',
    )!,
  );
  const caller = (group.recipientIds as string[]).find((id) => id !== me)!;
  await send('CHANNEL_UPDATED', { ...group, name: '\u202Eowl' });
  // In another call: the card says that answering leaves it.
  await page.evaluate(
    (id) => (window as any).__frame.voice.voiceStateStore.setState({ status: 'connected', channelId: id }),
    channel,
  );
  try {
    await send('CALL_UPDATED', {
      channelId: group.id,
      call: { channelId: group.id, startedBy: caller, ringing: [me], messageId: '999999999999999401' },
    });
    await page.waitForSelector('[role="alertdialog"] >> text=current call');
    assert.equal(
      await readsLeftToRight('[role="alertdialog"]', 'current call', 'leave', 'current'),
      true,
      '"leave" left of "current" on the card',
    );
  } finally {
    await send('CALL_UPDATED', { channelId: group.id, call: null, reason: 'ended' });
    await page.evaluate(() => (window as any).__frame.voice.voiceStateStore.setState({ status: 'idle', channelId: null }));
    await send('CHANNEL_UPDATED', group);
  }
  await page.getByRole('alertdialog').waitFor({ state: 'detached' });
  assert.deepEqual(pageErrors, []);
});

it("a peek card for a mention in a channel whose name holds an override: the Space's name after it still reads left to right", async () => {
  const { me, other, space } = ids;
  const { target, spaceName } = await page.evaluate(
    ([spaceId, viewed]) => {
      const s = (window as any).__frame.appStore.getState();
      const target = Object.values(s.channels as Record<string, any>).find(
        (c) => c.spaceId === spaceId && c.type === 'text' && c.id !== viewed,
      );
      return { target, spaceName: s.spaces[spaceId].name as string };
    },
    [space, ids.channel] as const,
  );
  await send('CHANNEL_UPDATED', { ...target, name: '\u202Eowl' });
  try {
    const mention = wireMessage({
      id: '999999999999999501',
      channelId: target.id,
      authorId: other,
      content: `<@${me}> look`,
      mentions: [me],
    });
    await send('MESSAGE_CREATED', mention);
    const card = `[data-peek-layer] article[data-channel="${target.id}"]`;
    await page.waitForSelector(card);
    assert.equal(await readsLeftToRight(card, spaceName, '·', spaceName), true, `"·" left of "${spaceName}" on the card`);
  } finally {
    await send('CHANNEL_UPDATED', target);
  }
  assert.deepEqual(pageErrors, []);
});

it("a channel's name and topic of one long word each wrap inside the message list, which scrolls only up and down", async () => {
  const { accessToken } = await server.rest<{ accessToken: string }>('POST', '/auth/login', DEMO_LOGIN);
  // The longest name and topic the server takes, neither with a place to break.
  const made = await server.rest<{ id: string }>(
    'POST',
    `/spaces/${ids.space}/channels`,
    { name: 'n'.repeat(64), type: 'text', topic: `https://example.com/${'a'.repeat(1000)}` },
    accessToken,
  );
  try {
    await page.click(`nav[aria-label="Spaces"] [data-space-id="${ids.space}"]`);
    await page.click(`nav[data-region="sidebar"] [data-channel-id="${made.id}"]`);
    await page.waitForSelector(`[data-region="main"] > [data-channel-id="${made.id}"] h2 >> text=Welcome to`);
    const fits = await page.evaluate(() => {
      const list = document.querySelector('[data-region="main"] [role="log"]')!;
      const edge = list.getBoundingClientRect().right;
      /** How far past the list's right edge the element is laid out, in CSS pixels. */
      const beyond = (e: Element) => Math.max(0, Math.round(e.getBoundingClientRect().right - edge));
      const intro = list.querySelector('h2')!.parentElement!;
      return {
        title: beyond(intro.querySelector('h2')!),
        topic: beyond(intro.querySelector('p')!),
        sideways: list.scrollWidth - list.clientWidth,
      };
    });
    assert.deepEqual(fits, { title: 0, topic: 0, sideways: 0 }, 'pixels past the list');
  } finally {
    await server.rest('DELETE', `/channels/${made.id}`, undefined, accessToken);
  }
  assert.deepEqual(pageErrors, []);
});

it('a READY with a Space, a channel and a person whose names are not text, and an empty entry: those records are left out, the rest shows', async () => {
  const { other, space, channel } = ids;
  const ready = (await page.evaluate(() => {
    const s = (window as any).__frame.appStore.getState();
    return {
      sessionId: 'hostile',
      user: s.me,
      selfPresence: { status: 'online', customStatus: null, activities: [] },
      users: Object.values(s.users),
      presences: Object.values(s.presences),
      spaces: s.spaceOrder.map((id: string) => s.spaces[id]),
      channels: Object.values(s.channels),
      roles: Object.values(s.roles),
      selfMembers: Object.values(s.selfMembers),
      relationships: Object.values(s.relationships),
      readStates: Object.values(s.readStates),
      voiceStates: [],
    };
  })) as Record<string, any>;
  const strange = { space: '999999999999999601', channel: '999999999999999602', user: '999999999999999603' };
  // A good Space new in this READY shows that the READY was applied, not dropped whole.
  const fresh = { id: '999999999999999604', name: 'Fresh Space', ownerId: other, icon: null, color: null, description: null };
  const tabs = [...ready.spaces.map((s: { id: string }) => s.id), fresh.id];
  ready.spaces.push(fresh, { ...fresh, id: strange.space, name: 5 }, null);
  ready.channels.push({ ...ready.channels.find((c: { id: string }) => c.id === channel), id: strange.channel, name: { x: 1 } });
  ready.users.push({ ...ready.users.find((u: { id: string }) => u.id === other), id: strange.user, displayName: 5 });
  await send('READY', ready);
  await page.click(`nav[aria-label="Spaces"] [data-space-id="${space}"]`);
  await page.click(`nav[data-region="sidebar"] [data-channel-id="${channel}"]`);
  await page.waitForSelector(`[data-region="main"] > [data-channel-id="${channel}"]`);
  const shown = await page.evaluate((strange) => {
    const s = (window as any).__frame.appStore.getState();
    return {
      tabs: [...document.querySelectorAll('nav[aria-label="Spaces"] [data-space-id]')].map((e) =>
        e.getAttribute('data-space-id'),
      ),
      failed: [...document.querySelectorAll('[data-failed-place]')].map((e) => e.getAttribute('data-failed-place')),
      kept: [s.spaces[strange.space], s.channels[strange.channel], s.users[strange.user]].filter(Boolean).length,
    };
  }, strange);
  assert.deepEqual(shown, { tabs, failed: [], kept: 0 });
  assert.deepEqual(pageErrors, []);
});
