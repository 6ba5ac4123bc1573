// Message text and the emoji picker in chromium against the chat test
// server's demo world: #markdown's formatting (screenshot), spoilers that only
// reveal while hidden, highlighted code and "Copy", custom emoji and their
// text fallback, what loads when (by request events), and the picker's
// defaults, search, Shift-click and a collapsed pack that survives a reload;
// then message text in the real timeline at the smallest window and 1.5×
// pixels: a code block's long lines and "Copy" under the row's toolbar, and
// hostile texts that must stay inside the timeline.
import assert from 'node:assert/strict';
import { mkdirSync } from 'node:fs';
import { join } from 'node:path';
import { after, before, describe, it } from 'node:test';
import type { BrowserContext, Page } from 'playwright-core';
import { pngPixels } from '../lib/media.ts';
import {
  ARTIFACTS,
  DEMO_LOGIN,
  PAGES,
  Teardown,
  launchBrowser,
  newContext,
  servePage,
  signInFrame,
  startFrameWorld,
  startTestServer,
  until,
  type TestServer,
} from './harness.ts';

let teardown: Teardown;
let server: TestServer;
let context: BrowserContext;
let pageBase: string;

/** Chunks of the page that a test may or may not expect to load. */
const GRAMMAR = /\/(core|javascript|typescript|python|diff|bash|json|rust|css|xml|sql)-[\w-]+\.js$/;
const EMOJI_DATA = /\/emojibaseData-[\w-]+\.js$/;

async function openPage(query: string): Promise<{ page: Page; requests: string[] }> {
  const page = await context.newPage();
  const requests: string[] = [];
  page.on('request', (r) => requests.push(r.url()));
  await page.goto(`${pageBase}&${query}`);
  await page.waitForSelector('html[data-ready="1"]');
  return { page, requests };
}

async function messages(page: Page): Promise<void> {
  await page.waitForSelector('[data-messages] li', { timeout: 15_000 });
}

