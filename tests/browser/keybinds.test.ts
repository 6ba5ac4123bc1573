// Key bindings in the application frame, in chromium against the chat test
// server's demo world: the channel and Space keys walk the sidebar order, a
// push-to-talk key typed in a text field lands in it while Ctrl+K still
// opens the switcher, and the shortcuts sheet lists the bindings.
import assert from 'node:assert/strict';
import { after, before, describe, it } from 'node:test';
import type { Page } from 'playwright-core';
import { DEMO_LOGIN, PAGES, Teardown, launchBrowser, newContext, servePage, startTestServer } from './harness.ts';

async function until(probe: () => Promise<boolean>, what: string, ms = 10_000): Promise<void> {
  const end = Date.now() + ms;
  while (Date.now() < end) {
    if (await probe()) return;
    await new Promise((r) => setTimeout(r, 50));
  }
  throw new Error(`timed out waiting for ${what}`);
}

describe('key bindings in the frame', () => {
  const teardown = new Teardown();
  let page: Page;

  const view = () => page.evaluate(() => (window as any).__frame.layoutStore.getState().view);
  const layout = (key: string) => page.evaluate((k) => (window as any).__frame.layoutStore.getState()[k], key);

  before(async () => {
    const server = await startTestServer({ seed: 'demo' });
    teardown.add('test server', () => server.stop());
    const { url } = await servePage(PAGES.frame, teardown);
    const browser = await launchBrowser(teardown);
    page = await (await newContext(browser, { viewport: { width: 1280, height: 800 } })).newPage();
    await page.goto(`${url}index.html?server=${encodeURIComponent(server.url)}`);
    await page.waitForSelector('html[data-ready="1"]');
    await page.evaluate((body) => (window as any).__frame.authenticate('login', body), DEMO_LOGIN);
    await page.waitForSelector('nav[aria-label="Spaces"] [data-space-id]');
  });

  after(() => teardown.run());

  it("Alt+↓ and Alt+↑ walk the Space's text channels in sidebar order; Ctrl+Alt+↓ goes to the next Space", async () => {
    await page.locator('nav[aria-label="Spaces"] [data-space-id]').first().click();
    await page.waitForSelector('nav[data-region="sidebar"][aria-label="Channels"]');
    const first = await view();
    const order: string[] = await page.evaluate((spaceId) => {
      const s = (window as any).__frame.appStore.getState();
      const texts = Object.values(s.channels as Record<string, any>).filter((c) => c.spaceId === spaceId && c.type === 'text');
      const parentPos = (c: any) => (c.parentId ? (s.channels[c.parentId]?.position ?? -1) : -1);
      texts.sort((a: any, b: any) => parentPos(a) - parentPos(b) || a.position - b.position);
      return texts.map((c: any) => c.id);
    }, first.spaceId);
    assert.ok(order.length >= 2, 'a Space with two text channels');
    const at = order.indexOf(first.channelId);
    await page.locator('body').click({ position: { x: 640, y: 10 } });
    await page.keyboard.press('Alt+ArrowDown');
    await until(async () => (await view()).channelId === order[(at + 1) % order.length], 'the next channel');
    await page.keyboard.press('Alt+ArrowUp');
    await until(async () => (await view()).channelId === first.channelId, 'back to the first');

    const spaces: string[] = await page.evaluate(() => (window as any).__frame.appStore.getState().spaceOrder);
    await page.keyboard.press('Control+Alt+ArrowDown');
    const next = spaces[spaces.indexOf(first.spaceId) + 1];
    await until(async () => {
      const v = await view();
      return next ? v.kind === 'space' && v.spaceId === next : v.kind === 'home';
    }, 'the next Space');
  });

  it('a ` typed in a text field lands in it; Ctrl+K still opens the quick switcher', async () => {
    await page.evaluate(() => {
      const field = document.createElement('textarea');
      field.id = 'typing-probe';
      document.body.appendChild(field);
    });
    await page.focus('#typing-probe');
    await page.keyboard.type('a`b');
    assert.equal(await page.inputValue('#typing-probe'), 'a`b');
    await page.keyboard.press('Control+KeyK');
    await until(async () => (await layout('quickSwitcherOpen')) === true, 'the quick switcher to open');
    await page.keyboard.press('Escape');
    await page.evaluate(() => (window as any).__frame.layoutStore.setState({ quickSwitcherOpen: false }));
    await page.evaluate(() => document.getElementById('typing-probe')?.remove());
  });

  it('Ctrl+/ opens the shortcuts sheet with the bindings by group and the fixed message keys', async () => {
    await page.locator('body').click({ position: { x: 640, y: 10 } });
    await page.keyboard.press('Control+Slash');
    const sheet = page.getByRole('dialog', { name: 'Keyboard shortcuts' });
    await sheet.waitFor();
    const headings = await sheet.locator('h3').allTextContents();
    assert.deepEqual(headings, ['Voice', 'Navigation', 'Layout', 'App', 'Messages']);
    const text = await sheet.textContent();
    for (const fragment of ['Push to talk', 'Quick switcher', 'Zoom in', 'Send message'])
      assert.ok(text?.includes(fragment), fragment);
    await page.keyboard.press('Control+Slash');
    await until(async () => (await sheet.count()) === 0, 'the sheet to close on its own key');
  });

  it('a dialog this build does not draw (Settings, Create channel) leaves the keys as they were: a letter typed goes to the composer', async () => {
    const composer = page.locator('[data-region="main"] textarea[aria-label^="Message"]');
    await page.locator('nav[aria-label="Spaces"] [data-space-id]').first().click();
    await composer.waitFor();
    const openers: [string, () => Promise<void>][] = [
      ['Ctrl+,', () => page.keyboard.press('Control+Comma')],
      [
        'Enter on a category\'s "Create channel"',
        async () => {
          const create = page
            .locator('nav[aria-label="Channels"] [data-category-id] button[aria-label="Create channel"]')
            .first();
          await create.focus();
          await page.keyboard.press('Enter');
        },
      ],
    ];
    for (const [what, open] of openers) {
      await composer.fill('');
      await page.locator('body').click({ position: { x: 640, y: 10 } });
      await open();
      await page.waitForTimeout(300);
      assert.equal(await page.getByRole('dialog').count(), 0, `${what}: no dialog is drawn`);
      await page.evaluate(() => (document.activeElement as HTMLElement | null)?.blur());
      await page.keyboard.press('q');
      assert.equal(await composer.inputValue(), 'q', `${what}: the letter reached the composer`);
      assert.equal(await layout('modal'), null, `${what}: no dialog is held open`);
    }
    await composer.fill('');
  });
});

