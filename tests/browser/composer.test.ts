// The composer in chromium against the chat test server's demo world, on the
// composer's test page (one channel, its messages, the composer keyed by it):
// what the POST carries after autocomplete, links and picked emoji; files and
// their toasts; a reply whose message another session deleted; the length
// checked on the text as sent; drafts across channels, reloads, accounts and
// a revoked session.
import assert from 'node:assert/strict';
import { after, before, describe, it } from 'node:test';
import type { BrowserContext, Page } from 'playwright-core';
import {
  DEMO_LOGIN,
  PAGES,
  Teardown,
  launchBrowser,
  newContext,
  servePage,
  startTestServer,
  until,
  type TestServer,
} from './harness.ts';

let teardown: Teardown;
let server: TestServer;
let context: BrowserContext;
let pageBase: string;
const DEMO_PASSWORD = DEMO_LOGIN.password;

interface Posted {
  url: string;
  body: any;
}

async function openPage(ctx = context): Promise<{ page: Page; posts: Posted[] }> {
  const page = await ctx.newPage();
  const posts: Posted[] = [];
  page.on('pageerror', (e) => process.stderr.write(`[page error] ${e.message}\n`));
  page.on('request', (r) => {
    if (r.method() === 'POST' && /\/channels\/\d+\/messages$/.test(r.url())) posts.push({ url: r.url(), body: r.postDataJSON() });
  });
  await page.goto(pageBase);
  await page.waitForSelector('html[data-ready="1"]');
  return { page, posts };
}

async function signIn(page: Page, login: string): Promise<void> {
  await page.evaluate((body) => (window as any).__composer.authenticate('login', body), { login, password: DEMO_PASSWORD });
  await storeReady(page);
}

function storeReady(page: Page): Promise<unknown> {
  return page.waitForSelector('[data-phase="signedIn"][data-ready-store="1"]', { state: 'attached', timeout: 15_000 });
}

async function openChannel(page: Page, space: string, channel: string): Promise<string> {
  await storeReady(page);
  const id = await page.evaluate(([s, c]) => (window as any).__composer.open(s, c), [space, channel]);
  await page.waitForSelector(`[data-messages="${id}"]`);
  return id;
}

const box = (page: Page) => page.locator('[data-composer] textarea');
const toasts = (page: Page) => page.locator('[role="status"]');

function userId(page: Page, username: string): Promise<string> {
  return page.evaluate((name) => {
    const users: any[] = Object.values((window as any).__composer.appStore.getState().users);
    return users.find((u) => u.username === name).id as string;
  }, username);
}

/** Waits for `n` message POSTs and for the outbox to confirm them (a page closed earlier would send them again). */
async function waitPosts(page: Page, posts: Posted[], n: number): Promise<void> {
  const end = Date.now() + 10_000;
  while (posts.length < n) {
    if (Date.now() > end) throw new Error(`expected ${n} POSTs, saw ${posts.length}`);
    await new Promise((r) => setTimeout(r, 25));
  }
  await until(page, 'sent messages confirmed', () => (window as any).__composer.settled());
}

