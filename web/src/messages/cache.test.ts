import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import {
  clearCache,
  CHANNEL_LIMIT,
  PREPARE_LIMIT_MS,
  ensureLoaded,
  findMessage,
  invalidateAll,
  jumpTo,
  loadAfter,
  loadBefore,
  onCreated,
  onDeleted,
  onReaction,
  onUpdated,
  reload,
} from './cache';
import { UNREADABLE_ANSWER_TEXT } from '../api/errors';
import { setMessagesIo } from './io';
import { applyReaction } from './reactions';
import { channelOf, useMessages } from './store';
import { fakeServer, message, run, type FakeServer } from './testing';
import { resetOutboxForTests, sendMessage, setOutboxConnected } from './outbox';
import type { Message } from '../stores/records';
import { registerFeature } from '../features/registry';

let server: FakeServer;
const ch = '10';
const ids = (list: readonly Message[] = channelOf(ch).messages) => list.map((m) => Number(m.id));

beforeEach(() => {
  server = fakeServer();
  setMessagesIo(server.io);
  clearCache();
  resetOutboxForTests();
});

async function loaded(messages: Message[]): Promise<void> {
  void ensureLoaded(ch);
  await server.open('get')[0].answer({ messages, users: [] });
}

describe('pages', () => {
  it('a full page of 50 means more may exist; a shorter next page clears it', async () => {
    void ensureLoaded(ch);
    expect(channelOf(ch).loading).toBe('initial');
    expect(server.open('get')[0].path).toBe('/channels/10/messages?limit=50');
    const author = { id: '2', username: 'mira', displayName: 'Mira' };
    await server.open('get')[0].answer({ messages: run(1051, 1100), users: [author] });
    expect(channelOf(ch)).toMatchObject({ hasMoreBefore: true, hasMoreAfter: false, loading: null });
    expect(server.users).toEqual([author]);
    void loadBefore(ch);
    void loadBefore(ch); // nothing while loading
    expect(server.open('get').map((r) => r.path)).toEqual(['/channels/10/messages?limit=50&before=1051']);
    await server.open('get')[0].answer({ messages: run(1031, 1050).reverse(), users: [] });
    expect(ids()).toEqual([...Array(70)].map((_, i) => 1031 + i));
    expect(channelOf(ch).hasMoreBefore).toBe(false);
    expect(loadBefore(ch)).toBeUndefined();
  });

  it('a failed load keeps the window and shows the error; ensureLoaded tries again', async () => {
    await loaded(run(1, 10));
    void reload(ch);
    await server.open('get')[0].fail(Object.assign(new Error('Slow'), {}));
    expect(channelOf(ch)).toMatchObject({ loading: null, error: 'Slow' });
    expect(ids()).toHaveLength(10);
    void ensureLoaded(ch);
    expect(server.open('get')).toHaveLength(1);
  });

  it('an answer that is no page fails the load with a clear text and keeps the window', async () => {
    await loaded(run(1, 10));
    for (const answer of [null, [message('11')], { messages: 'x' }]) {
      void reload(ch);
      await server.open('get')[0].answer(answer);
      expect(channelOf(ch)).toMatchObject({ loading: null, error: UNREADABLE_ANSWER_TEXT });
      expect(ids()).toHaveLength(10);
    }
  });

  it('a page longer than a window keeps the 600 next to where it was asked from', async () => {
    void ensureLoaded(ch);
    await server.open('get')[0].answer({ messages: run(1, 10_000).reverse() });
    expect([ids()[0], ids().at(-1), ids().length]).toEqual([9401, 10_000, 600]);
    void loadBefore(ch);
    await server.open('get')[0].answer({ messages: run(1, 9400) });
    expect([ids()[0], ids().at(-1)]).toEqual([8801, 10_000]);
    void jumpTo(ch, '5000');
    await server.open('get')[0].answer({ messages: run(1, 9000) });
    expect([ids()[0], ids().at(-1)]).toEqual([4700, 5299]);
  });

  it('trims at 600 both ways: older pages detach the window, newer pages reattach it', async () => {
    await loaded(run(1001, 1600));
    void loadBefore(ch);
    await server.open('get')[0].answer({ messages: run(951, 1000) });
    expect(ids()).toHaveLength(650); // applied first, trimmed in a task of its own
    server.runLater();
    expect(ids()[0]).toBe(951);
    expect(ids().at(-1)).toBe(1550);
    expect(channelOf(ch).hasMoreAfter).toBe(true);

    onCreated(message('1700'));
    expect(findMessage(ch, '1700')).toBeUndefined(); // detached: live messages wait

    void loadAfter(ch);
    expect(server.open('get')[0].path).toBe('/channels/10/messages?limit=50&after=1550');
    await server.open('get')[0].answer({ messages: run(1551, 1600) });
    server.runLater();
    expect([ids()[0], ids().at(-1), ids().length]).toEqual([1001, 1600, 600]);
    expect(channelOf(ch)).toMatchObject({ hasMoreBefore: true, hasMoreAfter: true });

    void loadAfter(ch);
    await server.open('get')[0].answer({ messages: [message('1700')] });
    server.runLater();
    expect(channelOf(ch).hasMoreAfter).toBe(false);
    onCreated(message('1701'));
    expect(ids().slice(-2)).toEqual([1700, 1701]);
  });

  it('a live message pushing an attached window past 600 drops the oldest', async () => {
    await loaded(run(1001, 1600));
    void loadBefore(ch); // keep hasMoreBefore meaningful
    await server.open('get')[0].answer({ messages: [] });
    expect(channelOf(ch).hasMoreBefore).toBe(false);
    onCreated(message('1601'));
    expect([ids()[0], ids().at(-1), ids().length]).toEqual([1002, 1601, 600]);
    expect(channelOf(ch).hasMoreBefore).toBe(true);
  });
});

