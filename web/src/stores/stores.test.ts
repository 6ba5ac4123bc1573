import { beforeEach, describe, expect, it } from 'vitest';
import { useMemo } from 'react';
import { renderHook, act } from '@testing-library/react';
import { appActions, appStore, hydrateReady, initialAppState, resetAppStore, type AppState } from './appStore';
import { compareIds } from './ids';
import type { Channel, Member, Presence, PresenceStatus, ReadyPayload, User } from './records';
import { batchWrites } from './batching';
import {
  displayNameOf,
  dmRecipients,
  firstTextChannel,
  groupName,
  isUnread,
  mentionCountOf,
  presenceOf,
  useDmRecipients,
} from './selectors';

const user = (id: string, displayName = `User ${id}`, extra: Partial<User> = {}): User => ({
  id,
  username: `user${id}`,
  displayName,
  avatarUrl: null,
  avatarColor: '#112233',
  ...extra,
});
const channel = (id: string, extra: Partial<Channel> = {}): Channel => ({
  id,
  type: 'text',
  name: `c${id}`,
  position: 0,
  ...extra,
});

function state(extra: Partial<AppState>): AppState {
  return { ...initialAppState(), ...extra };
}

beforeEach(() => resetAppStore());

describe('compareIds', () => {
  it.each([
    ['99', '100', -1],
    ['100', '101', -1],
    ['101', '100', 1],
    ['100', '100', 0],
    // Beyond 2^53 two distinct ids would compare equal as numbers.
    ['9007199254740993', '9007199254740992', 1],
    ['18446744073709551615', '18446744073709551614', 1],
  ])('%s vs %s → %i', (a, b, sign) => {
    expect(Math.sign(compareIds(a, b))).toBe(sign);
  });

  it('sorts mixed lengths by length first', () => {
    expect(['1000', '99', '100', '9'].sort(compareIds)).toEqual(['9', '99', '100', '1000']);
  });
});