describe('message text and emoji picker', () => {
  before(async () => {
    teardown = new Teardown();
    server = await startTestServer({ seed: 'demo' });
    teardown.add('test server', () => server.stop());
    const { url } = await servePage(PAGES.markdown, teardown);
    const browser = await launchBrowser(teardown);
    context = await newContext(browser, { viewport: { width: 900, height: 1400 } });
    await context.grantPermissions(['clipboard-read', 'clipboard-write'], { origin: new URL(url).origin });
    pageBase = `${url}index.html?server=${encodeURIComponent(server.url)}`;
    const { page } = await openPage('');
    await page.evaluate((body) => (window as any).__md.authenticate('login', body), DEMO_LOGIN);
    await page.waitForSelector('[data-phase="signedIn"]', { state: 'attached' });
    await page.close();
  });

  after(async () => {
    await teardown?.run();
  });

  it('renders #markdown: headings, emphasis, chips, quotes, lists, highlighted code and custom emoji', async () => {
    const { page } = await openPage('channel=markdown');
    await messages(page);
    await page.waitForSelector('[data-lang="js"] .hljs-keyword');
    await page.waitForSelector('[data-lang="python"] .hljs-keyword');
    await until(page, 'custom emoji images', () =>
      [...document.querySelectorAll<HTMLImageElement>('img[alt=":owl_wave:"]')].every((i) => i.complete && i.naturalWidth > 0),
    );
    const md = page.locator('[data-messages]');
    assert.equal(await md.locator('h1').first().textContent(), 'Heading one');
    assert.equal(await md.locator('strong').first().textContent(), 'bold');
    assert.equal(await md.locator('blockquote h1').textContent(), 'with a heading');
    assert.ok(await md.getByText('@Mira', { exact: true }).count());
    assert.ok(await md.getByText('@unknown-user', { exact: true }).count());
    assert.ok(await md.getByText('#general', { exact: true }).count());
    assert.ok(await md.getByText('#unknown-channel', { exact: true }).count());
    assert.equal(await md.locator('a[href="https://example.com/docs"]').count(), 1, 'the full stop stays outside the link');
    assert.equal(await md.locator('a[href="https://example.com/keep."]').count(), 1);
    assert.ok(await md.getByText(':ghost_owl:', { exact: true }).count(), 'an emoji without image shows its name');
    assert.equal(await md.locator('[data-lang="text"]').count(), 2, 'the one-line fence and the bare fence have no language');
    mkdirSync(ARTIFACTS, { recursive: true });
    await page.screenshot({ path: join(ARTIFACTS, 'markdown-browser.png'), fullPage: true });
    await page.close();
  });

  it('a hidden spoiler only reveals: a click on its link opens nothing, then the link opens', async () => {
    const { page } = await openPage('channel=markdown');
    await messages(page);
    const popups: string[] = [];
    context.on('page', (p) => popups.push(p.url()));
    const spoiler = page.getByRole('button', { name: 'Spoiler, click to reveal' });
    const box = (await spoiler.locator('a').boundingBox())!;
    await page.mouse.click(box.x + box.width / 2, box.y + box.height / 2);
    await page.waitForTimeout(300);
    assert.deepEqual(popups, []);
    assert.equal(await spoiler.count(), 0, 'revealed');
    const popup = context.waitForEvent('page');
    await page.locator('a[href="https://example.com/secret"]').click();
    await popup;
    await page.close();
  });

  for (const key of ['Enter', 'Space']) {
    it(`${key} reveals a focused spoiler`, async () => {
      const { page } = await openPage('channel=markdown');
      await messages(page);
      const spoiler = page.getByRole('button', { name: 'Spoiler, click to reveal' });
      await spoiler.focus();
      await page.keyboard.press(key);
      assert.equal(await spoiler.count(), 0);
      assert.equal(await page.locator('a[href="https://example.com/secret"]').isVisible(), true);
      await page.close();
    });
  }

  it('"Copy" puts the code on the clipboard and says "Copied"', async () => {
    const { page } = await openPage('channel=markdown');
    await messages(page);
    const block = page.locator('[data-lang="diff"]');
    await block.getByRole('button', { name: 'Copy' }).click();
    await block.getByRole('button', { name: 'Copied' }).waitFor();
    assert.equal(await page.evaluate(() => navigator.clipboard.readText()), '- old line\n+ new line');
    await block.getByRole('button', { name: 'Copy' }).waitFor({ timeout: 3000 });
    await page.close();
  });

  it('loads no grammar and no emoji data for a channel without code, and only the JavaScript grammar for a JS block', async () => {
    const plain = await openPage('channel=general');
    await messages(plain.page);
    await plain.page.waitForTimeout(500);
    assert.deepEqual(
      plain.requests.filter((u) => GRAMMAR.test(u) || EMOJI_DATA.test(u)),
      [],
    );
    await plain.page.close();

    const { accessToken: token } = await server.rest<{ accessToken: string }>('POST', '/auth/login', DEMO_LOGIN);
    const { page, requests } = await openPage('channel=clips');
    // The channels come with the session's READY, which a loaded machine may deliver after the page's first frame.
    const clipsId = await page
      .waitForFunction(() => {
        const s = (window as any).__md.appStore.getState();
        return Object.values(s.channels).find((c: any) => c.name === 'clips' && c.spaceId === s.spaceOrder[0]) as any;
      })
      .then((handle) => handle.jsonValue());
    await server.rest('POST', `/channels/${clipsId.id}/messages`, { content: '```js\nlet a = 1;\n```' }, token);
    await page.reload();
    await page.waitForSelector('[data-lang="js"] .hljs-keyword');
    const loaded = requests.filter((u) => GRAMMAR.test(u)).map((u) => GRAMMAR.exec(u)![1]);
    assert.deepEqual([...new Set(loaded)].sort(), ['core', 'javascript']);
    assert.deepEqual(
      requests.filter((u) => EMOJI_DATA.test(u)),
      [],
    );
    await page.close();
  });

  it('the picker: defaults, search with and without colons, Shift-click three, one data load', async () => {
    const { page, requests } = await openPage('');
    await page.evaluate(() => localStorage.removeItem('qn.emoji.recent'));
    await page.getByRole('button', { name: 'Add emoji' }).click();
    const picker = page.getByRole('dialog', { name: 'Emoji picker' });
    await picker.getByRole('button', { name: 'Smileys & Emotion', expanded: true }).waitFor();
    const recent = picker.locator('section[data-section="recent"] button[aria-label]');
    assert.deepEqual(await recent.evaluateAll((els) => els.map((e) => e.getAttribute('aria-label'))), [
      '👍',
      '😂',
      '❤️',
      '🔥',
      '😮',
      '🎉',
      '👀',
      '💀',
    ]);
    // Every picture the picker shows has loaded (the pack rail's icons among them) before it is kept.
    await page.waitForFunction(() =>
      [...document.querySelectorAll<HTMLImageElement>('[role="dialog"] img')].every((img) => img.complete),
    );
    const broken = await picker
      .locator('img')
      .evaluateAll((imgs) => (imgs as HTMLImageElement[]).filter((img) => img.naturalWidth === 0).map((img) => img.src));
    assert.deepEqual(broken, []);
    mkdirSync(ARTIFACTS, { recursive: true });
    await page.screenshot({ path: join(ARTIFACTS, 'emoji-picker-browser.png') });

    const field = picker.getByPlaceholder('Find an emoji');
    assert.equal(await page.evaluate(() => document.activeElement?.getAttribute('placeholder')), 'Find an emoji');
    const results = () =>
      picker.locator('button[aria-label]:visible').evaluateAll((els) => els.map((e) => e.getAttribute('aria-label')));
    // A long list first: the places past pog's results keep their last emoji, hidden.
    await field.fill('s');
    await field.fill('pog');
    const bare = await results();
    // What reaches the accessibility tree is what is shown: no hidden place among it.
    assert.deepEqual(await picker.getByRole('button').evaluateAll((els) => els.map((e) => e.getAttribute('aria-label'))), bare);
    await field.fill(':pog:');
    assert.deepEqual(await results(), bare);
    assert.deepEqual(bare, [':pog:', ':pog:'], 'both Spaces\u2019 pog, and no place past them');
    await field.fill('');

    for (const name of ['grinning face', 'party popper', 'fire']) {
      await picker
        .getByRole('button', { name, exact: true })
        .first()
        .click({ modifiers: ['Shift'] });
    }
    assert.equal(await picker.count(), 1, 'still open');
    assert.equal((await page.locator('[data-picked]').textContent())!.split(' ').length, 3);
    await page.keyboard.press('Escape');
    await picker.waitFor({ state: 'detached' });
    await page.getByRole('button', { name: 'Add emoji' }).click();
    await picker.getByRole('button', { name: 'Smileys & Emotion', expanded: true }).waitFor();
    assert.equal(requests.filter((u) => EMOJI_DATA.test(u)).length, 1);
    await page.close();
  });

  it('pointing at or focusing the emoji button loads the picker before the click; the keyboard opens, picks and closes it', async () => {
    const picker = (page: Page) => page.getByRole('dialog', { name: 'Emoji picker' });
    const EMOJI_PICKER = /\/EmojiPicker-[\w-]+\.js$/;
    const pickerLoads = (page: Page) =>
      Promise.all([EMOJI_DATA, EMOJI_PICKER].map((chunk) => page.waitForRequest((r) => chunk.test(r.url()))));
    const focused = (page: Page) => page.evaluate(() => document.activeElement?.textContent);

    const pointed = await openPage('');
    await pointed.page.waitForTimeout(300);
    assert.deepEqual(
      pointed.requests.filter((u) => EMOJI_DATA.test(u) || EMOJI_PICKER.test(u)),
      [],
      'nothing of the picker loads before a person shows they want it',
    );
    const onHover = pickerLoads(pointed.page);
    await pointed.page.getByRole('button', { name: 'Add emoji' }).hover();
    await onHover;
    await pointed.page.getByRole('button', { name: 'Add emoji' }).click();
    await picker(pointed.page).getByRole('button', { name: 'Smileys & Emotion', expanded: true }).waitFor();
    assert.equal(pointed.requests.filter((u) => EMOJI_DATA.test(u)).length, 1);
    await pointed.page.close();

    const { page } = await openPage('');
    const onFocus = pickerLoads(page);
    await page.getByRole('button', { name: 'Add emoji' }).focus();
    await onFocus;
    await page.keyboard.press('Enter');
    await picker(page).getByRole('button', { name: 'Smileys & Emotion', expanded: true }).waitFor();
    await until(
      page,
      'the search field has the focus',
      () => document.activeElement?.getAttribute('placeholder') === 'Find an emoji',
    );
    await page.keyboard.type('tada');
    await page.keyboard.press('Enter');
    await picker(page).waitFor({ state: 'detached' });
    assert.equal(await page.locator('[data-picked]').textContent(), '🎉');
    assert.equal(await focused(page), 'Add emoji', 'the focus is back on the button');
    await page.keyboard.press('Enter');
    await picker(page).waitFor();
    await page.keyboard.press('Escape');
    await picker(page).waitFor({ state: 'detached' });
    assert.equal(await focused(page), 'Add emoji');
    await page.close();
  });

  it('the pack rail is one Tab stop: the arrows, Home and End move along it and show the pack they reach, as a click does', async () => {
    const { page } = await openPage('');
    await page.getByRole('button', { name: 'Add emoji' }).focus();
    await page.keyboard.press('Enter');
    const picker = page.getByRole('dialog', { name: 'Emoji picker' });
    await picker.getByRole('button', { name: 'Smileys & Emotion', expanded: true }).waitFor();
    await until(
      page,
      'the search field has the focus',
      () => document.activeElement?.getAttribute('placeholder') === 'Find an emoji',
    );
    const rail = picker.getByRole('navigation', { name: 'Packs' });
    const packs: string[] = await rail.getByRole('button').evaluateAll((els) => els.map((e) => e.getAttribute('aria-label')!));
    assert.ok(packs.length >= 10, `the rail lists the packs: ${packs.join(', ')}`);
    // Where the focus is, which pack the rail marks, which takes Tab, and how far the list is scrolled.
    const railState = () =>
      page.evaluate(() => {
        const nav = document.querySelector('nav[aria-label="Packs"]')!;
        const buttons = [...nav.querySelectorAll('button')];
        const current = buttons.find((b) => b.getAttribute('aria-current') === 'true');
        const scroller = nav.nextElementSibling as HTMLElement;
        return {
          focused: nav.contains(document.activeElement) ? document.activeElement!.getAttribute('aria-label') : null,
          current: current?.getAttribute('aria-label') ?? null,
          tabStops: buttons.filter((b) => b.tabIndex === 0).map((b) => b.getAttribute('aria-label')),
          scrolled: scroller.scrollTop,
        };
      });
    const first = packs[0];
    const last = packs[packs.length - 1];
    // Tab from the field reaches the rail once, on the pack in view, and the next Tab leaves it.
    for (let i = 0; i < 6 && (await railState()).focused === null; i++) await page.keyboard.press('Tab');
    assert.deepEqual(await railState(), { focused: first, current: first, tabStops: [first], scrolled: 0 });
    await page.keyboard.press('Tab');
    assert.equal((await railState()).focused, null, 'one Tab leaves the rail');
    await page.keyboard.press('Shift+Tab');
    assert.equal((await railState()).focused, first, 'Shift+Tab comes back to the same stop');

    let scrolled = 0;
    const steps: Array<{ key: string; to: string }> = [
      { key: 'ArrowDown', to: packs[1] },
      { key: 'ArrowDown', to: packs[2] },
      { key: 'ArrowUp', to: packs[1] },
      { key: 'End', to: last },
      { key: 'ArrowDown', to: first },
      { key: 'ArrowUp', to: last },
      { key: 'Home', to: first },
      { key: 'ArrowRight', to: packs[1] },
    ];
    for (const { key, to } of steps) {
      await page.keyboard.press(key);
      await until(
        page,
        `${key}: ${to} is the pack shown`,
        (name) => document.querySelector('nav[aria-label="Packs"] [aria-current="true"]')?.getAttribute('aria-label') === name,
        10_000,
        to,
      );
      const seen = await railState();
      assert.deepEqual(
        { focused: seen.focused, current: seen.current, tabStops: seen.tabStops },
        { focused: to, current: to, tabStops: [to] },
        key,
      );
      // The list moved to the pack reached: down the list for a later pack, back to its top for the first.
      if (to === first) assert.equal(seen.scrolled, 0, `${key}: back at the top`);
      else assert.notEqual(seen.scrolled, scrolled, `${key}: the list moved to ${to}`);
      scrolled = seen.scrolled;
    }
    // A click still shows its pack and moves the one stop there.
    await rail.getByRole('button', { name: packs[4] }).click();
    await until(
      page,
      'the clicked pack is shown',
      (name) => document.querySelector('nav[aria-label="Packs"] [aria-current="true"]')?.getAttribute('aria-label') === name,
      10_000,
      packs[4],
    );
    assert.deepEqual((await railState()).tabStops, [packs[4]]);
    await page.keyboard.press('Escape');
    await picker.waitFor({ state: 'detached' });
    await page.close();
  });

  it('a cell that slides under a resting pointer shows in the footer from the mouseover alone', async () => {
    // When the box scrolls, or the results are drawn in the sections' place,
    // under a pointer that stays put, the engine may send the cell now under
    // it a mouseover from the cell it left with no mouseout before it.
    const { page } = await openPage('');
    const picker = page.getByRole('dialog', { name: 'Emoji picker' });
    const open = async () => {
      await page.getByRole('button', { name: 'Add emoji' }).click();
      await picker.getByRole('button', { name: 'Smileys & Emotion', expanded: true }).waitFor();
    };
    // owl_wave picked once: among the recent ones at the next opening.
    await open();
    await picker.locator('section[data-section] button[aria-label=":owl_wave:"]').first().click();
    await picker.waitFor({ state: 'detached' });
    await open();
    await page.mouse.move(0, 0);
    const packCells = 'section[data-section]:not([data-section="recent"]):not([data-section^="std-"])';
    const cases = [
      { what: "a category's cell", cell: 'section[data-section="std-0"] > div > button', shows: 'its glyph' },
      { what: "a pack's cell", cell: `${packCells} button[aria-label=":owl_spin:"]`, shows: ':owl_spin:' },
      {
        what: 'a recent custom emoji',
        cell: 'section[data-section="recent"] button[aria-label=":owl_wave:"]',
        shows: ':owl_wave:',
      },
      { what: 'a search result', search: 'owl', cell: 'button[aria-label="owl"]', shows: 'its glyph' },
    ];
    for (const { what, cell, shows, search } of cases) {
      if (search) await picker.getByPlaceholder('Find an emoji').fill(search);
      const target = picker.locator(cell).first();
      await target.waitFor();
      const expected = shows === 'its glyph' ? (await target.textContent())! : shows;
      await target.evaluate((to) => {
        const from = to.previousElementSibling ?? to.nextElementSibling;
        const r = to.getBoundingClientRect();
        const at = { clientX: r.x + r.width / 2, clientY: r.y + r.height / 2 };
        to.dispatchEvent(new MouseEvent('mouseover', { bubbles: true, relatedTarget: from, ...at }));
      });
      await until(
        page,
        `${what}: "${expected}" in the footer`,
        (text) =>
          !!document.querySelector('[role="dialog"][aria-label="Emoji picker"]')?.lastElementChild?.textContent?.includes(text),
        5000,
        expected,
      );
    }
    // The recent list is the context's: the later tests find no custom emoji in it.
    await page.evaluate(() => localStorage.removeItem('qn.emoji.recent'));
    await page.close();
  });

  it("a custom emoji without its image keeps to its cell: its name cut inside, whole in the cell's name and the tooltip, and clear of the footer's label", async () => {
    const { page } = await openPage('');
    await page.getByRole('button', { name: 'Add emoji' }).click();
    const picker = page.getByRole('dialog', { name: 'Emoji picker' });
    await picker.getByRole('button', { name: 'Smileys & Emotion', expanded: true }).waitFor();
    await page.mouse.move(0, 0);
    const cell = picker.locator('section[data-section] button[aria-label=":ghost_owl:"]');
    // Its image is missing: its name takes the image's place.
    const name = cell.locator('[data-tip=":ghost_owl:"]');
    await name.waitFor();
    await cell.scrollIntoViewIfNeeded();
    /** Whether nothing is drawn in `clip`: every pixel the same. */
    const blank = async (clip: { x: number; y: number; width: number; height: number }) => {
      const px = await pngPixels(page, await page.screenshot({ clip }));
      for (let i = 4; i < px.length; i += 4) if (px.slice(i, i + 3).some((v, c) => Math.abs(v - px[c]) > 8)) return false;
      return true;
    };
    // ghost_owl is its pack's last emoji: the grid's next places are empty.
    const box = (await cell.boundingBox())!;
    assert.ok(await blank({ x: box.x + box.width, y: box.y, width: 36, height: box.height }), 'nothing drawn past the cell');
    await name.hover();
    assert.equal(await page.getByRole('tooltip').textContent(), ':ghost_owl:');
    // Pointed at, it is the footer's picture, before its label.
    const gap = await picker.evaluate((dialog) => {
      const glyph = dialog.lastElementChild!.querySelector('[data-tip]')!;
      const label = glyph.nextElementSibling!;
      const g = glyph.getBoundingClientRect();
      const l = label.getBoundingClientRect();
      return { label: label.textContent, x: g.right, y: l.top, width: l.left - g.right, height: l.height };
    });
    assert.equal(gap.label, ':ghost_owl:');
    assert.ok(gap.width >= 4, `a gap before the label: ${gap.width} px`);
    const { label: _label, ...between } = gap;
    assert.ok(await blank(between), "nothing drawn between the footer's picture and its label");
    await page.close();
  });

  it('a collapsed pack stays collapsed after a reload', async () => {
    const { page } = await openPage('');
    await page.getByRole('button', { name: 'Add emoji' }).click();
    const picker = page.getByRole('dialog', { name: 'Emoji picker' });
    await picker.getByRole('button', { name: /Night Owls/, expanded: true }).click();
    await picker.getByRole('button', { name: /Night Owls/, expanded: false }).waitFor();
    await page.reload();
    await page.waitForSelector('html[data-ready="1"]');
    await page.getByRole('button', { name: 'Add emoji' }).click();
    await picker.getByRole('button', { name: /Night Owls/, expanded: false }).waitFor();
    assert.equal(await picker.locator('section[data-section] button[aria-label=":owl_wave:"]').count(), 0);
    await page.close();
  });
});

