// Notifications in chromium against the chat test server: a direct message
// while another conversation is open chimes and peeks, and the card's reply
// reaches the server and clears the unread; with peek cards off only the chime
// is left; a late replay is silent; ten mentions show in the title and the
// favicon until another session of the same account reads them.
import assert from 'node:assert/strict';
import { mkdirSync } from 'node:fs';
import { join } from 'node:path';
import { after, before, describe, it } from 'node:test';
import type { Page } from 'playwright-core';
import {
  ARTIFACTS,
  PAGES,
  Teardown,
  launchBrowser,
  newContext,
  servePage,
  startTestServer,
  until,
  type TestServer,
} from './harness.ts';

const teardown = new Teardown();
let server: TestServer;
let page: Page;
let reader: { id: string; username: string; password: string; token: string };
let writer: { id: string; token: string };
let spaceId: string;
let generalId: string;
let dmId: string;

const notifyLog = () => page.evaluate(() => [...((window as any).__notifyLog as string[])]);
const cards = () => page.$$eval('[data-peek-layer] article', (els) => els.map((e) => e.getAttribute('data-channel')));

before(async () => {
  server = await startTestServer({ seed: 'demo' });
  teardown.add('test server', () => server.stop());
  writer = await server.user('writer');
  const space = await server.rest<any>('POST', '/spaces', { name: 'Pings' }, writer.token);
  spaceId = space.space.id;
  generalId = space.channels.find((c: any) => c.type === 'text').id;
  const password = 'pw-reader-secret';
  const created = await server.control<{ id: string }>('POST', '/users', { username: 'reader', password, spaceIds: [spaceId] });
  const login = await server.rest<{ accessToken: string }>('POST', '/auth/login', { login: 'reader', password });
  reader = { id: created.id, username: 'reader', password, token: login.accessToken };
  dmId = (await server.rest<any>('POST', '/dms', { recipientIds: [reader.id] }, writer.token)).id;

  const { url } = await servePage(PAGES.frame, teardown);
  const browser = await launchBrowser(teardown);
  const context = await newContext(browser, { viewport: { width: 1280, height: 800 } });
  page = await context.newPage();
  page.on('pageerror', (e) => process.stderr.write(`[page error] ${e.message}\n`));
  // A headless page is never in front by itself; the rules ask whether it is.
  await (await context.newCDPSession(page)).send('Emulation.setFocusEmulationEnabled', { enabled: true });
  await page.goto(`${url}index.html?server=${encodeURIComponent(server.url)}`);
  await page.waitForSelector('html[data-ready="1"]');
  await page.evaluate((u) => (window as any).__frame.authenticate('login', { login: u.username, password: u.password }), reader);
  await until(page, 'READY applied', () => (window as any).__frame.appStore.getState().ready);
  await page.evaluate(
    ([s, c]) => {
      (window as any).__notifyLog = [];
      (window as any).__frame.layoutActions.openChannel(s, c);
    },
    [spaceId, generalId],
  );
});

after(() => teardown.run());

