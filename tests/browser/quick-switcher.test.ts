// The quick switcher in chromium against the chat test server's demo world:
// opened by "Jump to…" and by Ctrl+K, typed letters rank the places, the
// arrows move the selection and Enter goes there; "@" keeps conversations and
// friends; Escape and a press on the scrim close it with the keyboard back
// where it was; and a message arriving while it is open leaves its list alone.
import assert from 'node:assert/strict';
import { mkdirSync } from 'node:fs';
import { join } from 'node:path';
import { after, before, describe, it } from 'node:test';
import type { Page } from 'playwright-core';
import { ARTIFACTS, DEMO_LOGIN, Teardown, newContext, signInFrame, startFrameWorld, until, type TestServer } from './harness.ts';

describe('quick switcher', () => {
  const teardown = new Teardown();
  let server: TestServer;
  let page: Page;

  const dialog = () => page.getByRole('dialog', { name: 'Quick switcher' });
  const input = () => dialog().getByRole('combobox');
  const options = () => dialog().getByRole('option');
  const optionIds = () => options().evaluateAll((els) => els.map((e) => e.id));
  const selectedId = () => input().getAttribute('aria-activedescendant');
  const view = () => page.evaluate(() => (window as any).__frame.layoutStore.getState().view);
  const composer = () => page.locator('[data-region="main"] textarea[aria-label^="Message"]');
  const focusedIs = (selector: string) =>
    until(page, `the keyboard on ${selector}`, (s) => document.activeElement?.matches(s) ?? false, 10_000, selector);
  const userId = (name: string) =>
    page.evaluate((n) => {
      const users = Object.values((window as any).__frame.appStore.getState().users) as any[];
      return users.find((u) => u.username === n).id as string;
    }, name);
  const closed = async () => {
    await dialog().waitFor({ state: 'detached' });
    assert.equal(await page.evaluate(() => (window as any).__frame.layoutStore.getState().quickSwitcherOpen), false);
  };

  before(async () => {
    const world = await startFrameWorld(teardown);
    server = world.server;
    page = await (await newContext(world.browser, { viewport: { width: 1280, height: 800 } })).newPage();
    page.on('pageerror', (e) => process.stderr.write(`[page error] ${e.message}\n`));
    await signInFrame(page, world.pageUrl);
    await until(page, 'READY applied', () => (window as any).__frame.appStore.getState().ready);
  });

  after(() => teardown.run());

  it('"Jump to…" opens it on recent places; typed letters rank, the arrows move round the results, Enter opens the channel', async () => {
    await page.getByRole('button', { name: 'Quick switcher' }).click();
    await dialog().waitFor();
    await focusedIs('[role="combobox"]');
    assert.equal(await input().getAttribute('placeholder'), 'Where would you like to go?');
    assert.equal(await dialog().getByText('Recent & unread').count(), 1);
    assert.equal(await options().count(), 12, 'the demo world has more than twelve places: twelve are shown');
    assert.match(await dialog().innerText(), /navigate[\s\S]*open[\s\S]*Type\s*#\s*@\s*\*\s*to filter channels, people, Spaces/);

    // Twelve rows are taller than the list: wrapping up to the last scrolls it into view.
    const inList = () =>
      dialog()
        .getByRole('listbox')
        .evaluate((list) => {
          const chosen = document.getElementById(document.activeElement!.getAttribute('aria-activedescendant')!)!;
          const a = list.getBoundingClientRect();
          const b = chosen.getBoundingClientRect();
          return b.top >= a.top - 0.5 && b.bottom <= a.bottom + 0.5;
        });
    assert.equal(await inList(), true);
    await page.keyboard.press('ArrowUp');
    assert.equal(await selectedId(), (await optionIds())[11]);
    await until(page, 'the list scrolled', () => document.getElementById('qs-results')!.scrollTop > 0);
    assert.equal(await inList(), true);

    await page.keyboard.type('gen');
    assert.equal(await dialog().getByText('Results', { exact: true }).count(), 1);
    // Three Spaces have a general: each scores the prefix's 100 − 7/100, above every other place.
    const labels = await options().evaluateAll((els) => els.map((e) => e.textContent));
    assert.ok(labels.length >= 3, 'the three general channels');
    for (const label of labels.slice(0, 3)) assert.match(label ?? '', /^general/);
    const ids = await optionIds();
    assert.equal(await selectedId(), ids[0], 'the first result is selected');
    assert.equal(await options().first().getAttribute('aria-selected'), 'true');
    mkdirSync(ARTIFACTS, { recursive: true });
    await page.screenshot({ path: join(ARTIFACTS, 'quick-switcher-browser.png') });

    await page.keyboard.press('ArrowDown');
    assert.equal(await selectedId(), ids[1]);
    await page.keyboard.press('ArrowUp');
    await page.keyboard.press('ArrowUp');
    assert.equal(await selectedId(), ids[ids.length - 1], 'ArrowUp from the first wraps to the last');
    await page.keyboard.press('ArrowDown');
    await page.keyboard.press('ArrowDown');
    assert.equal(await selectedId(), ids[1], 'ArrowDown from the last wraps to the first');

    await page.keyboard.press('Enter');
    await closed();
    const channelId = ids[1].slice('qs-'.length);
    const target = await page.evaluate((id) => (window as any).__frame.appStore.getState().channels[id], channelId);
    assert.equal(target.name, 'general');
    assert.deepEqual(await view(), { kind: 'space', spaceId: target.spaceId, channelId });
    // The keyboard goes on in the channel chosen, not back to the button.
    await composer().waitFor();
    await focusedIs('[data-region="main"] textarea[aria-label^="Message"]');
  });

  it('Ctrl+K with "@" lists only conversations and friends; @mira opens the conversation, a friend without one gets a new one', async () => {
    await page.keyboard.press('Control+KeyK');
    await dialog().waitFor();
    await page.keyboard.type('@');
    const kinds = await options().evaluateAll((els) => els.map((e) => e.getAttribute('data-kind')));
    assert.ok(kinds.length > 0);
    assert.deepEqual([...new Set(kinds)].sort(), ['dm', 'friend']);
    // Mira has a conversation with demo: she is listed as that, never as a friend too.
    const mira = await userId('mira');
    assert.equal(await dialog().locator(`[id="qs-f-${mira}"]`).count(), 0);

    await page.keyboard.type('mira');
    assert.equal(await options().first().getAttribute('data-kind'), 'dm');
    await page.keyboard.press('Enter');
    await closed();
    const dm = await view();
    assert.equal(dm.kind, 'dm');
    const recipients = await page.evaluate(
      (id) => (window as any).__frame.appStore.getState().channels[id].recipientIds,
      dm.channelId,
    );
    assert.deepEqual([...recipients].sort(), [mira, await userId(DEMO_LOGIN.login)].sort());

    // Theo is a friend without a conversation: choosing him starts one.
    const theo = await userId('theo');
    await page.keyboard.press('Control+KeyK');
    await page.keyboard.type('@theo');
    assert.equal(await selectedId(), `qs-f-${theo}`);
    await page.keyboard.press('Enter');
    await closed();
    const started = await until(
      page,
      'a conversation with theo',
      (t) => {
        const s = (window as any).__frame;
        const v = s.layoutStore.getState().view;
        return v.kind === 'dm' && s.appStore.getState().channels[v.channelId]?.recipientIds?.includes(t) ? v.channelId : null;
      },
      10_000,
      theo,
    );
    assert.ok(started);
  });

  it('Escape and a press on the dimmed area close it, the keyboard back where it was', async () => {
    await composer().focus();
    const before = await view();
    await page.keyboard.press('Control+KeyK');
    await dialog().waitFor();
    await page.keyboard.type('gen');
    await page.keyboard.press('Escape');
    await closed();
    await focusedIs('[data-region="main"] textarea[aria-label^="Message"]');
    assert.equal(await composer().inputValue(), '', 'nothing typed in the switcher reached the composer');

    const jump = page.getByRole('button', { name: 'Quick switcher' });
    await jump.click();
    await dialog().waitFor();
    const panel = (await dialog().boundingBox())!;
    // Below the panel, on the scrim.
    await page.mouse.move(panel.x + panel.width / 2, Math.min(790, panel.y + panel.height + 40));
    await page.mouse.down();
    await closed();
    await focusedIs('button[aria-label="Quick switcher"]');
    await page.mouse.up();
    // A press inside the panel, by contrast, keeps it open with the keyboard in its input.
    await jump.click();
    await dialog().waitFor();
    await dialog().getByText('Recent & unread').click();
    assert.equal(await dialog().count(), 1);
    await focusedIs('[role="combobox"]');
    await page.keyboard.press('Escape');
    await closed();
    assert.deepEqual(await view(), before, 'closing without a choice goes nowhere');
  });

  it('with no results it says so with the input as typed, and Enter does nothing', async () => {
    const before = await view();
    await page.keyboard.press('Control+KeyK');
    await dialog().waitFor();
    await page.keyboard.type('#zzq x');
    await dialog().getByText('Nothing matches “#zzq x”.').waitFor();
    assert.equal(await options().count(), 0);
    assert.equal(await input().getAttribute('aria-activedescendant'), null);
    await page.keyboard.press('Enter');
    await page.waitForTimeout(200);
    assert.equal(await dialog().count(), 1, 'still open');
    assert.deepEqual(await view(), before);
    await page.keyboard.press('Escape');
    await closed();
  });

  it('the pointer selects the result it moves over, and a click opens it', async () => {
    await page.keyboard.press('Control+KeyK');
    await dialog().waitFor();
    await page.keyboard.type('*');
    const ids = await optionIds();
    assert.equal(ids.length, 3, "demo's three Spaces");
    await options().nth(2).hover();
    assert.equal(await selectedId(), ids[2]);
    assert.equal(await options().nth(2).getAttribute('aria-selected'), 'true');
    await options().nth(2).click();
    await closed();
    const spaceId = ids[2].slice('qs-s-'.length);
    const now = await view();
    assert.equal(now.kind, 'space');
    assert.equal(now.spaceId, spaceId);
  });

  it('a message arriving while it is open changes neither its list nor its marks; the next opening shows it first', async () => {
    const spaceId = await page.evaluate(() => {
      const s = (window as any).__frame.appStore.getState();
      return s.spaceOrder.find((id: string) => s.spaces[id].name === 'Pixel Guild') as string;
    });
    const screenshots = await page.evaluate(
      (sid) =>
        (Object.values((window as any).__frame.appStore.getState().channels) as any[]).find(
          (c) => c.spaceId === sid && c.name === 'screenshots',
        ).id as string,
      spaceId,
    );
    await page.keyboard.press('Control+KeyK');
    await dialog().waitFor();
    const list = dialog().getByRole('listbox');
    const shown = await list.evaluate((el) => el.outerHTML);
    assert.ok(!(await optionIds()).slice(0, 1).includes(`qs-${screenshots}`));

    const mira = await server.rest<{ accessToken: string }>('POST', '/auth/login', {
      login: 'mira',
      password: DEMO_LOGIN.password,
    });
    const posted = await server.rest<{ id: string }>(
      'POST',
      `/channels/${screenshots}/messages`,
      { content: 'new screenshot' },
      mira.accessToken,
    );
    await until(
      page,
      'the message in the data store',
      ([id, mid]) => (window as any).__frame.appStore.getState().channels[id].lastMessageId === mid,
      10_000,
      [screenshots, posted.id],
    );
    await page.waitForTimeout(100);
    assert.equal(await list.evaluate((el) => el.outerHTML), shown);

    await page.keyboard.press('Escape');
    await closed();
    await page.keyboard.press('Control+KeyK');
    await dialog().waitFor();
    assert.equal((await optionIds())[0], `qs-${screenshots}`, 'unread and the newest');
    await page.keyboard.press('Escape');
    await closed();
  });
});
