import { beforeEach, describe, expect, it } from 'vitest';
import { Permissions, channelPermissionsFor, hasPermission } from '../perm';
import { appActions, appStore, hydrateReady, resetAppStore, type AppState } from '../stores/appStore';
import { batchWrites } from '../stores/batching';
import type { Channel, Id, ReadState, ReadyPayload, User } from '../stores/records';
import { dmRecipients, firstTextChannel, groupName, isUnread, mentionCountOf } from '../stores/selectors';
import { isolatedList } from '../test/names';
import { spaceChannels } from './grouping';
import { conversationIds, homeCount, spaceMarker } from './markers';

// `channels` and `readStates` are written in place, so a selector that keys
// anything on those records' identity would go stale. Each case mounts the
// selectors the page mounts as store subscriptions (they run on every `set`
// and keep their caches warm, as on the page), applies store writes, and
// checks the answers they hold afterwards: against the table, and against the
// same selectors asked about copies of the final records, which no cache has
// seen.

const user = (id: Id, displayName: string) =>
  ({ id, username: displayName.toLowerCase(), displayName, avatarUrl: null, avatarColor: '#112233' }) as User;
const text = (id: Id, spaceId: Id, lastMessageId: Id | null, extra: Partial<Channel> = {}): Channel => ({
  id,
  spaceId,
  type: 'text',
  name: `c${id}`,
  position: 0,
  lastMessageId,
  ...extra,
});
const read = (channelId: Id, lastReadMessageId: Id | null, mentionCount = 0): ReadState => ({
  channelId,
  lastReadMessageId,
  mentionCount,
});
const space = (id: Id, ownerId: Id) => ({ id, name: id, ownerId, icon: null, color: null, description: null });
const role = (spaceId: Id, permissions: bigint) => ({
  id: spaceId,
  spaceId,
  name: '@everyone',
  color: null,
  hoist: false,
  position: 0,
  permissions: permissions.toString(),
  isDefault: true,
});
const SEND = Permissions.SEND_MESSAGES;
const noSend = [{ id: 'S', kind: 'role' as const, allow: '0', deny: SEND.toString() }];

function payload(): ReadyPayload {
  const me = user('1', 'Me');
  return {
    sessionId: 's',
    user: me,
    selfPresence: null,
    users: [me, user('2', 'Ann'), user('3', 'Bo')],
    presences: [],
    spaces: [space('S', '2'), space('T', '2')],
    channels: [
      { id: '10', spaceId: 'S', type: 'category', name: 'cat', position: 0 },
      text('11', 'S', '100', { parentId: '10', position: 1 }),
      text('12', 'S', '200', { position: 2 }),
      { id: '13', spaceId: 'S', type: 'voice', name: 'v', position: 3 },
      text('21', 'T', '300'),
      { id: '31', type: 'dm', name: null, position: 0, recipientIds: ['1', '2'], lastMessageId: '400' },
      { id: '32', type: 'group_dm', name: null, position: 0, recipientIds: ['1', '2', '3'], lastMessageId: '50' },
    ],
    roles: [role('S', Permissions.VIEW_CHANNEL | SEND), role('T', Permissions.VIEW_CHANNEL)],
    selfMembers: [
      { spaceId: 'S', userId: '1', nickname: null, roleIds: [] },
      { spaceId: 'T', userId: '1', nickname: null, roleIds: [] },
    ],
    relationships: [],
    readStates: [read('11', '100'), read('12', '150', 1), read('21', '300'), read('31', '400', 2)],
    voiceStates: [],
  } as unknown as ReadyPayload;
}

/** What the page's selectors answer. */
function answers(s: AppState) {
  const ids = (list: readonly Channel[]) => list.map((c) => `${c.id}:${c.lastMessageId ?? '-'}`);
  const marker = (spaceId: Id) => {
    const m = spaceMarker(s, spaceId);
    return `${m.mentions}${m.unread ? ' unread' : ''}`;
  };
  return {
    unread: ['11', '12', '21', '31', '32', '41'].filter((id) => isUnread(s, id)),
    mentions: Object.fromEntries(['12', '31', '41'].map((id) => [id, mentionCountOf(s, id)])),
    markerS: marker('S'),
    markerT: marker('T'),
    markerU: marker('U'),
    home: homeCount(s),
    conversations: conversationIds(s.channels),
    channelsS: ids(spaceChannels(s.channels, 'S')),
    channelsT: ids(spaceChannels(s.channels, 'T')),
    channelsU: ids(spaceChannels(s.channels, 'U')),
    firstS: firstTextChannel(s, 'S'),
    canSend: ['11', '12', '21', '31'].filter((id) => hasPermission(channelPermissionsFor(s, id), SEND)),
    title32: s.channels['32'] ? groupName(s, s.channels['32']) : '',
    recipients32: dmRecipients(s, s.channels['32']).map((u) => u.displayName),
  };
}
type Answers = ReturnType<typeof answers>;