describe('message text in the timeline at the smallest window', () => {
  let world: Teardown;
  let srv: TestServer;
  let page: Page;
  let channelId: string;
  let token: string;

  before(async () => {
    world = new Teardown();
    const started = await startFrameWorld(world);
    srv = started.server;
    const ctx = await newContext(started.browser, {
      viewport: { width: 940, height: 560 },
      deviceScaleFactor: 1.5,
      timeoutMs: 15_000,
    });
    await ctx.grantPermissions(['clipboard-read', 'clipboard-write'], { origin: new URL(started.pageUrl).origin });
    page = await ctx.newPage();
    await signInFrame(page, started.pageUrl);
    await page.locator('nav[aria-label="Spaces"] [data-space-id]', { hasText: 'Night Owls' }).click();
    channelId = await page.evaluate(() => {
      const s = (window as any).__frame.appStore.getState();
      const space: any = Object.values(s.spaces).find((x: any) => x.name === 'Night Owls');
      return (Object.values(s.channels).find((c: any) => c.spaceId === space.id && c.name === 'markdown') as any).id;
    });
    await page.locator(`nav[data-region="sidebar"] [data-channel-id="${channelId}"]`).first().click();
    await page.waitForSelector('section[aria-label="#markdown"] [data-message-id]');
    ({ accessToken: token } = await srv.rest<{ accessToken: string }>('POST', '/auth/login', DEMO_LOGIN));
  });

  after(async () => {
    await world?.run();
  });

  /** Posts `content` as demo and waits for its row, brought to the bottom of the timeline. */
  async function post(content: string): Promise<string> {
    const { id } = await srv.rest<{ id: string }>('POST', `/channels/${channelId}/messages`, { content }, token);
    await until(
      page,
      `row ${id}`,
      (messageId) => {
        const list = document.querySelector<HTMLElement>('[data-timeline]')!;
        list.scrollTop = list.scrollHeight;
        return document.querySelector(`[data-message-id="${messageId}"]`) !== null;
      },
      10_000,
      id,
    );
    return id;
  }

  it('a long code line scrolls inside its block, and a focused "Copy" is whole above the row\'s toolbar', async () => {
    // A second message of the same author is grouped: its text, here a code
    // block, starts at the top of the row, under the toolbar.
    await post('a message before the code');
    const id = await post('```js\nconst line = "' + 'w'.repeat(400) + '";\n```');
    const block = page.locator(`[data-message-id="${id}"] [data-lang="js"]`);
    await block.locator('.hljs-string').waitFor();
    const sizes = await block.evaluate((b) => {
      const list = document.querySelector<HTMLElement>('[data-timeline]')!;
      const pre = b.querySelector('pre')!;
      const row = b.closest('[data-message-id]')!.getBoundingClientRect();
      return {
        pre: [pre.scrollWidth, pre.clientWidth],
        list: [list.scrollWidth, list.clientWidth],
        inside: b.getBoundingClientRect().right <= row.right,
      };
    });
    assert.ok(sizes.pre[0] > sizes.pre[1] * 4, `the code scrolls in its own box: ${sizes.pre}`);
    assert.equal(sizes.list[0], sizes.list[1], 'the timeline does not scroll sideways');
    assert.ok(sizes.inside, 'the block stays inside its row');

    // Keyboard only: back from the composer to the block's button.
    const copy = block.getByRole('button', { name: 'Copy' });
    await page.getByRole('textbox', { name: /Message #markdown/ }).focus();
    for (let i = 0; i < 20 && !(await copy.evaluate((b) => b === document.activeElement)); i++)
      await page.keyboard.press('Shift+Tab');
    await page.getByRole('toolbar', { name: 'Message actions' }).waitFor();
    const covered = await copy.evaluate((b) => {
      const r = b.getBoundingClientRect();
      // Along its top and bottom edges, clear of the rounded corners.
      const corners = [
        [r.left + 6, r.top + 1],
        [r.right - 6, r.top + 1],
        [r.left + 6, r.bottom - 1],
        [r.right - 6, r.bottom - 1],
      ];
      return corners
        .filter(([x, y]) => document.elementFromPoint(x, y) !== b)
        .map(([x, y]) => document.elementFromPoint(x, y)?.outerHTML.slice(0, 60));
    });
    assert.deepEqual(covered, [], 'nothing is drawn over the focused button');
    mkdirSync(ARTIFACTS, { recursive: true });
    await page.screenshot({ path: join(ARTIFACTS, 'markdown-code-focus-940.png') });
    await page.keyboard.press('Enter');
    await block.getByRole('button', { name: 'Copied' }).waitFor();
  });
  it('a code block that scrolls is one named tab stop the arrow keys scroll, with the focus ring; one that fits is none', async () => {
    const wide = await post('```py\nrow = "' + 'x'.repeat(300) + '"\n```');
    const fits = await post('```py\nok = 1\n```');
    const wideBody = page.locator(`[data-message-id="${wide}"] pre`);
    const fitsBlock = page.locator(`[data-message-id="${fits}"] [data-lang="py"]`);
    await page.locator(`[data-message-id="${wide}"] .hljs-string`).waitFor();
    await fitsBlock.locator('.hljs-number').waitFor();
    await wideBody.and(page.getByRole('region', { name: 'Code block, py' })).waitFor();
    assert.equal(await fitsBlock.locator('pre').getAttribute('tabindex'), null, 'a block that fits is no tab stop');

    // Keyboard only, back from the composer: the short block's "Copy", then
    // the wide block's code, never the short block's code.
    const focused = () =>
      page.evaluate(() => {
        const el = document.activeElement!;
        return `${el.tagName}:${el.getAttribute('aria-label') ?? el.textContent}:${el.closest('[data-message-id]')?.getAttribute('data-message-id')}`;
      });
    await page.getByRole('textbox', { name: /Message #markdown/ }).focus();
    const seen: string[] = [];
    for (let i = 0; i < 20 && !(await wideBody.evaluate((b) => b === document.activeElement)); i++) {
      await page.keyboard.press('Shift+Tab');
      seen.push(await focused());
    }
    assert.ok(
      await wideBody.evaluate((b) => b === document.activeElement),
      `the wide block was not reached: ${seen.join(' | ')}`,
    );
    assert.ok(
      !seen.some((s) => s.startsWith('PRE') && s.endsWith(`:${fits}`)),
      `the short block was a stop: ${seen.join(' | ')}`,
    );
    assert.match(
      await wideBody.evaluate((b) => getComputedStyle(b).boxShadow),
      /0px 0px 0px 4px/,
      'the focused block shows the focus ring',
    );

    for (let i = 0; i < 5; i++) await page.keyboard.press('ArrowRight');
    await until(page, 'scrolled right', () => document.activeElement!.scrollLeft > 0, 3000);
    for (let i = 0; i < 10; i++) await page.keyboard.press('ArrowLeft');
    await until(page, 'scrolled back', () => document.activeElement!.scrollLeft === 0, 3000);
    const timeline = await page.evaluate(() => document.querySelector<HTMLElement>('[data-timeline]')!.scrollLeft);
    assert.equal(timeline, 0, 'the timeline itself does not scroll sideways');
    mkdirSync(ARTIFACTS, { recursive: true });
    await page.screenshot({ path: join(ARTIFACTS, 'markdown-code-scroll-focus-940.png') });
  });

  it('a message taller than the timeline, arriving at the bottom, is followed to its end, and so is the next', async () => {
    await post('at the bottom');
    const distance = () =>
      page.evaluate(() => {
        const list = document.querySelector<HTMLElement>('[data-timeline]')!;
        return list.scrollHeight - list.clientHeight - list.scrollTop;
      });
    const send = async (content: string) => {
      const { id } = await srv.rest<{ id: string }>('POST', `/channels/${channelId}/messages`, { content }, token);
      await page.locator(`[data-message-id="${id}"]`).waitFor();
      await page.waitForTimeout(500);
      return id;
    };
    const long = await send('many words '.repeat(350));
    const height = (await page.locator(`[data-message-id="${long}"]`).boundingBox())!.height;
    assert.ok(height > 3 * 560, `the message is several windows tall: ${height}`);
    assert.ok((await distance()) <= 48, `at the bottom after the long message: ${await distance()} px above it`);
    const next = await send('and the next one');
    assert.ok((await distance()) <= 48, 'still at the bottom');
    assert.ok(await page.locator(`[data-message-id="${next}"]`).isVisible());
  });

  it('direction controls in a name reorder nothing after its chip', async () => {
    const mira = await srv.rest<{ accessToken: string }>('POST', '/auth/login', { ...DEMO_LOGIN, login: 'mira' });
    await srv.rest('PATCH', '/users/@me', { displayName: 'Mira\u202E' }, mira.accessToken);
    const miraId = await page.evaluate(
      () => (Object.values((window as any).__frame.appStore.getState().users) as any[]).find((u) => u.username === 'mira').id,
    );
    await until(
      page,
      'the new name',
      (userId) => (window as any).__frame.appStore.getState().users[userId].displayName === 'Mira\u202E',
      10_000,
      miraId,
    );
    const row = await post(`<@${miraId}> then abc xyz`);

    // The left edges of the words after the chip, character by character in text order.
    const lefts = await page.evaluate((messageId) => {
      const chip = document.querySelector(`[data-message-id="${messageId}"] [data-markdown] [role="button"]`)!;
      const after = chip.nextSibling as Text;
      return [...after.data.matchAll(/\S/g)].map((m) => {
        const range = document.createRange();
        range.setStart(after, m.index!);
        range.setEnd(after, m.index! + 1);
        return range.getBoundingClientRect().left;
      });
    }, row);
    assert.equal(lefts.length, 'thenabcxyz'.length);
    assert.deepEqual(
      lefts,
      [...lefts].sort((x, y) => x - y),
      'the words after the chip read left to right',
    );
  });
});
