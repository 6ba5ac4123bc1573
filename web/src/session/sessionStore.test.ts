import { beforeEach, describe, expect, it, vi } from 'vitest';

vi.mock('../api', async (importOriginal) => {
  const real = await importOriginal<typeof import('../api')>();
  return {
    ...real,
    publicRequest: vi.fn(),
    logOutOnServer: vi.fn(async () => {}),
    checkServerMove: vi.fn(async () => false),
  };
});

import { ApiError, checkServerMove, logOutOnServer, publicRequest, tokenManager } from '../api';
import { gateway } from '../gateway';
import { appStore } from '../stores';
import { cancelPendingPresence, setPresence } from '../idle';
import { gatewayHandler, wireSession } from './index';
import { readyRefusedStore } from './dispatch';
import { registerFeature, resetFeaturesForTests } from '../features/registry';
import type { View } from '../navigation/types';
import {
  authenticate,
  bootSession,
  logOut,
  peekRememberedPassword,
  sessionStore,
  signOutLocally,
  STORE_SILENT_TEXT,
  STORED_SESSION_READ_LIMIT_MS,
  takeRememberedPassword,
} from './sessionStore';

const tokens = { accessToken: 'a', accessTokenExpiresAt: Date.now() + 3_600_000, refreshToken: 'r'.repeat(32) };

function spies() {
  return {
    start: vi.spyOn(gateway, 'start').mockImplementation(() => {}),
    stop: vi.spyOn(gateway, 'stop').mockImplementation(() => {}),
    adopt: vi.spyOn(tokenManager, 'adopt').mockResolvedValue(),
    clear: vi.spyOn(tokenManager, 'clear').mockResolvedValue(),
  };
}

function nav(initial: View) {
  const state = { view: initial, closed: 0, last: null as View | null };
  registerFeature('navigation', {
    getView: () => state.view,
    go: (v) => (state.view = v),
    getLastView: () => state.last,
    closeDialogs: () => void state.closed++,
    openChannel: () => {},
    setModal: () => {},
  });
  return state;
}

beforeEach(() => {
  resetFeaturesForTests();
  sessionStore.setState({ phase: 'booting' });
  vi.mocked(checkServerMove).mockResolvedValue(false);
});

describe('bootSession', () => {
  it('a secret store that fails or never answers leads to the sign-in form with its error', async () => {
    spies();
    vi.spyOn(tokenManager, 'hasStoredSession').mockRejectedValueOnce(
      new Error("Couldn't access platform secure storage: no Secret Service"),
    );
    await bootSession();
    expect(sessionStore.getState()).toMatchObject({
      phase: 'signedOut',
      bootError: "Couldn't access platform secure storage: no Secret Service",
    });

    vi.useFakeTimers();
    try {
      sessionStore.setState({ phase: 'booting', bootError: null });
      vi.spyOn(tokenManager, 'hasStoredSession').mockReturnValue(new Promise(() => {}));
      const booting = bootSession();
      await vi.advanceTimersByTimeAsync(STORED_SESSION_READ_LIMIT_MS - 1);
      expect(sessionStore.getState().phase).toBe('booting');
      await vi.advanceTimersByTimeAsync(1);
      await booting;
      expect(sessionStore.getState()).toMatchObject({ phase: 'signedOut', bootError: STORE_SILENT_TEXT });
    } finally {
      vi.useRealTimers();
    }
  });

  it('with a stored session restores the outbox and the last view, then starts the gateway', async () => {
    const s = spies();
    vi.spyOn(tokenManager, 'hasStoredSession').mockResolvedValue(true);
    const restored = vi.fn();
    registerFeature('messages', { restoreOutbox: restored } as any);
    const n = nav({ kind: 'home', tab: 'activity', channelId: null });
    n.last = { kind: 'dm', channelId: '400' };
    await bootSession();
    expect(restored).toHaveBeenCalled();
    expect(n.view).toEqual({ kind: 'dm', channelId: '400' });
    expect(sessionStore.getState().phase).toBe('signedIn');
    expect(s.start).toHaveBeenCalledTimes(1);
  });

  it('reads the secret store while the move check runs, acts on the check first, and reads again after a move', async () => {
    const s = spies();
    let answerCheck!: (moved: boolean) => void;
    vi.mocked(checkServerMove).mockReturnValueOnce(new Promise((resolve) => (answerCheck = resolve)));
    const read = vi.spyOn(tokenManager, 'hasStoredSession').mockResolvedValue(true);
    const booting = bootSession();
    await Promise.resolve();
    expect(read).toHaveBeenCalledTimes(1);
    // Nothing is shown or started before the check answers.
    expect(sessionStore.getState().phase).toBe('booting');
    expect(s.start).not.toHaveBeenCalled();
    answerCheck(false);
    await booting;
    expect(read).toHaveBeenCalledTimes(1);
    expect(sessionStore.getState().phase).toBe('signedIn');
    expect(s.start).toHaveBeenCalledTimes(1);

    // A move re-keys the stored token: the early read (old key) is not trusted.
    const before = tokenManager.serverUrl;
    try {
      sessionStore.setState({ phase: 'booting' });
      read.mockReset();
      read.mockResolvedValueOnce(true).mockResolvedValueOnce(false);
      vi.mocked(checkServerMove).mockImplementationOnce(async () => {
        tokenManager.setServerUrl('https://moved.example');
        return false;
      });
      await bootSession();
      expect(read).toHaveBeenCalledTimes(2);
      expect(sessionStore.getState().phase).toBe('signedOut');
      expect(s.start).toHaveBeenCalledTimes(1);
    } finally {
      tokenManager.setServerUrl(before);
    }
  });

  it('without one shows the sign-in form; while moving to a new address does nothing', async () => {
    const s = spies();
    vi.spyOn(tokenManager, 'hasStoredSession').mockResolvedValue(false);
    await bootSession();
    expect(sessionStore.getState().phase).toBe('signedOut');
    sessionStore.setState({ phase: 'booting' });
    vi.mocked(checkServerMove).mockResolvedValueOnce(true);
    await bootSession();
    expect(sessionStore.getState().phase).toBe('booting');
    expect(s.start).not.toHaveBeenCalled();
  });
});

