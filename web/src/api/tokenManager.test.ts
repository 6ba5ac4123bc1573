import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { authorizedRequest, LOGOUT_TOKEN_WAIT_MS, logOutOnServerWith } from './client';
import { refreshTokenKey } from './address';
import { ApiError } from './errors';
import { REFRESH_TIME_LIMIT_MS, TokenManager } from './tokenManager';
import { fakeServer, memorySecrets } from './testing';

const SERVER = 'https://chat.example.org';
const KEY = refreshTokenKey(SERVER);
const NOW = 1_700_000_000_000;

function setup(opts: { expiresIn?: number; stored?: string | null; refresh?: { status: number; body?: unknown } } = {}) {
  const secrets = memorySecrets(opts.stored === null ? {} : { [KEY]: opts.stored ?? 'refresh-0' });
  const tokens = new TokenManager({ serverUrl: SERVER, secrets, now: () => NOW, persistServerUrl: () => {} });
  if (opts.expiresIn !== undefined) tokens.access = { token: 'old', expiresAt: NOW + opts.expiresIn };
  let issued = 0;
  const server = fakeServer(async (method, path) => {
    if (path === '/auth/refresh') {
      if (opts.refresh) return { method, path, ...opts.refresh };
      issued += 1;
      return {
        method,
        path,
        status: 200,
        body: { accessToken: `new-${issued}`, accessTokenExpiresAt: NOW + 900_000, refreshToken: `refresh-${issued}` },
      };
    }
    return { method, path, status: 200, body: { ok: true } };
  });
  vi.stubGlobal('fetch', server.fetch);
  const loggedOut = vi.fn();
  tokens.onLoggedOut = loggedOut;
  return { secrets, tokens, server, loggedOut };
}

const refreshes = (log: { path: string }[]) => log.filter((e) => e.path === '/auth/refresh').length;

afterEach(() => vi.unstubAllGlobals());

