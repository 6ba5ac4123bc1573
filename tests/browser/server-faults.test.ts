// The frame page against a test server that misbehaves while it is used: a
// restart while a message or a file is on its way, a gateway that stops
// answering heartbeats, gateway events that come twice or out of order, a
// session whose READY the page refuses, and token refreshes answered badly.
// Each case checks what the person sees and what the server keeps.
import assert from 'node:assert/strict';
import { after, before, describe, it } from 'node:test';
import type { Page } from 'playwright-core';
import { DEMO_LOGIN, Teardown, until, type TestServer } from './harness.ts';
import { dispatchApplied, frameOnFirstChannel, wireMessage, type FrameIds } from './wireMessage.ts';

const HEARTBEAT_MS = 2000;
const PILL = 'button[data-tip="Click to retry now"]';

const teardown = new Teardown();
let server: TestServer;
let page: Page;
let pageErrors: string[];
let ids: FrameIds;

before(async () => {
  ({ server, page, ids, pageErrors } = await frameOnFirstChannel(teardown, { heartbeatIntervalMs: HEARTBEAT_MS }));
});

after(() => teardown.run());

const composer = () => page.locator('[data-region="main"] textarea');
const rowsWith = (text: string) => page.locator('[data-region="main"] [data-message-id]', { hasText: text });
const pendingWith = (text: string) => page.locator('[data-region="main"] [data-nonce]', { hasText: text });
/** Sends `text` with one small file whose upload the server holds for 3 s; returns once the row says "Uploading…". */
async function sendWithSlowUpload(text: string, filename: string, body: string): Promise<void> {
  await connected();
  await server.control('POST', '/faults', { method: 'POST', path: `/api/v1/channels/${ids.channel}/attachments`, delayMs: 3000 });
  await page
    .locator('[data-region="main"] section input[type="file"]')
    .setInputFiles([{ name: filename, mimeType: 'text/plain', buffer: Buffer.from(body) }]);
  await composer().fill(text);
  await composer().press('Enter');
  await pendingWith(text).getByText('Uploading…').waitFor();
}

/** The channel's messages as the server keeps them whose text is `text`. */
async function storedWith(text: string): Promise<any[]> {
  const { accessToken } = await server.rest<any>('POST', '/auth/login', DEMO_LOGIN);
  const list = await server.rest<any>('GET', `/channels/${ids.channel}/messages?limit=100`, undefined, accessToken);
  return list.messages.filter((m: any) => m.content === text);
}

function connected(ms = 30_000): Promise<unknown> {
  return until(page, 'connected', () => (window as any).__frame.appStore.getState().connection === 'connected', ms);
}

/** Once the row is settled: shown once, kept once, and still once a moment later (no late copy). */
async function shownAndKeptOnce(text: string): Promise<any> {
  await pendingWith(text).waitFor({ state: 'detached', timeout: 40_000 });
  await rowsWith(text).first().waitFor();
  await page.waitForTimeout(1500);
  assert.equal(await rowsWith(text).count(), 1, `"${text}" shown once`);
  assert.equal(await pendingWith(text).count(), 0, `"${text}" not left unsent`);
  const stored = await storedWith(text);
  assert.equal(stored.length, 1, `"${text}" kept once by the server`);
  return stored[0];
}

