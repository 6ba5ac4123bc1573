// The application frame in chromium against the chat test server's demo
// world: sign in, open a Space, reorder Space tabs by dragging (the exact
// request body; a refused request puts the old order back with a toast), and
// a reload lands on the same view.
import assert from 'node:assert/strict';
import { mkdirSync } from 'node:fs';
import { join } from 'node:path';
import { after, before, describe, it } from 'node:test';
import type { Page } from 'playwright-core';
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
} from './harness.ts';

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

/**
 * How many pixels of two same-sized PNG shots differ by more than a shade.
 * The edge of an antialiased shape (a badge's rim) can come out a shade apart
 * when the layers around it are painted anew.
 */
async function differingPixels(page: Page, a: Buffer, b: Buffer): Promise<number> {
  return page.evaluate(
    async ([x, y]) => {
      const pixels = async (base64: string) => {
        const image = await createImageBitmap(await (await fetch(`data:image/png;base64,${base64}`)).blob());
        const canvas = new OffscreenCanvas(image.width, image.height);
        const context = canvas.getContext('2d')!;
        context.drawImage(image, 0, 0);
        return context.getImageData(0, 0, image.width, image.height).data;
      };
      const [p, q] = [await pixels(x), await pixels(y)];
      if (p.length !== q.length) return Number.POSITIVE_INFINITY;
      let n = 0;
      for (let i = 0; i < p.length; i += 4) {
        const d = Math.max(Math.abs(p[i] - q[i]), Math.abs(p[i + 1] - q[i + 1]), Math.abs(p[i + 2] - q[i + 2]));
        if (d > 8) n++;
      }
      return n;
    },
    [a.toString('base64'), b.toString('base64')] as const,
  );
}

/** Pixels a shot of an edge may differ by with the tabs under it shown or not: a badge's rim, no more. */
const SHOWN_THROUGH = 40;

/**
 * Tab from the first row of the sidebar list `list` on, a press for each of its
 * rows (channels and conversations, and category toggles): the rows in
 * document order, and where each press landed. The two are equal when no row
 * has a stop of its own beside it.
 */
