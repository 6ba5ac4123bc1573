// The outbox in a real browser against the chat test server: a message sent
// offline waits and goes out once, a cancelled upload leaves nothing, a refused
// message can be retried or deleted, and one account never sends another's.
import assert from 'node:assert/strict';
import { after, before, describe, it } from 'node:test';
import type { Browser, Page } from 'playwright-core';
import { PAGES, Teardown, launchBrowser, newContext, servePage, startTestServer, until, type TestServer } from './harness.ts';

const WAITING = 'Waiting for connection — will send automatically';

let browser: Browser;
let pageUrl: string;
let server: TestServer;
let channelId: string;
let spaceId: string;
const teardown = new Teardown();
let userCount = 0;

before(async () => {
  pageUrl = (await servePage(PAGES.messages, teardown)).url;
  server = await startTestServer();
  teardown.add('test server', () => server.stop());
  browser = await launchBrowser(teardown);
  const owner = await server.user('owner');
  const space = await server.rest<any>('POST', '/spaces', { name: 'Outbox' }, owner.token);
  spaceId = space.space.id;
  channelId = space.channels.find((c: any) => c.type === 'text').id;
});

after(() => teardown.run());

async function member(): Promise<{ username: string; password: string; id: string }> {
  const username = `writer${++userCount}`;
  const password = `pw-${username}-secret`;
  const user = await server.control<{ id: string }>('POST', '/users', { username, password, spaceIds: [spaceId] });
  return { username, password, id: user.id };
}

async function openPage(): Promise<{ page: Page; close: () => Promise<void> }> {
  const context = await newContext(browser);
  const page = await context.newPage();
  page.on('pageerror', (e) => process.stderr.write(`[page error] ${e.message}\n`));
  await page.goto(`${pageUrl}?server=${encodeURIComponent(server.url)}`);
  await page.waitForSelector('html[data-ready="1"]');
  return { page, close: () => context.close() };
}

async function signIn(page: Page, user: { username: string; password: string }): Promise<void> {
  await page.evaluate((u) => (window as any).__msg.authenticate('login', { login: u.username, password: u.password }), user);
  await connected(page);
}

function connected(page: Page, ms = 15_000): Promise<unknown> {
  return until(
    page,
    'READY applied',
    () => {
      const s = (window as any).__msg.appStore.getState();
      return s.ready && s.connection === 'connected';
    },
    ms,
  );
}

function send(page: Page, content: string, files: { name: string; text: string }[] = []): Promise<string> {
  return page.evaluate(({ channelId, content, files }) => (window as any).__msg.sendWithFiles(channelId, content, files), {
    channelId,
    content,
    files,
  });
}

/** The channel's messages on the server with this nonce. */
async function storedWith(nonce: string): Promise<any[]> {
  const { accessToken } = await server.rest<any>('POST', '/auth/login', { login: 'owner', password: 'pw-owner-secret' });
  const page = await server.rest<any>('GET', `/channels/${channelId}/messages?limit=100`, undefined, accessToken);
  return page.messages.filter((m: any) => m.nonce === nonce);
}

const entry = (page: Page, nonce: string) => page.locator(`[data-nonce="${nonce}"]`);

async function serverDown(page: Page, downMs: number): Promise<void> {
  await server.control('POST', '/restart', { downMs });
  await until(page, 'gateway down', () => (window as any).__msg.appStore.getState().connection !== 'connected');
}