describe('notifications in the browser', () => {
  it('a DM while a Space channel is open: the dm chime and a peek card whose reply reaches the server and reads the DM', async () => {
    await server.rest('POST', `/channels/${dmId}/messages`, { content: 'are you coming tonight?' }, writer.token);
    const card = page.locator(`[data-peek-layer] article[data-channel="${dmId}"]`);
    // The card leaves by itself after a few seconds unless held: the pointer on
    // it holds it, as a person's does while reading, for the checks below.
    await card.hover();
    assert.deepEqual(await notifyLog(), ['dm']);
    assert.match(await card.innerText(), /are you coming tonight\?/);
    mkdirSync(ARTIFACTS, { recursive: true });
    await page.screenshot({ path: join(ARTIFACTS, 'peek-card-browser.png') });

    await card.getByRole('button', { name: 'Reply' }).click();
    const box = card.getByPlaceholder('Message @writer');
    await box.fill('on my way');
    await box.press('Enter');
    let replyId: string | undefined;
    for (let i = 0; i < 100 && !replyId; i++) {
      const { messages } = await server.rest<{ messages: any[] }>(
        'GET',
        `/channels/${dmId}/messages?limit=5`,
        undefined,
        writer.token,
      );
      replyId = messages.find((m) => m.authorId === reader.id && m.content === 'on my way')?.id;
      if (!replyId) await new Promise((r) => setTimeout(r, 100));
    }
    assert.ok(replyId, 'the reply is stored by the server');
    await until(
      page,
      'the DM read up to the reply, no mention left',
      ([dm, id]) => {
        const rs = (window as any).__frame.appStore.getState().readStates[dm];
        return rs?.lastReadMessageId === id && rs.mentionCount === 0;
      },
      10_000,
      [dmId, replyId],
    );
    assert.deepEqual(await cards(), []);
  });

  it('with peek cards off, a DM only chimes; a message 61 s old does nothing', async () => {
    await page.evaluate(() => {
      (window as any).__frame.notifySettings.getState().set('peek', false);
      (window as any).__notifyLog = [];
    });
    await server.rest('POST', `/channels/${dmId}/messages`, { content: 'no card please' }, writer.token);
    await until(page, 'the dm chime', () => (window as any).__notifyLog.length === 1);
    const aged = await server.control<{ id: string }>('POST', '/inject/aged-message', {
      channelId: dmId,
      authorId: writer.id,
      content: 'from a minute ago',
      ageMs: 61_000,
    });
    // The conversation had a last message before: only this one's id says it arrived.
    await until(
      page,
      'the late message in the store',
      ([dm, id]) => (window as any).__frame.appStore.getState().channels[dm].lastMessageId === id,
      10_000,
      [dmId, aged.id] as const,
    );
    await page.waitForTimeout(300);
    assert.deepEqual(await notifyLog(), ['dm']);
    assert.deepEqual(await cards(), []);
  });

  it('a MESSAGE_CREATED the server sends again neither chimes nor counts a second time', async () => {
    await page.evaluate(() => ((window as any).__notifyLog = []));
    const count = () =>
      page.evaluate((dm) => (window as any).__frame.appStore.getState().readStates[dm]?.mentionCount ?? 0, dmId);
    const before = await count();
    const sent = await server.rest<any>('POST', `/channels/${dmId}/messages`, { content: 'only once' }, writer.token);
    await until(page, 'the dm chime', () => (window as any).__notifyLog.length === 1);
    await until(
      page,
      'the message counted',
      ([dm, n]) => (window as any).__frame.appStore.getState().readStates[dm]?.mentionCount === n,
      10_000,
      [dmId, before + 1] as const,
    );
    await server.control('POST', '/dispatch', { t: 'MESSAGE_CREATED', d: sent, userId: reader.id });
    // The repeat is followed by a marker event; once that is applied, the repeat was too.
    await server.control('POST', '/dispatch', {
      t: 'TYPING_STARTED',
      d: { channelId: dmId, userId: writer.id },
      userId: reader.id,
    });
    await until(page, 'the marker applied', ([dm, w]) => !!(window as any).__frame.appStore.getState().typing[dm]?.[w], 10_000, [
      dmId,
      writer.id,
    ] as const);
    await page.waitForTimeout(200);
    assert.deepEqual(await notifyLog(), ['dm']);
    assert.equal(await count(), before + 1);
  });

  it('ten mentions: "(9+) Velko" and a drawn favicon; read on another session: "Velko" and the program icon', async () => {
    await page.evaluate(() => (window as any).__frame.layoutActions.go({ kind: 'home', tab: 'online', channelId: null }));
    // Read what the previous cases left unread, from a second session, so the count starts at 0.
    const secondSession = (
      await server.rest<{ accessToken: string }>('POST', '/auth/login', { login: 'reader', password: reader.password })
    ).accessToken;
    const readAll = async () => {
      for (const channelId of [dmId, generalId]) {
        const [last] = (
          await server.rest<{ messages: any[] }>('GET', `/channels/${channelId}/messages?limit=1`, undefined, secondSession)
        ).messages;
        if (last) await server.rest('POST', `/channels/${channelId}/ack`, { messageId: last.id }, secondSession);
      }
    };
    await readAll();
    await until(page, 'the title without a count', () => document.title === 'Velko');
    for (let i = 0; i < 10; i++) {
      await server.rest('POST', `/channels/${generalId}/messages`, { content: `<@${reader.id}> look ${i}` }, writer.token);
    }
    await until(page, 'the title with 9+', () => document.title === '(9+) Velko');
    const icon = await page.$eval('link[rel~="icon"]', (l) => [(l as HTMLLinkElement).type, l.getAttribute('href') ?? '']);
    assert.equal(icon[0], 'image/png');
    assert.match(icon[1], /^data:image\/png;base64,/);
    await readAll();
    await until(page, 'the title without a count', () => document.title === 'Velko');
    assert.equal(await page.$eval('link[rel~="icon"]', (l) => l.getAttribute('href')), '/icon.svg');
  });
});