describe('the keybinds editor', () => {
  const teardown = new Teardown();
  let page: Page;

  before(async () => {
    const { url } = await servePage(PAGES.frame, teardown);
    const browser = await launchBrowser(teardown);
    page = await (await newContext(browser, { viewport: { width: 1000, height: 900 } })).newPage();
    await page.goto(`${url}index.html?panel=keybinds`);
    await page.getByRole('button', { name: 'Add a keybind' }).waitFor();
  });

  after(() => teardown.run());

  const stored = () => page.evaluate(() => JSON.parse(localStorage.getItem('qn.keybinds') ?? 'null'));
  /** The row of the binding just added (its recorder records at once). */
  async function addedRow() {
    const id = await page.locator('[data-binding-id]:has(button[aria-pressed="true"])').getAttribute('data-binding-id');
    return { id: id!, row: page.locator(`[data-binding-id="${id}"]`) };
  }

  it('records Ctrl+Shift+X, a lone Left Ctrl and Mouse back; Escape cancels; the record is saved', async () => {
    await page.getByRole('button', { name: 'Add a keybind' }).click();
    const { id, row } = await addedRow();
    const recorder = row.getByRole('button', { name: /^Toggle mute: not set\. Click to change\.$/ });
    assert.equal(await recorder.textContent(), 'Press keys…');
    await page.keyboard.down('Control');
    await page.keyboard.down('Shift');
    await page.keyboard.press('KeyX');
    await page.keyboard.up('Shift');
    await page.keyboard.up('Control');
    const shown = row.getByRole('button', { name: 'Toggle mute: Ctrl + Shift + X. Click to change.' });
    await shown.waitFor();

    await shown.click();
    await page.keyboard.down('ControlLeft');
    await page.keyboard.up('ControlLeft');
    const lone = row.getByRole('button', { name: 'Toggle mute: Left Ctrl. Click to change.' });
    await lone.waitFor();

    await lone.click();
    await page.keyboard.press('Escape');
    await until(async () => (await lone.getAttribute('aria-pressed')) === 'false', 'Escape to stop recording');
    assert.equal(await lone.getAttribute('aria-label'), 'Toggle mute: Left Ctrl. Click to change.');

    await lone.click();
    await page.evaluate(() => {
      for (const type of ['mousedown', 'mouseup']) window.dispatchEvent(new MouseEvent(type, { button: 3, bubbles: true }));
    });
    await row.getByRole('button', { name: 'Toggle mute: Mouse back. Click to change.' }).waitFor();

    await until(async () => {
      const r = await stored();
      return r?.v === 2 && r.bindings.find((b: any) => b.id === id)?.combo?.mouse === 3;
    }, 'the record to be saved');
  });

  it('two bindings on one combination are both marked; an unset one never', async () => {
    await page.getByRole('button', { name: 'Add a keybind' }).click();
    await page.keyboard.down('Control');
    await page.keyboard.press('KeyK');
    await page.keyboard.up('Control');
    await until(async () => (await page.locator('[data-conflict="1"]').count()) === 2, 'two rows marked');
    const marked = page.locator('[data-conflict="1"]');
    assert.ok((await marked.first().textContent())?.includes('also used by another keybind'));
    await page.getByRole('button', { name: 'Add a keybind' }).click();
    await page.keyboard.press('Escape');
    await page.getByRole('button', { name: 'Add a keybind' }).click();
    await page.keyboard.press('Escape');
    assert.equal(await page.locator('[data-conflict="1"]').count(), 2, 'unset rows are no conflict');
  });
});
