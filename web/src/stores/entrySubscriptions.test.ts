import { act, renderHook } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { appActions, appStore, hydrateReady, resetAppStore, type AppState } from './appStore';
import { batchWrites } from './batching';
import { subscribeEntries, useEntries, type EntryKeys } from './entrySubscriptions';
import type { Channel, Presence, PresenceStatus, ReadyPayload, User } from './records';
import { dmRecipients, groupName, isUnread, mentionCountOf, presenceOf } from './selectors';

const user = (id: string, displayName = `User ${id}`): User => ({
  id,
  username: `user${id}`,
  displayName,
  avatarUrl: null,
  avatarColor: '#112233',
});
const channel = (id: string, extra: Partial<Channel> = {}): Channel => ({
  id,
  type: 'text',
  name: `c${id}`,
  position: 0,
  spaceId: 's',
  ...extra,
});
const presence = (userId: string, status: PresenceStatus): Presence => ({ userId, status, customStatus: null, activities: [] });

const CHANNELS = ['a', 'b', 'c', 'dm2', 'dm3'];
const USERS = ['2', '3', '4'];

function ready(): ReadyPayload {
  return {
    sessionId: 's1',
    user: user('1', 'Me'),
    selfPresence: { status: 'online', customStatus: null, activities: [] },
    users: USERS.map((id) => user(id)),
    presences: USERS.map((id) => presence(id, 'online')),
    spaces: [{ id: 's', name: 'S', ownerId: '1', icon: null, color: null, description: null }],
    channels: [
      channel('a', { lastMessageId: '10' }),
      channel('b', { lastMessageId: '10' }),
      channel('c'),
      channel('dm2', { type: 'dm', name: null, spaceId: undefined, recipientIds: ['1', '2'], lastMessageId: '10' }),
      channel('dm3', { type: 'group_dm', name: null, spaceId: undefined, recipientIds: ['1', '3', '4'] }),
    ],
    roles: [],
    selfMembers: [],
    relationships: [],
    readStates: [{ channelId: 'a', lastReadMessageId: '10', mentionCount: 0 }],
    voiceStates: [],
  };
}

const off: (() => void)[] = [];
afterEach(() => off.splice(0).forEach((f) => f()));
beforeEach(() => {
  resetAppStore();
  hydrateReady(ready());
});

/** A listener per channel and per user, and one without keys; returns the names woken since the last call. */
function listenAll(): () => string[] {
  let woken: string[] = [];
  const keys: [string, EntryKeys][] = [
    ...CHANNELS.map((id) => [`channel ${id}`, { channelId: id }] as [string, EntryKeys]),
    ...USERS.map((id) => [`user ${id}`, { userId: id }] as [string, EntryKeys]),
    ['no keys', {}],
  ];
  for (const [name, k] of keys) off.push(subscribeEntries(k, () => woken.push(name)));
  return () => {
    const out = woken.sort();
    woken = [];
    return out;
  };
}

const EVERYONE = [...CHANNELS.map((id) => `channel ${id}`), 'no keys', ...USERS.map((id) => `user ${id}`)].sort();