describe('live events', () => {
  it('onCreated inserts by id: a POST answer may overtake the broadcast of an earlier message', async () => {
    await loaded(run(1, 3));
    onCreated(message('6'));
    onCreated(message('5'));
    onCreated(message('6', { content: 'again' }));
    expect(ids()).toEqual([1, 2, 3, 5, 6]);
    expect(findMessage(ch, '6')?.content).toBe('again');
    expect(server.bumped.at(-1)).toEqual([ch, '6']);
  });

  it('an update older than the edit shown leaves the newer text; an equal or newer one applies', async () => {
    await loaded(run(1, 3));
    const at = (iso: string | null, content: string, pinned = false) => message('2', { content, editedAt: iso, pinned });
    const cases: [string, Message, string, boolean][] = [
      ['the second edit', at('2030-01-01T10:00:02.000Z', 'second'), 'second', false],
      ['the first edit, replayed late', at('2030-01-01T10:00:01.000Z', 'first'), 'second', false],
      ['the message as first sent', at(null, 'original'), 'second', false],
      ['a pin of the same edit', at('2030-01-01T10:00:02.000Z', 'second', true), 'second', true],
      ['a third edit', at('2030-01-01T10:00:03.000Z', 'third', true), 'third', true],
    ];
    for (const [what, update, content, pinned] of cases) {
      onUpdated(update);
      const shown = findMessage(ch, '2');
      expect([shown?.content, shown?.pinned], what).toEqual([content, pinned]);
    }
  });

  it('an edit that comes before its message is what the message shows once it comes, in either way it may come', async () => {
    const sent = message('4', { content: 'as sent' });
    const edited = message('4', { content: 'as edited', editedAt: '2030-01-01T10:00:01.000Z' });
    const cases: [string, () => void][] = [
      ['the edit, then the create', () => (onUpdated(edited), onCreated(sent))],
      ['my POST answer, the edit, then the gateway create', () => (onCreated(sent), onUpdated(edited), onCreated(sent))],
      ['the edit twice, then the create', () => (onUpdated(edited), onUpdated(edited), onCreated(sent))],
    ];
    for (const [what, events] of cases) {
      clearCache();
      await loaded(run(1, 3));
      events();
      expect([ids(), findMessage(ch, '4')?.content], what).toEqual([[1, 2, 3, 4], 'as edited']);
    }
    // An edit of an older message not loaded draws no row; one of a deleted message is forgotten
    // with it, and a create after the delete is a late one: no row comes back.
    clearCache();
    await loaded(run(11, 13));
    onUpdated(message('2', { content: 'old, edited', editedAt: '2030-01-01T10:00:01.000Z' }));
    onDeleted(ch, '14');
    onUpdated(message('14', { content: 'edited, then deleted', editedAt: '2030-01-01T10:00:01.000Z' }));
    onDeleted(ch, '14');
    onCreated(message('14', { content: 'created late' }));
    expect([ids(), findMessage(ch, '14')?.content]).toEqual([[11, 12, 13], undefined]);
  });

  it('a never-loaded channel keeps no window for live messages', () => {
    onCreated(message('1', { channelId: '99' }));
    expect(useMessages.getState().byChannel['99']).toBeUndefined();
  });

  it('deleting a message blanks the quotes of loaded replies to it', async () => {
    await loaded([
      message('1'),
      message('2', { reference: { messageId: '1', authorId: '2', content: 'm1' } }),
      message('3', { reference: { messageId: '9', authorId: '2', content: 'x' } }),
    ]);
    onDeleted(ch, '1');
    expect(ids()).toEqual([2, 3]);
    expect(findMessage(ch, '2')?.reference).toEqual({ messageId: '1', authorId: null, content: null });
    expect(findMessage(ch, '3')?.reference?.content).toBe('x');
  });

  it('reactions on loaded messages only; an unchanged list writes nothing', async () => {
    await loaded(run(1, 2));
    onReaction(ch, '1', '7', '👍', true);
    const before = useMessages.getState();
    onReaction(ch, '1', '7', '👍', true);
    onReaction(ch, '55', '7', '👍', true);
    expect(useMessages.getState()).toBe(before);
    expect(findMessage(ch, '1')?.reactions).toEqual([{ emoji: '👍', count: 1, userIds: ['7'] }]);
  });
});

