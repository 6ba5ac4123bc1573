// The composer in the chat screen (the signed-in frame with its sidebar, the
// timeline and the composer under it), in chromium against the chat test
// server's demo world: what the POST carries after autocomplete, links and a
// picked emoji of another Space, and what an edit opened with Up sends back;
// replies, also to a message another session deleted; files dropped on the
// chat and the ten-file message; the length checked on the text as sent;
// drafts across channel switches, reloads, accounts and a revoked session.
import assert from 'node:assert/strict';
import { after, before, describe, it } from 'node:test';
import type { Browser, Page } from 'playwright-core';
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
let browser: Browser;
let pageUrl: string;

interface Sent {
  method: string;
  url: string;
  body: any;
}

/** A page in a fresh browser context (its own local storage), recording message POSTs and PATCHes. */
async function openPage(): Promise<{ page: Page; sent: Sent[] }> {
  const context = await newContext(browser, { viewport: { width: 1280, height: 800 } });
  const page = await context.newPage();
  const sent: Sent[] = [];
  page.on('pageerror', (e) => process.stderr.write(`[page error] ${e.message}\n`));
  page.on('request', (r) => {
    if (/\/channels\/\d+\/messages(\/\d+)?$/.test(r.url()) && (r.method() === 'POST' || r.method() === 'PATCH'))
      sent.push({ method: r.method(), url: r.url(), body: r.postDataJSON() });
  });
  await page.goto(pageUrl);
  await page.waitForSelector('html[data-ready="1"]');
  return { page, sent };
}

async function signIn(page: Page, login: string): Promise<void> {
  await page.evaluate((body) => (window as any).__frame.authenticate('login', body), {
    login,
    password: DEMO_LOGIN.password,
  });
  await frameShown(page);
}

function frameShown(page: Page): Promise<unknown> {
  return page.waitForSelector('nav[aria-label="Spaces"] [data-space-id]', { timeout: 15_000 });
}

/** Opens a Space's channel through the sidebar; returns its id. */
async function openChannel(page: Page, spaceName: string, channelName: string): Promise<string> {
  await page.locator('nav[aria-label="Spaces"] [data-space-id]', { hasText: spaceName }).click();
  await page.waitForSelector('nav[data-region="sidebar"][aria-label="Channels"]');
  const id = await page.evaluate(
    ([space, name]) => {
      const s = (window as any).__frame.appStore.getState();
      const sp: any = Object.values(s.spaces).find((x: any) => x.name === space);
      return (Object.values(s.channels).find((c: any) => c.spaceId === sp.id && c.name === name) as any).id as string;
    },
    [spaceName, channelName],
  );
  await page.locator(`nav[data-region="sidebar"] [data-channel-id="${id}"]`).first().click();
  await page.waitForSelector(`section[aria-label="#${channelName}"] [data-composer] textarea`);
  return id;
}

const box = (page: Page) => page.locator('[data-composer] textarea');
const toasts = (page: Page) => page.locator('[role="status"]');
const posts = (sent: Sent[]) => sent.filter((s) => s.method === 'POST');

function userId(page: Page, username: string): Promise<string> {
  return page.evaluate((name) => {
    const users: any[] = Object.values((window as any).__frame.appStore.getState().users);
    return users.find((u) => u.username === name).id as string;
  }, username);
}

/** Waits for `n` requests of `method` and for the outbox to confirm every send. */
async function waitSent(page: Page, sent: Sent[], n: number, method = 'POST'): Promise<Sent[]> {
  const end = Date.now() + 15_000;
  while (sent.filter((s) => s.method === method).length < n) {
    if (Date.now() > end) throw new Error(`expected ${n} ${method}s, saw ${sent.filter((s) => s.method === method).length}`);
    await new Promise((r) => setTimeout(r, 25));
  }
  await until(page, 'sends confirmed', () =>
    Object.values((window as any).__frame.messages.getState().pending).every((list: any) => list.length === 0),
  );
  return sent.filter((s) => s.method === method);
}