async function tabThroughRows(page: Page, list: string): Promise<{ rows: string[]; path: string[] }> {
  await page.mouse.move(0, 400);
  const stops = `${list} [data-channel-id], ${list} [aria-expanded]`;
  const rows = await page.$$eval(stops, (els) =>
    els
      .filter((e) => e.getClientRects().length > 0)
      .map((e) => e.closest<HTMLElement>('[data-channel-id], [data-category-id]')!.dataset)
      .map((d) => (d.channelId ? `channel ${d.channelId}` : `category ${d.categoryId}`)),
  );
  const focused = () =>
    page.evaluate(() => {
      const e = document.activeElement as HTMLElement;
      const own = e.dataset.channelId ? e : e.matches('[aria-expanded]') ? e.closest<HTMLElement>('[data-category-id]') : null;
      if (!own) return e.getAttribute('aria-label') ?? e.tagName;
      return own.dataset.channelId ? `channel ${own.dataset.channelId}` : `category ${own.dataset.categoryId}`;
    });
  await page.focus(stops);
  const path = [await focused()];
  for (let i = 1; i < rows.length; i++) {
    await page.keyboard.press('Tab');
    path.push(await focused());
  }
  return { rows, path };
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

  it("Tab through the conversations stops once at each, and a conversation's menu opens from the keyboard with Close DM", async () => {
    const { page } = world;
    const { rows, path } = await tabThroughRows(page, 'nav[aria-label="Direct messages"]');
    assert.ok(rows.length >= 3, `a list to walk: ${rows.length} stops`);
    assert.deepEqual(path, rows, 'one stop a conversation, none at its Close DM or Leave group');
    await page.focus('nav[aria-label="Direct messages"] [data-channel-id]:has(button[aria-label="Close DM"])');
    await page.keyboard.press('Shift+F10');
    await page.waitForSelector('[role="menu"]');
    assert.ok((await page.locator('[role="menuitem"]').allTextContents()).includes('Close DM'));
    await page.keyboard.press('Escape');
    await page.waitForSelector('[role="menu"]', { state: 'detached' });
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
      const parentPos = (c: any) =>
        c.parentId && s.channels[c.parentId]?.type === 'category' ? s.channels[c.parentId].position : -1;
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

  it("Tab through the channel list stops once at each row, and a row's menu opens from the keyboard with Edit channel", async () => {
    const { page } = world;
    const { rows, path } = await tabThroughRows(page, 'nav[aria-label="Channels"]');
    assert.ok(rows.length >= 4, `a list to walk: ${rows.length} stops`);
    assert.deepEqual(path, rows, 'one stop a row, none at its buttons');

    // The row's own Edit channel button is reached through the row's menu.
    const other = await page.evaluate(
      () =>
        document.querySelector<HTMLElement>('nav[aria-label="Channels"] [data-channel-type="text"]:not([aria-current])')!.dataset
          .channelId!,
    );
    const row = `nav[aria-label="Channels"] [data-channel-id="${other}"]`;
    for (const keys of ['Shift+F10', 'ContextMenu']) {
      await page.focus(row);
      await page.keyboard.press(keys);
      await page.waitForSelector('[role="menu"]');
      assert.ok((await page.locator('[role="menuitem"]').allTextContents()).includes('Edit channel'), keys);
      // Under the row, not over it and the row below it.
      const rowBox = (await page.locator(row).boundingBox())!;
      const menuBox = (await page.locator('[role="menu"]').boundingBox())!;
      assert.ok(
        menuBox.y >= rowBox.y + rowBox.height && Math.abs(menuBox.x - rowBox.x) < 1,
        `${keys}: the menu at ${menuBox.x},${menuBox.y}, the row ${rowBox.x},${rowBox.y} ${rowBox.width}×${rowBox.height}`,
      );
      await page.keyboard.press('Escape');
      await page.waitForSelector('[role="menu"]', { state: 'detached' });
      assert.equal(
        await page.evaluate(() => document.activeElement?.getAttribute('data-channel-id')),
        other,
        `${keys}: back on the row`,
      );
    }
    // The edit dialog is not built yet: its request is what the entry makes.
    await page.evaluate(() => {
      const w = window as any;
      w.__asked = [];
      w.__stopAsking = w.__frame.layoutStore.subscribe((s: any) => s.modal && w.__asked.push(s.modal));
    });
    const choose = async (label: string) => {
      await page.keyboard.press('Shift+F10');
      await page.waitForSelector('[role="menu"]');
      const active = () => page.evaluate(() => document.querySelector('[role="menuitem"][data-active]')?.textContent ?? null);
      for (let i = 0; i < 8 && (await active()) !== label; i++) await page.keyboard.press('ArrowDown');
      assert.equal(await active(), label);
      await page.keyboard.press('Enter');
    };
    try {
      await choose('Edit channel');
      assert.deepEqual(await page.evaluate(() => (window as any).__asked), [{ kind: 'editChannel', channelId: other }]);
      assert.equal(await page.evaluate(() => document.activeElement?.getAttribute('data-channel-id')), other, 'back on the row');
      // A dialog the menu opens gives the keyboard back to the row on Escape.
      await choose('Delete channel');
      await page.waitForSelector('[role="dialog"]');
      await page.keyboard.press('Escape');
      await page.waitForSelector('[role="dialog"]', { state: 'detached' });
      assert.equal(await page.evaluate(() => document.activeElement?.getAttribute('data-channel-id')), other, 'back on the row');
    } finally {
      await page.evaluate(() => (window as any).__stopAsking());
    }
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

  it("while a Space tab is dragged over the first tab, that tab's drop line is not clipped by the scrolling row", async () => {
    const { page } = world;
    const order = await tabOrder(page);
    const line = await page.evaluate(
      ([dragged, target]) => {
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
      },
      [order[order.length - 1], order[0]],
    );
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

  it("dragging a channel onto a channel of another category sends that category's new positions", async () => {
    const { page } = world;
    const spaceId = await page.evaluate(() => (window as any).__frame.layoutStore.getState().view.spaceId);
    const { moving, target, group } = await page.evaluate((sid) => {
      const s = (window as any).__frame.appStore.getState();
      const byName = (name: string) =>
        Object.values(s.channels as Record<string, any>).find((c) => c.spaceId === sid && c.name === name);
      return { moving: byName('rules').id, target: byName('general').id, group: byName('general').parentId };
    }, spaceId);
    const before = await page.$$eval(`[data-group="${group}"] [data-channel-id]`, (els) =>
      els.map((e) => e.getAttribute('data-channel-id')!),
    );
    const request = page.waitForRequest(
      (r) => r.method() === 'PUT' && r.url().endsWith(`/api/v1/spaces/${spaceId}/channels/order`),
    );
    const rowTops = () =>
      page.$$eval('nav[data-region="sidebar"] [data-channel-id], nav[data-region="sidebar"] [data-category-id]', (els) =>
        els.map((e) => e.getBoundingClientRect().top),
      );
    const topsBefore = await rowTops();
    // Step by step: once the drag has begun the uncategorised drop strip appears, and no row may move for it.
    const source = page.locator(`[data-channel-id="${moving}"]`);
    await source.hover();
    await page.mouse.down();
    const from = (await source.boundingBox())!;
    await page.mouse.move(from.x + from.width / 2, from.y + from.height / 2 + 8, { steps: 2 });
    await page.waitForSelector('[data-drop="uncategorised"]');
    assert.deepEqual(await rowTops(), topsBefore, 'the rows stay where they were when the drag started');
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
    await page.waitForSelector('button[data-tip$="Click to retry now"]');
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
      await page.screenshot({
        path: join(ARTIFACTS, 'frame-titlebar-narrow.png'),
        clip: { x: 0, y: 0, width: 940, height: 120 },
      });
    } finally {
      await page.evaluate(() => {
        const f = (window as any).__frame;
        f.settingsStore.getState().set('uiScale', 1);
        f.appStore.setState({ connection: 'connected' });
      });
      await page.setViewportSize({ width: 1280, height: 800 });
    }
  });

  it('while the gateway reconnects in the smallest window, its pill is its icon and takes no more than that from the Space tabs', async () => {
    const { page } = world;
    /** The Space row's width, and the pill's words and name, in layout pixels. */
    const measure = () =>
      page.evaluate(() => {
        const row = document.querySelector('nav[aria-label="Spaces"] [data-space-id]')!.parentElement!;
        const pill = document.querySelector<HTMLElement>('button[data-tip$="Click to retry now"]');
        return {
          row: row.clientWidth,
          pill: pill ? { words: pill.innerText.trim(), name: pill.getAttribute('aria-label') } : null,
        };
      });
    const setConnection = (connection: string) =>
      page.evaluate((c) => (window as any).__frame.appStore.setState({ connection: c }), connection);
    try {
      // The smallest window, at the UI scales a person may pick.
      await page.setViewportSize({ width: 940, height: 560 });
      for (const scale of [1, 1.5]) {
        await page.evaluate((z) => (window as any).__frame.settingsStore.getState().set('uiScale', z), scale);
        await setConnection('connected');
        await until(page, 'the pill gone', () => !document.querySelector('button[data-tip$="Click to retry now"]'));
        const connected = await measure();
        await setConnection('reconnecting');
        await page.waitForSelector('button[data-tip$="Click to retry now"]');
        const reconnecting = await measure();
        assert.deepEqual(
          { words: reconnecting.pill!.words, name: reconnecting.pill!.name },
          { words: '', name: 'Reconnecting…' },
          `the pill is its icon, named, at ${scale * 100} %`,
        );
        // An icon's room: the 24 px pill and the 6 px gap before it.
        const lost = connected.row - reconnecting.row;
        assert.ok(lost <= 30, `at ${scale * 100} % the Space row lost ${lost} px of ${connected.row} to the pill`);
        mkdirSync(ARTIFACTS, { recursive: true });
        await page.screenshot({
          path: join(ARTIFACTS, `frame-titlebar-reconnecting-${scale * 100}.png`),
          clip: { x: 0, y: 0, width: 940, height: 80 },
        });
      }
      // A wide window has room for the words.
      await page.setViewportSize({ width: 1280, height: 800 });
      await page.evaluate(() => (window as any).__frame.settingsStore.getState().set('uiScale', 1));
      await page.waitForSelector('button[data-tip="Click to retry now"] >> text=Reconnecting…');
    } finally {
      await page.evaluate(() => (window as any).__frame.settingsStore.getState().set('uiScale', 1));
      await setConnection('connected');
      await page.setViewportSize({ width: 1280, height: 800 });
    }
  });

  it("at 150 % in the smallest window the Space tabs scroll: the active tab shows, the edges carry the hidden tabs' markers, the wheel scrolls, and no card leaves the window", async () => {
    const { page } = world;
    await page.setViewportSize({ width: 940, height: 560 });
    await page.evaluate(() => (window as any).__frame.settingsStore.getState().set('uiScale', 1.5));
    const startView = await page.evaluate(() => (window as any).__frame.layoutStore.getState().view);
    try {
      const order = await tabOrder(page);
      // Rectangles relative to the row, in whatever units the engine reports them.
      const geometry = () =>
        page.evaluate(() => {
          const row = document.querySelector('nav[aria-label="Spaces"] [data-space-id]')!.parentElement!;
          const r = row.getBoundingClientRect();
          const edge = (side: string) => {
            const e = document.querySelector(`[data-edge="${side}"]`);
            if (!e) return null;
            const badge = e.querySelector('[aria-label$="unread mentions"]');
            return {
              width: e.getBoundingClientRect().width,
              mentions: badge ? Number(badge.textContent) : 0,
              dot: !!e.querySelector('[aria-label="Unread"]'),
            };
          };
          const tabs = [...row.querySelectorAll<HTMLElement>('[data-space-id]')].map((t) => {
            const b = t.getBoundingClientRect();
            const badge = t.querySelector('[aria-label$="unread mentions"]');
            return {
              id: t.dataset.spaceId!,
              left: b.left - r.left,
              right: b.right - r.left,
              mentions: badge ? Number(badge.textContent) : 0,
              dot: !!t.querySelector('[aria-label="Unread"]'),
            };
          });
          return { width: r.width, scrollLeft: row.scrollLeft, tabs, before: edge('before'), after: edge('after') };
        });

      // The row scrolls back to its start; then the last tab is clicked, out of sight (as a script or an assistive tool can).
      await page.evaluate(() => {
        document.querySelector('nav[aria-label="Spaces"] [data-space-id]')!.parentElement!.scrollLeft = 0;
      });
      const last = order[order.length - 1];
      await page.evaluate((id) => (document.querySelector(`[data-space-id="${id}"]`) as HTMLElement).click(), last);
      await page.waitForSelector(`[data-space-id="${last}"][aria-current="page"]`);
      let g = await geometry();
      const active = g.tabs.find((t) => t.id === last)!;
      assert.ok(
        active.left >= -0.5 && active.right <= g.width + 0.5,
        `the active tab [${active.left}, ${active.right}] shows whole in the row of ${g.width}`,
      );
      assert.ok(g.before, 'a fading edge says there are tabs before');
      assert.equal(g.after, null, 'none after the last tab');
      // Every tab wholly out of sight before the row is counted on that edge.
      const outOfSight = g.tabs.filter((t) => t.right <= 0);
      assert.ok(outOfSight.length > 0);
      const mentions = outOfSight.reduce((n, t) => n + t.mentions, 0);
      assert.ok(g.before!.mentions >= mentions, `edge shows ${g.before!.mentions} mentions for at least ${mentions}`);
      // Mentions win over the dot, as on a tab.
      if (outOfSight.some((t) => t.dot)) assert.ok(g.before!.dot || g.before!.mentions > 0, 'the unread dot of a hidden tab');
      mkdirSync(ARTIFACTS, { recursive: true });
      await page.screenshot({ path: join(ARTIFACTS, 'frame-tabs-overflow-150.png') });

      // A vertical wheel over the row scrolls it back towards the start.
      const tabBox = (await page.locator(`[data-space-id="${last}"]`).boundingBox())!;
      await page.mouse.move(tabBox.x + tabBox.width / 2, tabBox.y + tabBox.height / 2);
      const scrolledFrom = g.scrollLeft;
      await page.mouse.wheel(0, -120);
      await until(
        page,
        'the wheel scrolled the row',
        (from) => document.querySelector('nav[aria-label="Spaces"] [data-space-id]')!.parentElement!.scrollLeft < from,
        5000,
        scrolledFrom,
      );

      // The "before" edge brings the nearest hidden tab into view.
      await page.evaluate(() => {
        const row = document.querySelector('nav[aria-label="Spaces"] [data-space-id]')!.parentElement!;
        row.scrollLeft = row.scrollWidth;
      });
      await page.waitForSelector('[data-edge="before"]');
      g = await geometry();
      // Hidden is under the edge, which covers what it lies over.
      const nearest = [...g.tabs].reverse().find((t) => t.left < g.before!.width - 0.5)!;
      await page.locator('[data-edge="before"]').click();
      g = await geometry();
      const shown = g.tabs.find((t) => t.id === nearest.id)!;
      assert.ok(shown.left >= -0.5 && shown.right <= g.width + 0.5, 'the edge scrolled the nearest hidden tab into view');

      // Every card stays inside the window, at this scale and the largest.
      for (const scale of [1.5, 2]) {
        await page.evaluate((z) => (window as any).__frame.settingsStore.getState().set('uiScale', z), scale);
        const out = await page.evaluate(() =>
          [...document.querySelectorAll('[data-region="sidebar"], [data-region="main"], aside[data-region]')]
            .map((el) => ({ region: el.getAttribute('data-region'), right: el.getBoundingClientRect().right }))
            .filter((c) => c.right > window.innerWidth + 0.5),
        );
        assert.deepEqual(out, [], `cards past the window's right edge at ${scale * 100} %`);
      }
    } finally {
      await page.evaluate(() => (window as any).__frame.settingsStore.getState().set('uiScale', 1));
      await page.setViewportSize({ width: 1280, height: 800 });
      // Back to the Space the later tests expect, written to the stored layout (300 ms after the change).
      await page.locator(`[data-space-id="${startView.spaceId}"]`).click();
      await page.waitForTimeout(400);
    }
  });

  it("a tab's badge or dot sliding under an edge of the Space row is never drawn cut beside it, at 100 % and 150 %", async () => {
    const { page } = world;
    await page.setViewportSize({ width: 940, height: 560 });
    const startView = await page.evaluate(() => (window as any).__frame.layoutStore.getState().view);
    // Spaces of my own (no markers) between the demo's marked ones, so the row overflows at 100 % too.
    const added: string[] = [];
    try {
      for (const name of ['Filler one', 'Filler two', 'Filler three']) {
        const bundle = await page.evaluate((n) => (window as any).__frame.apiRequest('POST', '/spaces', { name: n }), name);
        added.push(bundle.space?.id ?? bundle.id);
      }
      await until(
        page,
        'the tabs drawn',
        (n) => document.querySelectorAll('nav[aria-label="Spaces"] [data-space-id]').length >= n,
        5000,
        6,
      );
      const cut: string[] = [];
      let marked = 0;
      for (const scale of [1, 1.5]) {
        await page.evaluate((z) => (window as any).__frame.settingsStore.getState().set('uiScale', z), scale);
        const seen = await page.evaluate(async () => {
          const row = document.querySelector('nav[aria-label="Spaces"] [data-space-id]')!.parentElement!;
          const frame = () => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));
          const out: string[] = [];
          let shown = 0;
          row.scrollLeft = 0;
          await frame();
          for (let x = 0; x <= row.scrollWidth - row.clientWidth + 3; x += 3) {
            row.scrollLeft = x;
            await frame();
            const box = row.getBoundingClientRect();
            const edges = [...row.parentElement!.querySelectorAll('[data-edge]')].map((e) => e.getBoundingClientRect());
            for (const m of row.querySelectorAll(
              '[data-space-id] [aria-label$="unread mentions"], [data-space-id] [aria-label="Unread"]',
            )) {
              const r = m.getBoundingClientRect();
              if (getComputedStyle(m).visibility === 'hidden' || r.right <= box.left || r.left >= box.right) continue;
              // Less than a pixel is layout's rounding, which the row does not count as cut either.
              const overEdge = edges.some((e) => r.right > e.left + 1 && r.left < e.right - 1);
              const pastRow = r.left < box.left - 1 || r.right > box.right + 1;
              if (overEdge || pastRow) out.push(`scrolled ${row.scrollLeft} px: ${m.getAttribute('aria-label')}`);
              else shown++;
            }
          }
          return { out, shown };
        });
        cut.push(...seen.out.map((c) => `${scale * 100} %, ${c}`));
        marked += seen.shown;
      }
      assert.ok(marked > 0, 'some marker showed whole on the way');
      assert.deepEqual(cut.slice(0, 6), [], `${cut.length} markers drawn cut by an edge or the row`);
    } finally {
      await page.evaluate(() => (window as any).__frame.settingsStore.getState().set('uiScale', 1));
      for (const id of added) await page.evaluate((s) => (window as any).__frame.apiRequest('DELETE', `/spaces/${s}`), id);
      await page.setViewportSize({ width: 1280, height: 800 });
      await page.evaluate((view) => (window as any).__frame.layoutActions.go(view), startView);
      await page.waitForTimeout(400);
    }
  });

  it('in the smallest window, a picture wider than the window in the main card leaves the sidebar its width', async () => {
    const { page } = world;
    await page.setViewportSize({ width: 940, height: 560 });
    const sidebarWidth = () =>
      page.evaluate(() => document.querySelector('[data-region="sidebar"]')!.getBoundingClientRect().width);
    try {
      const before = await sidebarWidth();
      // A camera tile's video: 1280 px wide until the layout scales it to its card.
      await page.evaluate(() => {
        const wide = document.createElement('div');
        wide.id = 'wide-picture';
        wide.style.cssText = 'flex: none; width: 1280px; height: 40px';
        document.querySelector('[data-region="main"] > *')!.append(wide);
      });
      assert.equal(await sidebarWidth(), before, 'the sidebar kept its width');
      const main = await page.evaluate(() => document.querySelector('[data-region="main"]')!.getBoundingClientRect().right);
      assert.ok(main <= 940.5, `the main card ends inside the window (${main})`);
    } finally {
      await page.evaluate(() => document.getElementById('wide-picture')?.remove());
      await page.setViewportSize({ width: 1280, height: 800 });
    }
  });

  it('in the smallest window, a channel name of 2,000 characters leaves the header buttons and the composer box in view', async () => {
    const { page } = world;
    await page.setViewportSize({ width: 940, height: 560 });
    const viewed = await page.evaluate(() => {
      const { view } = (window as any).__frame.layoutStore.getState();
      return (window as any).__frame.appStore.getState().channels[view.channelId];
    });
    const me = await page.evaluate(() => (window as any).__frame.appStore.getState().me.id);
    const rename = (channel: unknown) => world.control('POST', '/dispatch', { t: 'CHANNEL_UPDATED', d: channel, userId: me });
    const long = 'nightowls'.repeat(223).slice(0, 2000);
    try {
      await rename({ ...viewed, name: long, topic: 'a topic that goes on '.repeat(40) });
      const title = page.locator('[data-region="main"] header h1');
      await until(
        page,
        'the new name in the header',
        (n) => document.querySelector('[data-region="main"] header h1')?.textContent === n,
        10_000,
        long,
      );
      const place = await page.evaluate(() => {
        const main = document.querySelector('[data-region="main"]')!.getBoundingClientRect();
        const buttons = [...document.querySelectorAll('[data-region="main"] header button')].map(
          (b) => b.getBoundingClientRect().right,
        );
        const box = document.querySelector('[data-region="main"] textarea') as HTMLTextAreaElement;
        return { right: main.right, buttons, boxContent: box.scrollHeight, boxHeight: box.clientHeight };
      });
      assert.ok(place.buttons.length > 0, 'the header has its buttons');
      assert.ok(
        Math.max(...place.buttons) <= place.right + 0.5,
        `the header buttons end inside the card: ${JSON.stringify(place)}`,
      );
      // The empty box's placeholder ("Message #…") stays on its one line, not wrapped out of sight.
      assert.ok(place.boxContent <= place.boxHeight, `the composer's placeholder fits its box: ${JSON.stringify(place)}`);
      // The cut name shows whole as the header's tooltip.
      const box = (await title.boundingBox())!;
      await page.mouse.move(box.x + 10, box.y + box.height / 2);
      await page.getByRole('tooltip').filter({ hasText: long }).waitFor();
    } finally {
      await page.mouse.move(0, 400);
      await rename(viewed);
      await page.setViewportSize({ width: 1280, height: 800 });
    }
  });

  it('at 150 % in the smallest window, Tab through the Space tabs and on: the active tab shows again', async () => {
    const { page } = world;
    await page.setViewportSize({ width: 940, height: 560 });
    await page.evaluate(() => (window as any).__frame.settingsStore.getState().set('uiScale', 1.5));
    try {
      const order = await tabOrder(page);
      const first = order[0];
      await page.locator(`[data-space-id="${first}"]`).click();
      await page.waitForSelector(`[data-space-id="${first}"][aria-current="page"]`);
      await page.locator(`[data-space-id="${first}"]`).focus();
      for (let i = 0; i < order.length; i++) await page.keyboard.press('Tab');
      assert.equal(await page.evaluate(() => document.activeElement?.getAttribute('aria-label')), 'Add a Space');
      const shown = await page.evaluate((id) => {
        const row = document.querySelector(`[data-space-id="${id}"]`)!.parentElement!.getBoundingClientRect();
        const tab = document.querySelector(`[data-space-id="${id}"]`)!.getBoundingClientRect();
        return { tab: [tab.left, tab.right], row: [row.left, row.right] };
      }, first);
      assert.ok(
        shown.tab[0] >= shown.row[0] - 0.5 && shown.tab[1] <= shown.row[1] + 0.5,
        `the active tab ${JSON.stringify(shown)} shows whole in its row`,
      );
    } finally {
      await page.evaluate(() => (window as any).__frame.settingsStore.getState().set('uiScale', 1));
      await page.setViewportSize({ width: 1280, height: 800 });
    }
  });

  it('in the smallest window the active Space tab, shown whole at the end of the row, stays whole as the row narrows for the reconnecting pill', async () => {
    const { page } = world;
    const setConnection = (connection: string) =>
      page.evaluate((c) => (window as any).__frame.appStore.setState({ connection: c }), connection);
    /** The tab's and its row's edges, in layout pixels. */
    const edges = (id: string) =>
      page.evaluate((spaceId) => {
        const tab = document.querySelector(`[data-space-id="${spaceId}"]`)!;
        const row = tab.parentElement!.getBoundingClientRect();
        const box = tab.getBoundingClientRect();
        return { tab: [box.left, box.right], row: [row.left, row.right], width: row.width };
      }, id);
    await page.setViewportSize({ width: 940, height: 560 });
    await page.evaluate(() => (window as any).__frame.settingsStore.getState().set('uiScale', 1));
    try {
      const last = (await tabOrder(page)).at(-1)!;
      await page.locator(`[data-space-id="${last}"]`).click();
      await page.waitForSelector(`[data-space-id="${last}"][aria-current="page"]`);
      await page.mouse.move(900, 500);
      const before = await edges(last);
      assert.ok(
        before.tab[1] <= before.row[1] + 0.5 && before.tab[0] >= before.row[0] - 0.5,
        `the active tab shows whole first: ${JSON.stringify(before)}`,
      );
      await setConnection('reconnecting');
      await page.waitForSelector('button[data-tip$="Click to retry now"]');
      await until(
        page,
        'the row narrowed',
        (w) => document.querySelector('nav[aria-label="Spaces"] [data-space-id]')!.parentElement!.clientWidth < w - 10,
        5000,
        before.width,
      );
      const whole = (e: { tab: number[]; row: number[] }) => e.tab[0] >= e.row[0] - 0.5 && e.tab[1] <= e.row[1] + 0.5;
      // Given a few frames to settle; a tab left cut stays cut.
      for (let i = 0; i < 20 && !whole(await edges(last)); i++) await page.waitForTimeout(50);
      const after = await edges(last);
      assert.ok(whole(after), `the active tab ${JSON.stringify(after)} shows whole in its narrower row`);
    } finally {
      await setConnection('connected');
      await page.evaluate(() => (window as any).__frame.settingsStore.getState().set('uiScale', 1));
      await page.setViewportSize({ width: 1280, height: 800 });
    }
  });

  it('at 150 % in the smallest window, as Tab moves through the Space tabs, nothing of a tab shows through the edges of the row', async () => {
    const { page } = world;
    await page.setViewportSize({ width: 940, height: 560 });
    await page.evaluate(() => (window as any).__frame.settingsStore.getState().set('uiScale', 1.5));
    await page.mouse.move(600, 400);
    /** The tabs made see-through or shown again (hidden, the focused one would lose the focus): what differs is what they showed. */
    const showTabs = (shown: boolean) =>
      page.evaluate(
        (v) => {
          for (const t of document.querySelectorAll<HTMLElement>('nav[aria-label="Spaces"] [data-space-id]')) t.style.opacity = v;
        },
        shown ? '' : '0',
      );
    try {
      const order = await tabOrder(page);
      await page.locator('nav[aria-label="Spaces"] button', { hasText: 'Home' }).focus();
      let edgesSeen = 0;
      for (const id of order) {
        await page.keyboard.press('Tab');
        assert.equal(await page.evaluate(() => document.activeElement?.getAttribute('data-space-id')), id);
        // The row scrolled to the tab; its edges follow on the scroll event.
        await until(page, 'the edges following the scroll', () => {
          const row = document.querySelector('nav[aria-label="Spaces"] [data-space-id]')!.parentElement!;
          const before = row.scrollLeft > 1;
          const after = row.scrollLeft + row.clientWidth < row.scrollWidth - 1;
          return (
            !!document.querySelector('[data-edge="before"]') === before &&
            !!document.querySelector('[data-edge="after"]') === after
          );
        });
        for (const side of ['before', 'after']) {
          const edge = await (await page.$(`[data-edge="${side}"]`))?.boundingBox();
          if (!edge) continue;
          edgesSeen++;
          // One pixel in from each side: a box at a fractional place blends its border pixels with what is next to it.
          const clip = { x: edge.x + 1, y: edge.y + 1, width: edge.width - 2, height: edge.height - 2 };
          // With the tabs between two shots without them: a scene that changed meanwhile (a tooltip, a late
          // redraw) is taken again, so that what differs is only what the tabs show.
          let withTabs: Buffer = Buffer.alloc(0);
          let withoutTabs: Buffer = Buffer.alloc(1);
          for (let attempt = 0; attempt < 3; attempt++) {
            await showTabs(false);
            withoutTabs = await page.screenshot({ clip });
            await showTabs(true);
            withTabs = await page.screenshot({ clip });
            await showTabs(false);
            const again = await page.screenshot({ clip });
            await showTabs(true);
            if ((await differingPixels(page, again, withoutTabs)) === 0) break;
          }
          const through = await differingPixels(page, withTabs, withoutTabs);
          if (through > SHOWN_THROUGH) {
            mkdirSync(ARTIFACTS, { recursive: true });
            await page.screenshot({
              path: join(ARTIFACTS, 'frame-tabs-edge-shows-through.png'),
              clip: { x: 0, y: 0, width: 940, height: 80 },
            });
          }
          assert.ok(through <= SHOWN_THROUGH, `${through} pixels of a tab show through the ${side} edge with ${id} focused`);
        }
      }
      assert.ok(edgesSeen > 0, 'the row scrolled and showed an edge');
      mkdirSync(ARTIFACTS, { recursive: true });
      await page.screenshot({
        path: join(ARTIFACTS, 'frame-tabs-edge-last-focused.png'),
        clip: { x: 0, y: 0, width: 940, height: 80 },
      });
    } finally {
      await showTabs(true);
      await page.evaluate(() => (window as any).__frame.settingsStore.getState().set('uiScale', 1));
      await page.setViewportSize({ width: 1280, height: 800 });
    }
  });

  it('the active Space tab shows the focus ring when reached with the keyboard', async () => {
    const { page } = world;
    await page.locator('nav[aria-label="Spaces"] button', { hasText: 'Home' }).focus();
    for (let i = 0; i < 6; i++) {
      if (
        await page.evaluate(
          () =>
            document.activeElement?.getAttribute('aria-current') === 'page' &&
            document.activeElement.hasAttribute('data-space-id'),
        )
      )
        break;
      await page.keyboard.press('Tab');
    }
    const shadow = await page.evaluate(() => {
      const el = document.activeElement!;
      return el.hasAttribute('data-space-id') ? getComputedStyle(el).boxShadow : 'not on the active tab';
    });
    const accent = await page.evaluate(() => getComputedStyle(document.documentElement).getPropertyValue('--accent').trim());
    const [r, g, b] = accent.match(/\d+/g)!.map(Number);
    assert.ok(shadow.includes(`rgb(${r}, ${g}, ${b})`), `the ring in the accent colour: ${shadow}`);
  });

  it('long names: the header chevron keeps its size, and a name cut with an ellipsis shows in full as a tooltip', async () => {
    const { page } = world;
    const spaceId = await page.evaluate(() => (window as any).__frame.layoutStore.getState().view.spaceId);
    const long = 'The Extraordinarily Long-Named Midnight Reading Society';
    const rename = (name: string | null) =>
      page.evaluate(
        ([id, n]) => {
          const store = (window as any).__frame.appStore;
          const s = store.getState();
          const space = s.spaces[id!];
          (window as any).__oldName ??= space.name;
          store.setState({ spaces: { ...s.spaces, [id!]: { ...space, name: n ?? (window as any).__oldName } } });
        },
        [spaceId, name],
      );
    await rename(long);
    try {
      const header = page.locator('nav[data-region="sidebar"] button').first();
      const chevron = (await header.locator('svg').boundingBox())!;
      const name = (await header.locator('span').first().boundingBox())!;
      assert.ok(Math.abs(chevron.width - 16) < 0.5, `chevron ${chevron.width} px wide`);
      assert.ok(chevron.x >= name.x + name.width, 'beside the name, not over it');
      await page.mouse.move(name.x + 10, name.y + name.height / 2);
      await page.getByRole('tooltip').filter({ hasText: long }).waitFor();
      // The same on the Space tab.
      await page.mouse.move(0, 400);
      const tabName = (await page.locator(`[data-space-id="${spaceId}"] span`, { hasText: long }).boundingBox())!;
      await page.mouse.move(tabName.x + 10, tabName.y + tabName.height / 2);
      await page.getByRole('tooltip').filter({ hasText: long }).waitFor();
      // A name that fits gets no tooltip.
      await page.mouse.move(0, 400);
      await rename(null);
      const short = (await header.locator('span').first().boundingBox())!;
      await page.mouse.move(short.x + 5, short.y + short.height / 2);
      await page.waitForTimeout(700);
      assert.equal(await page.getByRole('tooltip').count(), 0);
    } finally {
      await rename(null);
      await page.mouse.move(0, 400);
    }
  });

  it('the custom status box takes the focus when it opens from the keyboard, and typing goes there', async () => {
    const { page } = world;
    const account = page.getByRole('button', { name: 'Status and account' });
    await account.focus();
    await page.keyboard.press('Enter');
    await page.getByRole('menu').waitFor();
    // Opened from the keyboard on Online; then Idle, Do Not Disturb, Invisible and the custom status entry.
    for (let i = 0; i < 4; i++) await page.keyboard.press('ArrowDown');
    await page.keyboard.press('Enter');
    const box = page.getByPlaceholder("What's happening?");
    await box.waitFor();
    await until(
      page,
      'the status box has the focus',
      () => document.activeElement?.getAttribute('placeholder') === "What's happening?",
    );
    await page.keyboard.type('Reading');
    assert.equal(await box.inputValue(), 'Reading');
    await page.keyboard.press('Escape');
    await box.waitFor({ state: 'detached' });
    assert.equal(
      await page.evaluate(() => document.activeElement?.getAttribute('aria-label')),
      'Status and account',
      'the focus comes back',
    );
  });

  it('the account menu opened from the keyboard starts on its first item (ArrowUp: its last), opened by the pointer on none', async () => {
    const { page } = world;
    const account = page.getByRole('button', { name: 'Status and account' });
    const activeItem = () =>
      page.evaluate(() => {
        const menu = document.querySelector('[role="menu"]');
        const marked = [...document.querySelectorAll('[role="menuitem"][data-active]')].map((el) => el.textContent);
        const named = menu?.getAttribute('aria-activedescendant');
        return {
          marked,
          described: named ? (document.getElementById(named)?.textContent ?? 'missing') : null,
          menuHasFocus: !!menu && document.activeElement === menu,
        };
      });
    const cases: Array<{ open: string; item: string | null }> = [
      { open: 'Enter', item: 'Online' },
      { open: 'Space', item: 'Online' },
      { open: 'ArrowDown', item: 'Online' },
      { open: 'ArrowUp', item: 'Log out' },
      { open: 'pointer', item: null },
    ];
    for (const { open, item } of cases) {
      if (open === 'pointer') {
        await account.click();
      } else {
        await account.focus();
        await page.keyboard.press(open);
      }
      await page.getByRole('menu').waitFor();
      await until(page, 'the menu has the focus', () => document.activeElement?.getAttribute('role') === 'menu');
      const seen = await activeItem();
      assert.deepEqual(
        seen,
        { marked: item === null ? [] : [item], described: item, menuHasFocus: true },
        `${open}: ${JSON.stringify(seen)}`,
      );
      await page.keyboard.press('Escape');
      await page.getByRole('menu').waitFor({ state: 'detached' });
    }
  });

  it('the Space\'s menu and "Add a Space" opened by Enter start on their first item, clicked on none', async () => {
    const { page } = world;
    await page.locator('[data-space-id]').first().click();
    // The Space header is the one menu button named by its Space alone.
    const header = page.locator('button[aria-haspopup="menu"]:not([aria-label])');
    await header.waitFor();
    for (const [name, button] of [
      ['Add a Space', page.getByRole('button', { name: 'Add a Space' })],
      ['the Space header', header],
    ] as const) {
      for (const how of ['Enter', 'pointer'] as const) {
        if (how === 'pointer') {
          await button.click();
        } else {
          await button.focus();
          await page.keyboard.press('Enter');
        }
        await page.getByRole('menu').waitFor();
        const seen = await page.evaluate(() => ({
          marked: [...document.querySelectorAll('[role="menuitem"][data-active]')].map((el) => el.textContent),
          first: document.querySelector('[role="menuitem"]:not([aria-disabled])')?.textContent,
        }));
        assert.deepEqual(seen.marked, how === 'Enter' ? [seen.first] : [], `${name}, ${how}: ${JSON.stringify(seen)}`);
        await page.keyboard.press('Escape');
        await page.getByRole('menu').waitFor({ state: 'detached' });
      }
    }
  });

  it('the status dots of the account menu stand apart from the highlighted item', async () => {
    const { page } = world;
    await page.getByRole('button', { name: 'Status and account' }).click();
    const idle = page.getByRole('menuitem', { name: 'Idle' });
    await idle.hover();
    await page.waitForSelector('[role="menuitem"][data-active]');
    const colours = await idle.evaluate((item) => {
      const dot = item.querySelector('[data-status]')!;
      return {
        item: getComputedStyle(item).backgroundColor,
        dot: getComputedStyle(dot).backgroundColor,
        shadow: getComputedStyle(dot).boxShadow,
      };
    });
    await page.keyboard.press('Escape');
    const rgb = (css: string) =>
      css
        .match(/\d+(\.\d+)?/g)!
        .slice(0, 3)
        .map(Number);
    const luminance = ([r, g, b]: number[]) => {
      const lin = (c: number) => ((c /= 255) <= 0.03928 ? c / 12.92 : ((c + 0.055) / 1.055) ** 2.4);
      return 0.2126 * lin(r) + 0.7152 * lin(g) + 0.0722 * lin(b);
    };
    const contrast = (a: number[], b: number[]) => {
      const [hi, lo] = [luminance(a), luminance(b)].sort((x, y) => y - x);
      return (hi + 0.05) / (lo + 0.05);
    };
    const ring = colours.shadow.match(/rgba?\([^)]*\)/)?.[0];
    assert.ok(ring, `the dot has a ring: ${colours.shadow}`);
    // A ring of the surface colour: it stands out of the highlight, and the dot out of it.
    assert.ok(contrast(rgb(ring!), rgb(colours.item)) >= 3, `ring ${ring} on highlight ${colours.item}`);
    assert.ok(contrast(rgb(ring!), rgb(colours.dot)) >= 3, `dot ${colours.dot} in ring ${ring}`);
  });

  it('the page sets its text in its own font', async () => {
    const { page } = world;
    const font = await page.evaluate(async () => {
      await document.fonts.ready;
      return {
        loaded: [...document.fonts].filter((f) => f.family.replace(/"/g, '') === 'Inter Variable' && f.status === 'loaded')
          .length,
        family: getComputedStyle(document.body).fontFamily,
      };
    });
    assert.ok(font.loaded > 0, 'Inter is loaded');
    assert.match(font.family, /^"?Inter Variable"?,.*"?Noto Color Emoji"?$/, 'first, with the emoji font last');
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

  it('a Space left without text channels opens the first one that comes back, and its empty line goes', async () => {
    const { page } = world;
    const request = (method: string, path: string, body?: unknown) =>
      page.evaluate(([m, p, b]) => (window as any).__frame.apiRequest(m, p, b), [method, path, body] as const);
    const bundle = await request('POST', '/spaces', { name: 'Lone', template: 'empty' });
    const spaceId: string = bundle.space.id;
    try {
      const general: string = bundle.channels.find((c: any) => c.type === 'text').id;
      await page.waitForSelector(`nav[aria-label="Spaces"] [data-space-id="${spaceId}"]`);
      await page.click(`nav[aria-label="Spaces"] [data-space-id="${spaceId}"]`);
      await page.waitForSelector(`[data-region="main"] > [data-region="chat"][data-channel-id="${general}"]`);
      const emptyLine = page.getByText('This Space has no text channels you can see yet.');

      await request('DELETE', `/channels/${general}`);
      await emptyLine.waitFor();
      const created = await request('POST', `/spaces/${spaceId}/channels`, { name: 'back', type: 'text' });
      await page.waitForSelector(`[data-region="main"] > [data-region="chat"][data-channel-id="${created.id}"]`);
      assert.equal(await emptyLine.count(), 0);
      assert.deepEqual(await page.evaluate(() => (window as any).__frame.layoutStore.getState().view), {
        kind: 'space',
        spaceId,
        channelId: created.id,
      });
      assert.equal(
        await page.getAttribute(`nav[data-region="sidebar"] [data-channel-id="${created.id}"]`, 'aria-current'),
        'page',
      );
    } finally {
      await request('DELETE', `/spaces/${spaceId}`);
    }
  });
});