describe('selectors', () => {
  const me = user('1', 'Me');
  const base = state({
    me,
    users: { '1': me, '2': user('2', 'Ana'), '3': user('3', 'Bo') },
    channels: {
      read: channel('read', { lastMessageId: '100' }),
      newer: channel('newer', { lastMessageId: '100' }),
      longer: channel('longer', { lastMessageId: '1000' }),
      nostate: channel('nostate', { lastMessageId: '5' }),
      empty: channel('empty', { lastMessageId: null }),
      nomarker: channel('nomarker', { lastMessageId: '7' }),
    },
    readStates: {
      read: { channelId: 'read', lastReadMessageId: '100', mentionCount: 0 },
      newer: { channelId: 'newer', lastReadMessageId: '99', mentionCount: 3 },
      longer: { channelId: 'longer', lastReadMessageId: '999', mentionCount: 0 },
      empty: { channelId: 'empty', lastReadMessageId: null, mentionCount: 0 },
      nomarker: { channelId: 'nomarker', lastReadMessageId: null, mentionCount: 1 },
    },
  });

  it.each([
    ['read', false, 0],
    ['newer', true, 3],
    ['longer', true, 0],
    ['nostate', true, 0],
    ['empty', false, 0],
    ['nomarker', true, 1],
    ['unknown', false, 0],
  ])('isUnread / mentionCountOf %s', (id, unread, mentions) => {
    expect(isUnread(base, id)).toBe(unread);
    expect(mentionCountOf(base, id)).toBe(mentions);
  });

  it.each([
    ['nickname wins', user('2', 'Ana'), { spaceId: 's', userId: '2', nickname: 'Annie', roleIds: [] }, 'Annie'],
    ['empty nickname falls back', user('2', 'Ana'), { spaceId: 's', userId: '2', nickname: '', roleIds: [] }, 'Ana'],
    ['no display name', user('2', ''), null, 'user2'],
    ['nothing known', undefined, null, 'Unknown user'],
  ])('displayNameOf: %s', (_n, u, m, expected) => {
    expect(displayNameOf(u, m)).toBe(expected);
  });

  it.each([
    ['titled group', channel('g', { type: 'group_dm', name: 'Trip', recipientIds: ['1', '2'] }), ['2'], 'Trip'],
    [
      'untitled group',
      channel('g', { type: 'group_dm', name: null, recipientIds: ['3', '1', '2'] }),
      ['3', '2'],
      '\u2068Bo\u2069, \u2068Ana\u2069',
    ],
    // a lone name is a title as a group's own is: isolated where a sentence takes it
    ['one other', channel('g', { type: 'group_dm', name: null, recipientIds: ['1', '2'] }), ['2'], 'Ana'],
    ['others unknown', channel('g', { type: 'group_dm', name: '', recipientIds: ['1', '8', '9'] }), [], 'Empty group'],
  ])('dmRecipients / groupName: %s', (_n, c, ids, name) => {
    expect(dmRecipients(base, c).map((u) => u.id)).toEqual(ids);
    expect(groupName(base, c)).toBe(name);
  });

  it.each([
    ['me while connecting', { connection: 'connecting' }, '1', 'offline'],
    ['me connected', { connection: 'connected' }, '1', 'online'],
    [
      'me connected and away',
      { connection: 'connected', myPresence: { status: 'online', customStatus: null, activities: [], afk: true } },
      '1',
      'idle',
    ],
    [
      'me dnd and away stays dnd',
      { connection: 'connected', myPresence: { status: 'dnd', customStatus: null, activities: [], afk: true } },
      '1',
      'dnd',
    ],
    [
      'me invisible',
      { connection: 'connected', myPresence: { status: 'invisible', customStatus: null, activities: [] } },
      '1',
      'invisible',
    ],
    [
      'someone with a presence',
      { presences: { '2': { userId: '2', status: 'dnd', customStatus: null, activities: [] } } },
      '2',
      'dnd',
    ],
    ['someone without', {}, '3', 'offline'],
  ] as [string, Partial<AppState>, string, string][])('presenceOf: %s', (_n, extra, id, expected) => {
    expect(presenceOf({ ...base, ...extra }, id)).toBe(expected);
  });

  it('firstTextChannel orders by category position, then own position', () => {
    const s = state({
      channels: {
        catB: channel('catB', { type: 'category', spaceId: 's', position: 1 }),
        catA: channel('catA', { type: 'category', spaceId: 's', position: 0 }),
        inB: channel('inB', { spaceId: 's', parentId: 'catB', position: 0 }),
        inA2: channel('inA2', { spaceId: 's', parentId: 'catA', position: 2 }),
        inA1: channel('inA1', { spaceId: 's', parentId: 'catA', position: 1 }),
        voice: channel('voice', { type: 'voice', spaceId: 's', position: 0 }),
        other: channel('other', { spaceId: 't', position: 0 }),
      },
    });
    expect(firstTextChannel(s, 's')).toBe('inA1');
    s.channels.loose = channel('loose', { spaceId: 's', position: 9 });
    expect(firstTextChannel(s, 's')).toBe('loose');
    expect(firstTextChannel(s, 'none')).toBeNull();
  });

  it('useDmRecipients keeps one answer while unrelated state changes', () => {
    hydrateReady(readyPayload());
    const dm = appStore.getState().channels['dm1'];
    let renders = 0;
    const { result } = renderHook(() => {
      renders += 1;
      return useDmRecipients(dm);
    });
    const first = result.current;
    act(() => appActions.setTyping('x', '2', 5));
    expect(result.current).toBe(first);
    expect(renders).toBe(1);
  });
});

function readyPayload(extra: Partial<ReadyPayload> = {}): ReadyPayload {
  const me = user('1', 'Me', { email: 'me@example.org' });
  return {
    sessionId: 's1',
    user: me,
    selfPresence: { status: 'offline', customStatus: { emoji: null, text: 'hi' }, activities: [] },
    users: [user('1', 'Stale copy'), user('2', 'Ana')],
    presences: [{ userId: '2', status: 'online', customStatus: null, activities: [] }],
    spaces: [
      { id: '20', name: 'B', ownerId: '2', icon: null, color: null, description: null },
      { id: '10', name: 'A', ownerId: '1', icon: null, color: null, description: null },
    ],
    channels: [
      channel('30', { spaceId: '20', lastMessageId: '500' }),
      channel('dm1', { type: 'dm', name: null, recipientIds: ['1', '2'] }),
    ],
    roles: [],
    selfMembers: [{ spaceId: '20', userId: '1', nickname: null, roleIds: [] }],
    relationships: [{ userId: '2', type: 'friend' }],
    readStates: [{ channelId: '30', lastReadMessageId: '400', mentionCount: 2 }],
    voiceStates: [],
    ...extra,
  };
}