describe('an emoji the server lists twice on a message', () => {
  const thumbs = { emoji: '👍', count: 1, userIds: ['7'] };
  const twice = [thumbs, { emoji: '🔥', count: 1, userIds: ['8'] }, { emoji: '👍', count: 3, userIds: ['7', '8', '9'] }];
  const once = [thumbs, { emoji: '🔥', count: 1, userIds: ['8'] }];
  const entering: [string, () => Promise<void>][] = [
    ['in a page', () => loaded([message('1', { reactions: twice })])],
    [
      'in a live message',
      async () => {
        await loaded([]);
        onCreated(message('1', { reactions: twice }));
      },
    ],
    [
      'in an update',
      async () => {
        await loaded([message('1')]);
        onUpdated(message('1', { reactions: twice, editedAt: '2026-01-02T00:00:00.000Z' }));
      },
    ],
    [
      'in a jump',
      async () => {
        await loaded([message('5')]);
        void jumpTo(ch, '1');
        await server.open('get')[0].answer({ messages: [message('1', { reactions: twice })], users: [] });
      },
    ],
  ];
  it.each(entering)('%s: one group per emoji, the first kept and its count not summed', async (_how, enter) => {
    await enter();
    expect(findMessage(ch, '1')?.reactions).toEqual(once);
  });

  it('toggles as one group afterwards, and an add told twice counts once', async () => {
    await loaded([message('1', { reactions: twice })]);
    onReaction(ch, '1', '9', '👍', true);
    onReaction(ch, '1', '9', '👍', true);
    expect(findMessage(ch, '1')?.reactions[0]).toEqual({ emoji: '👍', count: 2, userIds: ['7', '9'] });
    onReaction(ch, '1', '7', '👍', false);
    onReaction(ch, '1', '9', '👍', false);
    expect(findMessage(ch, '1')?.reactions).toEqual([{ emoji: '🔥', count: 1, userIds: ['8'] }]);
  });

  it('a message without repeats is kept as it came', async () => {
    const kept = message('1', { reactions: once });
    await loaded([kept]);
    expect(findMessage(ch, '1')).toBe(kept);
  });
});

