// The gateway and session in a real browser against the chat test server:
// resume after a drop, a presence change made while down, re-identify,
// heartbeat timeout, view repair after a deletion, and signing out with the
// server gone or its token refresh hanging.
import assert from 'node:assert/strict';
import { after, before, describe, it } from 'node:test';
import type { Browser, Page, WebSocket as PwSocket } from 'playwright-core';
import { PAGES, Teardown, launchBrowser, newContext, servePage, startTestServer, until, type TestServer } from './harness.ts';

const HEARTBEAT_MS = 2000;

let browser: Browser;
let pageUrl: string;
let server: TestServer;
let api: TestServer;
const teardown = new Teardown();
let userCount = 0;
const nextName = (prefix: string) => `${prefix}${++userCount}`;

/** A test server with no seed and a short heartbeat interval. */
function startChatServer(): Promise<TestServer> {
  return startTestServer({ seed: 'empty', heartbeatIntervalMs: HEARTBEAT_MS });
}

before(async () => {
  pageUrl = (await servePage(PAGES.realtime, teardown)).url;
  server = await startChatServer();
  teardown.add('test server', () => server.stop());
  api = server;
  browser = await launchBrowser(teardown);
});

after(() => teardown.run());

interface FrameLog {
  sent: { socket: number; frame: any }[];
  received: { socket: number; frame: any }[];
}

/** Records every gateway frame the page sends and receives, numbered by socket. */
function recordFrames(page: Page): FrameLog {
  const log: FrameLog = { sent: [], received: [] };
  let n = 0;
  page.on('websocket', (ws: PwSocket) => {
    const socket = n++;
    const parse = (payload: string | Buffer) => {
      try {
        return JSON.parse(String(payload));
      } catch {
        return null;
      }
    };
    ws.on('framesent', (f) => log.sent.push({ socket, frame: parse(f.payload) }));
    ws.on('framereceived', (f) => log.received.push({ socket, frame: parse(f.payload) }));
  });
  return log;
}

/** The first frame received on `socket` that matches, waiting up to 10 s for it. */
async function waitForFrame(frames: FrameLog, socket: number, match: (frame: any) => boolean): Promise<any> {
  const deadline = Date.now() + 10_000;
  for (;;) {
    const found = frames.received.find((r) => r.socket === socket && r.frame && match(r.frame));
    if (found) return found.frame;
    if (Date.now() > deadline) throw new Error('no matching frame arrived');
    await new Promise((resolve) => setTimeout(resolve, 50));
  }
}

/** Opens the test page against `server` and signs in as `user`; resolves once READY was applied. */
async function openSignedIn(
  browser: Browser,
  pageUrl: string,
  server: string,
  user: { username: string; password: string },
): Promise<{ page: Page; frames: FrameLog; close: () => Promise<void> }> {
  const context = await newContext(browser);
  const page = await context.newPage();
  const frames = recordFrames(page);
  page.on('pageerror', (e) => process.stderr.write(`[page error] ${e.message}\n`));
  await page.goto(`${pageUrl}?server=${encodeURIComponent(server)}`);
  await page.waitForSelector('html[data-ready="1"]');
  await page.evaluate(({ login, password }) => (window as any).__rt.authenticate('login', { login, password }), {
    login: user.username,
    password: user.password,
  });
  await until(page, 'READY applied', () => {
    const s = (window as any).__rt.appStore.getState();
    return s.ready && s.connection === 'connected';
  });
  return { page, frames, close: () => context.close() };
}

