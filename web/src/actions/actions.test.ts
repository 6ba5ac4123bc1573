import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { tokenManager } from '../api/session';
import { toast } from '../overlays/toast';
import { settingsStore } from '../settings/settingsStore';
import { appActions, appStore, hydrateReady, resetAppStore } from '../stores/appStore';
import type { Channel, Message, ReadyPayload } from '../stores/records';
import { fakeServer, type Route } from '../api/testing';
import { mergeMe, withErrorToast } from './helpers';
import type { Feature } from '../features/contracts';
import { clearFeaturesOnSignOut, registerFeature, resetFeaturesForTests } from '../features/registry';
import { cancelPendingAcks, markRead, readMarkersFeature, resetTypingThrottle, signalTyping, toggleReaction } from './messages';
import { createSpace, loadMembers, reorderChannels, reorderSpaces } from './spaces';
import { confirmBlock, ensureDm, openDm } from './people';
import { removeProfileImage, setProfileImageUrl } from './profile';
import { ApiError } from '../api/errors';

const ME = '1';

function channel(id: string, extra: Partial<Channel> = {}): Channel {
  return { id, spaceId: '10', type: 'text', name: `c${id}`, position: 0, parentId: null, ...extra };
}

function ready(): ReadyPayload {
  const user = (id: string, displayName: string) => ({
    id,
    username: `u${id}`,
    displayName,
    avatarUrl: null,
    avatarColor: '#000000',
  });
  return {
    sessionId: 's',
    user: user(ME, 'Me'),
    selfPresence: { status: 'online', customStatus: null, activities: [] },
    users: [user('2', 'Ana')],
    presences: [],
    spaces: ['10', '20', '30'].map((id) => ({ id, name: id, ownerId: ME, icon: null, color: null, description: null })),
    channels: [
      channel('a', { position: 0 }),
      channel('b', { position: 1 }),
      channel('c', { position: 2 }),
      channel('dm2', { spaceId: undefined, type: 'dm', name: null, recipientIds: [ME, '2'] }),
    ],
    roles: [],
    selfMembers: [],
    relationships: [],
    readStates: [{ channelId: 'a', lastReadMessageId: '5', mentionCount: 2 }],
    voiceStates: [],
  };
}

/** Requests are held until the test answers them, so events can arrive in between. */
function heldServer() {
  const waiting: { method: string; path: string; answer: (route: Omit<Route, 'method' | 'path'>) => void }[] = [];
  const server = fakeServer(
    (method, path) =>
      new Promise<Route>((resolve) => {
        waiting.push({ method, path, answer: (r) => resolve({ method, path, ...r }) });
      }),
  );
  vi.stubGlobal('fetch', server.fetch);
  return { ...server, waiting };
}

function answeringServer(handler: (method: string, path: string) => Omit<Route, 'method' | 'path'>) {
  const server = fakeServer((method, path) => ({ method, path, ...handler(method, path) }));
  vi.stubGlobal('fetch', server.fetch);
  return server;
}

let errors: ReturnType<typeof vi.spyOn>;
beforeEach(() => {
  resetAppStore();
  hydrateReady(ready());
  tokenManager.access = { token: 'acc', expiresAt: Date.now() + 3_600_000_000 };
  errors = vi.spyOn(toast, 'error').mockImplementation(() => {});
});
afterEach(() => {
  vi.useRealTimers();
  vi.unstubAllGlobals();
  cancelPendingAcks();
  resetFeaturesForTests();
});