describe('token manager', () => {
  it('three calls 30 s before expiry share one refresh, then each sends its request', async () => {
    const { tokens, server, secrets } = setup({ expiresIn: 30_000 });
    const results = await Promise.all(['/a', '/b', '/c'].map((p) => authorizedRequest(tokens, 'GET', p)));
    expect(results).toEqual([{ ok: true }, { ok: true }, { ok: true }]);
    expect(refreshes(server.log)).toBe(1);
    expect(server.log.filter((e) => e.path !== '/auth/refresh').map((e) => e.authorization)).toEqual([
      'Bearer new-1',
      'Bearer new-1',
      'Bearer new-1',
    ]);
    expect(server.log[0]).toMatchObject({ path: '/auth/refresh', authorization: undefined, body: { refreshToken: 'refresh-0' } });
    expect(secrets.entries.get(KEY)).toBe('refresh-1');
    expect(tokens.refreshing).toBeNull();
  });

  it.each([
    ['no body (a web page answering 200)', null],
    ['an object without tokens', { ok: true }],
    ['a token that is not text', { accessToken: 5, accessTokenExpiresAt: NOW, refreshToken: 'r' }],
  ])(
    'a sign-in answer with %s is refused with the unreadable-answer text a refresh gives, and keeps the session there was',
    async (_label, answer) => {
      const { tokens, secrets } = setup({ expiresIn: 600_000 });
      await expect(tokens.adopt(answer as never)).rejects.toMatchObject({
        code: 'UNREADABLE',
        message: "The server sent an answer this client can't read",
      });
      expect(tokens.access?.token).toBe('old');
      expect(secrets.entries.get(KEY)).toBe('refresh-0');
    },
  );

  it('keeps a token with more than a minute left', async () => {
    const { tokens, server } = setup({ expiresIn: 61_000 });
    await authorizedRequest(tokens, 'GET', '/a');
    expect(refreshes(server.log)).toBe(0);
    expect(server.log[0].authorization).toBe('Bearer old');
  });

  it('a refresh answered 500 fails the calls and keeps the stored token', async () => {
    const { tokens, secrets, loggedOut } = setup({
      refresh: { status: 500, body: { error: { code: 'INTERNAL', message: 'Boom' } } },
    });
    const calls = [authorizedRequest(tokens, 'GET', '/a'), authorizedRequest(tokens, 'GET', '/b')];
    for (const call of calls) await expect(call).rejects.toMatchObject({ code: 'INTERNAL', status: 500 });
    expect(secrets.entries.get(KEY)).toBe('refresh-0');
    expect(loggedOut).not.toHaveBeenCalled();
    expect(tokens.refreshing).toBeNull();
  });

  it('a refresh answered 2xx without tokens fails the calls with the unreadable-answer text and keeps the session', async () => {
    const { tokens, secrets, loggedOut } = setup({ refresh: { status: 200, body: { ok: true } } });
    await expect(authorizedRequest(tokens, 'GET', '/a')).rejects.toMatchObject({
      code: 'UNREADABLE',
      message: "The server sent an answer this client can't read",
    });
    expect(secrets.entries.get(KEY)).toBe('refresh-0');
    expect(loggedOut).not.toHaveBeenCalled();
    expect(tokens.refreshing).toBeNull();
  });

  it.each([401, 403])('a refresh refused with %i deletes the stored token and reports the sign-out', async (status) => {
    const { tokens, secrets, loggedOut, server } = setup({
      refresh: { status, body: { error: { code: 'INVALID_TOKEN', message: 'Session expired' } } },
    });
    await expect(authorizedRequest(tokens, 'GET', '/a')).rejects.toMatchObject({ code: 'INVALID_TOKEN', status });
    expect(secrets.entries.has(KEY)).toBe(false);
    expect(loggedOut).toHaveBeenCalledTimes(1);
    expect(server.log.map((e) => e.path)).toEqual(['/auth/refresh']);
  });

  it('without a stored token: UNAUTHORIZED "Not logged in", no request, reported', async () => {
    const { tokens, loggedOut, server } = setup({ stored: null });
    await expect(tokens.token()).rejects.toMatchObject({ code: 'UNAUTHORIZED', message: 'Not logged in', status: 401 });
    expect(server.log).toEqual([]);
    expect(loggedOut).toHaveBeenCalledTimes(1);
  });

  it('a secure-storage failure fails the refresh without signing out', async () => {
    const { tokens, secrets, loggedOut } = setup();
    secrets.failGet = true;
    await expect(tokens.refresh()).rejects.toThrow('key not allowed');
    expect(loggedOut).not.toHaveBeenCalled();
  });

  it('TOKEN_EXPIRED forces one refresh and one retry; a second TOKEN_EXPIRED is final', async () => {
    const { tokens, server } = setup({ expiresIn: 600_000 });
    let attempts = 0;
    server.fetch.mockImplementation(async (url: string, init: RequestInit = {}) => {
      const path = new URL(url).pathname.replace('/api/v1', '');
      server.log.push({ method: init.method ?? 'GET', path });
      if (path === '/auth/refresh') {
        return new Response(JSON.stringify({ accessToken: 'fresh', accessTokenExpiresAt: NOW + 900_000, refreshToken: 'r2' }), {
          status: 200,
        });
      }
      attempts += 1;
      return new Response(JSON.stringify({ error: { code: 'TOKEN_EXPIRED', message: 'Expired' } }), { status: 401 });
    });
    const error = await authorizedRequest(tokens, 'GET', '/x').catch((e: unknown) => e);
    expect(error).toBeInstanceOf(ApiError);
    expect(error).toMatchObject({ code: 'TOKEN_EXPIRED' });
    expect(attempts).toBe(2);
    expect(refreshes(server.log)).toBe(1);
  });

  it('clear without the report forgets the session quietly, even when deletion fails', async () => {
    const { tokens, secrets, loggedOut } = setup({ expiresIn: 600_000 });
    secrets.delete.mockRejectedValueOnce(new Error('refused'));
    await tokens.clear();
    expect(tokens.access).toBeNull();
    expect(loggedOut).not.toHaveBeenCalled();
    expect(await tokens.hasStoredSession()).toBe(true);
    await tokens.clear();
    expect(await tokens.hasStoredSession()).toBe(false);
  });
});