describe('the client under server faults', () => {
  it('a server restart while a message is being sent: the row waits and the message is kept and shown once', async () => {
    const text = 'sent as the server went away';
    try {
      await server.control('POST', '/faults', {
        method: 'POST',
        path: `/api/v1/channels/${ids.channel}/messages`,
        delayMs: 3000,
      });
      await composer().fill(text);
      await composer().press('Enter');
      await pendingWith(text).waitFor();
      await server.control('POST', '/restart', { downMs: 2000 });
      await page.waitForSelector(`${PILL} >> text=Reconnecting…`);
      assert.equal(await pendingWith(text).count(), 1, 'the message waits while the server is away');
      await server.waitUp();
      await connected();
      await shownAndKeptOnce(text);
    } finally {
      await server.waitUp();
      await server.control('DELETE', '/faults');
    }
  });

  it('an upload while the server goes away: the message and its file wait with a clear status, then go out once with the file', async () => {
    const text = 'a file sent as the server went away';
    try {
      await sendWithSlowUpload(text, 'notes.txt', 'kept for the retry');
      await server.control('POST', '/restart', { downMs: 2500 });
      const waiting = pendingWith(text);
      await waiting.getByText('Waiting for connection — will send automatically').waitFor({ timeout: 10_000 });
      assert.match(await waiting.innerText(), /notes\.txt/, 'the file is kept with the message');
      await server.waitUp();
      const stored = await shownAndKeptOnce(text);
      assert.deepEqual(
        stored.attachments.map((a: any) => a.filename),
        ['notes.txt'],
      );
    } finally {
      await server.waitUp();
      await server.control('DELETE', '/faults');
    }
  });

  it('the gateway dropping while a file uploads: the upload goes on, and the message goes out once with it', async () => {
    const text = 'a file sent as the gateway dropped';
    try {
      await sendWithSlowUpload(text, 'kept.txt', 'sent through the drop');
      await server.control('POST', '/close', { userId: ids.me, code: 4000, reason: 'dropped mid-upload' });
      const stored = await shownAndKeptOnce(text);
      assert.deepEqual(
        stored.attachments.map((a: any) => a.filename),
        ['kept.txt'],
      );
    } finally {
      await server.control('DELETE', '/faults');
    }
  });

  it('a send answered 503 twice, then taken: the row says so each time, and Retry sends it once', async () => {
    const text = 'answered 503 twice';
    await connected();
    try {
      await server.control('POST', '/faults', {
        method: 'POST',
        path: `/api/v1/channels/${ids.channel}/messages`,
        status: 503,
        code: 'UNAVAILABLE',
        message: 'Message store busy',
        times: 2,
      });
      const refusals = async () =>
        (await server.control<any[]>('GET', '/requests?method=POST')).filter(
          (e) => e.path === `/api/v1/channels/${ids.channel}/messages` && e.status === 503,
        ).length;
      const before = await refusals();
      await composer().fill(text);
      await composer().press('Enter');
      for (let i = 1; i <= 2; i++) {
        const deadline = Date.now() + 15_000;
        while ((await refusals()) < before + i && Date.now() < deadline) await page.waitForTimeout(100);
        const row = pendingWith(text);
        await row.getByText('Message store busy').waitFor();
        assert.deepEqual(await storedWith(text), [], `nothing kept after refusal ${i}`);
        await row.getByRole('button', { name: 'Retry' }).click();
      }
      await shownAndKeptOnce(text);
    } finally {
      await server.control('DELETE', '/faults');
    }
  });

  it('my message deleted from another device before my POST is answered: the late answer does not bring it back', async () => {
    const text = 'deleted before its answer came';
    const channelMessages = () =>
      page.evaluate(
        (c) => ((window as any).__frame.messages.getState().byChannel[c]?.messages ?? []).map((m: any) => m.content),
        ids.channel,
      );
    await connected();
    try {
      // The message is stored and its create goes out at once; the POST's answer comes 4 s later.
      await server.control('POST', '/faults', {
        method: 'POST',
        path: `/api/v1/channels/${ids.channel}/messages`,
        holdAnswerMs: 4000,
      });
      await composer().fill(text);
      await composer().press('Enter');
      await rowsWith(text).first().waitFor();
      const id = await rowsWith(text).first().getAttribute('data-message-id');
      const { accessToken } = await server.rest<any>('POST', '/auth/login', DEMO_LOGIN);
      await server.rest('DELETE', `/channels/${ids.channel}/messages/${id}`, undefined, accessToken);
      await rowsWith(text).first().waitFor({ state: 'detached' });
      // The channel posts one message at a time: this one goes out once the held answer is applied.
      const next = 'sent after the deleted one';
      await composer().fill(next);
      await composer().press('Enter');
      await pendingWith(next).waitFor({ state: 'detached', timeout: 20_000 });
      await rowsWith(next).first().waitFor();
      assert.equal(await rowsWith(text).count(), 0, 'the deleted message is not shown again');
      assert.ok(!(await channelMessages()).includes(text), 'nor kept in the channel’s messages');
      assert.deepEqual(await storedWith(text), []);
    } finally {
      await server.control('DELETE', '/faults');
    }
  });

  it('a gateway that stops answering heartbeats: "Reconnecting…" shows, and clears once it answers again', async () => {
    await connected();
    try {
      await server.control('POST', '/heartbeat', { ack: false, userId: ids.me });
      await page.waitForSelector(`${PILL} >> text=Reconnecting…`, { timeout: 4 * HEARTBEAT_MS + 5000 });
    } finally {
      await server.control('POST', '/heartbeat', { ack: true, userId: ids.me });
    }
    await connected();
    await page.waitForSelector(PILL, { state: 'detached' });
    // A message sent afterwards comes in over the new connection.
    const { accessToken } = await server.rest<any>('POST', '/auth/login', { login: 'mira', password: DEMO_LOGIN.password });
    await server.rest(
      'POST',
      `/channels/${ids.channel}/messages`,
      { content: 'heard after the heartbeat came back' },
      accessToken,
    );
    await rowsWith('heard after the heartbeat came back').waitFor();
  });

  it('a token refresh the server answers too late, mid-session: the call that needed it says the server is slow to answer', async () => {
    await connected();
    try {
      // The server's clock moves past the access token's life: the next call is answered TOKEN_EXPIRED.
      await server.control('POST', '/clock', { advanceMs: 3_600_000 });
      await server.control('POST', '/faults', { method: 'POST', path: '/api/v1/auth/refresh', delayMs: 20_000 });
      await page.click(`nav[data-region="sidebar"] [data-channel-id="${ids.elsewhere}"]`);
      const error = page.getByText("Couldn't load messages.", { exact: false });
      await error.waitFor({ timeout: 30_000 });
      assert.equal((await error.innerText()).replace(/\s+/g, ' ').trim(), "Couldn't load messages. The server is slow to answer");
    } finally {
      await server.control('DELETE', '/faults');
    }
    await page.getByRole('button', { name: 'Try again' }).click();
    await page.waitForSelector(`[data-region="main"] > [data-channel-id="${ids.elsewhere}"] [data-message-id]`, {
      timeout: 20_000,
    });
    await page.click(`nav[data-region="sidebar"] [data-channel-id="${ids.channel}"]`);
    await page.waitForSelector(`[data-region="main"] > [data-channel-id="${ids.channel}"]`);
  });

  describe('gateway events twice or out of order', () => {
    const dispatch = (t: string, d: unknown) => dispatchApplied(server, page, ids, t, d);
    const message = (id: string, content: string, extra: { channelId?: string; mentions?: string[] } = {}) =>
      wireMessage({ id, channelId: ids.channel, authorId: ids.other, content, ...extra });

    before(() => connected());

    it('a delete that comes before its message: the message never shows', async () => {
      const m = message('999999999999999301', 'deleted before it came');
      await dispatch('MESSAGE_DELETED', { channelId: ids.channel, messageId: m.id });
      await dispatch('MESSAGE_CREATED', m);
      // A message after it shows, so the list has drawn what it holds.
      const next = message('999999999999999302', 'the one after it');
      await dispatch('MESSAGE_CREATED', next);
      await rowsWith('the one after it').waitFor();
      assert.equal(await rowsWith('deleted before it came').count(), 0, 'a message deleted before it came is not shown');
      assert.deepEqual(pageErrors, []);
    });

    it('a reaction and a mention delivered twice are counted once', async () => {
      const m = message('999999999999999311', 'reacted to twice');
      await dispatch('MESSAGE_CREATED', m);
      await rowsWith('reacted to twice').waitFor();
      const reaction = { channelId: ids.channel, messageId: m.id, userId: ids.other, emoji: '🦉' };
      await dispatch('REACTION_ADDED', reaction);
      await dispatch('REACTION_ADDED', reaction);
      await until(
        page,
        'the pill',
        (id) => !!document.querySelector(`[data-message-id="${id}"] button[aria-pressed]`),
        5000,
        m.id,
      );
      const pills = await rowsWith('reacted to twice').locator('button[aria-pressed]').allInnerTexts();
      assert.deepEqual(
        pills.map((p) => p.replace(/\s+/g, '')),
        ['🦉1'],
      );

      const mentions = () =>
        page.evaluate((c) => (window as any).__frame.appStore.getState().readStates[c]?.mentionCount ?? 0, ids.elsewhere);
      const before = await mentions();
      const mention = message('999999999999999312', 'a mention sent twice', { channelId: ids.elsewhere, mentions: [ids.me] });
      await dispatch('MESSAGE_CREATED', mention);
      await dispatch('MESSAGE_CREATED', mention);
      assert.equal(await mentions(), before + 1);
      assert.deepEqual(pageErrors, []);
    });
  });

  it('a stored session resumed while the server is slow to renew its token: the start-up screen says the server is slow, not unreachable', async () => {
    const line = () => page.evaluate(() => document.querySelector('[role="status"]')?.textContent ?? '');
    try {
      // Two refreshes answered after the page's 15 s limit; the third goes through.
      await server.control('POST', '/faults', { method: 'POST', path: '/api/v1/auth/refresh', delayMs: 20_000, times: 2 });
      await page.reload();
      await until(
        page,
        'the first refresh given up',
        () => document.querySelector('[role="status"]')?.textContent?.includes('retrying'),
        25_000,
      );
      assert.match(await line(), /The server is slow to answer — retrying…/);
      assert.doesNotMatch(await line(), /Can't reach/);
    } finally {
      await server.control('DELETE', '/faults');
    }
    await page.waitForSelector('nav[aria-label="Spaces"] [data-space-id]', { timeout: 40_000 });
    await connected();
  });

  it('a stored session whose token refresh the server answers with an error: the start-up screen says what the server said, not that it is unreachable', async () => {
    const line = () => page.evaluate(() => document.querySelector('[role="status"]')?.textContent ?? '');
    try {
      // Every refresh is answered 503 with the server's own words until the server is mended:
      // with a few only, the retries (the first after a quarter second) could use them up
      // and the start-up screen be gone before it was read.
      await server.control('POST', '/faults', {
        method: 'POST',
        path: '/api/v1/auth/refresh',
        status: 503,
        code: 'UNAVAILABLE',
        message: 'Down for upkeep',
        times: 1000,
      });
      await page.reload();
      await until(
        page,
        'the refused refresh told',
        () => document.querySelector('[role="status"]')?.textContent?.includes('retrying'),
        25_000,
      );
      assert.match(await line(), /Down for upkeep — retrying…/);
      assert.doesNotMatch(await line(), /Can't reach/);
      assert.equal(await page.getByRole('button', { name: 'Retry now' }).count(), 1);
    } finally {
      await server.control('DELETE', '/faults');
    }
    await page.waitForSelector('nav[aria-label="Spaces"] [data-space-id]', { timeout: 40_000 });
    await connected();
  });

  // A server that takes the connection and then says nothing: two times over, then it answers.
  const silentStarts: [what: string, waitedFor: string, fault: () => Promise<unknown>, undo: () => Promise<unknown>][] = [
    [
      'gateway socket is taken but never greeted',
      'the hello',
      () => server.control('POST', '/hello', { withheld: 2 }),
      () => server.control('POST', '/hello', { withheld: 0 }),
    ],
    [
      'READY the server never sends (heartbeats still answered)',
      'READY',
      () => server.control('POST', '/ready', { fault: 'withheld', userId: ids.me, times: 2 }),
      () => server.control('POST', '/ready', { fault: 'withheld', userId: ids.me, times: 0 }),
    ],
  ];
  for (const [what, waitedFor, fault, undo] of silentStarts) {
    it(`a stored session whose ${what}: the start-up screen says the server is slow, not "Connecting…" for ever`, async () => {
      const line = () => page.evaluate(() => document.querySelector('[role="status"]')?.textContent ?? '');
      try {
        await fault();
        await page.reload();
        await until(page, 'the start-up screen', () =>
          document.querySelector('[role="status"]')?.textContent?.includes('Connecting…'),
        );
        await until(
          page,
          `the wait for ${waitedFor} given up`,
          () => document.querySelector('[role="status"]')?.textContent?.includes('retrying'),
          25_000,
        );
        assert.match(await line(), /The server is slow to answer — retrying…/);
      } finally {
        await undo();
      }
      await page.waitForSelector('nav[aria-label="Spaces"] [data-space-id]', { timeout: 40_000 });
      await connected();
    });
  }

  it('a READY refused after a gap: its socket is closed, nothing of it is applied, a message written meanwhile waits, and Retry brings a good READY that sends it once', async () => {
    const unreadable = "The server sent an account this client can't read";
    const text = 'written while the session was refused';
    const told = 'told to a session the page refused';
    await connected();
    const pill = page.getByRole('button', { name: unreadable });
    try {
      await server.control('POST', '/ready', { fault: 'unreadable', userId: ids.me });
      await server.control('POST', '/reconnect', { userId: ids.me, op: 'invalid_session' });
      await pill.waitFor();
      // The server is not left holding a session the page ignores, and the page does not try again by itself.
      const myLiveSessions = async () =>
        (await server.control<{ userId: string; connected: boolean }[]>('GET', '/sessions')).filter(
          (s) => s.userId === ids.me && s.connected,
        ).length;
      const closedBy = Date.now() + 10_000;
      while ((await myLiveSessions()) > 0 && Date.now() < closedBy) await page.waitForTimeout(100);
      assert.equal(await myLiveSessions(), 0, 'the refused session has no socket left');
      const nameBefore = await page.evaluate((u) => (window as any).__frame.appStore.getState().users[u].displayName, ids.other);
      // What that session brings is not applied.
      const events = [
        {
          t: 'MESSAGE_CREATED',
          d: wireMessage({ id: '999999999999999401', channelId: ids.channel, authorId: ids.other, content: told }),
        },
        {
          t: 'USER_UPDATED',
          d: { id: ids.other, username: 'renamed_by_refused', displayName: 'Renamed by a refused session', avatarUrl: null },
        },
      ];
      for (const e of events) await server.control('POST', '/dispatch', { ...e, userId: ids.me });
      // A message written now waits for a session the page can read.
      await composer().fill(text);
      await composer().press('Enter');
      await pendingWith(text).getByText('Waiting for connection — will send automatically').waitFor();
      await page.waitForTimeout(1500);
      assert.equal(await rowsWith(told).count(), 0, 'an event of the refused session is not shown');
      assert.equal(
        await page.evaluate((u) => (window as any).__frame.appStore.getState().users[u].displayName, ids.other),
        nameBefore,
        'nor applied to the stores',
      );
      assert.equal(await pendingWith(text).count(), 1, 'the message still waits');
      assert.deepEqual(await storedWith(text), [], 'and was not sent');
      assert.equal(await pill.count(), 1, 'the title bar still says the account could not be read');
      assert.equal(await myLiveSessions(), 0, 'no socket was opened again meanwhile');
    } finally {
      await server.control('POST', '/ready', { fault: 'unreadable', userId: ids.me, times: 0 });
    }
    // Retry: a new session, its READY read, sends the message once.
    await pill.click();
    await connected();
    await pill.waitFor({ state: 'detached' });
    await shownAndKeptOnce(text);
    assert.deepEqual(pageErrors, []);
  });

  it('a reconnect the server answers but is slow to READY: the start-up screen says "Connecting…", not that it can\'t reach the server', async () => {
    const line = () => page.evaluate(() => document.querySelector('[role="status"]')?.textContent ?? '');
    try {
      await server.control('POST', '/ready', { fault: 'withheld', userId: ids.me });
      // Down long enough for the reloaded page to find it so on a loaded machine.
      await server.control('POST', '/restart', { downMs: 8000 });
      await page.reload();
      await until(
        page,
        'the server out of reach',
        () => document.querySelector('[role="status"]')?.textContent?.includes("Can't reach the server"),
        15_000,
      );
      await server.waitUp();
      // The socket is taken, the hello answered and identify sent: READY is what the page waits for.
      await until(
        page,
        'the server answered',
        () => document.querySelector('[role="status"]')?.textContent?.includes('Connecting…'),
        25_000,
      );
      assert.doesNotMatch(await line(), /Can't reach/);
    } finally {
      await server.waitUp();
      await server.control('POST', '/ready', { fault: 'withheld', userId: ids.me, times: 0 });
    }
    // The tries made while the server was down have grown the wait before the next one (up to 30 s
    // after the 15 s answer limit); a fresh page starts the session at once.
    await page.reload();
    await page.waitForSelector('nav[aria-label="Spaces"] [data-space-id]', { timeout: 40_000 });
    await connected();
  });

  // A token refresh the server answers with an error or with no tokens: what it said shows, and the page stays signed in.
  const badRefreshes: [what: string, answer: Record<string, unknown>, shown: string][] = [
    ['503 with its own words', { status: 503, code: 'UNAVAILABLE', message: 'Down for upkeep' }, 'Down for upkeep — retrying…'],
    ['200 without tokens', { status: 200, body: { ok: true } }, "The server sent an answer this client can't read — retrying…"],
    // A rate limit says its own words with the wait left, and the next try waits for it.
    [
      '429 with a wait',
      { status: 429, code: 'RATE_LIMITED', message: 'You are doing that too often', retryAfterMs: 5000 },
      'Slow down — try again in',
    ],
  ];
  for (const [what, answer, shown] of badRefreshes) {
    it(`mid-session, the gateway closed 4004 and the token refresh answered ${what}: the title bar says so, then the session comes back`, async () => {
      await connected();
      try {
        await server.control('POST', '/faults', { method: 'POST', path: '/api/v1/auth/refresh', ...answer, times: 2 });
        await server.control('POST', '/close', { userId: ids.me, code: 4004, reason: 'token refused' });
        await page.locator('button', { hasText: shown }).waitFor({ timeout: 15_000 });
        assert.equal(await page.evaluate(() => (window as any).__frame.sessionStore.getState().phase), 'signedIn');
      } finally {
        await server.control('DELETE', '/faults');
      }
      await connected();
      await page.locator('button', { hasText: shown }).waitFor({ state: 'detached' });
      assert.equal(await page.evaluate(() => (window as any).__frame.sessionStore.getState().phase), 'signedIn');
    });
  }

  it('mid-session, a token refresh rate-limited with a wait: the pill counts it down with no retry offered, then retries again', async () => {
    await connected();
    const attempts = () => page.evaluate(() => (window as any).__frame.gateway.reconnectAttempts as number);
    const refreshFault = (answer: Record<string, unknown>) =>
      server.control('POST', '/faults', { method: 'POST', path: '/api/v1/auth/refresh', ...answer });
    try {
      // The wait, then a server error: the retry is offered again once the wait is over.
      await refreshFault({ status: 429, code: 'RATE_LIMITED', message: 'You are doing that too often', retryAfterMs: 6000 });
      await refreshFault({ status: 503, code: 'UNAVAILABLE', message: 'Down for upkeep', times: 1000 });
      await server.control('POST', '/close', { userId: ids.me, code: 4004, reason: 'token refused' });
      const waiting = page.locator('button', { hasText: /^Slow down — try again in \ds — retrying…$/ });
      await waiting.waitFor({ timeout: 15_000 });
      // During the wait a retry would be refused: the pill offers none.
      assert.equal(await waiting.getAttribute('aria-disabled'), 'true');
      assert.equal(await waiting.isEnabled(), false);
      assert.doesNotMatch((await waiting.getAttribute('data-tip')) ?? '', /Click to retry now/);
      assert.equal(await page.locator(PILL).count(), 0);

      const down = page.locator('button', { hasText: 'Down for upkeep — retrying…' });
      await down.waitFor({ timeout: 15_000 });
      assert.equal(await down.isEnabled(), true);
      assert.equal(await down.getAttribute('data-tip'), 'Down for upkeep — retrying… Click to retry now');
      assert.ok((await attempts()) >= 2, 'the tries after the wait are on the ladder');
      // The click retries at once: the ladder starts over as it is pressed.
      await server.control('DELETE', '/faults');
      await page.evaluate(() =>
        document.addEventListener(
          'click',
          () => ((window as any).__attemptsAtClick = (window as any).__frame.gateway.reconnectAttempts),
          { once: true },
        ),
      );
      await down.click();
      assert.equal(await page.evaluate(() => (window as any).__attemptsAtClick), 0);
    } finally {
      await server.control('DELETE', '/faults');
    }
    await connected();
    await page.locator('button', { hasText: 'retrying…' }).waitFor({ state: 'detached' });
    assert.equal(await page.evaluate(() => (window as any).__frame.sessionStore.getState().phase), 'signedIn');
  });

  it("a stored session whose token refresh is answered 200 without tokens: the start-up screen says the answer can't be read, and the page stays signed in", async () => {
    const line = () => page.evaluate(() => document.querySelector('[role="status"]')?.textContent ?? '');
    try {
      await server.control('POST', '/faults', {
        method: 'POST',
        path: '/api/v1/auth/refresh',
        status: 200,
        body: { ok: true },
        // Until mended, as above: a few could be used up before the screen was read.
        times: 1000,
      });
      await page.reload();
      await until(
        page,
        'the refresh answer told',
        () => document.querySelector('[role="status"]')?.textContent?.includes('retrying'),
        25_000,
      );
      assert.match(await line(), /The server sent an answer this client can't read — retrying…/);
      assert.equal(await page.getByRole('button', { name: 'Retry now' }).count(), 1);
    } finally {
      await server.control('DELETE', '/faults');
    }
    await page.waitForSelector('nav[aria-label="Spaces"] [data-space-id]', { timeout: 40_000 });
    await connected();
  });
});
