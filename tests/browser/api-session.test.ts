// The page's REST client against the real test server in Debian's chromium:
// sign in through publicRequest, then the access token runs out — by its
// announced lifetime and behind the client's back — and each time the next
// call refreshes exactly once and succeeds; a revoked session is reported
// logged out and its stored refresh token is gone. A call the server redirects
// to another host is refused there, so no password or token goes with it.
import { after, before, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { startOtherHost as startAnyOtherHost } from '../lib/otherHost.ts';
import type { Page } from 'playwright-core';
import { PAGES, Teardown, launchBrowser, newContext, servePage, startTestServer, type TestServer } from './harness.ts';

interface LogEntry {
  method: string;
  path: string;
  status: number;
}

const USER = { username: 'apisession', password: 'correct horse battery' };

const teardown = new Teardown();
let server: TestServer;
let page: Page;

async function requestLog(): Promise<string[]> {
  const log = await server.control<LogEntry[]>('GET', '/requests');
  return log
    .filter((e) => !e.path.startsWith('/__control'))
    .map((e) => `${e.method} ${e.path.replace(/^\/api\/v1/, '')} ${e.status}`);
}

before(async () => {
  server = await startTestServer();
  teardown.add('test server', () => server.stop());
  await server.control('POST', '/users', USER);
  const served = await servePage(PAGES.api, teardown);
  const browser = await launchBrowser(teardown);
  page = await (await newContext(browser, { timeoutMs: 15_000 })).newPage();
  await page.goto(served.url);
  await page.waitForSelector('html[data-ready="1"]');
});

after(() => teardown.run());

describe('REST client and token refresh in a real browser', () => {
  it('signs in through publicRequest and keeps the refresh token under the server key', async () => {
    // A short lifetime, so the client itself sees the token near its end.
    await server.control('POST', '/access-ttl', { seconds: 30 });
    const result = await page.evaluate(
      async ({ url, user }) => {
        const api = window.__api;
        api.tokenManager.setServerUrl(`${url}/some/path?q=1`);
        const answer = await api.publicRequest<{ accessToken: string; accessTokenExpiresAt: number; refreshToken: string }>(
          'POST',
          '/auth/login',
          { login: user.username, password: user.password, deviceName: 'browser test' },
        );
        await api.tokenManager.adopt(answer);
        return {
          serverUrl: api.tokenManager.serverUrl,
          stored: localStorage.getItem(`qn.secure.${api.refreshTokenKey(api.tokenManager.serverUrl)}`) === answer.refreshToken,
          hasSession: await api.tokenManager.hasStoredSession(),
          leftMs: answer.accessTokenExpiresAt - Date.now(),
        };
      },
      { url: server.url, user: USER },
    );
    assert.equal(result.serverUrl, server.url);
    assert.equal(result.stored, true);
    assert.equal(result.hasSession, true);
    assert.ok(result.leftMs < 60_000, `token should be near its end, ${result.leftMs} ms left`);
  });

  it('three calls with a token near its end share one refresh', async () => {
    await server.control('POST', '/access-ttl', { seconds: 600 });
    await server.control('DELETE', '/requests');
    const names = await page.evaluate(async () => {
      const api = window.__api;
      const answers = await Promise.all([1, 2, 3].map(() => api.apiRequest<{ username: string }>('GET', '/users/@me')));
      return answers.map((a) => a.username);
    });
    assert.deepEqual(names, [USER.username, USER.username, USER.username]);
    assert.deepEqual(await requestLog(), [
      'POST /auth/refresh 200',
      'GET /users/@me 200',
      'GET /users/@me 200',
      'GET /users/@me 200',
    ]);
  });

  it('a token the server finds expired is refreshed exactly once and the call succeeds', async () => {
    // The client still believes in its token; only the server's clock moves.
    await server.control('POST', '/clock', { advanceMs: 601_000 });
    await server.control('DELETE', '/requests');
    const name = await page.evaluate(
      async () => (await window.__api.apiRequest<{ username: string }>('GET', '/users/@me')).username,
    );
    assert.equal(name, USER.username);
    assert.deepEqual(await requestLog(), ['GET /users/@me 401', 'POST /auth/refresh 200', 'GET /users/@me 200']);
  });

  it('a revoked session clears the stored token and reports the sign-out', async () => {
    await server.control('DELETE', '/requests');
    const outcome = await page.evaluate(async () => {
      const api = window.__api;
      await api.apiRequest('POST', '/auth/logout');
      api.tokenManager.access = null; // as after a reload: the next call must refresh
      const error = await api.apiRequest('GET', '/users/@me').then(
        () => null,
        (e: InstanceType<typeof api.ApiError>) => ({ code: e.code, status: e.status, text: api.errorText(e) }),
      );
      return { error, loggedOut: window.__loggedOut, hasSession: await api.tokenManager.hasStoredSession() };
    });
    assert.equal(outcome.error?.status, 401);
    assert.equal(outcome.loggedOut, 1);
    assert.equal(outcome.hasSession, false);
    assert.deepEqual(await requestLog(), ['POST /auth/logout 204', 'POST /auth/refresh 401']);
  });

  async function signIn(): Promise<void> {
    await page.evaluate(async (user) => {
      const api = window.__api;
      const body = { login: user.username, password: user.password, deviceName: 'browser test' };
      await api.tokenManager.adopt(await api.publicRequest('POST', '/auth/login', body));
    }, USER);
  }

  /** Another host that would take whatever reaches it, preflights included; `heard` lists what did. */
  async function startOtherHost(): Promise<{ location: string; heard: string[] }> {
    const host = await startAnyOtherHost();
    teardown.add('the other host', host.close);
    return host;
  }

  it('a server that redirects a call to another host: the call fails with a clear text, and that host hears no password or token', async () => {
    const { location, heard } = await startOtherHost();
    const calls = [
      { method: 'POST', path: '/auth/login', status: 307, body: { login: USER.username, password: USER.password } },
      { method: 'GET', path: '/users/@me', status: 302 },
      { method: 'POST', path: '/auth/refresh', status: 308, refresh: true },
    ] as const;
    for (const call of calls) {
      // The calls after the sign-in need a session (the case before ended it).
      if (call.path !== '/auth/login') await signIn();
      await server.control('POST', '/faults', {
        method: call.method,
        path: `/api/v1${call.path}`,
        status: call.status,
        location,
      });
      const outcome = await page.evaluate(async (c) => {
        const api = window.__api;
        const request =
          'refresh' in c
            ? api.tokenManager.refresh()
            : 'body' in c
              ? api.publicRequest(c.method, c.path, c.body)
              : api.apiRequest(c.method, c.path);
        return request.then(
          () => 'answered',
          (e: unknown) => api.errorText(e),
        );
      }, call);
      assert.equal(
        outcome,
        'The server sent this request on to another address; it was not followed',
        `${call.method} ${call.path}`,
      );
    }
    assert.deepEqual(heard, []);
  });

  it('an upload the server redirects to another host fails with a clear text, and that host hears nothing', async () => {
    await signIn();
    const { location, heard } = await startOtherHost();
    for (const status of [307, 308]) {
      await server.control('POST', '/faults', { method: 'PUT', path: '/api/v1/users/@me/avatar', status, location });
      const outcome = await page.evaluate(async () => {
        const api = window.__api;
        const upload = api.uploadFile(
          '/users/@me/avatar',
          new Blob(['secret picture bytes'], { type: 'image/png' }),
          'me.png',
          undefined,
          'PUT',
        );
        return upload.promise.then(
          () => 'answered',
          (e: unknown) => api.errorText(e),
        );
      });
      assert.equal(outcome, 'The server sent this upload on to another address; it was not followed', `${status}`);
    }
    assert.deepEqual(heard, []);

    // The same upload with no redirect reaches the server, with its progress.
    const answered = await page.evaluate(async () => {
      const api = window.__api;
      const png = Uint8Array.from(
        atob('iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mP8z8BQDwAEhQGAhKmMIQAAAABJRU5ErkJggg=='),
        (c) => c.charCodeAt(0),
      );
      const progress: number[] = [];
      const upload = api.uploadFile<{ avatarUrl: unknown }>(
        '/users/@me/avatar',
        new Blob([png], { type: 'image/png' }),
        'me.png',
        (f) => progress.push(f),
        'PUT',
      );
      const user = await upload.promise;
      return {
        hasAvatar: user.avatarUrl !== null,
        lastProgress: progress.at(-1),
        frames: document.querySelectorAll('iframe').length,
      };
    });
    assert.deepEqual(answered, { hasAvatar: true, lastProgress: 1, frames: 0 });
  });
});