describe('secure storage on the way to the first call', () => {
  it('a start with a stored session reads the store once: the refresh uses what the check found', async () => {
    const { tokens, secrets, server } = setup();
    expect(await tokens.hasStoredSession()).toBe(true);
    expect(await tokens.token()).toBe('new-1');
    expect(secrets.get).toHaveBeenCalledTimes(1);
    expect(server.log[0]).toMatchObject({ path: '/auth/refresh', body: { refreshToken: 'refresh-0' } });
  });

  it('a refresh answers before the store has taken the rotated token; the next refresh sends the new one even when saving failed', async () => {
    const { tokens, secrets, server, loggedOut } = setup();
    let release: (e?: Error) => void = () => {};
    secrets.set.mockImplementationOnce((key: string, value: string) => {
      return new Promise<void>((resolve, reject) => {
        release = (e) => (e ? reject(e) : (secrets.entries.set(key, value), resolve()));
      });
    });
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => {});
    try {
      expect(await tokens.token()).toBe('new-1'); // the write is still pending
      release(new Error('store refused'));
      await Promise.resolve();
      expect(secrets.entries.get(KEY)).toBe('refresh-0');
      expect(await tokens.refresh()).toBe('new-2');
      expect(server.log.filter((e) => e.path === '/auth/refresh').map((e) => e.body)).toEqual([
        { refreshToken: 'refresh-0' },
        { refreshToken: 'refresh-1' },
      ]);
      expect(secrets.entries.get(KEY)).toBe('refresh-2');
      expect(loggedOut).not.toHaveBeenCalled();
      expect(warn).toHaveBeenCalledTimes(1);
    } finally {
      warn.mockRestore();
    }
  });

  it('another server or a sign-out forgets the remembered token', async () => {
    const { tokens, secrets } = setup();
    await tokens.hasStoredSession();
    tokens.setServerUrl('https://other.example.org');
    expect(await tokens.storedRefreshToken()).toBeNull();
    tokens.setServerUrl(SERVER);
    await tokens.hasStoredSession();
    await tokens.clear();
    expect(secrets.entries.has(KEY)).toBe(false);
    expect(await tokens.storedRefreshToken()).toBeNull();
  });
});

describe('a token replaced while a call was on its way', () => {
  it('TOKEN_EXPIRED for a call made with a token replaced since retries with the current one, without another refresh', async () => {
    const { tokens, server } = setup({ expiresIn: 600_000 });
    // The first call's answer is held until another call has refreshed the token.
    let releaseFirst: () => void = () => {};
    const held = new Promise<void>((resolve) => (releaseFirst = resolve));
    server.fetch.mockImplementation(async (url: string, init: RequestInit = {}) => {
      const path = new URL(url).pathname.replace('/api/v1', '');
      const authorization = (init.headers as Record<string, string>).authorization;
      server.log.push({ method: init.method ?? 'GET', path, authorization });
      if (path === '/auth/refresh') {
        return new Response(JSON.stringify({ accessToken: 'fresh', accessTokenExpiresAt: NOW + 900_000, refreshToken: 'r2' }), {
          status: 200,
        });
      }
      if (path === '/first' && authorization === 'Bearer old') await held;
      if (authorization === 'Bearer old') {
        return new Response(JSON.stringify({ error: { code: 'TOKEN_EXPIRED', message: 'Expired' } }), { status: 401 });
      }
      return new Response(JSON.stringify({ path }), { status: 200 });
    });
    const first = authorizedRequest(tokens, 'GET', '/first');
    await expect(authorizedRequest(tokens, 'GET', '/second')).resolves.toEqual({ path: '/second' });
    releaseFirst();
    await expect(first).resolves.toEqual({ path: '/first' });
    expect(refreshes(server.log)).toBe(1);
    expect(server.log.filter((e) => e.path === '/first').map((e) => e.authorization)).toEqual(['Bearer old', 'Bearer fresh']);
  });
});