describe('authenticate', () => {
  it('returns a pending answer unchanged and stays signed out', async () => {
    const s = spies();
    sessionStore.setState({ phase: 'signedOut' });
    vi.mocked(publicRequest).mockResolvedValueOnce({ pending: true, email: 'a@b.c' });
    const answer = await authenticate('register', { email: 'a@b.c', username: 'ab', password: 'pw123456' });
    expect(answer).toEqual({ pending: true, email: 'a@b.c' });
    expect(vi.mocked(publicRequest).mock.calls[0][1]).toBe('/auth/register');
    expect(sessionStore.getState().phase).toBe('signedOut');
    expect(s.start).not.toHaveBeenCalled();
  });

  it('adopts the tokens, remembers the password, empties the store and starts the gateway', async () => {
    const s = spies();
    appStore.setState({ ready: true });
    vi.mocked(publicRequest).mockResolvedValueOnce(tokens);
    await authenticate('reset', { email: 'a@b.c', code: '123456', newPassword: 'new-secret' });
    const [method, path, body] = vi.mocked(publicRequest).mock.calls.at(-1)!;
    expect([method, path]).toEqual(['POST', '/auth/reset']);
    expect((body as Record<string, unknown>).deviceName).toBeTruthy();
    expect(s.adopt).toHaveBeenCalledWith(tokens);
    expect(peekRememberedPassword()).toBe('new-secret');
    expect(takeRememberedPassword()).toBe('new-secret');
    expect(peekRememberedPassword()).toBeNull();
    expect(appStore.getState().ready).toBe(false);
    expect(sessionStore.getState().phase).toBe('signedIn');
    expect(s.start).toHaveBeenCalled();

    vi.mocked(publicRequest).mockResolvedValueOnce(tokens);
    await authenticate('verify', { email: 'a@b.c', code: '123456' });
    expect(vi.mocked(publicRequest).mock.calls.at(-1)![1]).toBe('/auth/register/verify');
  });

  it('passes request errors to the caller unchanged', async () => {
    spies();
    const err = new ApiError({ code: 'INVALID_LOGIN', message: 'Wrong password', status: 401 });
    vi.mocked(publicRequest).mockRejectedValueOnce(err);
    await expect(authenticate('login', { login: 'x', password: 'y' })).rejects.toBe(err);
    expect(sessionStore.getState().phase).toBe('booting');
  });
});

describe('signing out', () => {
  it('with the server down still signs out and clears every per-user trace', async () => {
    const s = spies();
    vi.mocked(logOutOnServer).mockRejectedValueOnce(
      new ApiError({ code: 'NETWORK', message: "Can't reach the server", status: 0 }),
    );
    sessionStore.setState({ phase: 'signedIn' });
    appStore.setState({ ready: true });
    const n = nav({ kind: 'space', spaceId: '1', channelId: '2' });
    const cleared: string[] = [];
    registerFeature('messages', {
      clearAll: () => cleared.push('messages'),
      clearOnSignOut: () => void cleared.push('drafts'),
    } as any);
    registerFeature('voice', { leaveSilently: () => cleared.push('voice') } as any);
    registerFeature('encryption', {
      clearOnSignOut: async () => {
        throw new Error('keys locked');
      },
    } as any);
    vi.spyOn(console, 'warn').mockImplementation(() => {});
    // Signed out from the unreadable-account screen: the next account starts without that refusal.
    readyRefusedStore.setState({ refused: true });
    await logOut();
    expect(readyRefusedStore.getState().refused).toBe(false);
    expect(vi.mocked(logOutOnServer)).toHaveBeenCalled();
    expect(s.stop).toHaveBeenCalled();
    expect(s.clear).toHaveBeenCalledWith();
    expect(cleared).toEqual(['voice', 'messages', 'drafts']);
    expect(appStore.getState().ready).toBe(false);
    expect(n.view).toEqual({ kind: 'home', tab: 'online', channelId: null });
    expect(n.closed).toBe(1);
    expect(sessionStore.getState().phase).toBe('signedOut');
  });

  it('"Log out" deletes the account\'s drafts while it is still signed in; a forced sign-out keeps them', async () => {
    spies();
    const steps: string[] = [];
    registerFeature('drafts', {
      deleteSignedIn: () => steps.push(`delete while ${sessionStore.getState().phase}`),
      clearOnSignOut: () => void steps.push('close'),
    });
    sessionStore.setState({ phase: 'signedIn' });
    await signOutLocally('sessionEnded');
    expect(steps).toEqual(['close']);
    sessionStore.setState({ phase: 'signedIn' });
    await logOut();
    expect(steps).toEqual(['close', 'delete while signedIn', 'close']);
  });

  it('a logout request that never answers does not hold the sign-out', async () => {
    vi.useFakeTimers();
    try {
      spies();
      vi.mocked(logOutOnServer).mockReturnValueOnce(new Promise(() => {}));
      sessionStore.setState({ phase: 'signedIn' });
      const done = logOut();
      await vi.advanceTimersByTimeAsync(5000);
      await done;
      expect(sessionStore.getState().phase).toBe('signedOut');
    } finally {
      vi.useRealTimers();
    }
  });

  it('stops the gateway before anything awaits, and concurrent sign-outs share one run', async () => {
    const s = spies();
    sessionStore.setState({ phase: 'signedIn' });
    const a = signOutLocally();
    expect(s.stop).toHaveBeenCalledTimes(1);
    const b = signOutLocally();
    expect(b).toBe(a);
    await a;
    expect(s.stop).toHaveBeenCalledTimes(1);
  });
});

