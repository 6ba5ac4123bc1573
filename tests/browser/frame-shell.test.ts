// The application frame in chromium against the chat test server's demo
// world: sign in, open a Space, reorder Space tabs by dragging (the exact
// request body; a refused request puts the old order back with a toast), and
// a reload lands on the same view.
import assert from 'node:assert/strict';
import { mkdirSync } from 'node:fs';
import { join } from 'node:path';
import { after, before, describe, it } from 'node:test';
import type { Page } from 'playwright-core';
import { ARTIFACTS, DEMO_LOGIN, PAGES, Teardown, launchBrowser, newContext, servePage, startTestServer } from './harness.ts';

interface FrameWorld {
  page: Page;
  control<T = any>(method: string, path: string, body?: unknown): Promise<T>;
  /** Goes to the page and waits until the session booted. */
  open(): Promise<void>;
  close(): Promise<void>;
}

/** The frame page in chromium against a test server with the demo world. */
async function startFrameWorld(viewport = { width: 1280, height: 800 }): Promise<FrameWorld> {
  const teardown = new Teardown();
  try {
    const server = await startTestServer({ seed: 'demo' });
    teardown.add('test server', () => server.stop());
    const { url } = await servePage(PAGES.frame, teardown);
    const browser = await launchBrowser(teardown);
    const page = await (await newContext(browser, { viewport })).newPage();
    const pageUrl = `${url}index.html?server=${encodeURIComponent(server.url)}`;
    const open = async () => {
      await page.goto(pageUrl);
      await page.waitForSelector('html[data-ready="1"]');
    };
    return { page, control: server.control, open, close: () => teardown.run() };
  } catch (e) {
    await teardown.run();
    throw e;
  }
}

/** The Space ids in the order the tabs show them. */
function tabOrder(page: Page): Promise<string[]> {
  return page.$$eval('nav[aria-label="Spaces"] [data-space-id]', (els) => els.map((e) => e.getAttribute('data-space-id')!));
}