describe('applyReaction', () => {
  const two = [
    { emoji: 'a', count: 2, userIds: ['1', '2'] },
    { emoji: 'b', count: 1, userIds: ['1'] },
  ];
  it.each([
    ['add, already listed', two, '1', 'a', true, two],
    ['add, new group at the end', two, '3', 'c', true, [...two, { emoji: 'c', count: 1, userIds: ['3'] }]],
    ['add to a group', two, '3', 'b', true, [two[0], { emoji: 'b', count: 2, userIds: ['1', '3'] }]],
    ['remove, no group', two, '1', 'z', false, two],
    ['remove, user not in it', two, '3', 'a', false, two],
    ['remove the last one', two, '1', 'b', false, [two[0]]],
    ['remove one of two', two, '2', 'a', false, [{ emoji: 'a', count: 1, userIds: ['1'] }, two[1]]],
  ])('%s', (_name, list, user, emoji, add, expected) => {
    const out = applyReaction(list, user, emoji, add);
    expect(out).toEqual(expected);
    if (expected === two) expect(out).toBe(two);
  });
});

describe('overlapping loads', () => {
  it.each([['jump answered first'], ['initial answered first']])('the last load started wins (%s)', async (order) => {
    server.state.lastMessageId[ch] = '1000';
    void ensureLoaded(ch);
    void jumpTo(ch, '500');
    const [initial, jump] = server.open('get');
    expect(jump.path).toBe('/channels/10/messages?limit=50&around=500');
    void ensureLoaded(ch); // starts nothing during a jump
    expect(server.open('get')).toHaveLength(2);
    if (order === 'jump answered first') {
      await jump.answer({ messages: run(475, 524) });
      await initial.answer({ messages: run(951, 1000) });
    } else {
      await initial.answer({ messages: run(951, 1000) });
      expect(channelOf(ch).loading).toBe('initial');
      await jump.answer({ messages: run(475, 524) });
    }
    expect([ids()[0], ids().at(-1)]).toEqual([475, 524]);
    expect(channelOf(ch)).toMatchObject({ loading: null, hasMoreAfter: true });
  });

  it('a jump to a message already in the window loads nothing', async () => {
    await loaded(run(1, 5));
    await jumpTo(ch, '3');
    expect(server.open('get')).toHaveLength(0);
  });

  it('events during a load are applied again after a stale page lands', async () => {
    await loaded(run(1, 5));
    void reload(ch);
    onDeleted(ch, '2');
    onUpdated(message('3', { content: 'edited' }));
    onReaction(ch, '4', '7', '🎉', true);
    onCreated(message('6'));
    // The page was read before those events happened.
    await server.open('get')[0].answer({ messages: run(1, 5) });
    expect(ids()).toEqual([1, 3, 4, 5, 6]);
    expect(findMessage(ch, '3')?.content).toBe('edited');
    expect(findMessage(ch, '4')?.reactions).toHaveLength(1);
  });

  it('a first load keeps a live message that arrived while it ran', async () => {
    void ensureLoaded(ch);
    onCreated(message('51'));
    await server.open('get')[0].answer({ messages: run(1, 50) });
    expect(ids().at(-1)).toBe(51);
  });
});