describe('appStore', () => {
  it('hydrateReady replaces everything, shows me online and keeps the connection', () => {
    appActions.setConnection('connected');
    appActions.setMembers('20', []);
    appActions.setTyping('30', '2', 1);
    hydrateReady(readyPayload());
    const s = appStore.getState();
    expect(s.me?.email).toBe('me@example.org');
    expect(s.users['1'].displayName).toBe('Me');
    expect(s.myPresence).toEqual({ status: 'online', customStatus: { emoji: null, text: 'hi' }, activities: [] });
    expect(s.spaceOrder).toEqual(['20', '10']);
    expect(s.selfMembers['20'].userId).toBe('1');
    expect(s.members).toEqual({});
    expect(s.typing).toEqual({});
    expect(s.connection).toBe('connected');
    expect(s.ready).toBe(true);
    expect(presenceOf(s, '1')).toBe('online');
    resetAppStore();
    expect(appStore.getState()).toEqual(initialAppState());
  });

  it.each([
    ['older id', '499', '500'],
    ['same id', '500', '500'],
    ['newer id', '501', '501'],
    ['longer id', '1000', '1000'],
  ])('bumpChannel with an %s', (_n, id, expected) => {
    hydrateReady(readyPayload());
    const before = appStore.getState();
    appActions.bumpChannel('30', id);
    const after = appStore.getState();
    expect(after.channels['30'].lastMessageId).toBe(expected);
    // Nothing moved forward: no write at all, so no subscriber runs.
    expect(after === before).toBe(expected === '500');
    expect(after.channelsVersion === before.channelsVersion).toBe(expected === '500');
  });

  it('upsertMember only touches loaded lists, and selfMembers for me', () => {
    hydrateReady(readyPayload());
    appActions.upsertMember({ spaceId: '10', userId: '1', nickname: 'boss', roleIds: [] });
    appActions.upsertMember({ spaceId: '10', userId: '2', nickname: 'x', roleIds: [] });
    let s = appStore.getState();
    expect(s.members['10']).toBeUndefined();
    expect(s.selfMembers['10'].nickname).toBe('boss');
    appActions.setMembers('10', []);
    appActions.upsertMember({ spaceId: '10', userId: '2', nickname: 'x', roleIds: [] });
    appActions.removeMember('10', '9');
    s = appStore.getState();
    expect(Object.keys(s.members['10'].byUser)).toEqual(['2']);
    expect(s.members['10'].loaded).toBe(true);
  });

  it('upsertUsers merges a copy of me over my private fields', () => {
    hydrateReady(readyPayload());
    appActions.upsertUsers([{ ...user('1', 'Renamed') }]);
    const s = appStore.getState();
    expect(s.me).toMatchObject({ displayName: 'Renamed', email: 'me@example.org' });
    expect(s.users['1']).toBe(s.me);
  });

  it('upsertUsers keeps a record the store holds unchanged, and wakes no one when nothing changed', () => {
    hydrateReady(readyPayload());
    const mira = { ...user('2', 'Mira'), themeColors: ['#000000', '#ffffff'] } as User;
    appActions.upsertUsers([mira]);
    const held = appStore.getState().users['2'];
    const me = appStore.getState().me;
    let wakes = 0;
    const stop = appStore.subscribe(() => wakes++);
    // A page of history repeats its authors as fresh copies: me (without my private fields) and Mira.
    appActions.upsertUsers([{ ...user('1', me!.displayName) }, { ...mira, themeColors: ['#000000', '#ffffff'] }]);
    expect([wakes, appStore.getState().users['2'] === held, appStore.getState().me === me]).toEqual([0, true, true]);
    appActions.upsertUsers([{ ...mira, themeColors: ['#000000', '#eeeeee'] }]);
    expect([wakes, appStore.getState().users['2'] === held]).toEqual([1, false]);
    expect(appStore.getState().users['2'].themeColors).toEqual(['#000000', '#eeeeee']);
    stop();
  });

  it('removeSpace drops its channels, roles, member records and order entry', () => {
    hydrateReady(
      readyPayload({
        roles: [
          {
            id: '20',
            spaceId: '20',
            name: 'everyone',
            color: null,
            hoist: false,
            position: 0,
            permissions: '1',
            isDefault: true,
          },
        ],
      }),
    );
    appActions.setMembers('20', []);
    appActions.removeSpace('20');
    const s = appStore.getState();
    expect(s.spaces['20']).toBeUndefined();
    expect(s.channels['30']).toBeUndefined();
    expect(s.channels['dm1']).toBeDefined();
    expect(s.roles).toEqual({});
    expect(s.selfMembers).toEqual({});
    expect(s.members).toEqual({});
    expect(s.spaceOrder).toEqual(['10']);
  });

  it('addSpace appends once and records my member entry', () => {
    hydrateReady(readyPayload());
    const space = { id: '40', name: 'New', ownerId: '1', icon: null, color: null, description: null };
    const member = { spaceId: '40', userId: '1', nickname: null, roleIds: [] };
    appActions.addSpace(space, [channel('41', { spaceId: '40' })], [], member, [user('5')]);
    appActions.addSpace(space, [], [], member, []);
    const s = appStore.getState();
    expect(s.spaceOrder).toEqual(['20', '10', '40']);
    expect(s.channels['41'].spaceId).toBe('40');
    expect(s.users['5']).toBeDefined();
    expect(s.selfMembers['40']).toBe(member);
  });

  it('setTyping sets and clears entries', () => {
    appActions.setTyping('c', 'u', 10);
    appActions.setTyping('c', 'v', 20);
    appActions.setTyping('c', 'u', null);
    expect(appStore.getState().typing).toEqual({ c: { v: 20 } });
    appActions.setTyping('c', 'v', null);
    expect(appStore.getState().typing).toEqual({});
  });
});