describe('a refresh that never answers', () => {
  function hangingRefresh() {
    let clock = NOW;
    const secrets = memorySecrets({ [KEY]: 'refresh-0' });
    const tokens = new TokenManager({ serverUrl: SERVER, secrets, now: () => clock, persistServerUrl: () => {} });
    const held: ((route: { status: number; body?: unknown }) => void)[] = [];
    const server = fakeServer((method, path) => new Promise((resolve) => held.push((r) => resolve({ method, path, ...r }))));
    vi.stubGlobal('fetch', server.fetch);
    return { tokens, secrets, server, held, advanceClock: (ms: number) => (clock += ms) };
  }

  it('fails every waiting caller as a network failure after the time limit, and the next call refreshes again', async () => {
    vi.useFakeTimers();
    try {
      const { tokens, secrets, server } = hangingRefresh();
      // A secure store that never answers is bounded the same way.
      secrets.get.mockImplementationOnce(() => new Promise(() => {}));
      const waiting = [tokens.token(), tokens.token()].map((p) => p.catch((e: unknown) => e));
      await vi.advanceTimersByTimeAsync(REFRESH_TIME_LIMIT_MS);
      // Nothing was asked of the server yet: it is not said to be slow.
      for (const outcome of waiting) expect(await outcome).toMatchObject({ code: 'NETWORK', isNetwork: true });
      expect(tokens.refreshing).toBeNull();
      void tokens.token().catch(() => {});
      await vi.advanceTimersByTimeAsync(0);
      expect(refreshes(server.log)).toBe(1);
      await vi.advanceTimersByTimeAsync(REFRESH_TIME_LIMIT_MS);
    } finally {
      vi.useRealTimers();
    }
  });

  it.each([
    { when: 'at start (the stored session is resumed)', call: (tokens: TokenManager) => tokens.token() },
    {
      when: 'mid-session (a call answered TOKEN_EXPIRED)',
      call: (tokens: TokenManager) => {
        tokens.access = { token: 'old', expiresAt: NOW + 600_000 };
        return authorizedRequest(tokens, 'GET', '/channels/1/messages');
      },
    },
  ])(
    'a refresh the server answers too late reads "slow to answer" $when, and still counts as a network failure',
    async ({ call }) => {
      vi.useFakeTimers();
      try {
        const { tokens, server, held } = hangingRefresh();
        const outcome = call(tokens).catch((e: unknown) => e);
        await vi.waitFor(() => expect(held.length).toBeGreaterThan(0));
        if (server.log[0].path !== '/auth/refresh') {
          held[0]({ status: 401, body: { error: { code: 'TOKEN_EXPIRED', message: 'Token expired' } } });
          await vi.waitFor(() => expect(held.length).toBe(2));
        }
        await vi.advanceTimersByTimeAsync(REFRESH_TIME_LIMIT_MS);
        expect(await outcome).toMatchObject({ code: 'TIMEOUT', message: 'The server is slow to answer', isNetwork: true });
        expect(refreshes(server.log)).toBe(1);
      } finally {
        vi.useRealTimers();
      }
    },
  );

  it('dropStaleRefresh lets the next call start a fresh refresh only once the pending one is older than the limit; a late answer of the old one does not replace the newer', async () => {
    const { tokens, secrets, server, held, advanceClock } = hangingRefresh();
    const stale = tokens.refresh();
    await vi.waitFor(() => expect(held.length).toBe(1));
    advanceClock(REFRESH_TIME_LIMIT_MS - 1);
    expect(tokens.dropStaleRefresh()).toBe(false);
    expect(tokens.refresh()).toBe(stale);
    advanceClock(1);
    expect(tokens.dropStaleRefresh()).toBe(true);
    const fresh = tokens.refresh();
    expect(fresh).not.toBe(stale);
    await vi.waitFor(() => expect(held.length).toBe(2));
    expect(refreshes(server.log)).toBe(2);
    const answer = (n: string) => ({
      status: 200,
      body: { accessToken: `access-${n}`, accessTokenExpiresAt: NOW + 900_000, refreshToken: `refresh-${n}` },
    });
    held[1](answer('new'));
    await expect(fresh).resolves.toBe('access-new');
    held[0](answer('old'));
    await expect(stale).resolves.toBe('access-new');
    expect(tokens.access?.token).toBe('access-new');
    expect(secrets.entries.get(KEY)).toBe('refresh-new');
  });
});

