import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';

const serverMeta = vi.hoisted(() => ({ load: () => {} }));
vi.mock('../actions/serverMeta', () => ({ loadServerMeta: () => serverMeta.load() }));
import { subscribeMessageEvents } from '../gateway/messageBus';
import { useToasts } from '../overlays/toast';
import { appStore, resetAppStore, type Channel, type ReadyPayload } from '../stores';
import { firstTextChannel, messageRecord } from '../stores';
import {
  dispatchEventNames,
  fixView,
  handleDispatch,
  HOME_ONLINE,
  readyRefusedStore,
  resetDispatchForTests,
  sweepTyping,
} from './dispatch';
import { registerFeature, resetFeaturesForTests } from '../features/registry';
import type { View } from '../navigation/types';

const ME = '10';
const OTHER = '11';

function channel(id: string, extra: Partial<Channel>): Channel {
  return {
    id,
    type: 'text',
    name: `c${id}`,
    topic: null,
    position: 0,
    parentId: null,
    lastMessageId: null,
    overwrites: [],
    ...extra,
  } as Channel;
}

function user(id: string) {
  return { id, username: `u${id}`, displayName: `User ${id}` } as any;
}

function readyPayload(extra: Partial<ReadyPayload> = {}): ReadyPayload {
  return {
    sessionId: 's1',
    user: user(ME),
    selfPresence: { status: 'offline', customStatus: null, activities: [] },
    users: [user(OTHER)],
    presences: [],
    spaces: [{ id: '100', name: 'S', ownerId: ME, icon: { kind: 'initials' }, color: '#123456', description: '' } as any],
    channels: [
      // category positions: 5 and 1; uncategorised channels sort first
      channel('200', { spaceId: '100', type: 'category', position: 5 }),
      channel('201', { spaceId: '100', type: 'category', position: 1 }),
      channel('300', { spaceId: '100', parentId: '200', position: 0 }),
      channel('301', { spaceId: '100', parentId: '201', position: 3 }),
      channel('302', { spaceId: '100', parentId: '201', position: 2 }),
      channel('303', { spaceId: '100', type: 'voice', position: 0 }),
      channel('400', { type: 'dm', recipientIds: [ME, OTHER] }),
    ],
    roles: [],
    selfMembers: [],
    relationships: [],
    readStates: [{ channelId: '400', lastReadMessageId: '5', mentionCount: 2 }],
    voiceStates: [],
    ...extra,
  };
}

function navRig(initial: View) {
  const nav = { view: initial, gone: [] as View[] };
  registerFeature('navigation', {
    getView: () => nav.view,
    go: (v) => {
      nav.view = v;
      nav.gone.push(v);
    },
    getLastView: () => null,
    closeDialogs: () => {},
    openChannel: () => {},
    setModal: () => {},
  });
  return nav;
}

function messagesRig() {
  const calls: unknown[][] = [];
  const rec =
    (name: string) =>
    (...args: unknown[]) =>
      calls.push([name, ...args]);
  registerFeature('messages', {
    onCreated: rec('onCreated'),
    onUpdated: rec('onUpdated'),
    onDeleted: rec('onDeleted'),
    onReaction: rec('onReaction'),
    invalidateAll: rec('invalidateAll'),
    clearAll: rec('clearAll'),
    restoreOutbox: rec('restoreOutbox'),
    setOutboxConnected: rec('setOutboxConnected'),
    flushOutbox: rec('flushOutbox'),
    findMessage: () => undefined,
    sendMessage: () => 'nonce',
    unsentCount: () => 0,
    deleteUnsent: rec('deleteUnsent'),
    memoryCounts: () => ({ messages: 0, outbox: 0 }),
  });
  return calls;
}

const ready = (d: ReadyPayload = readyPayload()) => handleDispatch({ t: 'READY', s: 1, d });

beforeEach(() => {
  resetFeaturesForTests();
  resetDispatchForTests();
  resetAppStore();
  useToasts.setState({ toasts: [] });
});
afterEach(() => vi.useRealTimers());