describe('markRead', () => {
  it.each([
    [
      'the same message twice without mentions',
      [
        ['a', '9'],
        ['a', '9'],
      ],
      [['a', '9']],
    ],
    [
      'three messages within 600 ms',
      [
        ['a', '7'],
        ['a', '8'],
        ['a', '9'],
      ],
      [['a', '9']],
    ],
    [
      'two channels',
      [
        ['a', '9'],
        ['b', '3'],
      ],
      [
        ['a', '9'],
        ['b', '3'],
      ],
    ],
  ])('%s', async (_name, calls, acks) => {
    vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout'] });
    const server = answeringServer(() => ({ status: 204 }));
    for (const [c, m] of calls) {
      markRead(c, m);
      await vi.advanceTimersByTimeAsync(200);
    }
    for (const [c, m] of acks)
      expect(appStore.getState().readStates[c]).toEqual({ channelId: c, lastReadMessageId: m, mentionCount: 0 });
    await vi.advanceTimersByTimeAsync(600);
    expect(server.log.map((e) => [e.path.split('/')[2], (e.body as { messageId: string }).messageId])).toEqual(acks);
  });

  it('clears badges at once, before the acknowledgement', () => {
    vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout'] });
    answeringServer(() => ({ status: 204 }));
    markRead('a', '5');
    expect(appStore.getState().readStates['a']).toEqual({ channelId: 'a', lastReadMessageId: '5', mentionCount: 0 });
  });

  it('sends nothing when the marker is already there with no mentions', async () => {
    vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout'] });
    const server = answeringServer(() => ({ status: 204 }));
    appActions.setReadState({ channelId: 'a', lastReadMessageId: '5', mentionCount: 0 });
    markRead('a', '5');
    await vi.advanceTimersByTimeAsync(1000);
    expect(server.log).toEqual([]);
  });

  it('ignores a failing acknowledgement', async () => {
    vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout'] });
    answeringServer(() => ({ status: 500 }));
    markRead('a', '9');
    await vi.advanceTimersByTimeAsync(700);
    expect(errors).not.toHaveBeenCalled();
    expect(appStore.getState().readStates['a'].lastReadMessageId).toBe('9');
  });
});

describe('signalTyping', () => {
  it.each([
    [
      'twice in one channel within 6 s',
      [
        ['x', 0],
        ['x', 5999],
      ],
      ['x'],
    ],
    [
      'again after 6 s',
      [
        ['x', 0],
        ['x', 6000],
      ],
      ['x', 'x'],
    ],
    [
      'alternating channels',
      [
        ['x', 0],
        ['y', 10],
        ['x', 20],
        ['y', 30],
      ],
      ['x', 'y', 'x', 'y'],
    ],
  ] as [string, [string, number][], string[]][])('%s', (_name, calls, sent) => {
    vi.useFakeTimers();
    vi.setSystemTime(1_000_000);
    resetTypingThrottle();
    settingsStore.setState({ sendTyping: true });
    const frames: string[] = [];
    registerFeature('gateway', { send: (f) => (frames.push(f.channelId), true) });
    let at = 0;
    for (const [c, t] of calls) {
      vi.advanceTimersByTime(t - at);
      at = t;
      signalTyping(c);
    }
    expect(frames).toEqual(sent);
  });

  it('resetTypingThrottle lets the next keystroke signal; the setting turns it off', () => {
    vi.useFakeTimers();
    vi.setSystemTime(2_000_000);
    settingsStore.setState({ sendTyping: true });
    const frames: string[] = [];
    registerFeature('gateway', { send: (f) => (frames.push(f.channelId), true) });
    signalTyping('z');
    resetTypingThrottle();
    signalTyping('z');
    settingsStore.setState({ sendTyping: false });
    resetTypingThrottle();
    signalTyping('z');
    expect(frames).toEqual(['z', 'z']);
  });

  it('without the gateway feature the call fails loudly', () => {
    settingsStore.setState({ sendTyping: true });
    resetTypingThrottle();
    expect(() => signalTyping('q')).toThrow(/The gateway feature is not registered/);
  });
});