describe('telling the server about a sign-out', () => {
  const logouts = (log: { path: string; authorization?: string; body?: unknown }[]) =>
    log.filter((e) => e.path === '/auth/logout').map((e) => ({ authorization: e.authorization, body: e.body }));

  it('with a valid access token sends the logout with it', async () => {
    const { tokens, server } = setup({ expiresIn: 600_000 });
    await logOutOnServerWith(tokens);
    expect(logouts(server.log)).toEqual([{ authorization: 'Bearer old', body: undefined }]);
  });

  it('while a refresh hangs, sends it with the stored refresh token once the token wait is over', async () => {
    vi.useFakeTimers();
    try {
      const { tokens, server } = setup({ expiresIn: 30_000 });
      server.fetch.mockImplementation(async (url: string, init: RequestInit = {}) => {
        const path = new URL(url).pathname.replace('/api/v1', '');
        const headers = (init.headers ?? {}) as Record<string, string>;
        server.log.push({
          method: init.method ?? 'GET',
          path,
          authorization: headers.authorization,
          body: init.body ? JSON.parse(String(init.body)) : undefined,
        });
        if (path === '/auth/refresh') return new Promise<Response>(() => {});
        return new Response(null, { status: 204 });
      });
      const done = logOutOnServerWith(tokens);
      await vi.advanceTimersByTimeAsync(LOGOUT_TOKEN_WAIT_MS - 1);
      expect(logouts(server.log)).toEqual([]);
      await vi.advanceTimersByTimeAsync(1);
      await done;
      expect(logouts(server.log)).toEqual([{ authorization: undefined, body: { refreshToken: 'refresh-0' } }]);
    } finally {
      vi.useRealTimers();
    }
  });

  it('an access token the server calls expired falls back to the refresh token; nothing stored sends nothing more', async () => {
    const { tokens, server, secrets } = setup({ expiresIn: 600_000 });
    server.fetch.mockImplementation(async (url: string, init: RequestInit = {}) => {
      const path = new URL(url).pathname.replace('/api/v1', '');
      const headers = (init.headers ?? {}) as Record<string, string>;
      server.log.push({
        method: init.method ?? 'GET',
        path,
        authorization: headers.authorization,
        body: init.body ? JSON.parse(String(init.body)) : undefined,
      });
      if (headers.authorization)
        return new Response(JSON.stringify({ error: { code: 'TOKEN_EXPIRED', message: 'Expired' } }), { status: 401 });
      return new Response(null, { status: 204 });
    });
    await logOutOnServerWith(tokens);
    expect(logouts(server.log)).toEqual([
      { authorization: 'Bearer old', body: undefined },
      { authorization: undefined, body: { refreshToken: 'refresh-0' } },
    ]);
    secrets.entries.clear();
    server.log.length = 0;
    await logOutOnServerWith(tokens);
    expect(logouts(server.log)).toEqual([{ authorization: 'Bearer old', body: undefined }]);
  });
});