describe('dispatch table', () => {
  it('knows exactly the 45 server events and ignores anything else', () => {
    expect(dispatchEventNames).toHaveLength(45);
    ready();
    const before = appStore.getState();
    handleDispatch({ t: 'SOMETHING_NEW', s: 2, d: { x: 1 } });
    handleDispatch({ t: 'toString', s: 3, d: {} });
    expect(appStore.getState()).toBe(before);
  });

  it('ignores events whose feature is not registered yet', () => {
    ready();
    const events = [
      'VOICE_USER_JOINED',
      'VOICE_STATE_UPDATED',
      'VOICE_USER_LEFT',
      'VOICE_SERVER_UPDATE',
      'EXPRESSIONS_UPDATED',
      'SOUNDBOARD_PLAYED',
      'WATCH_UPDATED',
      'MUSIC_UPDATED',
      'SQUAD_PING',
      'POKE',
      'CALL_UPDATED',
      'STREAM_VIEWER_REPORT',
      'STREAM_REACTION',
      'E2E_KEYS_UPDATED',
      'REMINDERS_UPDATED',
      'SAVED_UPDATED',
      'MESSAGE_UPDATED',
      'MESSAGE_DELETED',
      'REACTION_ADDED',
      'REACTION_REMOVED',
    ];
    for (const t of events) expect(() => handleDispatch({ t, s: 2, d: { userId: OTHER, channelId: '303' } })).not.toThrow();
  });

  describe('MESSAGE_CREATED', () => {
    // author, channel, mentions, viewed channel → read state after (undefined = untouched)
    const cases: [string, string, string, string[], string | null, unknown][] = [
      ['mine in a conversation', ME, '400', [], null, { channelId: '400', lastReadMessageId: '900', mentionCount: 2 }],
      ['mine in a Space channel', ME, '300', [], null, { channelId: '300', lastReadMessageId: '900', mentionCount: 0 }],
      ['conversation not viewed', OTHER, '400', [], null, { channelId: '400', lastReadMessageId: '5', mentionCount: 3 }],
      ['conversation viewed', OTHER, '400', [], '400', { channelId: '400', lastReadMessageId: '5', mentionCount: 2 }],
      ['Space mention of me', OTHER, '300', [ME], null, { channelId: '300', lastReadMessageId: null, mentionCount: 1 }],
      ['Space mention of me, viewed', OTHER, '300', [ME], '300', undefined],
      ['Space message without mention', OTHER, '300', [], null, undefined],
      ['@everyone in a Space', OTHER, '300', [], null, undefined],
    ];
    it.each(cases)('%s', (_name, author, channelId, mentions, viewed, expected) => {
      const nav = navRig(
        viewed === null
          ? HOME_ONLINE
          : viewed === '400'
            ? { kind: 'dm', channelId: '400' }
            : { kind: 'space', spaceId: '100', channelId: viewed },
      );
      const cache = messagesRig();
      const incoming = vi.fn();
      registerFeature('notifications', {
        onIncomingMessage: incoming,
        onFriendRequest: vi.fn(),
        onIncomingCall: vi.fn(),
        onSquadPing: vi.fn(),
        onReminder: vi.fn(),
        spaceLevelOf: () => 'all',
        setSpaceLevel: vi.fn(),
        setServerClock: vi.fn(),
        testNotification: vi.fn(),
        sendTestNotification: vi.fn(),
        requestBrowserPermission: vi.fn(),
      });
      ready();
      nav.gone.length = 0;
      const m = messageRecord({
        id: '900',
        channelId,
        authorId: author,
        content: _name.includes('@everyone') ? '@everyone hi' : 'hi',
        createdAt: '2026-01-01T00:00:00.000Z',
        mentions,
      });
      handleDispatch({ t: 'MESSAGE_CREATED', s: 2, d: m });
      expect(cache[cache.length - 1]).toEqual(['onCreated', m]);
      expect(appStore.getState().readStates[channelId]).toEqual(expected);
      expect(incoming).toHaveBeenCalledTimes(author === ME ? 0 : 1);
    });

    it('for an unknown channel only reaches the message cache', () => {
      const cache = messagesRig();
      const incoming = vi.fn();
      registerFeature('notifications', { onIncomingMessage: incoming } as any);
      ready();
      const before = appStore.getState().readStatesVersion;
      handleDispatch({
        t: 'MESSAGE_CREATED',
        s: 2,
        d: messageRecord({
          id: '901',
          channelId: '999',
          authorId: OTHER,
          content: 'hi',
          createdAt: '2026-01-01T00:00:00.000Z',
          mentions: [ME],
        }),
      });
      expect(cache.filter((c) => c[0] === 'onCreated')).toHaveLength(1);
      expect(appStore.getState().readStatesVersion).toBe(before);
      expect(appStore.getState().readStates['999']).toBeUndefined();
      expect(incoming).not.toHaveBeenCalled();
    });
  });

  describe('a record not as the protocol says', () => {
    const at = '2026-01-01T00:00:00.000Z';
    const good = messageRecord({ id: '900', channelId: '300', authorId: OTHER, content: 'hi', createdAt: at });
    const member = { spaceId: '100', userId: ME, nickname: null, roleIds: [] };
    // event, payload, the field the log line names
    const cases: [string, Record<string, unknown>, string][] = [
      ['MESSAGE_CREATED', { id: '901', channelId: '300' }, 'authorId'],
      ['MESSAGE_CREATED', { ...good, content: 42 }, 'content'],
      ['MESSAGE_CREATED', { ...good, mentions: 'x' }, 'mentions'],
      ['MESSAGE_CREATED', { ...good, attachments: [{ id: '1', filename: 7, url: '/f', size: 1 }] }, 'attachments.0.filename'],
      ['MESSAGE_CREATED', { ...good, reactions: [{ emoji: '👍', count: 1, userIds: null }] }, 'reactions.0.userIds'],
      ['MESSAGE_UPDATED', { ...good, editedAt: 5 }, 'editedAt'],
      // Text that is no date makes the time formatters throw while the row is drawn.
      ['MESSAGE_CREATED', { ...good, createdAt: 'yesterday' }, 'createdAt'],
      ['MESSAGE_UPDATED', { ...good, editedAt: 'soon' }, 'editedAt'],
      ['USER_UPDATED', { ...user(OTHER), displayName: 7 }, 'displayName'],
      ['USER_UPDATED', {}, 'id'],
      ['MEMBER_JOINED', { spaceId: '100' }, 'user'],
      ['MEMBER_JOINED', { user: user('12'), member: { ...member, userId: '12', roleIds: 'x' } }, 'member.roleIds'],
      ['MEMBER_UPDATED', { ...member, roleIds: null }, 'roleIds'],
      ['CHANNEL_CREATED', { channel: channel('305', { spaceId: '100', name: { x: 1 } as never }) }, 'channel.name'],
      ['CHANNEL_CREATED', { channel: channel('305', { spaceId: '100' }), users: [null] }, 'users.0'],
      ['CHANNEL_UPDATED', { id: '300' }, 'type'],
      ['PRESENCE_UPDATED', { userId: OTHER, status: 5, activities: [] }, 'status'],
      ['PRESENCE_UPDATED', { userId: ME, status: 'online', activities: 'x' }, 'activities'],
      ['TYPING_STARTED', { channelId: '300' }, 'userId'],
      ['VOICE_USER_JOINED', { userId: OTHER, channelId: 5 }, 'channelId'],
      ['VOICE_STATE_UPDATED', { userId: OTHER, channelId: '303', selfMute: 'yes' }, 'selfMute'],
      ['RELATIONSHIP_ADDED', { user: null, relationship: null }, 'user'],
      ['CALL_UPDATED', { call: null, reason: 'ended' }, 'channelId'],
      ['CALL_UPDATED', { channelId: '400', call: { channelId: '400', startedBy: OTHER, messageId: '1' } }, 'call.ringing'],
      ['CALL_UPDATED', { channelId: '400', call: 'ringing' }, 'call'],
      [
        'CALL_UPDATED',
        { channelId: '401', call: { channelId: '400', startedBy: OTHER, ringing: [ME], messageId: '1' } },
        'call.channelId',
      ],
      ['SPACE_DELETED', { id: '100' }, 'spaceId'],
      ['SPACE_DELETED', { spaceId: null }, 'spaceId'],
      ['SPACE_CREATED', { space: null }, 'space'],
      ['SPACE_CREATED', { space: { id: '101', name: 7, ownerId: OTHER, icon: null } }, 'space.name'],
      ['SPACE_CREATED', { space: { id: '101', name: 'S', icon: { kind: 'emoji', emoji: { x: 1 } } } }, 'space.icon'],
      ['SPACE_CREATED', { space: { id: '101', name: 'S' }, channels: 'x' }, 'channels'],
      ['SPACE_CREATED', { space: { id: '101', name: 'S' }, roles: [{ id: 5, spaceId: '101', name: 'r' }] }, 'roles.0.id'],
      ['SPACE_UPDATED', { id: '100', name: null, icon: null }, 'name'],
      ['SPACE_UPDATED', { id: 100, name: 'S' }, 'id'],
      ['ROLE_CREATED', { id: '500', spaceId: '100', name: 7 }, 'name'],
      ['ROLE_UPDATED', { id: '500', spaceId: '100', name: 'r', position: 'top' }, 'position'],
      ['REACTION_ADDED', { channelId: '300', messageId: '900', userId: OTHER, emoji: { x: 1 } }, 'emoji'],
      ['REACTION_REMOVED', { channelId: '300', messageId: '900', userId: 5, emoji: '👍' }, 'userId'],
    ];
    it.each(cases)('%s %j is dropped with a log line naming %s', (t, d, field) => {
      const cache = messagesRig();
      ready();
      const before = appStore.getState();
      const warn = vi.spyOn(console, 'warn').mockImplementation(() => {});
      try {
        handleDispatch({ t, s: 2, d });
        expect(warn).toHaveBeenCalledWith('[gateway] dropped', t, `(bad field: ${field})`);
      } finally {
        warn.mockRestore();
      }
      expect(appStore.getState()).toBe(before);
      expect(cache).toEqual([]);
    });

    it('a Space removal without its id keeps the conversations, which belong to no Space', () => {
      ready();
      vi.spyOn(console, 'warn').mockImplementationOnce(() => {});
      handleDispatch({ t: 'SPACE_DELETED', s: 2, d: { id: '100' } });
      expect(appStore.getState().channels['400']?.type).toBe('dm');
      handleDispatch({ t: 'SPACE_DELETED', s: 3, d: { spaceId: '100' } });
      expect(appStore.getState().spaces['100']).toBeUndefined();
      expect(appStore.getState().channels['400']?.type).toBe('dm');
    });

    it('CHANNELS_REORDERED keeps its good entries and leaves out the bad ones, with one log line', () => {
      ready();
      const warn = vi.spyOn(console, 'warn').mockImplementation(() => {});
      try {
        handleDispatch({
          t: 'CHANNELS_REORDERED',
          s: 2,
          d: {
            positions: [
              null,
              { id: '300', position: 7, parentId: null },
              { id: '301', position: 'top', parentId: null },
              { id: 5, position: 1, parentId: null },
              { id: '302', position: 3 },
            ],
          },
        });
        expect(warn.mock.calls).toEqual([
          [
            '[gateway] dropped',
            'CHANNELS_REORDERED entries',
            '(bad field: positions.0, positions.2.position, positions.3.id, positions.4.parentId)',
          ],
        ]);
      } finally {
        warn.mockRestore();
      }
      const { channels } = appStore.getState();
      expect(channels['300']).toMatchObject({ position: 7, parentId: null });
      expect(channels['301']).toMatchObject({ position: 3, parentId: '201' });
      expect(channels['302']).toMatchObject({ position: 2, parentId: '201' });
    });

    it('a full record of each kind still applies', () => {
      const cache = messagesRig();
      ready();
      handleDispatch({ t: 'MESSAGE_CREATED', s: 2, d: good });
      handleDispatch({ t: 'USER_UPDATED', s: 3, d: { ...user(OTHER), displayName: 'Kai', avatarUrl: null } });
      handleDispatch({ t: 'MEMBER_UPDATED', s: 4, d: { ...member, nickname: 'me' } });
      handleDispatch({ t: 'TYPING_STARTED', s: 5, d: { channelId: '300', userId: OTHER } });
      const s = appStore.getState();
      expect(cache.map((c) => c[0])).toEqual(['onCreated']);
      expect(s.users[OTHER].displayName).toBe('Kai');
      expect(s.selfMembers['100'].nickname).toBe('me');
      expect(s.typing['300'][OTHER]).toBeGreaterThan(0);
    });
  });

  describe('PRESENCE_UPDATED', () => {
    it('for me keeps the local afk flag and shows offline as online; others are stored', () => {
      ready();
      appStore.setState({ myPresence: { ...appStore.getState().myPresence, afk: true } });
      const activities = [{ type: 'playing', name: 'Chess' }];
      handleDispatch({
        t: 'PRESENCE_UPDATED',
        s: 2,
        d: { userId: ME, status: 'offline', customStatus: { emoji: null, text: 'hi' }, activities },
      });
      expect(appStore.getState().myPresence).toEqual({
        status: 'online',
        customStatus: { emoji: null, text: 'hi' },
        activities,
        afk: true,
      });
      handleDispatch({ t: 'PRESENCE_UPDATED', s: 3, d: { userId: ME, status: 'dnd', customStatus: null, activities: [] } });
      expect(appStore.getState().myPresence).toEqual({ status: 'dnd', customStatus: null, activities: [], afk: true });
      const theirs = { userId: OTHER, status: 'idle', customStatus: null, activities: [] };
      handleDispatch({ t: 'PRESENCE_UPDATED', s: 4, d: theirs });
      expect(appStore.getState().presences[OTHER]).toEqual(theirs);
    });

    it('READY drops afk, so the next check sets it again', () => {
      ready();
      appStore.setState({ myPresence: { ...appStore.getState().myPresence, afk: true } });
      ready();
      expect(appStore.getState().myPresence).toEqual({ status: 'online', customStatus: null, activities: [] });
    });
  });

  describe('READY', () => {
    it('applies the features in order; the first READY starts the once-only ones', () => {
      const order: string[] = [];
      const rec = (name: string) => () => void order.push(name);
      registerFeature('voice', { resetStates: rec('voiceStates'), onGatewayReady: rec('voiceRejoin') } as any);
      registerFeature('expressions', { reset: rec('expressions') } as any);
      registerFeature('watch', { reset: rec('watch') } as any);
      registerFeature('calls', { reset: rec('calls') } as any);
      registerFeature('music', { reset: rec('music') } as any);
      registerFeature('reminders', { reset: rec('reminders') } as any);
      registerFeature('encryption', { init: rec('e2e') } as any);
      registerFeature('notifications', { onIncomingCall: rec('offerCall') } as any);
      serverMeta.load = rec('serverMeta');
      const cache = messagesRig();
      registerFeature('gameActivity', { startAfterReady: rec('gameActivity') });
      registerFeature('updater', { startAfterReady: rec('updater') });
      registerFeature('autoAway', { startAfterReady: rec('autoAway') });
      const nav = navRig({ kind: 'space', spaceId: '100', channelId: '301' });

      ready(readyPayload({ calls: [{ channelId: '400', startedBy: OTHER, ringing: [ME], messageId: '1' }] }));
      expect(appStore.getState().ready).toBe(true);
      expect(order).toEqual([
        'voiceStates',
        'expressions',
        'watch',
        'calls',
        'music',
        'reminders',
        'e2e',
        'offerCall',
        'voiceRejoin',
        'serverMeta',
        'gameActivity',
        'autoAway',
        'updater',
      ]);
      expect(cache.some((c) => c[0] === 'invalidateAll')).toBe(false);

      order.length = 0;
      ready();
      expect(order).toEqual([
        'voiceStates',
        'expressions',
        'watch',
        'calls',
        'music',
        'reminders',
        'e2e',
        'voiceRejoin',
        'serverMeta',
      ]);
      expect(cache.filter((c) => c[0] === 'invalidateAll')).toEqual([['invalidateAll', '301']]);

      nav.view = HOME_ONLINE;
      ready();
      expect(cache.filter((c) => c[0] === 'invalidateAll').at(-1)).toEqual(['invalidateAll', null]);
    });

    it('leaves out the records the stores cannot take, with one log line, and applies the rest', () => {
      const warn = vi.spyOn(console, 'warn').mockImplementation(() => {});
      const good = readyPayload();
      ready({
        ...good,
        users: [...good.users, { ...user('12'), displayName: 5 }, null as never],
        spaces: [...good.spaces, { id: '101', name: 5, ownerId: OTHER, icon: null } as never],
        channels: [...good.channels, channel('304', { spaceId: '100', name: { x: 1 } as never })],
        relationships: 'x' as never,
        readStates: [...good.readStates, { channelId: 7 } as never],
      });
      const s = appStore.getState();
      expect(warn.mock.calls).toEqual([
        [
          '[gateway] READY without records',
          '(bad field: users.1.displayName, users.2, spaces.1.name, channels.7.name, relationships and 1 more)',
        ],
      ]);
      warn.mockRestore();
      expect(s.ready).toBe(true);
      expect(Object.keys(s.users).sort()).toEqual([ME, OTHER]);
      expect(s.spaceOrder).toEqual(['100']);
      expect(s.channels['304']).toBeUndefined();
      expect(s.channels['300'].name).toBe('c300');
      expect(s.relationships).toEqual({});
      expect(Object.keys(s.readStates)).toEqual(['400']);
    });

    it('a READY whose own user is not one is dropped whole, and the gateway is told it was not taken', () => {
      const warn = vi.spyOn(console, 'warn').mockImplementation(() => {});
      expect(ready({ ...readyPayload(), user: { id: ME, username: 'me', displayName: null } as never })).toBe(false);
      expect(warn).toHaveBeenCalledWith('[gateway] dropped READY (bad field: user)');
      warn.mockRestore();
      expect(appStore.getState().ready).toBe(false);
      // The start-up screen says why; a good READY after it is applied and clears that.
      expect(readyRefusedStore.getState().refused).toBe(true);
      expect(ready()).toBe(true);
      expect(appStore.getState().ready).toBe(true);
      expect(readyRefusedStore.getState().refused).toBe(false);
    });

    it('a failing feature does not stop the rest of READY', () => {
      registerFeature('expressions', {
        reset: () => {
          throw new Error('boom');
        },
      } as any);
      const warn = vi.spyOn(console, 'warn').mockImplementation(() => {});
      const nav = navRig({ kind: 'space', spaceId: '100', channelId: '999' });
      ready();
      expect(nav.view).toEqual({ kind: 'space', spaceId: '100', channelId: '302' });
      expect(warn).toHaveBeenCalled();
    });
  });

  describe('fixView', () => {
    it('moves off a deleted channel to the first text channel by category position, then position', () => {
      const nav = navRig({ kind: 'space', spaceId: '100', channelId: '302' });
      ready();
      expect(nav.gone).toEqual([]);
      handleDispatch({ t: 'CHANNEL_DELETED', s: 2, d: { channelId: '302' } });
      expect(nav.view).toEqual({ kind: 'space', spaceId: '100', channelId: '301' });
      // a channel without a category comes before every category
      handleDispatch({ t: 'CHANNEL_CREATED', s: 3, d: { channel: channel('305', { spaceId: '100', position: 9 }) } });
      handleDispatch({ t: 'CHANNEL_DELETED', s: 4, d: { channelId: '301' } });
      expect(nav.view).toEqual({ kind: 'space', spaceId: '100', channelId: '305' });
      expect(firstTextChannel(appStore.getState(), '100')).toBe('305');
    });

    it('goes Home when the Space or the conversation is gone; a Space without text channels keeps no channel', () => {
      const nav = navRig({ kind: 'dm', channelId: '400' });
      ready();
      handleDispatch({ t: 'CHANNEL_DELETED', s: 2, d: { channelId: '400' } });
      expect(nav.view).toEqual(HOME_ONLINE);

      nav.view = { kind: 'space', spaceId: '100', channelId: '300' };
      handleDispatch({ t: 'SPACE_DELETED', s: 3, d: { spaceId: '100' } });
      expect(nav.view).toEqual(HOME_ONLINE);
      expect(appStore.getState().channels['300']).toBeUndefined();

      handleDispatch({
        t: 'SPACE_CREATED',
        s: 4,
        d: {
          space: { id: '101', name: 'V' },
          channels: [channel('500', { spaceId: '101', type: 'voice' })],
          roles: [],
          member: null,
          users: [],
        },
      });
      nav.view = { kind: 'space', spaceId: '101', channelId: '500' };
      nav.gone.length = 0;
      handleDispatch({ t: 'CHANNEL_DELETED', s: 5, d: { channelId: '500' } });
      expect(nav.view).toEqual({ kind: 'space', spaceId: '101', channelId: null });
      fixView();
      expect(nav.gone).toHaveLength(1); // no repeated navigation once settled
    });

    it.each([
      ['CHANNEL_CREATED', (c: Channel) => ({ channel: c })],
      ['CHANNEL_UPDATED', (c: Channel) => c],
    ] as const)('a Space view left without a text channel opens the first one that arrives by %s', (t, payload) => {
      ready();
      const nav = navRig({ kind: 'space', spaceId: '100', channelId: '300' });
      for (const id of ['300', '301', '302']) handleDispatch({ t: 'CHANNEL_DELETED', s: 2, d: { channelId: id } });
      expect(nav.view).toEqual({ kind: 'space', spaceId: '100', channelId: null });
      // A voice channel gives the view nothing to show; another Space's text channel neither.
      handleDispatch({ t, s: 3, d: payload(channel('303', { spaceId: '100', type: 'voice', name: 'renamed' })) });
      handleDispatch({ t: 'CHANNEL_CREATED', s: 4, d: { channel: channel('700', { spaceId: '999' }) } });
      expect(nav.view).toEqual({ kind: 'space', spaceId: '100', channelId: null });
      handleDispatch({ t, s: 5, d: payload(channel('304', { spaceId: '100', parentId: '201' })) });
      expect(nav.view).toEqual({ kind: 'space', spaceId: '100', channelId: '304' });
      // Once it shows a channel, later arrivals leave the view alone.
      handleDispatch({ t: 'CHANNEL_CREATED', s: 6, d: { channel: channel('305', { spaceId: '100', position: -1 }) } });
      expect(nav.view).toEqual({ kind: 'space', spaceId: '100', channelId: '304' });
    });
  });

  it('voice-state changes of others play join and leave only around my channel', () => {
    const states = new Map<string, any>();
    const heard: [boolean, string | undefined][] = [];
    let mine: string | null = '303';
    registerFeature('voice', {
      resetStates: () => states.clear(),
      getState: (id: string) => states.get(id),
      upsertState: (s: any) => states.set(s.userId, s),
      removeState: (id: string) => states.delete(id),
      myChannelId: () => mine,
      myStatus: () => (mine ? 'connected' : 'idle'),
      onOwnState: vi.fn(),
      onOtherJoinedOrLeft: (joined: boolean, id?: string) => heard.push([joined, id]),
    } as any);
    ready();
    handleDispatch({ t: 'VOICE_USER_JOINED', s: 2, d: { userId: OTHER, channelId: '303' } });
    handleDispatch({ t: 'VOICE_STATE_UPDATED', s: 3, d: { userId: OTHER, channelId: '303', selfMute: true } });
    handleDispatch({ t: 'VOICE_STATE_UPDATED', s: 4, d: { userId: OTHER, channelId: '304' } });
    handleDispatch({ t: 'VOICE_USER_LEFT', s: 5, d: { userId: OTHER, channelId: '304' } });
    expect(heard).toEqual([
      [true, OTHER],
      [false, OTHER],
    ]);
    mine = null;
    handleDispatch({ t: 'VOICE_USER_JOINED', s: 6, d: { userId: OTHER, channelId: '303' } });
    expect(heard).toHaveLength(2);
  });

  it('a leave of a channel the user has since left for another changes nothing; the leave of where they are does', () => {
    const states: Record<string, any> = { [ME]: { userId: ME, channelId: '303' }, [OTHER]: { userId: OTHER, channelId: '303' } };
    const removed: string[] = [];
    const own = vi.fn();
    const heard = vi.fn();
    registerFeature('voice', {
      getState: (id: string) => states[id],
      removeState: (id: string) => void removed.push(id),
      myChannelId: () => '303',
      onOwnState: own,
      onOtherJoinedOrLeft: heard,
    } as any);
    ready();
    handleDispatch({ t: 'VOICE_USER_LEFT', s: 2, d: { userId: ME, channelId: '304' } });
    handleDispatch({ t: 'VOICE_USER_LEFT', s: 3, d: { userId: OTHER, channelId: '304' } });
    expect([removed, own.mock.calls, heard.mock.calls]).toEqual([[], [], []]);
    handleDispatch({ t: 'VOICE_USER_LEFT', s: 4, d: { userId: OTHER, channelId: '303' } });
    handleDispatch({ t: 'VOICE_USER_LEFT', s: 5, d: { userId: ME, channelId: '303' } });
    expect([removed, own.mock.calls, heard.mock.calls]).toEqual([[OTHER, ME], [[null]], [[false, OTHER]]]);
  });

  it('READY keeps only the well-formed calls, and offers only those', () => {
    const reset = vi.fn();
    const offered = vi.fn();
    registerFeature('calls', { reset } as any);
    registerFeature('notifications', { onIncomingCall: offered } as any);
    const good = { channelId: '400', startedBy: OTHER, ringing: [ME], messageId: '1' };
    ready(readyPayload({ calls: [{ channelId: '401', startedBy: OTHER, messageId: '2' }, null, good] as any }));
    expect(reset).toHaveBeenCalledWith([good]);
    expect(offered.mock.calls).toEqual([[good]]);
  });

  it('offers a call only when it did not ring me before', () => {
    let ringing = false;
    const applied: unknown[] = [];
    registerFeature('calls', {
      reset: () => {},
      ringsMe: () => ringing,
      apply: (...args: unknown[]) => applied.push(args),
      onGatewayBack: () => {},
    });
    const offered = vi.fn();
    registerFeature('notifications', { onIncomingCall: offered } as any);
    const call = { channelId: '400', startedBy: OTHER, ringing: [ME], messageId: '1' };
    handleDispatch({ t: 'CALL_UPDATED', s: 2, d: { channelId: '400', call, reason: 'ring' } });
    ringing = true;
    handleDispatch({ t: 'CALL_UPDATED', s: 3, d: { channelId: '400', call, reason: 'ring' } });
    handleDispatch({ t: 'CALL_UPDATED', s: 4, d: { channelId: '400', call: null, reason: 'ended' } });
    expect(offered).toHaveBeenCalledTimes(1);
    expect(applied).toHaveLength(3);
  });

  it('toasts a failed scheduled message only when its entry carries an error', () => {
    const lists: unknown[] = [];
    registerFeature('reminders', { setScheduled: (l: unknown) => lists.push(l) } as any);
    handleDispatch({ t: 'SCHEDULED_UPDATED', s: 2, d: { scheduled: [{ id: '7' }], failed: '7' } });
    expect(useToasts.getState().toasts).toHaveLength(0);
    handleDispatch({ t: 'SCHEDULED_UPDATED', s: 3, d: { scheduled: [{ id: '7', error: 'Missing access' }], failed: '7' } });
    expect(useToasts.getState().toasts.map((t) => [t.kind, t.text])).toEqual([
      ['error', "A scheduled message couldn't be sent: Missing access"],
    ]);
    expect(lists).toHaveLength(2);
  });

  it('routes drawing strokes and guesses to the message bus', () => {
    const seen: unknown[] = [];
    const off = subscribeMessageEvents('77', (e) => seen.push(e));
    handleDispatch({ t: 'SCRIBBLE_DRAW', s: 1, d: { messageId: '77', ops: [[1, 2]] } });
    handleDispatch({ t: 'SCRIBBLE_GUESS', s: 2, d: { messageId: '77', userId: OTHER, text: 'cat' } });
    off();
    expect(seen).toEqual([
      { type: 'draw', ops: [[1, 2]] },
      { type: 'guess', userId: OTHER, text: 'cat' },
    ]);
  });

  it('typing entries live 8000 ms and are swept once expired', () => {
    vi.useFakeTimers();
    vi.setSystemTime(1_000_000);
    ready();
    handleDispatch({ t: 'TYPING_STARTED', s: 2, d: { channelId: '300', userId: OTHER } });
    expect(appStore.getState().typing['300'][OTHER]).toBe(1_008_000);
    sweepTyping(1_008_000);
    expect(appStore.getState().typing['300']).toBeDefined();
    sweepTyping(1_008_001);
    expect(appStore.getState().typing['300']).toBeUndefined();
  });

  it('applies Space, member, role, channel and relationship events to the data store', () => {
    const friendRequests = vi.fn();
    registerFeature('notifications', { onFriendRequest: friendRequests } as any);
    ready();
    handleDispatch({ t: 'ROLE_CREATED', s: 2, d: { id: '600', spaceId: '100', name: 'mod', position: 1 } });
    handleDispatch({ t: 'ROLE_DELETED', s: 3, d: { roleId: '600' } });
    handleDispatch({
      t: 'CHANNELS_REORDERED',
      s: 4,
      d: {
        positions: [
          { id: '300', position: 7, parentId: null },
          { id: '999', position: 1, parentId: null },
        ],
      },
    });
    handleDispatch({ t: 'RELATIONSHIP_ADDED', s: 5, d: { user: user('12'), relationship: { userId: '12', type: 'incoming' } } });
    handleDispatch({ t: 'USER_UPDATED', s: 6, d: { ...user(ME), displayName: 'Renamed' } });
    const s = appStore.getState();
    expect(s.roles['600']).toBeUndefined();
    expect(s.channels['300']).toMatchObject({ position: 7, parentId: null });
    expect(s.channels['999']).toBeUndefined();
    expect(s.relationships['12']).toEqual({ userId: '12', type: 'incoming' });
    expect(friendRequests).toHaveBeenCalledWith(user('12'));
    expect(s.me?.displayName).toBe('Renamed');
  });

  describe('stale events', () => {
    it('a SPACE_UPDATED for a Space that is gone does not bring it back', () => {
      ready();
      handleDispatch({ t: 'SPACE_UPDATED', s: 2, d: { id: '100', name: 'Renamed' } });
      expect(appStore.getState().spaces['100']).toMatchObject({ name: 'Renamed' });
      handleDispatch({ t: 'SPACE_DELETED', s: 3, d: { spaceId: '100' } });
      handleDispatch({ t: 'SPACE_UPDATED', s: 4, d: { id: '100', name: 'Late' } });
      const s = appStore.getState();
      expect(s.spaces['100']).toBeUndefined();
      expect(s.spaceOrder).toEqual([]);
    });

    it.each([
      ['an older marker: ignored', '4', 2, false],
      ['no marker: ignored', null, 0, false],
      ['the same marker and a new count: applied', '5', 0, true],
      ['a newer marker of more digits: applied', '10', 0, true],
    ])('READ_STATE_UPDATED with %s against a stored marker 5', (_label, lastReadMessageId, mentionCount, applies) => {
      ready();
      handleDispatch({ t: 'READ_STATE_UPDATED', s: 2, d: { channelId: '400', lastReadMessageId, mentionCount } });
      const expected = applies
        ? { channelId: '400', lastReadMessageId, mentionCount }
        : { channelId: '400', lastReadMessageId: '5', mentionCount: 2 };
      expect(appStore.getState().readStates['400']).toEqual(expected);
    });

    it('a MESSAGE_CREATED sent again, or coming after its MESSAGE_DELETED, is not counted, notified or put back in the cache', () => {
      navRig(HOME_ONLINE);
      const cache = messagesRig();
      const incoming = vi.fn();
      registerFeature('notifications', { onIncomingMessage: incoming } as any);
      ready();
      const m = messageRecord({
        id: '900',
        channelId: '400',
        authorId: OTHER,
        content: 'hi',
        createdAt: '2026-01-01T00:00:00.000Z',
      });
      handleDispatch({ t: 'MESSAGE_CREATED', s: 2, d: m });
      handleDispatch({ t: 'MESSAGE_DELETED', s: 3, d: { channelId: '400', messageId: '900' } });
      handleDispatch({ t: 'MESSAGE_CREATED', s: 4, d: m });
      handleDispatch({ t: 'MESSAGE_CREATED', s: 5, d: { ...m, id: '901' } });
      // Out of order: the deletion of 902 before its creation.
      handleDispatch({ t: 'MESSAGE_DELETED', s: 6, d: { channelId: '400', messageId: '902' } });
      handleDispatch({ t: 'MESSAGE_CREATED', s: 7, d: { ...m, id: '902' } });
      expect(cache.map((c) => [c[0], (c[1] as { id?: string }).id ?? c[2]])).toEqual([
        ['onCreated', '900'],
        ['onDeleted', '900'],
        ['onCreated', '901'],
        ['onDeleted', '902'],
      ]);
      expect(incoming).toHaveBeenCalledTimes(2);
      expect(appStore.getState().readStates['400']).toMatchObject({ mentionCount: 4 });
    });

    it('READ_STATE_UPDATED for a channel without a stored marker applies', () => {
      ready();
      handleDispatch({ t: 'READ_STATE_UPDATED', s: 2, d: { channelId: '300', lastReadMessageId: '1', mentionCount: 0 } });
      expect(appStore.getState().readStates['300']).toEqual({ channelId: '300', lastReadMessageId: '1', mentionCount: 0 });
    });
  });
});