describe('composer', () => {
  before(async () => {
    teardown = new Teardown();
    server = await startTestServer({ seed: 'demo' });
    teardown.add('test server', () => server.stop());
    const { url } = await servePage(PAGES.composer, teardown);
    const browser = await launchBrowser(teardown);
    context = await newContext(browser, { viewport: { width: 900, height: 700 } });
    pageBase = `${url}index.html?server=${encodeURIComponent(server.url)}`;
    const { page } = await openPage();
    await signIn(page, 'demo');
    await page.close();
  });

  after(async () => {
    await teardown?.run();
  });

  it('sends a picked mention as its token and a link with "@mira" as typed', async () => {
    const { page, posts } = await openPage();
    await openChannel(page, 'Night Owls', 'general');
    const mira = await userId(page, 'mira');
    await box(page).click();
    await page.keyboard.type('see https://host.example/@mira/#general?e=:pog: and @mi');
    const row = page.locator('[role="option"]', { hasText: '@mira' });
    await row.waitFor();
    await page.keyboard.press('Tab');
    assert.equal(await box(page).inputValue(), 'see https://host.example/@mira/#general?e=:pog: and @mira ');
    await page.keyboard.type('#gen');
    await page.keyboard.press('Enter');
    await page.keyboard.press('Enter');
    await waitPosts(page, posts, 1);
    const general = posts[0].url.match(/channels\/(\d+)\//)![1];
    assert.equal(posts[0].body.content, `see https://host.example/@mira/#general?e=:pog: and <@${mira}> <#${general}>`);
    assert.equal(await box(page).inputValue(), '');
    await page.close();
  });

  it("keeps Pixel Guild's pog picked in Night Owls, where Night Owls has its own", async () => {
    const { page, posts } = await openPage();
    await openChannel(page, 'Night Owls', 'general');
    await box(page).click();
    await page.keyboard.type(':pog');
    const guildRow = page.locator('[role="option"]', { hasText: 'Pixel Guild' });
    await guildRow.waitFor();
    const rows = await page.locator('[role="option"]').allTextContents();
    assert.equal(rows[0], ':pog:Night Owls', 'Night Owls’ own pog comes first');
    await guildRow.dispatchEvent('pointerdown');
    assert.equal(await box(page).inputValue(), ':pog: ');
    await page.keyboard.press('Enter');
    await waitPosts(page, posts, 1);
    const ids = [...posts[0].body.content.matchAll(/<:pog:(\d+)>/g)].map((m: RegExpMatchArray) => m[1]);
    const packOf = await page.evaluate((list) => {
      const { spaces } = (window as any).__composer.appStore.getState();
      const { bySpace } = (window as any).__composer.expressionStore.getState();
      return list.map((id: string) => {
        const owner = Object.keys(bySpace).find((k) => bySpace[k].emojis.some((e: any) => e.id === id));
        return owner ? spaces[owner]?.name : null;
      });
    }, ids);
    assert.deepEqual(packOf, ['Pixel Guild'], posts[0].body.content);
    await page.close();
  });

  it('adds twelve files with one over 50 MiB: a toast for each refusal, ten tiles', async () => {
    const { page } = await openPage();
    await openChannel(page, 'Night Owls', 'general');
    await page.evaluate(() => {
      const files = Array.from({ length: 12 }, (_, i) =>
        i === 4 ? new File([new Uint8Array(52428801)], 'huge.bin') : new File([`file ${i}`], `f${i}.txt`, { type: 'text/plain' }),
      );
      document.dispatchEvent(new CustomEvent('qn:add-files', { detail: files }));
    });
    await until(page, 'ten tiles', () => document.querySelectorAll('[data-file-tile]').length === 10);
    await toasts(page).getByText('huge.bin is larger than 50.0 MB').waitFor();
    await toasts(page).getByText('A message holds up to 10 files: the first 10 were kept').waitFor();
    const names = await page.locator('[data-file-tile]').evaluateAll((els) => els.map((e) => e.textContent));
    assert.ok(names[9]!.includes('f10.txt') && !names.some((n) => n!.includes('f11.txt')));
    await page.close();
  });

  it('cancels a reply whose message another session deleted; the next POST has no replyToId', async () => {
    const { page, posts } = await openPage();
    const channelId = await openChannel(page, 'Night Owls', 'general');
    const mira = await server.rest<any>('POST', '/auth/login', { login: 'mira', password: DEMO_PASSWORD });
    const target = await server.rest<any>(
      'POST',
      `/channels/${channelId}/messages`,
      { content: 'reply to me' },
      mira.accessToken,
    );
    const item = page.locator(`[data-message-id="${target.id}"]`);
    await item.waitFor();
    await item.getByRole('button', { name: 'Reply' }).click();
    await page.getByText('Replying to').waitFor();
    await server.rest('DELETE', `/channels/${channelId}/messages/${target.id}`, undefined, mira.accessToken);
    await page.getByText('Replying to').waitFor({ state: 'detached' });
    const reply = await page.evaluate((id) => (window as any).__composer.layoutStore.getState().replyTo[id] ?? null, channelId);
    assert.equal(reply, null);
    await box(page).fill('after the delete');
    await box(page).press('Enter');
    await waitPosts(page, posts, 1);
    assert.equal(posts[0].body.content, 'after the delete');
    assert.equal('replyToId' in posts[0].body, false);
    await page.close();
  });

  it('keeps a text that tokens push past 4,000 characters, with the toast, and sends nothing', async () => {
    const { page, posts } = await openPage();
    await openChannel(page, 'Night Owls', 'general');
    const typed = Array.from({ length: 300 }, () => '@mira').join(' ');
    assert.ok(typed.length < 4000);
    await box(page).fill(typed);
    await page
      .locator('[data-composer]')
      .getByText(/^-\d+$/)
      .waitFor();
    // The member suggestions for the last "@mira" are open: Escape closes them, then Enter sends.
    await page.locator('[role="option"]').first().waitFor();
    await box(page).press('Escape');
    await page.locator('[role="option"]').first().waitFor({ state: 'detached' });
    await box(page).press('Enter');
    await toasts(page).getByText('Messages are limited to 4000 characters').waitFor();
    assert.equal(await box(page).inputValue(), typed);
    await new Promise((r) => setTimeout(r, 300));
    assert.equal(posts.length, 0);
    await page.close();
  });

  it('keeps drafts across channels and reloads, apart per account, and back after a revoked session', async () => {
    let { page } = await openPage();
    await openChannel(page, 'Night Owls', 'general');
    await box(page).fill('half-written in general');
    await openChannel(page, 'Night Owls', 'memes');
    assert.equal(await box(page).inputValue(), '');
    await box(page).fill('memes draft');
    await openChannel(page, 'Night Owls', 'general');
    assert.equal(await box(page).inputValue(), 'half-written in general');
    await page.reload();
    await page.waitForSelector('html[data-ready="1"]');
    await storeReady(page);
    await openChannel(page, 'Night Owls', 'general');
    assert.equal(await box(page).inputValue(), 'half-written in general');

    // Another device changes demo's password: this session is revoked and signs out by itself.
    const other = await server.rest<any>('POST', '/auth/login', DEMO_LOGIN);
    await server.rest(
      'POST',
      '/users/@me/password',
      { currentPassword: DEMO_PASSWORD, newPassword: DEMO_PASSWORD },
      other.accessToken,
    );
    await page.waitForSelector('[data-phase="signedOut"]', { state: 'attached', timeout: 20_000 });
    const stored = await page.evaluate(() => localStorage.getItem('qn.drafts') ?? '');
    assert.match(stored, /half-written in general/);

    await signIn(page, 'mira');
    await openChannel(page, 'Night Owls', 'general');
    assert.equal(await box(page).inputValue(), '', 'another account never sees it');
    await box(page).fill("mira's own");
    await page.evaluate(() => (window as any).__composer.signOutLocally());
    await page.waitForSelector('[data-phase="signedOut"]', { state: 'attached' });

    await signIn(page, 'demo');
    await openChannel(page, 'Night Owls', 'general');
    assert.equal(await box(page).inputValue(), 'half-written in general');
    await openChannel(page, 'Night Owls', 'memes');
    assert.equal(await box(page).inputValue(), 'memes draft');

    // "Log out" deletes demo's drafts and leaves mira's.
    await page.evaluate(() => (window as any).__composer.logOut());
    await page.waitForSelector('[data-phase="signedOut"]', { state: 'attached' });
    const left = await page.evaluate(() => JSON.parse(localStorage.getItem('qn.drafts') ?? '{}'));
    const texts = Object.values(left).flatMap((d: any) => Object.values(d));
    assert.deepEqual(texts, ["mira's own"]);
    await page.close();
    page = undefined as never;
  });
});