describe('optimistic reorders', () => {
  it('channels: a failed reorder rolls back only what it changed, keeping events that arrived meanwhile', async () => {
    const server = heldServer();
    const done = reorderChannels('10', [
      { id: 'a', position: 2, parentId: null },
      { id: 'b', position: 0, parentId: null },
      { id: 'c', position: 1, parentId: null },
    ]);
    expect(appStore.getState().channels['a'].position).toBe(2);
    // While the request is out: a rename of "a", a server reorder of "b",
    // and "c" is deleted.
    appActions.upsertChannel({ ...appStore.getState().channels['a'], name: 'renamed' });
    appActions.setChannelPositions([{ id: 'b', position: 7, parentId: null }]);
    appActions.removeChannel('c');
    await vi.waitFor(() => expect(server.waiting.length).toBe(1));
    server.waiting[0].answer({ status: 500, body: { error: { code: 'INTERNAL', message: 'Reorder failed' } } });
    await done;
    const channels = appStore.getState().channels;
    expect(channels['a']).toMatchObject({ position: 0, name: 'renamed' });
    expect(channels['b'].position).toBe(7);
    expect(channels['c']).toBeUndefined();
    expect(errors).toHaveBeenCalledWith('Reorder failed');
  });

  it('channels: success keeps the new order', async () => {
    answeringServer(() => ({ status: 204 }));
    await reorderChannels('10', [{ id: 'a', position: 5, parentId: 'b' }]);
    expect(appStore.getState().channels['a']).toMatchObject({ position: 5, parentId: 'b' });
    expect(errors).not.toHaveBeenCalled();
  });

  it('Spaces while offline: the old order comes back with "Can\'t reach the server"', async () => {
    vi.stubGlobal(
      'fetch',
      vi.fn(async () => Promise.reject(new TypeError('Failed to fetch'))),
    );
    await reorderSpaces(['30', '10', '20']);
    expect(appStore.getState().spaceOrder).toEqual(['10', '20', '30']);
    expect(errors).toHaveBeenCalledWith("Can't reach the server");
  });

  it('Spaces: a Space left meanwhile stays gone, one joined meanwhile stays', async () => {
    const server = heldServer();
    const done = reorderSpaces(['30', '20', '10']);
    appActions.removeSpace('20');
    appActions.addSpace({ id: '40', name: '40', ownerId: ME, icon: null, color: null, description: null }, [], [], null, []);
    await vi.waitFor(() => expect(server.waiting.length).toBe(1));
    server.waiting[0].answer({ status: 429, body: { error: { code: 'RATE_LIMITED', message: 'Slow', retryAfterMs: 2500 } } });
    await done;
    expect(appStore.getState().spaceOrder).toEqual(['10', '30', '40']);
    expect(errors).toHaveBeenCalledWith('Slow down — try again in 3s');
  });
});

describe('toggleReaction', () => {
  function cache(message: Partial<Message>) {
    const applied: [string, boolean][] = [];
    const messages: Pick<Feature<'messages'>, 'findMessage' | 'onReaction' | 'sendMessage'> = {
      findMessage: () => ({ reactions: [], ...message }) as Message,
      onReaction: (_c, _m, user, emoji, added) => applied.push([`${user}:${emoji}`, added]),
      sendMessage: vi.fn(),
    };
    registerFeature('messages', messages as Feature<'messages'>);
    return applied;
  }

  it.each([
    ['adds when not mine', [], 'PUT', [['1:🔥', true]]],
    ['removes when mine', [{ emoji: '🔥', count: 1, userIds: [ME] }], 'DELETE', [['1:🔥', false]]],
  ] as const)('%s', async (_n, reactions, method, applied) => {
    const log = cache({ reactions: reactions.map((r) => ({ ...r, userIds: [...r.userIds] })) });
    const server = answeringServer(() => ({ status: 204 }));
    await toggleReaction('a', '9', '🔥');
    expect(log).toEqual(applied);
    expect(server.log[0]).toMatchObject({ method, path: `/channels/a/messages/9/reactions/${encodeURIComponent('🔥')}/@me` });
  });

  it('a refusal applies the opposite change and shows a toast', async () => {
    const log = cache({ reactions: [] });
    answeringServer(() => ({ status: 403, body: { error: { code: 'MISSING_PERMISSIONS', message: 'Not allowed' } } }));
    await toggleReaction('a', '9', 'GG');
    expect(log).toEqual([
      ['1:GG', true],
      ['1:GG', false],
    ]);
    expect(errors).toHaveBeenCalledWith('Not allowed');
  });

  it('without the message cache the call fails loudly', async () => {
    await expect(toggleReaction('a', '9', 'GG')).rejects.toThrow(/The messages feature is not registered/);
  });
});

