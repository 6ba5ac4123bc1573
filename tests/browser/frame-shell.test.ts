// The application frame in chromium against the chat test server's demo
// world: sign in, open a Space, reorder Space tabs by dragging (the exact
// request body; a refused request puts the old order back with a toast), and
// a reload lands on the same view.
import assert from 'node:assert/strict';
import { mkdirSync } from 'node:fs';
import { join } from 'node:path';
import { after, before, describe, it } from 'node:test';
import { DEMO_LOGIN, startFrameWorld, tabOrder, type FrameWorld } from './frame-harness';
import { repoRoot } from './harness';

const ARTIFACTS = join(repoRoot, 'tests', 'artifacts');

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
