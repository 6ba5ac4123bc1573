// The member list beside a Space's text channel, in chromium against the chat
// test server's demo world: Night Owls' groups and counts, the owner's crown,
// a member going offline through the gateway, the row menu (Message, Copy user
// ID, Kick with its confirm and a refused kick) and the keyboard's way in.
import assert from 'node:assert/strict';
import { mkdirSync } from 'node:fs';
import { join } from 'node:path';
import { after, before, describe, it } from 'node:test';
import type { Page } from 'playwright-core';
import WebSocket from 'ws';
import {
  ARTIFACTS,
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

const LIST = '[data-region="members"]';
const ROW = `${LIST} [role="listitem"]`;

interface MembersWorld {
  page: Page;
  server: TestServer;
  teardown: Teardown;
}

async function startMembersWorld(): Promise<MembersWorld> {
  const teardown = new Teardown();
  try {
    const server = await startTestServer({ seed: 'demo' });
    teardown.add('test server', () => server.stop());
    const { url } = await servePage(PAGES.frame, teardown);
    const browser = await launchBrowser(teardown);
    const context = await newContext(browser, { viewport: { width: 1280, height: 800 } });
    await context.grantPermissions(['clipboard-read', 'clipboard-write'], { origin: new URL(url).origin });
    const page = await context.newPage();
    await page.goto(`${url}index.html?server=${encodeURIComponent(server.url)}`);
    await page.waitForSelector('html[data-ready="1"]');
    await page.evaluate((body) => (window as any).__frame.authenticate('login', body), DEMO_LOGIN);
    await page.waitForSelector('nav[aria-label="Spaces"] [data-space-id]');
    return { page, server, teardown };
  } catch (e) {
    await teardown.run();
    throw e;
  }
}

/** Each section's heading and its rows' names, in list order. */
function sections(page: Page): Promise<[string, string[]][]> {
  return page.$$eval(`${LIST} section`, (els) =>
    els.map((s) => [
      s.querySelector('h2')!.textContent!,
      [...s.querySelectorAll('[role="listitem"]')].map((r) => r.querySelector('[data-name]')!.textContent!),
    ]),
  );
}

/** The row of the member with this shown name. */
function row(page: Page, name: string) {
  return page.locator(ROW, { has: page.locator(`[data-name]:text-is("${name}")`) });
}

function userId(page: Page, username: string): Promise<string> {
  return page.evaluate((name) => {
    const users = (window as any).__frame.appStore.getState().users as Record<string, { id: string; username: string }>;
    return Object.values(users).find((u) => u.username === name)!.id;
  }, username);
}

async function menuOf(page: Page, name: string): Promise<string[]> {
  await row(page, name).click({ button: 'right' });
  await page.waitForSelector('[role="menu"]');
  return page.locator('[role="menuitem"]').allTextContents();
}

async function closeMenu(page: Page): Promise<void> {
  await page.keyboard.press('Escape');
  await page.waitForSelector('[role="menu"]', { state: 'detached' });
}

async function openNightOwls(page: Page): Promise<void> {
  await page.locator('nav[aria-label="Spaces"] [data-space-id]', { hasText: 'Night Owls' }).click();
  await page.waitForSelector(ROW);
}

describe('member list', () => {
  let world: MembersWorld;

  before(async () => {
    world = await startMembersWorld();
    await openNightOwls(world.page);
  });

  after(async () => {
    await world?.teardown.run();
  });

  it('groups Night Owls by hoisted role, then online, then offline dimmed, and crowns the owner', async () => {
    const { page } = world;
    assert.deepEqual(await sections(page), [
      ['Admin — 1', ['Mira']],
      ['Moderator — 1', ['Jonas']],
      // Kai holds Regular, which is not hoisted; the everyone role is never a group.
      ['Online — 3', ['Demo Dana', 'Kai', 'Noor']],
      ['Offline — 5', ['Felix', 'Ivy', 'Lena', 'Sam', 'Theo']],
    ]);
    const crowns = page.locator(`${LIST} [aria-label="Space owner"]`);
    assert.equal(await crowns.count(), 1);
    assert.equal(await row(page, 'Demo Dana').locator('[aria-label="Space owner"]').getAttribute('data-tip'), 'Space owner');
    // Mira's name in the Admin colour; her custom status under it; Felix dimmed, brighter under the pointer.
    const mira = row(page, 'Mira');
    assert.equal(await mira.locator('[data-name]').evaluate((e) => getComputedStyle(e).color), 'rgb(224, 115, 90)');
    assert.ok((await mira.textContent())!.includes('☕ second coffee'));
    assert.ok((await row(page, 'Jonas').textContent())!.includes('Playing Deep Rock Galactic'));
    const felix = row(page, 'Felix');
    await page.mouse.move(0, 0);
    await until(
      page,
      'Felix dimmed',
      (sel) => getComputedStyle(document.querySelector(sel)!).opacity === '0.45',
      3000,
      `${ROW}[data-user-id="${await userId(page, 'felix')}"]`,
    );
    await felix.hover();
    await until(
      page,
      'Felix brighter under the pointer',
      (sel) => getComputedStyle(document.querySelector(sel)!).opacity === '0.85',
      3000,
      `${ROW}[data-user-id="${await userId(page, 'felix')}"]`,
    );
    // Rows are a fixed height and skip painting off screen.
    const box = (await felix.boundingBox())!;
    assert.equal(box.height, 42);
    assert.equal(await felix.evaluate((e) => getComputedStyle(e).contentVisibility), 'auto');
    await page.mouse.move(0, 0);
    mkdirSync(ARTIFACTS, { recursive: true });
    await page.screenshot({ path: join(ARTIFACTS, 'member-list-browser.png') });
  });

  it('in a narrow window a cut name or line shows its whole text as a tooltip, one that fits none', async () => {
    const { page } = world;
    const viewport = page.viewportSize()!;
    await page.setViewportSize({ width: 720, height: viewport.height });
    try {
      const line = row(page, 'Jonas').locator('span', { hasText: /^Playing Deep Rock Galactic$/ });
      // Cut by the narrow list (the side card gives way first), not merely long.
      const cut = () => line.evaluate((e) => e.scrollWidth > e.clientWidth);
      for (let tries = 0; !(await cut()); tries++) {
        assert.ok(tries < 30, 'the line is cut in a 720 px window');
        await page.waitForTimeout(100);
      }
      const box = (await line.boundingBox())!;
      await page.mouse.move(box.x + 5, box.y + box.height / 2);
      await page.getByRole('tooltip').filter({ hasText: 'Playing Deep Rock Galactic' }).waitFor();
      await page.mouse.move(0, 0);
      const kai = (await row(page, 'Kai').locator('[data-name]').boundingBox())!;
      await page.mouse.move(kai.x + 5, kai.y + kai.height / 2);
      await page.waitForTimeout(700);
      assert.equal(await page.getByRole('tooltip').count(), 0, 'a name that fits has no tooltip');
    } finally {
      await page.mouse.move(0, 0);
      await page.setViewportSize(viewport);
    }
  });

  it('moves a member who goes offline through the gateway to Offline', async () => {
    const { page, server } = world;
    const { accessToken } = await server.rest<{ accessToken: string }>('POST', '/auth/login', {
      login: 'mira',
      password: DEMO_LOGIN.password,
    });
    // Mira connects invisible: everyone else is told she is offline.
    const ws = new WebSocket(server.url.replace(/^http/, 'ws') + '/gateway');
    world.teardown.add("mira's gateway", () => ws.close());
    ws.on('message', (data) => {
      const frame = JSON.parse(data.toString());
      if (frame.op === 'hello') {
        const presence = { status: 'invisible', customStatus: null, activities: [] };
        ws.send(JSON.stringify({ op: 'identify', token: accessToken, presence }));
      }
    });
    await until(page, 'Mira under Offline', () =>
      [...document.querySelectorAll('[data-region="members"] section')].some(
        (s) => s.querySelector('h2')?.textContent === 'Offline — 6' && s.textContent?.includes('Mira'),
      ),
    );
    const shown = await sections(page);
    assert.deepEqual(shown[0], ['Moderator — 1', ['Jonas']], 'the Admin group is gone with its only online member');
    assert.deepEqual(shown.at(-1), ['Offline — 6', ['Felix', 'Ivy', 'Lena', 'Mira', 'Sam', 'Theo']]);
    assert.ok(!(await row(page, 'Mira').textContent())!.includes('second coffee'), 'no activity line while offline');
  });

  it("a row's menu: Message opens the conversation, my own row has only Copy user ID", async () => {
    const { page } = world;
    assert.deepEqual(await menuOf(page, 'Demo Dana'), ['Copy user ID']);
    await closeMenu(page);
    assert.deepEqual(await menuOf(page, 'Jonas'), ['Message', 'Copy user ID', `Kick \u2068Jonas\u2069`]);
    await page.getByRole('menuitem', { name: 'Message' }).click();
    const jonas = await userId(page, 'jonas');
    const view = await until(
      page,
      'the conversation with Jonas',
      (id) => {
        const s = (window as any).__frame;
        const v = s.layoutStore.getState().view;
        const channel = v.kind === 'dm' ? s.appStore.getState().channels[v.channelId] : null;
        return channel?.type === 'dm' && channel.recipientIds.includes(id) ? v : null;
      },
      10_000,
      jonas,
    );
    assert.equal(await page.getAttribute('[data-region="main"] > [data-region]', 'data-channel-id'), (view as any).channelId);
    await openNightOwls(page);
  });

  it('Copy user ID puts the id on the clipboard and says so', async () => {
    const { page } = world;
    await menuOf(page, 'Kai');
    await page.getByRole('menuitem', { name: 'Copy user ID' }).click();
    await page.waitForSelector('[role="status"] [data-kind="success"]:has-text("Copied user ID")');
    assert.equal(await page.evaluate(() => navigator.clipboard.readText()), await userId(page, 'kai'));
  });

  it("Tab reaches the list at one row, the arrows move among the rows, and the menu key opens the focused row's menu", async () => {
    const { page } = world;
    const focused = () =>
      page.evaluate(() => {
        const e = document.activeElement as HTMLElement;
        return e.closest('[data-region="members"]') ? (e.querySelector('[data-name]')?.textContent ?? e.tagName) : 'outside';
      });
    await page.focus('[role="separator"][aria-label="Resize member list"]');
    // The stop is on the row the pointer took last (Kai's, right-clicked above).
    await page.keyboard.press('Tab');
    assert.equal(await focused(), 'Kai');
    const names = (await sections(page)).flatMap(([, rows]) => rows);
    await page.keyboard.press('Home');
    assert.equal(await focused(), names[0]);
    for (const name of names.slice(1, 4)) {
      await page.keyboard.press('ArrowDown');
      assert.equal(await focused(), name);
    }
    for (const key of ['ContextMenu', 'Shift+F10']) {
      await page.keyboard.press(key);
      await page.waitForSelector('[role="menu"]');
      assert.ok((await page.locator('[role="menuitem"]').allTextContents()).includes('Copy user ID'), key);
      await closeMenu(page);
      assert.equal(await focused(), names[3], `${key}: the focus back on the row`);
    }
    // One stop: Tab leaves the list, Shift+Tab comes back to the row it left.
    await page.keyboard.press('Tab');
    assert.equal(await focused(), 'outside');
    await page.keyboard.press('Shift+Tab');
    assert.equal(await focused(), names[3]);
  });

  it('kicks after the confirm, and a refused kick says why and closes the dialog', async () => {
    const { page, server } = world;
    const spaceId = await page.evaluate(() => (window as any).__frame.layoutStore.getState().view.spaceId);
    const theo = await userId(page, 'theo');
    await server.control('POST', '/faults', {
      method: 'DELETE',
      path: `/api/v1/spaces/${spaceId}/members/${theo}`,
      status: 403,
      code: 'MISSING_PERMISSIONS',
      message: 'You can only remove members whose highest role is below yours',
    });
    await menuOf(page, 'Theo');
    await page.getByRole('menuitem', { name: /^Kick/ }).click();
    const dialog = page.locator('[role="dialog"]');
    assert.equal(await dialog.locator('h2').textContent(), `Kick \u2068Theo\u2069?`);
    assert.ok((await dialog.textContent())!.includes('They can rejoin with a new invite.'));
    await dialog.getByRole('button', { name: 'Kick' }).click();
    await page.waitForSelector(
      '[role="status"] [data-kind="error"]:has-text("You can only remove members whose highest role is below yours")',
    );
    await page.waitForSelector('[role="dialog"]', { state: 'detached' });
    assert.equal(await row(page, 'Theo').count(), 1, 'Theo stays');

    const lena = await userId(page, 'lena');
    await menuOf(page, 'Lena');
    await page.getByRole('menuitem', { name: /^Kick/ }).click();
    const request = page.waitForRequest((r) => r.method() === 'DELETE' && r.url().endsWith(`/spaces/${spaceId}/members/${lena}`));
    await page.locator('[role="dialog"]').getByRole('button', { name: 'Kick' }).click();
    await request;
    await page.waitForSelector('[role="dialog"]', { state: 'detached' });
    await until(
      page,
      'Lena gone from the list',
      (id) => !document.querySelector(`[data-region="members"] [data-user-id="${id}"]`),
      10_000,
      lena,
    );
    const members = await server.rest<{ members: { userId: string }[] }>(
      'GET',
      `/spaces/${spaceId}/members`,
      undefined,
      (await server.rest<{ accessToken: string }>('POST', '/auth/login', DEMO_LOGIN)).accessToken,
    );
    assert.ok(!members.members.some((m) => m.userId === lena), 'the server removed her');
  });
});