describe('channels in memory', () => {
  it('invalidateAll keeps and reloads one channel, or empties everything and loads nothing', async () => {
    await loaded(run(1, 3));
    void ensureLoaded('11');
    await server.open('get')[0].answer({ messages: run(1, 3, { channelId: '11' }) });
    invalidateAll(ch);
    expect(Object.keys(useMessages.getState().byChannel)).toEqual([ch]);
    expect(server.open('get').map((r) => r.path)).toEqual(['/channels/10/messages?limit=50']);
    await server.open('get')[0].answer({ messages: run(1, 4) });
    invalidateAll(null);
    expect(useMessages.getState().byChannel).toEqual({});
    expect(server.open('get')).toHaveLength(0);
  });

  it(`keeps at most ${CHANNEL_LIMIT} channels, dropping the one viewed longest ago`, async () => {
    for (let c = 0; c <= CHANNEL_LIMIT; c++) {
      void ensureLoaded(String(100 + c));
      if (c === CHANNEL_LIMIT) void ensureLoaded('101'); // viewed again: stays
      await server.open('get')[0].answer({ messages: run(1, 2, { channelId: String(100 + c) }) });
    }
    const kept = Object.keys(useMessages.getState().byChannel);
    expect(kept).toHaveLength(CHANNEL_LIMIT);
    expect(kept).not.toContain('100');
    expect(kept).toContain('101');
  });

  it('a loaded page holding my message with an entry nonce settles that entry', async () => {
    setOutboxConnected(false);
    const nonce = sendMessage(ch, 'hello');
    expect(useMessages.getState().pending[ch]).toHaveLength(1);
    await loaded([message('1', { authorId: '1', nonce, content: 'hello' })]);
    expect(useMessages.getState().pending[ch]).toBeUndefined();
  });
});