describe('conversations and dialogs', () => {
  function navigation() {
    const nav = { go: vi.fn(), openChannel: vi.fn(), setModal: vi.fn() } satisfies Partial<Feature<'navigation'>>;
    registerFeature('navigation', nav as unknown as Feature<'navigation'>);
    return nav;
  }

  it('ensureDm refuses my own id without a request', async () => {
    const server = answeringServer(() => ({ status: 200, body: {} }));
    await expect(ensureDm(ME)).rejects.toBeInstanceOf(ApiError);
    expect(server.log).toEqual([]);
  });

  it('ensureDm returns an existing conversation, else creates and stores one', async () => {
    const created = channel('dm3', { spaceId: undefined, type: 'dm', name: null, recipientIds: [ME, '3'] });
    const server = answeringServer(() => ({ status: 200, body: created }));
    expect((await ensureDm('2')).id).toBe('dm2');
    expect(server.log).toEqual([]);
    expect((await ensureDm('3')).id).toBe('dm3');
    expect(server.log[0]).toMatchObject({ method: 'POST', path: '/dms', body: { recipientIds: ['3'] } });
    expect(appStore.getState().channels['dm3']).toEqual(created);
  });

  it('openDm goes to the conversation, or toasts "Couldn\'t open DM: <text>"', async () => {
    const nav = navigation();
    answeringServer(() => ({ status: 400, body: { error: { code: 'BLOCKED', message: 'You blocked them' } } }));
    await openDm('2');
    expect(nav.go).toHaveBeenCalledWith({ kind: 'dm', channelId: 'dm2' });
    await openDm('4');
    expect(errors).toHaveBeenCalledWith("Couldn't open DM: You blocked them");
    await openDm(ME);
    expect(errors).toHaveBeenLastCalledWith("Couldn't open DM: You can't message yourself");
    expect(nav.go).toHaveBeenCalledTimes(1);
  });

  it('confirmBlock asks first, with the user\'s name (isolated from the sentence) or "this person"', () => {
    const nav = navigation();
    confirmBlock('2');
    confirmBlock('77');
    const [ana, unknown] = nav.setModal.mock.calls.map((c) => c[0]);
    expect(ana).toMatchObject({
      kind: 'confirm',
      title: 'Block \u2068Ana\u2069?',
      body: "\u2068Ana\u2069 won't be able to message you, and you'll no longer be friends. You can unblock them later from Friends → Blocked.",
      confirmLabel: 'Block',
      danger: true,
    });
    expect(unknown.title).toBe('Block this person?');
  });

  it("confirmBlock's confirm fails when the block does, so the dialog stays open", async () => {
    const nav = navigation();
    const server = answeringServer(() => ({ status: 403, body: { error: { code: 'FORBIDDEN', message: 'Not now' } } }));
    confirmBlock('2');
    const [request] = nav.setModal.mock.calls.map((c) => c[0]);
    await expect(request.onConfirm()).rejects.toMatchObject({ message: 'Not now' });
    expect(server.log[0]).toMatchObject({ method: 'PUT', path: '/relationships/2/block' });
    // The dialog shows the failure; the action must not toast it a second time.
    expect(errors).not.toHaveBeenCalled();
  });

  it('createSpace adds the Space and opens its first text channel', async () => {
    const nav = navigation();
    const space = { id: '50', name: 'New', ownerId: ME, icon: null, color: null, description: null };
    answeringServer(() => ({
      status: 201,
      body: {
        space,
        channels: [
          channel('v', { spaceId: '50', type: 'voice' }),
          channel('t2', { spaceId: '50', position: 3 }),
          channel('t1', { spaceId: '50', position: 1 }),
        ],
        roles: [],
        member: { spaceId: '50', userId: ME, nickname: null, roleIds: [] },
        users: [],
      },
    }));
    expect(await createSpace('New')).toEqual(space);
    expect(appStore.getState().spaceOrder).toEqual(['10', '20', '30', '50']);
    expect(nav.openChannel).toHaveBeenCalledWith('50', 't1');
  });
});

describe('loadMembers', () => {
  it('one request while one is in flight; none once loaded; my presence is skipped', async () => {
    const server = heldServer();
    const first = loadMembers('10');
    const second = loadMembers('10');
    await vi.waitFor(() => expect(server.waiting.length).toBe(1));
    server.waiting[0].answer({
      status: 200,
      body: {
        users: [{ id: '5', username: 'u5', displayName: 'Five', avatarUrl: null, avatarColor: '#000000' }],
        presences: [
          { userId: ME, status: 'offline', customStatus: null, activities: [] },
          { userId: '5', status: 'dnd', customStatus: null, activities: [] },
        ],
        members: [{ spaceId: '10', userId: '5', nickname: null, roleIds: [] }],
      },
    });
    await Promise.all([first, second]);
    await loadMembers('10');
    const s = appStore.getState();
    expect(server.log.length).toBe(1);
    expect(s.members['10'].loaded).toBe(true);
    expect(s.presences[ME]).toBeUndefined();
    expect(s.presences['5'].status).toBe('dnd');
  });

  it('a list that arrives after the Space is gone is dropped, so a re-join loads afresh', async () => {
    const server = heldServer();
    const load = loadMembers('30');
    await vi.waitFor(() => expect(server.waiting.length).toBe(1));
    appActions.removeSpace('30');
    server.waiting[0].answer({
      status: 200,
      body: {
        users: [{ id: '6', username: 'u6', displayName: 'Six', avatarUrl: null, avatarColor: '#000000' }],
        presences: [{ userId: '6', status: 'online', customStatus: null, activities: [] }],
        members: [{ spaceId: '30', userId: '6', nickname: null, roleIds: [] }],
      },
    });
    await load;
    const s = appStore.getState();
    expect(s.members['30']).toBeUndefined();
    expect(s.users['6']).toBeUndefined();
    expect(errors).not.toHaveBeenCalled();
  });

  it('a failure toasts and can be retried', async () => {
    let fail = true;
    const server = answeringServer(() =>
      fail ? { status: 500 } : { status: 200, body: { users: [], presences: [], members: [] } },
    );
    await loadMembers('20');
    expect(errors).toHaveBeenCalledWith("Couldn't load members: Request failed (500)");
    fail = false;
    await loadMembers('20');
    expect(server.log.length).toBe(2);
    expect(appStore.getState().members['20'].loaded).toBe(true);
  });
});