describe('subscribeEntries', () => {
  it.each<[string, () => void, string[]]>([
    ['a new message in one channel', () => appActions.bumpChannel('a', '11'), ['channel a']],
    ['a read state', () => appActions.setReadState({ channelId: 'b', lastReadMessageId: '10', mentionCount: 1 }), ['channel b']],
    ['a presence', () => appActions.upsertPresences([presence('3', 'dnd')]), ['user 3']],
    ['a removed channel', () => appActions.removeChannel('c'), ['channel c']],
    [
      'one batch over two records',
      () =>
        batchWrites(() => {
          appActions.bumpChannel('dm2', '12');
          appActions.setReadState({ channelId: 'dm2', lastReadMessageId: null, mentionCount: 1 });
          appActions.upsertPresences([presence('4', 'idle')]);
        }),
      ['channel dm2', 'user 4'],
    ],
    ['a write that changes nothing', () => appActions.bumpChannel('a', '9'), []],
    ['the users (names in titles)', () => appActions.upsertUsers([user('3', 'Renamed')]), EVERYONE],
    ['the connection (my own presence)', () => appActions.setConnection('connected'), EVERYONE],
    ['a second READY', () => hydrateReady(ready()), EVERYONE],
    ['sign-out', () => resetAppStore(), EVERYONE],
    [
      'more changes in one batch than the log keeps',
      () =>
        batchWrites(() => {
          for (let i = 0; i < 200; i++) appActions.setReadState({ channelId: `x${i}`, lastReadMessageId: null, mentionCount: 1 });
        }),
      EVERYONE,
    ],
  ])('%s wakes the listeners it concerns', (_name, write, expected) => {
    const woken = listenAll();
    write();
    expect(woken()).toEqual(expected);
  });

  it('stops waking a listener once unsubscribed, and keeps two registrations of one function apart', () => {
    let calls = 0;
    const listener = () => calls++;
    const first = subscribeEntries({ channelId: 'a' }, listener);
    off.push(subscribeEntries({ channelId: 'b' }, listener));
    appActions.bumpChannel('a', '11');
    appActions.bumpChannel('b', '11');
    expect(calls).toBe(2);
    first();
    appActions.bumpChannel('a', '12');
    appActions.bumpChannel('b', '12');
    expect(calls).toBe(3);
  });

  // The rows' selectors, woken per entry, against the same selectors run after every write.
  it('leaves no row selector stale over a random stream of writes', () => {
    type Select = (s: AppState) => unknown;
    const rows: { keys: EntryKeys; select: Select; last: unknown }[] = [];
    const add = (keys: EntryKeys, select: Select) => rows.push({ keys, select, last: select(appStore.getState()) });
    for (const id of CHANNELS) {
      const k = { channelId: id };
      add(k, (s) => s.channels[id]);
      add(k, (s) =>
        dmRecipients(s, s.channels[id])
          .map((u) => u.displayName)
          .join(),
      );
      add(k, (s) => (s.channels[id] ? groupName(s, s.channels[id]) : ''));
      add(k, (s) => isUnread(s, id));
      add(k, (s) => mentionCountOf(s, id));
    }
    for (const id of [...USERS, '1']) {
      add({ userId: id }, (s) => s.presences[id]);
      add({ userId: id }, (s) => presenceOf(s, id));
    }
    for (const row of rows) off.push(subscribeEntries(row.keys, () => (row.last = row.select(appStore.getState()))));

    let seed = 7;
    const pick = <T>(list: readonly T[]): T => {
      seed = (seed * 1103515245 + 12345) % 2147483648;
      return list[seed % list.length];
    };
    let nextId = 20;
    const writes: (() => void)[] = [
      () => appActions.bumpChannel(pick(CHANNELS), String(nextId++)),
      () => appActions.setReadState({ channelId: pick(CHANNELS), lastReadMessageId: String(nextId++), mentionCount: nextId % 3 }),
      () => appActions.upsertPresences([presence(pick(USERS), pick(['online', 'idle', 'dnd', 'offline'] as const))]),
      () => appActions.upsertUsers([user(pick(USERS), `Name ${nextId++}`)]),
      () =>
        appActions.upsertChannel(
          channel(pick(CHANNELS), {
            name: pick([null, 'Named']),
            recipientIds: pick([
              ['1', '2'],
              ['1', '3', '4'],
            ]),
            type: 'group_dm',
            spaceId: undefined,
          }),
        ),
      () => appActions.removeChannel(pick(CHANNELS)),
      () => appActions.setConnection(pick(['connected', 'idle'] as const)),
      () =>
        appActions.setMyPresence({
          status: pick(['online', 'dnd'] as const),
          customStatus: null,
          activities: [],
          afk: pick([true, false]),
        }),
      () =>
        batchWrites(() => {
          appActions.bumpChannel(pick(CHANNELS), String(nextId++));
          appActions.upsertPresences([presence(pick(USERS), 'dnd')]);
          appActions.setReadState({ channelId: pick(CHANNELS), lastReadMessageId: null, mentionCount: 2 });
        }),
      () => hydrateReady(ready()),
    ];
    for (let step = 0; step < 600; step++) {
      pick(writes)();
      const state = appStore.getState();
      for (const row of rows) expect(row.last).toEqual(row.select(state));
    }
  });
});

describe('useEntries', () => {
  it('follows its keys when they change, and re-renders only for its entries', () => {
    let renders = 0;
    const hook = renderHook(
      ({ userId }) => {
        renders++;
        return useEntries({ userId }, (s) => presenceOf(s, userId));
      },
      { initialProps: { userId: '2' } },
    );
    expect(hook.result.current).toBe('online');
    act(() => appActions.upsertPresences([presence('3', 'dnd')]));
    act(() => appActions.bumpChannel('a', '11'));
    expect(renders).toBe(1);
    act(() => appActions.upsertPresences([presence('2', 'idle')]));
    expect(hook.result.current).toBe('idle');
    hook.rerender({ userId: '3' });
    expect(hook.result.current).toBe('dnd');
    act(() => appActions.upsertPresences([presence('3', 'offline')]));
    expect(hook.result.current).toBe('offline');
    hook.unmount();
  });
});