/** A file made in the page: `size` zero bytes, or else `text`. */
interface FileSpec {
  name: string;
  text?: string;
  size?: number;
}

/** Drops files on the open chat, as a drag from the desktop does. */
async function dropOnChat(page: Page, channelName: string, files: FileSpec[]): Promise<void> {
  await page.evaluate(
    ([name, specs]) => {
      const target = document.querySelector(`section[aria-label="#${name}"]`)!;
      const data = new DataTransfer();
      for (const f of specs)
        data.items.add(
          new File([f.size ? new Uint8Array(f.size) : (f.text ?? '')], f.name, { type: f.size ? '' : 'text/plain' }),
        );
      target.dispatchEvent(new DragEvent('dragenter', { bubbles: true, cancelable: true, dataTransfer: data }));
      target.dispatchEvent(new DragEvent('drop', { bubbles: true, cancelable: true, dataTransfer: data }));
    },
    [channelName, files] as const,
  );
}

describe('composer in the chat screen', () => {
  before(
    async () => {
      teardown = new Teardown();
      server = await startTestServer({ seed: 'demo' });
      teardown.add('test server', () => server.stop());
      const { url } = await servePage(PAGES.frame, teardown);
      browser = await launchBrowser(teardown);
      pageUrl = `${url}index.html?server=${encodeURIComponent(server.url)}`;
    },
    { timeout: 180_000 },
  );

  after(async () => {
    await teardown?.run();
  });

  it("sends a mention, another Space's emoji and a channel link as tokens, a link as typed; Up edits it keeping every token", async () => {
    const { page, sent } = await openPage();
    await signIn(page, 'demo');
    const general = await openChannel(page, 'Night Owls', 'general');
    const mira = await userId(page, 'mira');
    await box(page).click();
    await page.keyboard.type('see https://host.example/@mira/#general?e=:pog: and @mi');
    await page.locator('[role="option"]', { hasText: '@mira' }).waitFor();
    await page.keyboard.press('Tab');
    assert.equal(await box(page).inputValue(), 'see https://host.example/@mira/#general?e=:pog: and @mira ');

    // Night Owls has its own pog and comes first; Pixel Guild's is picked.
    await page.keyboard.type(':pog');
    const guildRow = page.locator('[role="option"]', { hasText: 'Pixel Guild' });
    await guildRow.waitFor();
    assert.equal((await page.locator('[role="option"]').allTextContents())[0], ':pog:Night Owls');
    const emojiId = (await guildRow.locator('img').getAttribute('src'))!.match(/emojis\/(\d+)/)![1];
    const ownId = (await page.locator('[role="option"]').first().locator('img').getAttribute('src'))!.match(/emojis\/(\d+)/)![1];
    assert.notEqual(emojiId, ownId);
    await guildRow.click();
    assert.equal(await box(page).inputValue(), 'see https://host.example/@mira/#general?e=:pog: and @mira :pog: ');

    await page.keyboard.type('#gen');
    await page.locator('[role="option"]', { hasText: 'general' }).first().waitFor();
    await page.keyboard.press('Enter');
    await page.keyboard.press('Enter');
    const [post] = await waitSent(page, sent, 1);
    const content = `see https://host.example/@mira/#general?e=:pog: and <@${mira}> <:pog:${emojiId}> <#${general}>`;
    assert.equal(post.body.content, content);
    assert.equal(await box(page).inputValue(), '');
    const row = page.locator('[role="log"] [data-message-id]').last();
    await row.getByText('see https://host.example/@mira').waitFor();

    // Up in the empty box opens my last message in the inline editor, decoded; saving sends the tokens back.
    await box(page).press('ArrowUp');
    const editor = row.getByRole('textbox', { name: 'Edit message' });
    await editor.waitFor();
    assert.equal(await editor.inputValue(), 'see https://host.example/@mira/#general?e=:pog: and @mira :pog: #general');
    await editor.press('End');
    await page.keyboard.type(' (fixed)');
    await editor.press('Enter');
    const [patch] = await waitSent(page, sent, 1, 'PATCH');
    assert.equal(patch.body.content, `${content} (fixed)`);
    await editor.waitFor({ state: 'detached' });
    await page.context().close();
  });

  it('replies to a message; a reply whose message another session deleted is cancelled and the next POST has none', async () => {
    const { page, sent } = await openPage();
    await signIn(page, 'demo');
    const channelId = await openChannel(page, 'Night Owls', 'general');
    const mira = await server.rest<any>('POST', '/auth/login', { login: 'mira', password: DEMO_LOGIN.password });
    const say = (content: string) => server.rest<any>('POST', `/channels/${channelId}/messages`, { content }, mira.accessToken);

    const replyTo = async (id: string) => {
      const item = page.locator(`[data-message-id="${id}"]`);
      await item.waitFor();
      await item.hover();
      await item.locator('[role="toolbar"]').getByRole('button', { name: 'Reply' }).click();
      await page.locator('[data-composer]').getByText('Replying to').waitFor();
      assert.equal(await page.evaluate(() => document.activeElement?.tagName), 'TEXTAREA', 'the box has the focus');
    };

    const kept = await say('answer me');
    await replyTo(kept.id);
    await page.keyboard.type('answered');
    await page.keyboard.press('Enter');
    let [post] = await waitSent(page, sent, 1);
    assert.deepEqual([post.body.content, post.body.replyToId], ['answered', kept.id]);
    await page.locator('[data-composer]').getByText('Replying to').waitFor({ state: 'detached' });

    const doomed = await say('reply to me');
    await replyTo(doomed.id);
    await server.rest('DELETE', `/channels/${channelId}/messages/${doomed.id}`, undefined, mira.accessToken);
    await page.locator('[data-composer]').getByText('Replying to').waitFor({ state: 'detached' });
    await page.keyboard.type('after the delete');
    await page.keyboard.press('Enter');
    post = (await waitSent(page, sent, 2))[1];
    assert.equal(post.body.content, 'after the delete');
    assert.equal('replyToId' in post.body, false);
    await page.context().close();
  });

  it('twelve files dropped on the chat, one over 50 MiB: a toast for each refusal, ten tiles, one message with ten files', async () => {
    const { page, sent } = await openPage();
    await signIn(page, 'demo');
    await openChannel(page, 'Night Owls', 'general');
    // An error toast stays 6 s: a wait begun once the tiles are counted can
    // come after it on a loaded machine, so the toasts are watched from before the drop.
    await page.evaluate(() => {
      const shown = new Set<string>();
      (window as any).__toastsShown = shown;
      new MutationObserver(() => {
        for (const t of document.querySelectorAll('[role="status"]')) shown.add(t.textContent ?? '');
      }).observe(document.body, { subtree: true, childList: true, characterData: true });
    });
    await dropOnChat(
      page,
      'general',
      Array.from({ length: 12 }, (_, i) =>
        i === 4 ? { name: 'huge.bin', size: 52428801 } : { name: `f${i}.txt`, text: `file ${i}` },
      ),
    );
    await until(page, 'ten tiles', () => document.querySelectorAll('[data-file-tile]').length === 10);
    await until(
      page,
      'a toast for each refusal',
      (wanted) => {
        const shown: string[] = [...(window as any).__toastsShown];
        return wanted.every((text) => shown.some((s) => s.includes(text)));
      },
      10_000,
      ['huge.bin is larger than 50.0 MB', 'A message holds up to 10 files: the first 10 were kept'],
    );
    const names = await page.locator('[data-file-tile]').evaluateAll((els) => els.map((e) => e.textContent));
    assert.ok(names[9]!.includes('f10.txt') && !names.some((n) => n!.includes('f11.txt')), names.join(', '));

    await box(page).click();
    await page.keyboard.type('ten files');
    await page.keyboard.press('Enter');
    const [post] = await waitSent(page, sent, 1);
    assert.equal(post.body.content, 'ten files');
    assert.equal(post.body.attachmentIds.length, 10);
    assert.equal(await page.locator('[data-file-tile]').count(), 0);
    const stored = await page.evaluate(
      (id) =>
        (window as any).__frame.messages
          .getState()
          .byChannel[id].messages.at(-1)
          .attachments.map((a: any) => a.filename)
          .sort(),
      post.url.match(/channels\/(\d+)\//)![1],
    );
    assert.deepEqual(stored, [
      'f0.txt',
      'f1.txt',
      'f10.txt',
      'f2.txt',
      'f3.txt',
      'f5.txt',
      'f6.txt',
      'f7.txt',
      'f8.txt',
      'f9.txt',
    ]);
    await page.context().close();
  });

  it('keeps a text that tokens push past 4,000 characters, with the toast, and sends nothing', async () => {
    const { page, sent } = await openPage();
    await signIn(page, 'demo');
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
    assert.equal(posts(sent).length, 0);
    await page.context().close();
  });

  it('keeps drafts across channel switches and reloads, apart per account, and back after a revoked session', async () => {
    const { page } = await openPage();
    await signIn(page, 'demo');
    await openChannel(page, 'Night Owls', 'general');
    await box(page).click();
    await page.keyboard.type('half-written in general');
    await openChannel(page, 'Night Owls', 'memes');
    assert.equal(await box(page).inputValue(), '');
    await box(page).click();
    await page.keyboard.type('memes draft');
    await openChannel(page, 'Pixel Guild', 'general');
    assert.equal(await box(page).inputValue(), '');
    await openChannel(page, 'Night Owls', 'general');
    assert.equal(await box(page).inputValue(), 'half-written in general');
    // Reloaded at once: the last keys are written within half a second, or when the page hides.
    await page.reload();
    await frameShown(page);
    await openChannel(page, 'Night Owls', 'general');
    assert.equal(await box(page).inputValue(), 'half-written in general');
    await openChannel(page, 'Night Owls', 'memes');
    assert.equal(await box(page).inputValue(), 'memes draft');

    // Another device changes demo's password: this session is revoked and signs out by itself.
    const other = await server.rest<any>('POST', '/auth/login', DEMO_LOGIN);
    await server.rest(
      'POST',
      '/users/@me/password',
      { currentPassword: DEMO_LOGIN.password, newPassword: DEMO_LOGIN.password },
      other.accessToken,
    );
    await page.waitForSelector('[data-phase="signedOut"]', { state: 'attached', timeout: 20_000 });
    assert.match(await page.evaluate(() => localStorage.getItem('qn.drafts') ?? ''), /half-written in general/);

    await signIn(page, 'mira');
    await openChannel(page, 'Night Owls', 'general');
    assert.equal(await box(page).inputValue(), '', 'another account never sees it');
    await box(page).click();
    await page.keyboard.type("mira's own");
    await page.evaluate(() => (window as any).__frame.signOutLocally());
    await page.waitForSelector('[data-phase="signedOut"]', { state: 'attached' });

    await signIn(page, 'demo');
    await openChannel(page, 'Night Owls', 'general');
    assert.equal(await box(page).inputValue(), 'half-written in general');
    await openChannel(page, 'Night Owls', 'memes');
    assert.equal(await box(page).inputValue(), 'memes draft');

    // "Log out" deletes demo's drafts and leaves mira's.
    await page.evaluate(() => (window as any).__frame.logOut());
    await page.waitForSelector('[data-phase="signedOut"]', { state: 'attached' });
    const left = await page.evaluate(() => JSON.parse(localStorage.getItem('qn.drafts') ?? '{}'));
    assert.deepEqual(
      Object.values(left).flatMap((d: any) => Object.values(d)),
      ["mira's own"],
    );
    await page.context().close();
  });
});