const initial: Answers = {
  unread: ['12', '32'],
  mentions: { '12': 1, '31': 2, '41': 0 },
  markerS: '1 unread',
  markerT: '0',
  markerU: '0',
  home: 2,
  conversations: ['31', '32'],
  channelsS: ['10:-', '11:100', '12:200', '13:-'],
  channelsT: ['21:300'],
  channelsU: [],
  firstS: '12',
  canSend: ['11', '12', '31'],
  title32: isolatedList('Ann', 'Bo'),
  recipients32: ['Ann', 'Bo'],
};

beforeEach(() => resetAppStore());

describe('selectors follow in-place writes to channels and read states', () => {
  type Actions = typeof appActions;
  // name, the writes, what changes in the answers
  it.each<[string, (a: Actions) => void, Partial<Answers>]>([
    [
      'a message in a read channel',
      (a) => a.bumpChannel('11', '120'),
      { unread: ['11', '12', '32'], channelsS: ['10:-', '11:120', '12:200', '13:-'] },
    ],
    [
      'reading a channel',
      (a) => a.setReadState(read('12', '200')),
      { unread: ['32'], mentions: { '12': 0, '31': 2, '41': 0 }, markerS: '0' },
    ],
    [
      'a message, then reading it, then another',
      (a) => {
        a.bumpChannel('21', '310');
        a.setReadState(read('21', '310'));
        a.bumpChannel('21', '320');
      },
      { unread: ['12', '21', '32'], markerT: '0 unread', channelsT: ['21:320'] },
    ],
    [
      'a mention in a conversation and a message in the other',
      (a) => {
        a.setReadState(read('31', '400', 3));
        a.bumpChannel('32', '500');
      },
      { mentions: { '12': 1, '31': 3, '41': 0 }, home: 3, conversations: ['32', '31'] },
    ],
    [
      'the first channel moved into a category below another',
      (a) => a.setChannelPositions([{ id: '12', position: 9, parentId: '10' }]),
      { firstS: '11' },
    ],
    [
      'a channel that denies sending',
      (a) => a.upsertChannel(text('11', 'S', '100', { parentId: '10', position: 1, overwrites: noSend })),
      { canSend: ['12', '31'] },
    ],
    [
      'a channel moved to another Space',
      (a) => a.upsertChannel(text('12', 'T', '200', { position: 2 })),
      {
        markerS: '0',
        markerT: '1 unread',
        channelsS: ['10:-', '11:100', '13:-'],
        channelsT: ['12:200', '21:300'], // the record's order: ids as numbers
        firstS: '11',
        canSend: ['11', '31'],
      },
    ],
    [
      'a channel removed and its read state left behind',
      (a) => a.removeChannel('12'),
      { unread: ['32'], markerS: '0', channelsS: ['10:-', '11:100', '13:-'], firstS: '11', canSend: ['11', '31'] },
    ],
    [
      'a Space joined with an unread channel that mentions me',
      (a) => {
        a.addSpace(space('U', '1'), [text('41', 'U', '700')], [role('U', Permissions.VIEW_CHANNEL | SEND)], null, []);
        a.setReadState(read('41', null, 1));
      },
      { unread: ['12', '32', '41'], mentions: { '12': 1, '31': 2, '41': 1 }, markerU: '1 unread', channelsU: ['41:700'] },
    ],
    ['a Space left', (a) => a.removeSpace('S'), { unread: ['32'], markerS: '0', channelsS: [], firstS: null, canSend: ['31'] }],
    [
      'a group member renamed',
      (a) => a.upsertUsers([user('3', 'Bea')]),
      { title32: isolatedList('Ann', 'Bea'), recipients32: ['Ann', 'Bea'] },
    ],
    [
      'a conversation closed',
      (a) => a.removeChannel('32'),
      { unread: ['12'], conversations: ['31'], title32: '', recipients32: [] },
    ],
    [
      'many messages before anything reads: past what the change log keeps',
      (a) => {
        appStore.setState({ ready: false }); // the subscriptions below skip these writes
        for (let i = 0; i < 300; i++) a.bumpChannel(i % 2 ? '21' : '31', String(1000 + i));
        a.setReadState(read('31', '1298', 4));
        appStore.setState({ ready: true });
      },
      {
        unread: ['12', '21', '32'],
        markerT: '0 unread',
        mentions: { '12': 1, '31': 4, '41': 0 },
        home: 4,
        channelsT: ['21:1299'],
      },
    ],
  ])('%s', (_name, write, changed) => {
    hydrateReady(payload());
    let latest = answers(appStore.getState());
    expect(latest).toEqual(initial);
    const unsubscribe = appStore.subscribe((s) => {
      if (s.ready) latest = answers(s);
    });
    const before = appStore.getState();
    write(appActions);
    unsubscribe();

    const after = appStore.getState();
    expect(latest).toEqual({ ...initial, ...changed });
    const copies: AppState = { ...after, channels: { ...after.channels }, readStates: { ...after.readStates } };
    expect(answers(copies)).toEqual(latest);
    // The records stay in place; their versions tell subscribers they changed.
    expect(after.channels).toBe(before.channels);
    expect(after.readStates).toBe(before.readStates);
    const wroteChannels = Object.keys(changed).some((k) => k !== 'mentions' && k !== 'title32' && k !== 'recipients32');
    if (wroteChannels)
      expect(after.channelsVersion + after.readStatesVersion).toBeGreaterThan(before.channelsVersion + before.readStatesVersion);
  });

  it('a write that changes nothing notifies no subscriber', () => {
    hydrateReady(payload());
    let calls = 0;
    const unsubscribe = appStore.subscribe(() => calls++);
    appActions.bumpChannel('11', '90'); // older than its last message
    appActions.bumpChannel('99', '900'); // unknown channel
    appActions.removeChannel('99');
    appActions.setTyping('11', '2', null); // nobody typing
    appActions.setChannelPositions([{ id: '99', position: 1, parentId: null }]);
    appActions.upsertChannel(appStore.getState().channels['11']); // the record it already holds
    appActions.setReadState(appStore.getState().readStates['11']);
    unsubscribe();
    expect(calls).toBe(0);
  });

  it('writes in a batch reach subscribers once, as one change, also when the batch throws', () => {
    hydrateReady(payload());
    const heard: [Answers, number][] = [];
    const unsubscribe = appStore.subscribe((s, previous) => heard.push([answers(s), previous.channelsVersion]));
    const start = appStore.getState();
    batchWrites(() => {
      appActions.bumpChannel('21', '310');
      // Reads inside the batch see the writes so far.
      expect(isUnread(appStore.getState(), '21')).toBe(true);
      appActions.setTyping('21', '2', 1);
      batchWrites(() => appActions.setReadState(read('21', '310')));
      expect(heard).toHaveLength(0);
    });
    expect(heard).toEqual([[{ ...initial, channelsT: ['21:310'] }, start.channelsVersion]]);
    expect(appStore.getState().typing).toEqual({ '21': { '2': 1 } });

    expect(() =>
      batchWrites(() => {
        appActions.bumpChannel('21', '320');
        throw new Error('handler failed');
      }),
    ).toThrow('handler failed');
    expect(heard).toHaveLength(2);
    expect(heard[1][0]).toEqual({ ...initial, unread: ['12', '21', '32'], markerT: '0 unread', channelsT: ['21:320'] });
    // A batch that writes nothing tells nobody.
    batchWrites(() => appActions.bumpChannel('21', '1'));
    unsubscribe();
    expect(heard).toHaveLength(2);
  });

  it('READY puts fresh records in place at new versions, and sign-out empties them', () => {
    hydrateReady(payload());
    appActions.bumpChannel('11', '120');
    const old = appStore.getState();
    hydrateReady(payload());
    const fresh = appStore.getState();
    expect(fresh.channels).not.toBe(old.channels);
    expect(fresh.channelsVersion).toBeGreaterThan(old.channelsVersion);
    expect(fresh.readStatesVersion).toBeGreaterThan(old.readStatesVersion);
    expect(answers(fresh)).toEqual(initial);
    // A write after the replacement never reaches the record handed out before it.
    appActions.bumpChannel('12', '250');
    expect(old.channels['12'].lastMessageId).toBe('200');
    resetAppStore();
    expect(appStore.getState()).toMatchObject({ channels: {}, readStates: {}, channelsVersion: 0, readStatesVersion: 0 });
  });
});