describe('a fetched page prepared by the encryption feature', () => {
  let undo: () => void = () => {};
  afterEach(() => undo());

  /** Registers a page step that holds each page until the test lets it go, with its text marked. */
  function preparing() {
    const held: Array<{ channelId: string; page: readonly Message[]; go(fail?: boolean): Promise<void> }> = [];
    undo = registerFeature('encryption', {
      init: () => {},
      onKeysUpdated: () => {},
      transformPage: (channelId, page) =>
        new Promise((resolve, reject) => {
          held.push({
            channelId,
            page,
            async go(fail = false) {
              if (fail) reject(new Error('no key'));
              else resolve(page.map((m) => ({ ...m, content: `open ${m.content}` })));
              for (let i = 0; i < 30; i++) await Promise.resolve();
            },
          });
        }),
    });
    return held;
  }

  /** Every distinct window with messages that the channel's timeline was given, from now on. */
  function windowsWritten(): Array<readonly Message[]> {
    const seen: Array<readonly Message[]> = [];
    const stop = useMessages.subscribe((s, before) => {
      const now = s.byChannel[ch]?.messages;
      if (now?.length && now !== before.byChannel[ch]?.messages) seen.push(now);
    });
    const prior = undo;
    undo = () => {
      stop();
      prior();
    };
    return seen;
  }

  it.each([
    ['the newest page', (): unknown => ensureLoaded(ch)],
    ['a jump', (): unknown => jumpTo(ch, '5')],
  ])('%s is written once, as prepared', async (_name, load) => {
    const held = preparing();
    const windows = windowsWritten();
    void load();
    await server.open('get')[0].answer({ messages: run(1, 9).reverse(), users: [] });
    expect(held.map((h) => [h.channelId, ids(h.page)])).toEqual([[ch, [1, 2, 3, 4, 5, 6, 7, 8, 9]]]);
    expect(windows).toEqual([]);
    expect(channelOf(ch).loading).toBe('initial');
    await held[0].go();
    expect(windows).toHaveLength(1);
    expect(windows[0].map((m) => m.content)).toEqual(run(1, 9).map((m) => `open ${m.content}`));
    expect(channelOf(ch).loading).toBeNull();
  });

  it('an older page too, after the window it joins', async () => {
    const held = preparing();
    void ensureLoaded(ch);
    await server.open('get')[0].answer({ messages: run(51, 100) });
    await held[0].go();
    const windows = windowsWritten();
    void loadBefore(ch);
    await server.open('get')[0].answer({ messages: run(1, 50) });
    await held[1].go();
    expect(windows).toHaveLength(1);
    expect(ids()).toEqual(run(1, 100).map((m) => Number(m.id)));
    expect(findMessage(ch, '1')?.content).toBe('open m1');
  });

  it('hears of every page before its request goes out, so what opening it takes is looked up meanwhile', async () => {
    const heard: string[] = [];
    undo = registerFeature('encryption', {
      init: () => {},
      onKeysUpdated: () => {},
      pageRequested: (channelId) => heard.push(`${channelId} with ${server.open('get').length} requests open`),
    });
    // The newest page, an older one (newer ones load alike) and a jump.
    const loads: Array<[() => unknown, Message[]]> = [
      [() => ensureLoaded(ch), run(151, 200)],
      [() => loadBefore(ch), run(101, 150)],
      [() => jumpTo(ch, '5'), run(1, 9)],
    ];
    for (const [load, page] of loads) {
      void load();
      await server.open('get')[0].answer({ messages: page });
    }
    expect(heard).toEqual(loads.map(() => `${ch} with 0 requests open`));
  });

  it('a failing step keeps the page as fetched, written once', async () => {
    const held = preparing();
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => {});
    const windows = windowsWritten();
    void ensureLoaded(ch);
    await server.open('get')[0].answer({ messages: run(1, 3) });
    await held[0].go(true);
    expect(windows).toHaveLength(1);
    expect(channelOf(ch)).toMatchObject({ loading: null, error: null });
    expect(channelOf(ch).messages.map((m) => m.content)).toEqual(['m1', 'm2', 'm3']);
    expect(warn).toHaveBeenCalledOnce();
    warn.mockRestore();
  });

  it('a step still busy after the limit lets the page show as fetched; its late answer changes nothing', async () => {
    vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout'] });
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => {});
    try {
      const held = preparing();
      void ensureLoaded(ch);
      await server.open('get')[0].answer({ messages: run(1, 3) });
      await vi.advanceTimersByTimeAsync(PREPARE_LIMIT_MS - 1);
      expect(channelOf(ch).loading).toBe('initial');
      await vi.advanceTimersByTimeAsync(1);
      expect(channelOf(ch)).toMatchObject({ loading: null, error: null });
      expect(channelOf(ch).messages.map((m) => m.content)).toEqual(['m1', 'm2', 'm3']);
      await held[0].go();
      expect(channelOf(ch).messages.map((m) => m.content)).toEqual(['m1', 'm2', 'm3']);
      expect(warn).toHaveBeenCalledOnce();
    } finally {
      warn.mockRestore();
      vi.useRealTimers();
    }
  });

  it('live events while a page is prepared apply at once and again after it, in order, once each', async () => {
    const held = preparing();
    await loaded(run(1, 5));
    await held[0].go();
    void reload(ch);
    await server.open('get')[0].answer({ messages: run(1, 6) });
    // The page was read before these: message 6 edited, 7 arrived, 2 deleted.
    onUpdated(message('6', { content: 'edited' }));
    onCreated(message('7'));
    onDeleted(ch, '2');
    expect(ids()).toEqual([1, 3, 4, 5, 7]);
    await held[1].go();
    expect(ids()).toEqual([1, 3, 4, 5, 6, 7]);
    expect(findMessage(ch, '6')?.content).toBe('edited');
    expect(findMessage(ch, '5')?.content).toBe('open m5');
  });

  it('a page whose load was superseded while it was prepared is dropped', async () => {
    const held = preparing();
    void ensureLoaded(ch);
    await server.open('get')[0].answer({ messages: run(1, 5) });
    void jumpTo(ch, '3');
    await server.open('get')[0].answer({ messages: run(1, 6) });
    await held[1].go();
    await held[0].go();
    expect(ids()).toEqual([1, 2, 3, 4, 5, 6]);
    expect(findMessage(ch, '6')?.content).toBe('open m6');
    clearCache();
    void ensureLoaded(ch);
    await server.open('get')[0].answer({ messages: run(1, 2) });
    clearCache(); // signed out meanwhile
    await held[2].go();
    expect(useMessages.getState().byChannel).toEqual({});
  });
});