describe('a refresh that outlives its session', () => {
  /** A server whose refresh answers wait until the test gives them. */
  function heldRefresh() {
    const { secrets, tokens, loggedOut } = setup({ stored: 'refresh-old' });
    const answers: ((route: { status: number; body?: unknown }) => void)[] = [];
    const server = fakeServer((method, path) => new Promise((resolve) => answers.push((r) => resolve({ method, path, ...r }))));
    vi.stubGlobal('fetch', server.fetch);
    const tokenAnswer = (n: string) => ({
      status: 200,
      body: { accessToken: `access-${n}`, accessTokenExpiresAt: NOW + 900_000, refreshToken: `refresh-${n}` },
    });
    return { secrets, tokens, loggedOut, server, answers, tokenAnswer };
  }

  it('a sign-out that stops waiting does not get its session back when the answer arrives', async () => {
    const { secrets, tokens, loggedOut, answers, tokenAnswer } = heldRefresh();
    const stale = tokens.refresh();
    await vi.waitFor(() => expect(answers.length).toBe(1));
    await tokens.clear();
    answers[0](tokenAnswer('late'));
    await expect(stale).rejects.toMatchObject({ code: 'UNAUTHORIZED', status: 401 });
    expect(secrets.entries.has(KEY)).toBe(false);
    expect(tokens.access).toBeNull();
    expect(loggedOut).not.toHaveBeenCalled();
  });

  it('after a new sign-in, the old refresh being refused neither deletes the new token nor signs out', async () => {
    const { secrets, tokens, loggedOut, server, answers, tokenAnswer } = heldRefresh();
    const stale = tokens.refresh();
    await vi.waitFor(() => expect(answers.length).toBe(1));
    await tokens.clear();
    await tokens.adopt({ accessToken: 'access-new', accessTokenExpiresAt: NOW + 900_000, refreshToken: 'refresh-new' });
    // A refresh asked for now belongs to the new session: its own request.
    const fresh = tokens.refresh();
    await vi.waitFor(() => expect(answers.length).toBe(2));
    expect(server.log[1].body).toEqual({ refreshToken: 'refresh-new' });
    answers[0]({ status: 401, body: { error: { code: 'INVALID_TOKEN', message: 'Session expired' } } });
    await expect(stale).rejects.toMatchObject({ status: 401 });
    answers[1](tokenAnswer('2'));
    await expect(fresh).resolves.toBe('access-2');
    expect(secrets.entries.get(KEY)).toBe('refresh-2');
    expect(loggedOut).not.toHaveBeenCalled();
  });
});

describe('setServerUrl', () => {
  let persisted: string[];
  let tokens: TokenManager;
  beforeEach(() => {
    persisted = [];
    tokens = new TokenManager({ serverUrl: SERVER, secrets: memorySecrets(), persistServerUrl: (u) => persisted.push(u) });
  });

  it.each([
    ['http://127.0.0.1:8080///', 'http://127.0.0.1:8080', 'ws://127.0.0.1:8080/gateway'],
    ['https://user:pw@Chat.Example.org:443/app/?x=1#y', 'https://chat.example.org', 'wss://chat.example.org/gateway'],
  ])('%s → %s', (typed, kept, gateway) => {
    tokens.setServerUrl(typed);
    expect(tokens.serverUrl).toBe(kept);
    expect(tokens.gatewayUrl).toBe(gateway);
    expect(persisted).toEqual([kept]);
  });

  it('refuses text that is no http(s) address and keeps the old one', () => {
    expect(() => tokens.setServerUrl('chat.example.org')).toThrow('Server address must start with http:// or https://');
    expect(tokens.serverUrl).toBe(SERVER);
    expect(persisted).toEqual([]);
  });

  it('survives a storage failure', () => {
    const failing = new TokenManager({
      serverUrl: SERVER,
      secrets: memorySecrets(),
      persistServerUrl: () => {
        throw new Error('QuotaExceededError');
      },
    });
    failing.setServerUrl('https://other.example.org');
    expect(failing.serverUrl).toBe('https://other.example.org');
  });
});