describe('presences', () => {
  const presence = (userId: string, status: PresenceStatus, text: string | null = null): Presence => ({
    userId,
    status,
    customStatus: text === null ? null : { emoji: null, text },
    activities: [],
  });

  /** Renders a hook and counts its renders. */
  function watch<T>(select: () => T) {
    const counter = { renders: 0 };
    const hook = renderHook(() => {
      counter.renders += 1;
      return select();
    });
    return { hook, counter };
  }

  beforeEach(() => hydrateReady(readyPayload({ presences: [presence('A', 'online'), presence('B', 'idle')] })));

  it("re-renders a subscriber to one user only when that user's presence changes", () => {
    const entry = watch(() => appStore((s) => s.presences['A']));
    const status = watch(() => appStore((s) => presenceOf(s, 'A')));

    act(() => appActions.upsertPresences([presence('B', 'dnd')]));
    act(() => appActions.upsertPresences([presence('C', 'online'), presence('B', 'offline')]));
    expect(entry.counter.renders).toBe(1);
    expect(status.counter.renders).toBe(1);

    act(() => appActions.upsertPresences([presence('A', 'dnd', 'away')]));
    expect(entry.counter.renders).toBe(2);
    expect(entry.hook.result.current).toEqual(presence('A', 'dnd', 'away'));
    expect(status.counter.renders).toBe(2);
    expect(status.hook.result.current).toBe('dnd');

    // A new custom status alone: the entry changes, the status does not.
    act(() => appActions.upsertPresences([presence('A', 'dnd', 'back soon')]));
    expect(entry.counter.renders).toBe(3);
    expect(entry.hook.result.current?.customStatus?.text).toBe('back soon');
    expect(status.counter.renders).toBe(2);
  });

  it('bumps presenceVersion on every upsert that writes, keeping the record in place', () => {
    const record = appStore.getState().presences;
    const versions = [appStore.getState().presenceVersion];
    for (const batch of [[presence('A', 'idle')], [presence('A', 'idle')], [presence('Z', 'online'), presence('B', 'dnd')]]) {
      appActions.upsertPresences(batch);
      versions.push(appStore.getState().presenceVersion);
    }
    expect(versions.every((v, i) => i === 0 || v > versions[i - 1])).toBe(true);
    expect(appStore.getState().presences).toBe(record);
    expect(Object.keys(record).sort()).toEqual(['A', 'B', 'Z']);

    // Nothing written, nothing announced: an empty batch or entries without a user id.
    const last = appStore.getState().presenceVersion;
    appActions.upsertPresences([]);
    appActions.upsertPresences([{ status: 'online' } as unknown as Presence, null as unknown as Presence]);
    expect(appStore.getState().presenceVersion).toBe(last);
    expect(Object.keys(record)).not.toContain('undefined');
  });

  it('lets a whole-record view keyed on presenceVersion follow every change', () => {
    const online = watch(() => {
      const version = appStore((s) => s.presenceVersion);
      return useMemo(() => {
        void version;
        return Object.values(appStore.getState().presences).filter((p) => p.status === 'online').length;
      }, [version]);
    });
    expect(online.hook.result.current).toBe(1);
    act(() => appActions.upsertPresences([presence('B', 'online')]));
    expect(online.hook.result.current).toBe(2);
    // A READY and an update in one batch still lands on the final record.
    act(() => {
      hydrateReady(readyPayload({ presences: [presence('A', 'online')] }));
      appActions.upsertPresences([presence('A', 'offline'), presence('D', 'online')]);
    });
    expect(online.hook.result.current).toBe(1);
  });

  it('READY and sign-out replace the record instead of writing into the old one', () => {
    const entry = watch(() => appStore((s) => s.presences['A']));
    const old = appStore.getState().presences;
    const oldVersion = appStore.getState().presenceVersion;

    act(() => hydrateReady(readyPayload({ presences: [presence('B', 'dnd')] })));
    const fresh = appStore.getState();
    expect(fresh.presences).not.toBe(old);
    expect(fresh.presences).toEqual({ B: presence('B', 'dnd') });
    expect(fresh.presenceVersion).toBeGreaterThan(oldVersion);
    expect(entry.hook.result.current).toBeUndefined();

    // The same READY again still counts as a change.
    act(() => hydrateReady(readyPayload({ presences: [presence('B', 'dnd')] })));
    expect(appStore.getState().presenceVersion).toBeGreaterThan(fresh.presenceVersion);

    // Updates after a replacement never reach a record handed out before it.
    act(() => appActions.upsertPresences([presence('A', 'dnd')]));
    expect(old).toEqual({ A: presence('A', 'online'), B: presence('B', 'idle') });
    expect(entry.hook.result.current?.status).toBe('dnd');

    const beforeSignOut = appStore.getState().presences;
    act(() => resetAppStore());
    expect(appStore.getState().presences).toEqual({});
    expect(appStore.getState().presenceVersion).toBe(0);
    appActions.upsertPresences([presence('Q', 'online')]);
    expect(beforeSignOut.Q).toBeUndefined();
    expect(entry.hook.result.current).toBeUndefined();
  });
});