describe('application frame', () => {
  let world: FrameWorld;

  before(async () => {
    world = await startFrameWorld();
    await world.open();
    await world.page.evaluate((body) => (window as any).__frame.authenticate('login', body), DEMO_LOGIN);
    await world.page.waitForSelector('nav[aria-label="Spaces"] [data-space-id]');
  });

  after(async () => {
    await world?.close();
  });

  it('shows Home with the conversations after sign-in', async () => {
    const { page } = world;
    assert.equal(await page.getAttribute('nav[data-region="sidebar"]', 'aria-label'), 'Direct messages');
    assert.equal(await page.getAttribute('[data-region="main"] > [data-region]', 'data-region'), 'friends');
    assert.ok((await page.locator('nav[data-region="sidebar"] [data-channel-id]').count()) > 0, 'conversation rows');
    mkdirSync(ARTIFACTS, { recursive: true });
    await page.screenshot({ path: join(ARTIFACTS, 'frame-home-view.png') });
  });

  it('a conversation row keeps its badge at the right edge and gives that place to its close button on hover', async () => {
    const { page } = world;
    const row = page.locator('nav[data-region="sidebar"] [data-channel-id]', { has: page.locator('text=Kai') }).first();
    const close = row.getByRole('button', { name: /Close DM|Leave group/ });
    assert.equal(await close.isVisible(), false);
    const rowBox = (await row.boundingBox())!;
    const badgeBox = (await row.locator('text=/^\\d+$/').last().boundingBox())!;
    assert.ok(rowBox.x + rowBox.width - (badgeBox.x + badgeBox.width) <= 10, 'badge at the right edge');
    await row.hover();
    assert.equal(await close.isVisible(), true);
    assert.equal(await row.locator('text=/^\\d+$/').last().isVisible(), false);
    await page.mouse.move(0, 400);
  });

  it('opens a Space on its first text channel', async () => {
    const { page } = world;
    const tab = page.locator('nav[aria-label="Spaces"] [data-space-id]', { hasText: 'Night Owls' });
    await tab.click();
    await page.waitForSelector('nav[data-region="sidebar"][aria-label="Channels"]');
    assert.equal(await tab.getAttribute('aria-current'), 'page');
    const view = await page.evaluate(() => (window as any).__frame.layoutStore.getState().view);
    const expected = await page.evaluate((spaceId) => {
      const s = (window as any).__frame.appStore.getState();
      const texts = Object.values(s.channels as Record<string, any>).filter((c) => c.spaceId === spaceId && c.type === 'text');
      const parentPos = (c: any) => (c.parentId && s.channels[c.parentId]?.type === 'category' ? s.channels[c.parentId].position : -1);
      texts.sort((a: any, b: any) => parentPos(a) - parentPos(b) || a.position - b.position);
      return texts[0]?.id;
    }, view.spaceId);
    assert.equal(view.kind, 'space');
    assert.equal(view.channelId, expected);
    // The viewed row is marked, and the chat region shows that channel.
    assert.equal(await page.getAttribute(`nav[data-region="sidebar"] [data-channel-id="${expected}"]`, 'aria-current'), 'page');
    assert.equal(await page.getAttribute('[data-region="main"] > [data-region]', 'data-channel-id'), expected);
    assert.equal(await page.textContent('nav[data-region="sidebar"] button >> nth=0'), 'Night Owls');
    mkdirSync(ARTIFACTS, { recursive: true });
    await page.screenshot({ path: join(ARTIFACTS, 'frame-space-view.png') });
  });

  it('dragging a Space tab sends the new order', async () => {
    const { page } = world;
    const before = await tabOrder(page);
    assert.ok(before.length >= 3, `demo has three Spaces, got ${before.length}`);
    const last = before[before.length - 1];
    const request = page.waitForRequest((r) => r.method() === 'PUT' && r.url().endsWith('/api/v1/users/@me/spaces/order'));
    const response = page.waitForResponse((r) => r.request().method() === 'PUT' && r.url().endsWith('/users/@me/spaces/order'));
    await page.locator(`[data-space-id="${last}"]`).dragTo(page.locator(`[data-space-id="${before[0]}"]`));
    const expected = [last, ...before.slice(0, -1)];
    assert.deepEqual((await request).postDataJSON(), { order: expected });
    assert.equal((await response).status(), 204);
    assert.deepEqual(await tabOrder(page), expected);
  });

  it('while a Space tab is dragged over the first tab, that tab\'s drop line is not clipped by the scrolling row', async () => {
    const { page } = world;
    const order = await tabOrder(page);
    const line = await page.evaluate(([dragged, target]) => {
      const dt = new DataTransfer();
      const from = document.querySelector(`[data-space-id="${dragged}"]`)!;
      const over = document.querySelector(`[data-space-id="${target}"]`)!;
      from.dispatchEvent(new DragEvent('dragstart', { dataTransfer: dt, bubbles: true, cancelable: true }));
      over.dispatchEvent(new DragEvent('dragenter', { dataTransfer: dt, bubbles: true, cancelable: true }));
      over.dispatchEvent(new DragEvent('dragover', { dataTransfer: dt, bubbles: true, cancelable: true }));
      return new Promise<{ lineLeft: number; rowLeft: number; colour: string }>((done) =>
        requestAnimationFrame(() => {
          const mark = getComputedStyle(over, '::before');
          const result = {
            // Absolute boxes are placed from the padding edge, inside the border.
            lineLeft: over.getBoundingClientRect().left + over.clientLeft + parseFloat(mark.left),
            rowLeft: over.parentElement!.getBoundingClientRect().left,
            colour: mark.backgroundColor,
          };
          from.dispatchEvent(new DragEvent('dragend', { dataTransfer: dt, bubbles: true }));
          done(result);
        }),
      );
    }, [order[order.length - 1], order[0]]);
    assert.notEqual(line.colour, 'rgba(0, 0, 0, 0)', 'the drop line is drawn');
    assert.ok(line.lineLeft >= line.rowLeft, `line at ${line.lineLeft} starts inside the row at ${line.rowLeft}`);
    assert.deepEqual(await tabOrder(page), order, 'no drop, no change');
  });

  it('a refused reorder puts the old order back with a toast', async () => {
    const { page, control } = world;
    await control('POST', '/faults', {
      method: 'PUT',
      path: '/api/v1/users/@me/spaces/order',
      status: 403,
      code: 'FORBIDDEN',
      message: 'You cannot reorder right now',
    });
    const before = await tabOrder(page);
    const response = page.waitForResponse((r) => r.request().method() === 'PUT' && r.url().endsWith('/users/@me/spaces/order'));
    await page.locator(`[data-space-id="${before[0]}"]`).dragTo(page.locator(`[data-space-id="${before[2]}"]`));
    assert.equal((await response).status(), 403);
    await page.waitForFunction(() => document.body.textContent?.includes('You cannot reorder right now'));
    assert.deepEqual(await tabOrder(page), before);
  });

  it('dragging a channel onto a channel of another category sends that category\'s new positions', async () => {
    const { page } = world;
    const spaceId = await page.evaluate(() => (window as any).__frame.layoutStore.getState().view.spaceId);
    const { moving, target, group } = await page.evaluate((sid) => {
      const s = (window as any).__frame.appStore.getState();
      const byName = (name: string) => Object.values(s.channels as Record<string, any>).find((c) => c.spaceId === sid && c.name === name);
      return { moving: byName('rules').id, target: byName('general').id, group: byName('general').parentId };
    }, spaceId);
    const before = await page.$$eval(`[data-group="${group}"] [data-channel-id]`, (els) => els.map((e) => e.getAttribute('data-channel-id')!));
    const request = page.waitForRequest((r) => r.method() === 'PUT' && r.url().endsWith(`/api/v1/spaces/${spaceId}/channels/order`));
    // Step by step: the uncategorised drop strip appears once the drag has begun and
    // moves the rows down, so the target is located only after that.
    const source = page.locator(`[data-channel-id="${moving}"]`);
    await source.hover();
    await page.mouse.down();
    const from = (await source.boundingBox())!;
    await page.mouse.move(from.x + from.width / 2, from.y + from.height / 2 + 8, { steps: 2 });
    await page.waitForSelector('[data-drop="uncategorised"]');
    await page.locator(`[data-channel-id="${target}"]`).hover();
    await page.mouse.up();
    const at = before.indexOf(target);
    const order = [...before.slice(0, at), moving, ...before.slice(at)];
    assert.deepEqual((await request).postDataJSON(), {
      positions: order.map((id, position) => ({ id, position, parentId: group })),
    });
    await page.waitForFunction(
      ([g, m]) => !!document.querySelector(`[data-group="${g}"] [data-channel-id="${m}"]`),
      [group, moving],
    );
  });

  it('the sidebar handle follows the pointer at 150 % page zoom', async () => {
    const { page } = world;
    await page.evaluate(() => (window as any).__frame.settingsStore.getState().set('uiScale', 1.5));
    try {
      const start = await page.evaluate(() => (window as any).__frame.layoutStore.getState().sidebarWidth);
      const handle = page.getByRole('separator', { name: 'Resize sidebar' });
      const box = (await handle.boundingBox())!;
      const x = box.x + box.width / 2;
      const y = box.y + box.height / 2;
      await page.mouse.move(x, y);
      await page.mouse.down();
      await page.mouse.move(x + 30, y, { steps: 3 });
      await page.mouse.move(x + 60, y, { steps: 3 });
      await page.mouse.up();
      // 60 screen pixels at 150 % are 40 pixels of the zoomed layout.
      assert.equal(await page.evaluate(() => (window as any).__frame.layoutStore.getState().sidebarWidth), start + 40);
      assert.equal(await page.evaluate(() => document.documentElement.hasAttribute('data-col-resize')), false);
    } finally {
      await page.evaluate(() => (window as any).__frame.settingsStore.getState().set('uiScale', 1));
    }
  });

  it('in a narrow window at 150 % zoom nothing of the Space tabs reaches under "Jump to…"', async () => {
    const { page } = world;
    await page.setViewportSize({ width: 940, height: 560 });
    await page.evaluate(() => {
      const f = (window as any).__frame;
      f.settingsStore.getState().set('uiScale', 1.5);
      // The connection pill takes its room on the right, as it does while the gateway reconnects.
      f.appStore.setState({ connection: 'reconnecting' });
    });
    await page.waitForSelector('text=Reconnecting…');
    try {
      const hits = await page.evaluate(() => {
        const jump = document.querySelector('button[aria-label="Quick switcher"]')!;
        const r = jump.getBoundingClientRect();
        const y = r.top + r.height / 2;
        const out: string[] = [];
        for (let x = Math.ceil(r.left) + 1; x < r.left + 60; x += 4) {
          const hit = document.elementFromPoint(x, y);
          if (!hit || !jump.contains(hit)) out.push(`${x}: ${hit?.outerHTML.slice(0, 80)}`);
        }
        return out;
      });
      assert.deepEqual(hits, [], 'points on the left end of "Jump to…" that something else covers');
      mkdirSync(ARTIFACTS, { recursive: true });
      await page.screenshot({ path: join(ARTIFACTS, 'frame-titlebar-narrow.png'), clip: { x: 0, y: 0, width: 940, height: 120 } });
    } finally {
      await page.evaluate(() => {
        const f = (window as any).__frame;
        f.settingsStore.getState().set('uiScale', 1);
        f.appStore.setState({ connection: 'connected' });
      });
      await page.setViewportSize({ width: 1280, height: 800 });
    }
  });

  it('a preset custom status shows on the account button', async () => {
    const { page } = world;
    await page.getByRole('button', { name: 'Status and account' }).click();
    await page.getByRole('menuitem', { name: 'Set custom status' }).click();
    await page.getByRole('button', { name: '💻 Working' }).click();
    await page.waitForFunction(() =>
      document.querySelector('[aria-label="Status and account"]')?.textContent?.includes('💻 Working'),
    );
  });

  it('a reload lands on the same view', async () => {
    const { page } = world;
    const view = await page.evaluate(() => (window as any).__frame.layoutStore.getState().view);
    assert.equal(view.kind, 'space');
    await page.reload();
    await page.waitForSelector('html[data-ready="1"]');
    await page.waitForSelector('nav[data-region="sidebar"][aria-label="Channels"]');
    assert.deepEqual(await page.evaluate(() => (window as any).__frame.layoutStore.getState().view), view);
    assert.equal(await page.getAttribute(`[data-space-id="${view.spaceId}"]`, 'aria-current'), 'page');
    assert.equal(await page.getAttribute('[data-region="main"] > [data-region]', 'data-channel-id'), view.channelId);
  });
});