describe('outbox', () => {
  it('a message sent offline waits, then goes out once when the connection is back', async () => {
    const { page, close } = await openPage();
    try {
      await signIn(page, await member());
      await serverDown(page, 1500);
      const nonce = await send(page, 'sent while offline');
      await entry(page, nonce).getByText(WAITING).waitFor();
      await page.evaluate(() => (window as any).__msg.gateway.reconnectNow());
      await entry(page, nonce).waitFor({ state: 'detached', timeout: 20_000 });
      assert.equal((await storedWith(nonce)).length, 1);
    } finally {
      await close();
    }
  });

  it('cancelling an upload removes the entry and sends nothing', async () => {
    const { page, close } = await openPage();
    try {
      await signIn(page, await member());
      await server.control('POST', '/faults', {
        method: 'POST',
        path: `/api/v1/channels/${channelId}/attachments`,
        delayMs: 4000,
      });
      const nonce = await send(page, 'with a file', [{ name: 'notes.txt', text: 'hello' }]);
      await entry(page, nonce).getByText('Uploading…').waitFor();
      await entry(page, nonce).getByRole('button', { name: 'Cancel' }).click();
      await entry(page, nonce).waitFor({ state: 'detached' });
      await new Promise((r) => setTimeout(r, 4500));
      assert.equal(await page.evaluate(() => (window as any).__msg.outboxSize()), 0);
      assert.equal((await storedWith(nonce)).length, 0);
    } finally {
      await server.control('DELETE', '/faults');
      await close();
    }
  });

  it('a refused message fails with the server’s text; Retry sends it once, Delete forgets it', async () => {
    const { page, close } = await openPage();
    try {
      await signIn(page, await member());
      const fault = {
        method: 'POST',
        path: `/api/v1/channels/${channelId}/messages`,
        status: 403,
        code: 'MISSING_PERMISSIONS',
        message: 'You cannot send messages here',
      };
      await server.control('POST', '/faults', fault);
      const retried = await send(page, 'refused, then retried');
      await entry(page, retried).getByText('You cannot send messages here').waitFor();
      await entry(page, retried).getByRole('button', { name: 'Retry' }).click();
      await entry(page, retried).waitFor({ state: 'detached' });
      assert.equal((await storedWith(retried)).length, 1);

      await server.control('POST', '/faults', fault);
      const deleted = await send(page, 'refused, then deleted');
      await entry(page, deleted).getByRole('button', { name: 'Delete' }).click();
      await entry(page, deleted).waitFor({ state: 'detached' });
      assert.deepEqual(await page.evaluate(() => (window as any).__msg.readStoredOutbox()), []);
      assert.equal((await storedWith(deleted)).length, 0);
    } finally {
      await close();
    }
  });

  it('account A → B → A: B never posts A’s message; A’s goes out once A is back', async () => {
    const { page, close } = await openPage();
    const a = await member();
    const b = await member();
    try {
      await signIn(page, a);
      await serverDown(page, 1000);
      const nonce = await send(page, 'from A');
      await entry(page, nonce).getByText(WAITING).waitFor();
      // A forced sign-out (as when the server refuses the refresh token) keeps A's entries stored.
      await page.evaluate(() => (window as any).__msg.signOutLocally());
      await entry(page, nonce).waitFor({ state: 'detached' });
      await server.waitUp();

      await server.control('DELETE', '/requests');
      await signIn(page, b);
      await new Promise((r) => setTimeout(r, 1500));
      assert.equal(await entry(page, nonce).count(), 0, 'B does not see A’s entry');
      const posts = await server.control<any[]>('GET', `/requests?method=POST&path=/api/v1/channels/${channelId}/messages`);
      assert.equal(posts.length, 0, 'B posted nothing');
      assert.equal((await storedWith(nonce)).length, 0);

      await page.evaluate(() => (window as any).__msg.signOutLocally());
      await signIn(page, a);
      await until(
        page,
        'A’s message sent',
        (n) => !(window as any).__msg.readStoredOutbox().some((e: any) => e.nonce === n),
        15_000,
        nonce,
      );
      const stored = await storedWith(nonce);
      assert.equal(stored.length, 1);
      assert.equal(stored[0].authorId, a.id);
    } finally {
      await close();
    }
  });

  it('a reload keeps unsent messages and sends them once connected', async () => {
    const { page, close } = await openPage();
    try {
      await signIn(page, await member());
      await serverDown(page, 1500);
      const nonce = await send(page, 'kept through a reload');
      await page.reload();
      await page.waitForSelector('html[data-ready="1"]');
      await connected(page, 20_000);
      await until(
        page,
        'sent after the reload',
        (n) => !(window as any).__msg.readStoredOutbox().some((e: any) => e.nonce === n),
        15_000,
        nonce,
      );
      assert.equal((await storedWith(nonce)).length, 1);
    } finally {
      await close();
    }
  });
});