describe('users and members in place', () => {
  const member = (userId: string, nickname: string | null = null): Member => ({ spaceId: '20', userId, nickname, roleIds: [] });
  const join = (id: string, name: string) => {
    appActions.upsertUsers([user(id, name)]);
    appActions.upsertMember(member(id));
  };
  /** What a reader of the Space's member list sees: each member's shown name. */
  function shown() {
    const s = appStore.getState();
    const byUser = s.members['20'].byUser;
    return Object.keys(byUser).map((id) => displayNameOf(s.users[id], byUser[id]));
  }

  beforeEach(() => {
    hydrateReady(readyPayload());
    appActions.setMembers('20', [member('1'), member('2')]);
  });

  it.each<[string, () => void, string[]]>([
    ['a join', () => join('7', 'Raider'), ['Me', 'Ana', 'Raider']],
    ['a join of someone the store knew', () => appActions.upsertMember(member('2', 'Boss')), ['Me', 'Boss']],
    ['a rename', () => appActions.upsertUsers([user('2', 'Ana B.', { username: 'anab' })]), ['Me', 'Ana B.']],
    ['a nickname', () => appActions.upsertMember(member('2', 'Nick')), ['Me', 'Nick']],
    ['a leave', () => appActions.removeMember('20', '2'), ['Me']],
    ['a leave of a stranger', () => appActions.removeMember('20', '9'), ['Me', 'Ana']],
    ['a join elsewhere', () => appActions.upsertMember({ ...member('7'), spaceId: '10' }), ['Me', 'Ana']],
    [
      'a raid, renamed, half of it leaving, in one batch',
      () =>
        batchWrites(() => {
          for (const id of ['7', '8', '9', '10']) join(id, `Raider ${id}`);
          appActions.upsertUsers([user('8', 'Renamed')]);
          for (const id of ['7', '9']) appActions.removeMember('20', id);
        }),
      ['Me', 'Ana', 'Renamed', 'Raider 10'],
    ],
    ['a leave, then the same person back', () => (appActions.removeMember('20', '2'), join('2', 'Ana')), ['Me', 'Ana']],
  ])('%s: the member list follows', (_what, write, names) => {
    write();
    expect(shown()).toEqual(names);
  });

  it('a raid writes into the records in place, each change waking a reader of the Space or the version', () => {
    const { users, usersVersion, members } = appStore.getState();
    const byUser = members['20'].byUser;
    const seen: [boolean, boolean, boolean][] = [];
    const stop = appStore.subscribe((s, before) =>
      seen.push([s.usersVersion !== before.usersVersion, s.members !== before.members, s.members['20'] !== before.members['20']]),
    );
    for (let i = 100; i < 300; i++) join(String(i), `Raider ${i}`);
    appActions.removeMember('20', '150');
    appActions.upsertUsers([user('150', 'Raider 150')]);
    stop();
    const s = appStore.getState();
    // Same records, written entry by entry: a raid costs what it changes, not a copy of everyone per join.
    expect([s.users === users, s.members['20'].byUser === byUser]).toEqual([true, true]);
    expect(s.usersVersion).toBeGreaterThan(usersVersion);
    expect(Object.keys(byUser)).toHaveLength(2 + 199);
    // 200 joins (a user write and a member write each) and a leave; the unchanged repeat wakes no one.
    expect(seen).toHaveLength(401);
    expect(seen.filter(([u]) => u)).toHaveLength(200);
    expect(seen.filter(([, m, space]) => m && space)).toHaveLength(201);
  });

  it('READY and sign-out put fresh records in place; one handed out before gets no later write', () => {
    const oldUsers = appStore.getState().users;
    const oldVersion = appStore.getState().usersVersion;
    hydrateReady(readyPayload());
    expect(appStore.getState().users).not.toBe(oldUsers);
    expect(appStore.getState().usersVersion).toBeGreaterThan(oldVersion);
    appActions.upsertUsers([user('7', 'After')]);
    expect(oldUsers['7']).toBeUndefined();
    const beforeSignOut = appStore.getState().users;
    resetAppStore();
    appActions.upsertUsers([user('8', 'Later')]);
    expect(beforeSignOut['8']).toBeUndefined();
    expect(Object.keys(appStore.getState().users)).toEqual(['8']);
  });

  it("a conversation's recipients and name follow a rename of the other person", () => {
    const dm = appStore.getState().channels['dm1'];
    expect(dmRecipients(appStore.getState(), dm).map((u) => u.displayName)).toEqual(['Ana']);
    appActions.upsertUsers([user('2', 'Ana B.')]);
    expect(dmRecipients(appStore.getState(), dm).map((u) => u.displayName)).toEqual(['Ana B.']);
  });

  it('my own record: mergeMe and replaceMe write my entry and bump the version', () => {
    const v0 = appStore.getState().usersVersion;
    appActions.mergeMe({ displayName: 'Merged' });
    const v1 = appStore.getState().usersVersion;
    expect([appStore.getState().users['1'].displayName, appStore.getState().me?.email, v1 > v0]).toEqual([
      'Merged',
      'me@example.org',
      true,
    ]);
    appActions.replaceMe(user('1', 'Replaced'));
    expect(appStore.getState().users['1']).toBe(appStore.getState().me);
    expect(appStore.getState().usersVersion).toBeGreaterThan(v1);
  });
});