describe('gateway handler', () => {
  it('mirrors the state, and only once the session is applied lets the outbox go out and tells voice and calls the gateway is back', () => {
    const calls: string[] = [];
    registerFeature('messages', {
      setOutboxConnected: (c: boolean) => calls.push(`connected:${c}`),
      flushOutbox: () => calls.push('flush'),
    } as any);
    registerFeature('voice', { onGatewayBack: () => calls.push('voice back') } as any);
    registerFeature('calls', { onGatewayBack: () => calls.push('calls back') } as any);
    // Connected is not yet a session the page took (its READY may be refused): the outbox waits.
    gatewayHandler.onState('connected');
    expect(appStore.getState().connection).toBe('connected');
    expect(calls).toEqual([]);
    gatewayHandler.onSessionApplied?.('READY');
    expect(calls).toEqual(['connected:true', 'flush', 'voice back', 'calls back']);
    gatewayHandler.onState('reconnecting');
    expect(calls.at(-1)).toBe('connected:false');
    gatewayHandler.onState('connected');
    gatewayHandler.onSessionApplied?.('RESUMED');
    expect(calls.slice(-4)).toEqual(['connected:true', 'flush', 'voice back', 'calls back']);
  });

  it('carries my presence in identify only once the store is ready', () => {
    appStore.setState({ ready: false });
    expect(gatewayHandler.getPresence()).toBeUndefined();
    appStore.setState({ ready: true, myPresence: { status: 'dnd', customStatus: null, activities: [] } });
    expect(gatewayHandler.getPresence()).toEqual({ status: 'dnd', customStatus: null, activities: [] });
  });

  it('after RESUMED sends the presence changed while the gateway was down; after READY nothing', async () => {
    vi.useFakeTimers();
    const send = vi.spyOn(gateway, 'send').mockReturnValue(false);
    try {
      cancelPendingPresence();
      appStore.setState({ ready: true, myPresence: { status: 'online', customStatus: null, activities: [] } });
      gatewayHandler.getPresence(); // the identify carries it
      gatewayHandler.onSessionApplied?.('READY');
      setPresence({ status: 'dnd' });
      await vi.advanceTimersByTimeAsync(150); // dropped: not connected
      expect(send).toHaveBeenCalledTimes(1);
      send.mockReturnValue(true);
      gatewayHandler.onSessionApplied?.('READY');
      expect(send).toHaveBeenCalledTimes(1);
      gatewayHandler.onSessionApplied?.('RESUMED');
      expect(send).toHaveBeenLastCalledWith({
        op: 'presence_update',
        presence: { status: 'dnd', customStatus: null, activities: [] },
      });
      gatewayHandler.onSessionApplied?.('RESUMED');
      expect(send).toHaveBeenCalledTimes(2);
    } finally {
      send.mockRestore();
      cancelPendingPresence();
      vi.useRealTimers();
    }
  });

  it('a refused refresh token signs the page out and leaves the reason for the sign-in screen; a sign-out of choice leaves none', async () => {
    const unwire = wireSession();
    try {
      const s = spies();
      sessionStore.setState({ phase: 'signedIn', signedOutBy: null });
      tokenManager.onLoggedOut();
      await vi.waitFor(() => expect(sessionStore.getState().phase).toBe('signedOut'));
      expect(s.stop).toHaveBeenCalled();
      expect(sessionStore.getState().signedOutBy).toBe('sessionEnded');

      sessionStore.setState({ phase: 'signedIn' });
      await signOutLocally();
      expect(sessionStore.getState()).toMatchObject({ phase: 'signedOut', signedOutBy: null });
    } finally {
      unwire();
    }
  });
});