describe('realtime gateway in the browser', () => {
  it('a dropped socket resumes with the last seq, and replayed events apply once', async () => {
    const alice = await api.user(nextName('alice'));
    const bob = await api.user(nextName('bob'));
    const dm = await api.rest<{ id: string }>('POST', '/dms', { recipientIds: [alice.id] }, bob.token);
    const { page, frames, close } = await openSignedIn(browser, pageUrl, server.url, alice);
    try {
      await until(page, 'conversation known', (id) => !!(window as any).__rt.appStore.getState().channels[id], 10_000, dm.id);
      await api.rest('POST', `/channels/${dm.id}/messages`, { content: 'one' }, bob.token);
      await until(
        page,
        'first message counted',
        (id) => (window as any).__rt.appStore.getState().readStates[id]?.mentionCount === 1,
        10_000,
        dm.id,
      );
      const lastSeq = Math.max(...frames.received.filter((r) => r.frame?.op === 'dispatch').map((r) => r.frame.s));

      // Drop the socket, then post while the page is away (it waits 250 ms before reconnecting).
      await api.control('POST', '/close', { userId: alice.id, code: 4000, reason: 'test drop' });
      await api.rest('POST', `/channels/${dm.id}/messages`, { content: 'two' }, bob.token);

      await until(
        page,
        'resumed',
        () => (window as any).__rt.gateway.state === 'connected' && (window as any).__rt.sockets.length === 2,
      );
      const second = frames.sent.filter((s) => s.socket === 1).map((s) => s.frame);
      const resume = second.find((f) => f.op === 'resume');
      assert.ok(resume, 'the second socket resumes');
      assert.equal(resume.seq, lastSeq);
      assert.ok(!second.some((f) => f.op === 'identify'), 'no fresh identify');
      const replayed = frames.received.filter((r) => r.socket === 1 && r.frame?.op === 'dispatch').map((r) => r.frame.t);
      assert.ok(
        replayed.indexOf('MESSAGE_CREATED') >= 0 && replayed.indexOf('MESSAGE_CREATED') < replayed.indexOf('RESUMED'),
        `replayed before RESUMED: ${replayed}`,
      );
      const count = await page.evaluate((id) => (window as any).__rt.appStore.getState().readStates[id]?.mentionCount, dm.id);
      assert.equal(count, 2);
    } finally {
      await close();
    }
  });

  it('a presence change made while the gateway is down reaches the server after the resume', async () => {
    const gina = await api.user(nextName('gina'));
    const { page, frames, close } = await openSignedIn(browser, pageUrl, server.url, gina);
    try {
      // The network goes away: the server's close is seen, and reconnects fail.
      await page.evaluate(() => ((window as any).__rt.network.blocked = true));
      await api.control('POST', '/close', { userId: gina.id, code: 4000, reason: 'test drop' });
      await until(page, 'connection lost', () => (window as any).__rt.gateway.state !== 'connected');
      await page.evaluate(() =>
        (window as any).__rt.setPresence({ status: 'dnd', customStatus: { emoji: null, text: 'offline edit' } }),
      );
      await page.waitForTimeout(400); // the 150 ms send finds no connection
      assert.ok(!frames.sent.some((s) => s.frame?.op === 'presence_update'), 'nothing could be sent while down');

      await page.evaluate(() => {
        const rt = (window as any).__rt;
        rt.network.blocked = false;
        rt.gateway.reconnectNow();
      });
      await until(page, 'resumed', () => (window as any).__rt.gateway.state === 'connected');
      const socket = Math.max(...frames.sent.map((s) => s.socket));
      // The server announces the new presence, so it was told. Away longer
      // than the server's 3 s grace, she is first announced back as she was
      // (online) when the resume lands, before her own update is read.
      const echo = await waitForFrame(
        frames,
        socket,
        (f) => f.op === 'dispatch' && f.t === 'PRESENCE_UPDATED' && f.d.userId === gina.id && f.d.status === 'dnd',
      );
      assert.deepEqual(echo.d.customStatus, { emoji: null, text: 'offline edit' });
      const sent = frames.sent.filter((s) => s.socket === socket).map((s) => s.frame.op);
      assert.deepEqual(
        sent.filter((op) => op !== 'heartbeat'),
        ['resume', 'presence_update'],
        'resumed, not identified',
      );
    } finally {
      await close();
    }
  });

  it('a rate-limited token refresh after 4004 is retried no sooner than the server asks', async () => {
    const ivan = await api.user(nextName('ivan'));
    const { page, close } = await openSignedIn(browser, pageUrl, server.url, ivan);
    try {
      await api.control('POST', '/faults', {
        method: 'POST',
        path: '/api/v1/auth/refresh',
        status: 429,
        code: 'RATE_LIMITED',
        message: 'Slow down',
        retryAfterMs: 3000,
      });
      await api.control('POST', '/close', { userId: ivan.id, code: 4004, reason: 'test auth' });
      await until(
        page,
        'connected again',
        () => (window as any).__rt.gateway.state === 'connected' && (window as any).__rt.sockets.length === 2,
        15_000,
      );
      const { lostAt, openedAt } = await page.evaluate(() => {
        const rt = (window as any).__rt;
        const lost = rt.states.filter((s: any) => s.state !== 'connected').at(-1);
        return { lostAt: lost.at, openedAt: rt.sockets[1].openedAt };
      });
      const waited = openedAt - lostAt;
      assert.ok(waited >= 2950 && waited < 4500, `reconnected after ${waited} ms`);
    } finally {
      await api.control('DELETE', '/faults');
      await close();
    }
  });

  it('a token refresh that never answers gives up after its time limit, and the gateway comes back', async () => {
    const jack = await api.user(nextName('jack'));
    const { page, close } = await openSignedIn(browser, pageUrl, server.url, jack);
    try {
      await api.control('POST', '/faults', { method: 'POST', path: '/api/v1/auth/refresh', delayMs: 45_000 });
      await page.evaluate(() => ((window as any).__rt.tokenManager.access = null));
      const started = Date.now();
      await api.control('POST', '/close', { userId: jack.id, code: 4000, reason: 'test drop' });
      await until(page, 'connection lost', () => (window as any).__rt.gateway.state !== 'connected');
      // "Retry now" while the refresh hangs opens a socket that waits on the same refresh.
      await page.waitForTimeout(1000);
      await page.evaluate(() => (window as any).__rt.gateway.reconnectNow());
      await until(page, 'connected again', () => (window as any).__rt.gateway.state === 'connected', 25_000);
      const took = Date.now() - started;
      assert.ok(took < 20_000, `connected again after ${took} ms, not after the 45 s refresh`);
      assert.equal(await page.evaluate(() => (window as any).__rt.sessionStore.getState().phase), 'signedIn');
    } finally {
      await api.control('DELETE', '/faults');
      await close();
    }
  });

  it('invalid_session leads to a fresh identify and a new session', async () => {
    const carol = await api.user(nextName('carol'));
    const { page, frames, close } = await openSignedIn(browser, pageUrl, server.url, carol);
    try {
      const firstSession = await page.evaluate(() => (window as any).__rt.gateway.currentSessionId);
      assert.ok(firstSession);
      await api.control('POST', '/reconnect', { userId: carol.id, op: 'invalid_session' });
      await until(
        page,
        'new session',
        (old) => {
          const rt = (window as any).__rt;
          return rt.gateway.state === 'connected' && rt.gateway.currentSessionId && rt.gateway.currentSessionId !== old;
        },
        10_000,
        firstSession,
      );
      const closes = await page.evaluate(() => (window as any).__rt.sockets[0].closes);
      assert.deepEqual(
        closes.map((c: any) => [c.code, c.reason]),
        [[4000, 'reidentify']],
      );
      const ops = frames.sent.filter((s) => s.socket === 1).map((s) => s.frame.op);
      assert.equal(ops[0], 'identify');
      assert.ok(await page.evaluate(() => (window as any).__rt.appStore.getState().ready));
    } finally {
      await close();
    }
  });

  it('a server that stops acking is left with "heartbeat timeout" and rejoined after 250 ms', async () => {
    const dave = await api.user(nextName('dave'));
    const { page, close } = await openSignedIn(browser, pageUrl, server.url, dave);
    try {
      await api.control('POST', '/heartbeat', { ack: false, userId: dave.id });
      const closed = await until(
        page,
        'heartbeat timeout',
        () => (window as any).__rt.sockets[0].closes.find((c: any) => c.reason === 'heartbeat timeout') ?? null,
        3 * HEARTBEAT_MS + 2000,
      );
      await api.control('POST', '/heartbeat', { ack: true, userId: dave.id });
      assert.equal((closed as any).code, 4000);
      await until(
        page,
        'rejoined',
        () => (window as any).__rt.gateway.state === 'connected' && (window as any).__rt.sockets.length === 2,
      );
      const { opened, states } = await page.evaluate(() => ({
        opened: (window as any).__rt.sockets[1].openedAt,
        states: (window as any).__rt.states.map((s: any) => s.state),
      }));
      const waited = opened - (closed as any).at;
      assert.ok(waited >= 249 && waited < 450, `reconnected after ${waited} ms`);
      assert.deepEqual(states.slice(-2), ['reconnecting', 'connected']);
    } finally {
      await close();
    }
  });

  it('the server deletes the viewed channel and the view moves to the first text channel', async () => {
    const erin = await api.user(nextName('erin'));
    const { page, close } = await openSignedIn(browser, pageUrl, server.url, erin);
    try {
      const bundle = await api.rest<any>('POST', '/spaces', { name: 'Base', template: 'friends' }, erin.token);
      const spaceId: string = bundle.space.id;
      await api.rest('POST', `/spaces/${spaceId}/channels`, { name: 'second', type: 'text' }, erin.token);
      await until(
        page,
        'Space arrived',
        (id) => {
          const s = (window as any).__rt.appStore.getState();
          return Object.values(s.channels).filter((c: any) => c.spaceId === id && c.type === 'text').length >= 2;
        },
        10_000,
        spaceId,
      );
      const viewed: string = await page.evaluate((id) => {
        const rt = (window as any).__rt;
        const first = rt.firstTextChannel(id);
        rt.nav.view = { kind: 'space', spaceId: id, channelId: first };
        return first;
      }, spaceId);
      await api.rest('DELETE', `/channels/${viewed}`, undefined, erin.token);
      const view = await until(
        page,
        'view moved',
        (gone) => {
          const v = (window as any).__rt.nav.view;
          return v.channelId !== gone ? v : null;
        },
        10_000,
        viewed,
      );
      const expected = await page.evaluate((id) => (window as any).__rt.firstTextChannel(id), spaceId);
      assert.ok(expected && expected !== viewed);
      assert.deepEqual(view, { kind: 'space', spaceId, channelId: expected });
    } finally {
      await close();
    }
  });

  it('signing out while the server is down still signs out', async () => {
    const own = await startChatServer();
    let closed = false;
    try {
      const ownApi = own;
      const frank = await ownApi.user(nextName('frank'));
      const { page, close } = await openSignedIn(browser, pageUrl, own.url, frank);
      try {
        await own.stop();
        closed = true;
        await until(page, 'connection lost', () => (window as any).__rt.gateway.state !== 'connected');
        const started = Date.now();
        await page.evaluate(() => (window as any).__rt.logOut());
        assert.ok(Date.now() - started < 6000);
        const after = await page.evaluate(() => {
          const rt = (window as any).__rt;
          return {
            phase: rt.sessionStore.getState().phase,
            gateway: rt.gateway.state,
            ready: rt.appStore.getState().ready,
            tokens: Object.keys(localStorage).filter((k) => k.includes('refresh_token')),
            sockets: rt.sockets.length,
            view: rt.nav.view,
          };
        });
        assert.deepEqual(
          { ...after, sockets: undefined },
          {
            phase: 'signedOut',
            gateway: 'idle',
            ready: false,
            tokens: [],
            sockets: undefined,
            view: { kind: 'home', tab: 'online', channelId: null },
          },
        );
        await page.waitForTimeout(1500);
        assert.equal(
          await page.evaluate(() => (window as any).__rt.sockets.length),
          after.sockets,
          'no reconnect after sign-out',
        );
      } finally {
        await close();
      }
    } finally {
      if (!closed) await own.stop();
    }
  });

  it('logging out while the token refresh hangs still ends the device session on the server', async () => {
    const hana = await api.user(nextName('hana'));
    const { page, close } = await openSignedIn(browser, pageUrl, server.url, hana);
    try {
      const stored: string = await page.evaluate(() => {
        const key = Object.keys(localStorage).find((k) => k.includes('refresh_token'))!;
        return localStorage.getItem(key)!;
      });
      await api.control('DELETE', '/requests');
      await api.control('POST', '/faults', { method: 'POST', path: '/api/v1/auth/refresh', delayMs: 8000 });
      // The access token is gone (as when it nears expiry), so signing out needs a refresh, which hangs.
      const started = Date.now();
      await page.evaluate(async () => {
        const rt = (window as any).__rt;
        rt.tokenManager.access = null;
        await rt.logOut();
      });
      const took = Date.now() - started;
      assert.ok(took >= 1900 && took < 5500, `signed out after ${took} ms`);
      assert.equal(await page.evaluate(() => (window as any).__rt.sessionStore.getState().phase), 'signedOut');
      const logouts = await api.control<any[]>('GET', '/requests?path=/api/v1/auth/logout');
      assert.deepEqual(
        logouts.map((r) => r.status),
        [204],
        'one logout, accepted',
      );
      // The device session is over: its refresh token no longer works.
      await assert.rejects(api.rest('POST', '/auth/refresh', { refreshToken: stored }), /401/);
    } finally {
      await api.control('DELETE', '/faults');
      await close();
    }
  });
});