describe('helpers', () => {
  it('withErrorToast returns the result, or nothing with a labelled toast', async () => {
    expect(await withErrorToast(Promise.resolve(3), 'X')).toBe(3);
    expect(
      await withErrorToast(Promise.reject(new ApiError({ code: 'A', message: 'Nope', status: 400 })), "Couldn't save"),
    ).toBeUndefined();
    expect(errors).toHaveBeenLastCalledWith("Couldn't save: Nope");
    await withErrorToast(Promise.reject(new Error('raw')));
    expect(errors).toHaveBeenLastCalledWith('Something went wrong');
  });

  it('mergeMe updates me and my entry in users; signed out it does nothing', async () => {
    mergeMe({ displayName: 'New me', avatarUrl: 'https://x/a.png' });
    const s = appStore.getState();
    expect(s.me).toMatchObject({ id: ME, displayName: 'New me', avatarUrl: 'https://x/a.png' });
    expect(s.users[ME]).toMatchObject({ displayName: 'New me' });
    resetAppStore();
    mergeMe({ displayName: 'ghost' });
    expect(appStore.getState().me).toBeNull();
  });
});

describe('profile images', () => {
  const call = {
    set: () => setProfileImageUrl('avatar', 'https://x/new.png'),
    remove: () => removeProfileImage('avatar'),
  };
  beforeEach(() => mergeMe({ avatarUrl: 'https://x/old.png' }));

  it.each([
    ['set', { avatarUrl: 'https://x/new.png', avatarDecoration: 'orbit' }, 'https://x/new.png'],
    ['remove', { avatarUrl: null }, null],
  ] as const)('%s: the answer is merged into me', async (which, body, avatarUrl) => {
    answeringServer(() => ({ status: 200, body }));
    await expect(call[which]()).resolves.toEqual(body);
    expect(appStore.getState().me?.avatarUrl).toBe(avatarUrl);
    expect(appStore.getState().users[ME].avatarUrl).toBe(avatarUrl);
  });

  it.each([
    ['set', 'an address that is an object', { avatarUrl: { href: 'https://x/new.png' } }],
    ['set', 'a display name of null', { avatarUrl: 'https://x/new.png', displayName: null }],
    ['set', 'a list', [{ avatarUrl: 'https://x/new.png' }]],
    ['remove', 'text', '<!doctype html>'],
    ['remove', 'null', null],
  ] as const)('%s answered with %s fails as unreadable and keeps my avatar', async (which, _what, body) => {
    answeringServer(() => ({ status: 200, body }));
    await expect(call[which]()).rejects.toMatchObject({
      code: 'UNREADABLE',
      message: "The server sent an answer this client can't read",
    });
    expect(appStore.getState().me).toMatchObject({ avatarUrl: 'https://x/old.png', displayName: 'Me' });
    expect(appStore.getState().users[ME]).toMatchObject({ avatarUrl: 'https://x/old.png', displayName: 'Me' });
  });
});

describe('sign-out', () => {
  it('drops pending acknowledgements', async () => {
    registerFeature('readMarkers', readMarkersFeature);
    vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout'] });
    const server = answeringServer(() => ({ status: 204 }));
    markRead('a', '9');
    await clearFeaturesOnSignOut();
    await vi.advanceTimersByTimeAsync(1000);
    expect(server.log).toEqual([]);
  });
});
