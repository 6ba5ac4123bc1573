// The chat timeline in chromium against the chat test server: first page and
// positioning, older pages without a jump, detaching and "Jump to present",
// following the bottom, the unread bar, reply quotes, pins, the drop zone, and
// the message item: actions per role, reactions, editing with history,
// deleting and attachments.
import assert from 'node:assert/strict';
import { mkdirSync } from 'node:fs';
import { join } from 'node:path';
import { after, before, describe, it } from 'node:test';
import type { Browser, Locator, Page } from 'playwright-core';
import { near, pngPixels, shownColour, type Rgb } from '../lib/media.ts';
import { messageKindFiles } from '../lib/messageKinds.ts';
import {
  ARTIFACTS,
  DEMO_LOGIN,
  PAGES,
  Teardown,
  launchBrowser,
  withTimeout,
  newContext,
  servePage,
  startTestServer,
  until,
  type TestServer,
} from './harness.ts';

const LIST = '[role="log"][aria-label="Messages"]';
/** `--accent`, the focus ring's colour. */
const ACCENT: Rgb = [255, 138, 76];

interface Screen {
  width: number;
  height: number;
  scale: number;
}

interface ChatWorld {
  server: TestServer;
  /** A new page signed in as `login` (demo by default), 1280×800 at scale 1 unless `screen` says otherwise. */
  signedIn(login?: string, screen?: Screen): Promise<Page>;
  close(): Promise<void>;
}

async function startChatWorld(seedScale: number): Promise<ChatWorld> {
  const teardown = new Teardown();
  try {
    const server = await startTestServer({ seed: 'demo', seedScale });
    teardown.add('test server', () => server.stop());
    const { url } = await servePage(PAGES.frame, teardown);
    const browser: Browser = await launchBrowser(teardown);
    const pageUrl = `${url}index.html?server=${encodeURIComponent(server.url)}`;
    const signedIn = async (login = DEMO_LOGIN.login, screen: Screen = { width: 1280, height: 800, scale: 1 }) => {
      const page = await (
        await newContext(browser, {
          viewport: { width: screen.width, height: screen.height },
          deviceScaleFactor: screen.scale,
        })
      ).newPage();
      await page.goto(pageUrl);
      await page.waitForSelector('html[data-ready="1"]');
      await page.evaluate((body) => (window as any).__frame.authenticate('login', body), {
        login,
        password: DEMO_LOGIN.password,
      });
      await page.waitForSelector('nav[aria-label="Spaces"] [data-space-id]');
      return page;
    };
    return { server, signedIn, close: () => teardown.run() };
  } catch (e) {
    await teardown.run();
    throw e;
  }
}

function channelIdOf(page: Page, spaceName: string, channelName: string): Promise<string> {
  return page.evaluate(
    ([space, name]) => {
      const s = (window as any).__frame.appStore.getState();
      const sp: any = Object.values(s.spaces).find((x: any) => x.name === space);
      return (Object.values(s.channels).find((c: any) => c.spaceId === sp.id && c.name === name) as any).id;
    },
    [spaceName, channelName],
  );
}

/** Opens a Space's channel through the sidebar; returns its id. */
async function openChannel(page: Page, spaceName: string, channelName: string): Promise<string> {
  await page.locator('nav[aria-label="Spaces"] [data-space-id]', { hasText: spaceName }).click();
  await page.waitForSelector('nav[data-region="sidebar"][aria-label="Channels"]');
  const id = await channelIdOf(page, spaceName, channelName);
  await page.locator(`nav[data-region="sidebar"] [data-channel-id="${id}"]`).first().click();
  await page.waitForSelector(`section[aria-label="#${channelName}"]`);
  return id;
}

/**
 * Whether a message row's toolbar is drawn: a built toolbar stays in the
 * layout (its buttons keep their place in the tab order) and shows only with
 * the pointer over its row or the focus inside it.
 */
function toolbarShown(row: Locator): Promise<boolean> {
  return row.locator('[role="toolbar"]').evaluate((el) => getComputedStyle(el).opacity === '1');
}

function api<T = any>(page: Page, method: string, path: string, body?: unknown): Promise<T> {
  return page.evaluate(([m, p, b]) => (window as any).__frame.apiRequest(m, p, b), [method, path, body] as const);
}

function geometry(page: Page) {
  return page.evaluate((sel) => {
    const el = document.querySelector(sel) as HTMLElement;
    return { top: el.scrollTop, distance: el.scrollHeight - el.clientHeight - el.scrollTop, height: el.clientHeight };
  }, LIST);
}

/**
 * Waits until the timeline is at rest: its offset, height and drawn rows the
 * same for five frames running and, unless `loads` is 'ignored', no page of
 * messages loading. Rows are measured a frame or more after they are drawn,
 * and the list follows the bottom or corrects its offset only then; a scroll
 * reaches the list's handlers in the next frame. Under load any fixed wait can
 * end before that, and a read then sees the list in the middle of a move.
 */
function settled(page: Page, loads: 'ignored' | 'done' = 'done'): Promise<void> {
  return withTimeout(
    'the timeline at rest',
    15_000,
    page.evaluate(
      ([sel, waitLoads]) =>
        new Promise<void>((resolve) => {
          let last = '';
          let still = 0;
          const look = () => {
            const el = document.querySelector(sel) as HTMLElement | null;
            const byChannel = (window as any).__frame.messages.getState().byChannel;
            const loading = waitLoads && Object.values(byChannel).some((c: any) => c.loading !== null);
            const rows = el?.querySelectorAll('[data-message-id]');
            const now =
              el && !loading
                ? [
                    el.scrollTop,
                    el.scrollHeight,
                    el.clientHeight,
                    rows!.length,
                    rows![0]?.getAttribute('data-message-id'),
                    rows![rows!.length - 1]?.getAttribute('data-message-id'),
                  ].join()
                : '';
            still = now !== '' && now === last ? still + 1 : 0;
            last = now;
            if (still >= 5) resolve();
            else requestAnimationFrame(look);
          };
          requestAnimationFrame(look);
        }),
      [LIST, loads === 'done'] as const,
    ),
  );
}

/** Sets the timeline's scroll position and waits until the list has taken it in. */
async function scrollTo(page: Page, where: { top?: number; fromBottom?: number }) {
  await page.evaluate(
    ([sel, w]) => {
      const el = document.querySelector(sel) as HTMLElement;
      el.scrollTop = w.top ?? el.scrollHeight - el.clientHeight - (w.fromBottom ?? 0);
    },
    [LIST, where] as const,
  );
  // The page a scroll near an end asks for may be slowed on purpose: only the scroll itself is waited for.
  await settled(page, 'ignored');
}

/** The viewport-relative top of a message row, or null when it is not rendered. */
function rowTop(page: Page, id: string) {
  return page.evaluate(
    ([sel, mid]) => {
      const el = document.querySelector(sel) as HTMLElement;
      const row = el.querySelector(`[data-message-id="${mid}"]`);
      return row ? row.getBoundingClientRect().top - el.getBoundingClientRect().top : null;
    },
    [LIST, id] as const,
  );
}

/** A press of the pointer on the list beside the rows' text, clear of their controls: the list takes the keyboard. */
async function pressOnList(page: Page) {
  const spot = await page.evaluate((sel) => {
    const view = document.querySelector(sel)!.getBoundingClientRect();
    for (let y = view.top + view.height / 2; y < view.bottom; y += 4) {
      const at = document.elementFromPoint(view.left + 4, y);
      if (at && !at.closest('button, a[href], [tabindex="0"], [role="toolbar"]')) return { x: view.left + 4, y };
    }
    return null;
  }, LIST);
  assert.ok(spot, 'a spot on the list clear of controls');
  await page.mouse.click(spot.x, spot.y);
  assert.ok(await page.evaluate((sel) => document.activeElement?.matches(sel), LIST), 'the press gave the list the keyboard');
}

function windowOf(page: Page, channelId: string) {
  return page.evaluate((id) => {
    const c = (window as any).__frame.messages.getState().byChannel[id];
    return {
      count: c.messages.length,
      first: c.messages[0]?.id,
      last: c.messages.at(-1)?.id,
      hasMoreAfter: c.hasMoreAfter,
      loading: c.loading,
    };
  }, channelId);
}

describe('chat timeline', () => {
  let world: ChatWorld;
  let page: Page;
  let bench: string;

  before(async () => {
    world = await startChatWorld(2000);
    page = await world.signedIn();
  });
  after(async () => {
    await world?.close();
  });

  it('shows the skeleton, then the newest message at the bottom', async () => {
    await world.server.control('POST', '/faults', { method: 'GET', path: '/api/v1/channels/*/messages', delayMs: 500 });
    const opening = openChannel(page, 'Night Owls', 'benchmark');
    await page.waitForSelector('[aria-label="Loading messages"]');
    bench = await opening;
    const last = await page.evaluate((id) => (window as any).__frame.appStore.getState().channels[id].lastMessageId, bench);
    await page.waitForSelector(`[data-message-id="${last}"]`);
    await settled(page);
    assert.ok((await geometry(page)).distance <= 1, 'at the bottom');
  });

  // Rows keep being measured for a while after a channel opens; each made the
  // list scroll back to the newest message as long as it still followed the
  // bottom, undoing a scroll that came in the first frames.
  it('a scroll up in the first frames after opening a channel stays where the user put it', async () => {
    const ended: string[] = [];
    for (const how of ['scrollTop', 'wheel', 'PageUp'] as const) {
      const fresh = await world.signedIn();
      try {
        const last = await fresh.evaluate(
          (id) => (window as any).__frame.appStore.getState().channels[id].lastMessageId,
          await channelIdOf(fresh, 'Night Owls', 'benchmark'),
        );
        // Armed before the click: moves up in the frame the newest row appears.
        const moved = fresh.evaluate(
          ([sel, mid, way]) =>
            new Promise<void>((resolve) => {
              const look = () => {
                const el = document.querySelector(sel) as HTMLElement | null;
                const row = el?.querySelector(`[data-message-id="${mid}"]`) as HTMLElement | null;
                if (!el || !row) return requestAnimationFrame(look);
                if (way === 'scrollTop') el.scrollTop = 0;
                // The keys scroll the list that holds the focus.
                if (way === 'PageUp')
                  ([...el.querySelectorAll<HTMLElement>('a[href], button, [tabindex="0"]')].at(-1) ?? row).focus();
                resolve();
              };
              look();
            }),
          [LIST, last, how] as const,
        );
        await openChannel(fresh, 'Night Owls', 'benchmark');
        await moved;
        if (how === 'wheel') {
          const box = (await fresh.locator(LIST).boundingBox())!;
          await fresh.mouse.move(box.x + box.width / 2, box.y + box.height / 2);
          await fresh.mouse.wheel(0, -4000);
        } else if (how === 'PageUp') {
          // At a person's pace: each press scrolls the newest row, which holds
          // the focus, out of view before the next.
          for (let i = 0; i < 3; i++) {
            await fresh.keyboard.press('PageUp');
            await fresh.waitForTimeout(250);
          }
        }
        await fresh.waitForTimeout(1200);
        const { distance, height } = await geometry(fresh);
        if (distance <= height) ended.push(`${how}: ${distance} px from the bottom`);
      } finally {
        await fresh.context().close();
      }
    }
    assert.deepEqual(ended, [], 'a second later');
  });

  // The rows built beyond the viewport let a scroll show rows at once. A
  // channel opened again lays its rows out from the heights it measured before:
  // it kept only the rows in view on every later visit, and must build no more
  // than those in the frame its newest row first shows.
  it('a reopened channel builds only the rows in view first, then the buffer it had on the first visit', async () => {
    const fresh = await world.signedIn();
    try {
      const id = await openChannel(fresh, 'Night Owls', 'benchmark');
      const last = await fresh.evaluate((c) => (window as any).__frame.appStore.getState().channels[c].lastMessageId, id);
      const buffered = (visit: string) =>
        until(
          fresh,
          `${visit}: rows built 500 px above the viewport`,
          ([sel, mid]) => {
            const el = document.querySelector(sel) as HTMLElement | null;
            const rows = [...(el?.querySelectorAll('[data-message-id]') ?? [])];
            if (!el || !rows.some((r) => r.getAttribute('data-message-id') === mid)) return false;
            return el.getBoundingClientRect().top - rows[0]!.getBoundingClientRect().top >= 500;
          },
          5000,
          [`section[aria-label="#benchmark"] ${LIST}`, last] as const,
        );
      await buffered('first visit');
      for (const visit of ['second visit', 'third visit']) {
        await openChannel(fresh, 'Night Owls', 'general');
        // Armed before the click: the rows wholly above the viewport in the
        // first frame that holds the newest row.
        const firstFrame = fresh.evaluate(
          ([sel, mid]) =>
            new Promise<number>((resolve) => {
              const look = () => {
                const el = document.querySelector(sel) as HTMLElement | null;
                if (!el?.querySelector(`[data-message-id="${mid}"]`)) return requestAnimationFrame(look);
                const top = el.getBoundingClientRect().top;
                const rows = [...el.querySelectorAll('[data-message-id]')];
                resolve(rows.filter((r) => r.getBoundingClientRect().bottom <= top).length);
              };
              look();
            }),
          [`section[aria-label="#benchmark"] ${LIST}`, last] as const,
        );
        await openChannel(fresh, 'Night Owls', 'benchmark');
        assert.equal(await firstFrame, 0, `${visit}: rows above the viewport in the first frame`);
        await buffered(visit);
      }
    } finally {
      await fresh.context().close();
    }
  });

  // Near the top the first message of the old window may join the group of
  // the page put before it and lose its header; the rows after it stay.
  it('an older page keeps the visible messages still, also with the list at its very top', async () => {
    await world.server.control('POST', '/faults', { method: 'GET', path: '/api/v1/channels/*/messages', delayMs: 400 });
    for (const top of [300, 10]) {
      const before = await windowOf(page, bench);
      await scrollTo(page, { top });
      const anchor = await page.evaluate((sel) => {
        const el = document.querySelector(sel) as HTMLElement;
        const top = el.getBoundingClientRect().top;
        const row = [...el.querySelectorAll('[data-message-id]')].filter((r) => r.getBoundingClientRect().top >= top)[1]!;
        return { id: row.getAttribute('data-message-id')!, y: row.getBoundingClientRect().top - top };
      }, LIST);
      await until(
        page,
        'an older page',
        ([id, first]) => (window as any).__frame.messages.getState().byChannel[id].messages[0].id !== first,
        5000,
        [bench, before.first],
      );
      await settled(page);
      const moved = (await rowTop(page, anchor.id))! - anchor.y;
      assert.ok(Math.abs(moved) < 1, `scrolled to ${top} px: the message moved ${moved} px`);
    }
  });

  it('a failed older page is not asked again every 50 ms; the next scroll retries it', async () => {
    const path = `/api/v1/channels/${bench}/messages`;
    const gets = async () => (await world.server.control<any[]>('GET', `/requests?path=${path}&method=GET`)).length;
    await world.server.control('POST', '/faults', {
      method: 'GET',
      path,
      status: 503,
      code: 'UNAVAILABLE',
      message: 'down',
      times: 100,
    });
    const before = await gets();
    try {
      await scrollTo(page, { top: 200 });
      // Counted once the refusal is back and the list at rest. Rows drawn by
      // the scroll are measured a frame or two later and the list corrects
      // its offset for them; when that lands after the refusal it is a
      // scroll, and asks once more (seen under load).
      await until(
        page,
        'the refusal',
        (id) => (window as any).__frame.messages.getState().byChannel[id].error !== null,
        5000,
        bench,
      );
      await settled(page);
      const asked = (await gets()) - before;
      assert.ok(asked === 1 || asked === 2, `the scroll asked once (${asked})`);
      await page.waitForTimeout(1000);
      assert.equal((await gets()) - before, asked, 'no request while nobody scrolls');
      await scrollTo(page, { top: 150 });
      await settled(page);
      assert.equal((await gets()) - before, asked + 1, 'a scroll asks again');
    } finally {
      // Else one failure here leaves the server refusing every later test's pages.
      await world.server.control('DELETE', '/faults');
    }
    await scrollTo(page, { top: 100 });
    await until(
      page,
      'the page after the server is back',
      (id) => (window as any).__frame.messages.getState().byChannel[id].error === null,
      5000,
      bench,
    );
  });

  it('a first page that fails shows why with "Try again": the server\'s own text, or that it is slow to answer', async () => {
    // A server that answers after 20 s is there: the page gives up at its time
    // limit but must not say the server can't be reached.
    const cases = [
      {
        channel: 'memes',
        fault: { status: 503, code: 'UNAVAILABLE', message: 'The archive is asleep' },
        shown: "Couldn't load messages. The archive is asleep",
      },
      { channel: 'clips', fault: { delayMs: 20_000 }, shown: "Couldn't load messages. The server is slow to answer" },
    ];
    for (const c of cases) {
      const id = await channelIdOf(page, 'Night Owls', c.channel);
      await world.server.control('POST', '/faults', {
        method: 'GET',
        path: `/api/v1/channels/${id}/messages`,
        times: 1,
        ...c.fault,
      });
      await openChannel(page, 'Night Owls', c.channel);
      const error = page.getByText("Couldn't load messages.", { exact: false });
      await error.waitFor({ timeout: 30_000 });
      assert.equal((await error.innerText()).replace(/\s+/g, ' ').trim(), c.shown, c.channel);
      await page.getByRole('button', { name: 'Try again' }).click();
      await page.locator(`section[aria-label="#${c.channel}"] [data-message-id]`).first().waitFor();
    }
    await openChannel(page, 'Night Owls', 'benchmark');
  });

  it('past 600 messages the window detaches; Jump to present brings the newest back', async () => {
    for (let i = 0; i < 30 && !(await windowOf(page, bench)).hasMoreAfter; i++) {
      await scrollTo(page, { top: 0 });
      await until(
        page,
        'no load running',
        (id) => (window as any).__frame.messages.getState().byChannel[id].loading === null,
        5000,
        bench,
      );
    }
    assert.equal((await windowOf(page, bench)).hasMoreAfter, true);
    await page.getByText("You're viewing older messages").waitFor();
    await page.getByRole('button', { name: 'Jump to present' }).click();
    const last = await page.evaluate((id) => (window as any).__frame.appStore.getState().channels[id].lastMessageId, bench);
    await page.waitForSelector(`[data-message-id="${last}"]`);
    await settled(page);
    assert.ok((await geometry(page)).distance <= 1, 'at the bottom again');
    assert.equal(await page.getByText("You're viewing older messages").count(), 0);
    // The detached window's rows and offset are gone with it: nothing older is
    // asked for at the bottom, so the window is the newest page alone.
    await page.waitForTimeout(500);
    const w = await windowOf(page, bench);
    assert.deepEqual([w.count, w.loading], [50, null], 'only the newest page after the jump');
  });

  // Reading back by wheel until the window detaches, then "Jump to present":
  // the newest page was placed by the rows' median height, a one-line reply,
  // so short that its top sat within the load distance of the list's top, and
  // older pages were asked for, all kept, until the estimate grew tall enough.
  // A tall window (a screen stood on end): there the newest page, placed that
  // short, lies within the load distance whatever the list's first guess at a
  // row, and not only on some runs.
  it('wheeled back until the window detaches, Jump to present keeps the newest page alone', async () => {
    const fresh = await world.signedIn(DEMO_LOGIN.login, { width: 1280, height: 1600, scale: 1 });
    try {
      const id = await openChannel(fresh, 'Night Owls', 'benchmark');
      await fresh.locator(`${LIST} [data-message-id]`).first().waitFor();
      await settled(fresh);
      const box = (await fresh.locator(LIST).boundingBox())!;
      await fresh.mouse.move(box.x + box.width / 2, box.y + box.height / 2);
      for (let i = 0; i < 400 && !(await windowOf(fresh, id)).hasMoreAfter; i++) {
        await fresh.mouse.wheel(0, -600);
        await fresh.waitForTimeout(30);
      }
      assert.equal((await windowOf(fresh, id)).hasMoreAfter, true, 'the window detached');
      await fresh.getByRole('button', { name: 'Jump to present' }).click();
      const last = await fresh.evaluate((c) => (window as any).__frame.appStore.getState().channels[c].lastMessageId, id);
      await fresh.waitForSelector(`[data-message-id="${last}"]`);
      await settled(fresh);
      // As it settles and a while after: a page asked for late shows here too.
      const held: number[] = [];
      for (let i = 0; i < 8; i++) {
        held.push((await windowOf(fresh, id)).count);
        await fresh.waitForTimeout(250);
      }
      assert.deepEqual(held, Array(8).fill(50), 'the messages held after the jump, every 250 ms');
      assert.ok((await geometry(fresh)).distance <= 1, 'at the bottom');
    } finally {
      await fresh.context().close();
    }
  });

  it('PageUp from the newest row reads on past 600 messages, when the window lets the newest row go', async () => {
    await page.mouse.move(0, 0);
    await page.locator('[data-region="main"] textarea').focus();
    await page.keyboard.press('Shift+Tab');
    await page.keyboard.press('Shift+Tab');
    const focusInList = () =>
      page.evaluate((sel) => !!document.activeElement?.closest(sel) || document.activeElement?.matches(sel), LIST);
    assert.ok(await focusInList(), 'the newest row has the keyboard');
    // Until the window has let its newest page go and then taken an older one in.
    let detachedAt: string | undefined;
    let first = '';
    for (let i = 0; i < 300; i++) {
      await page.keyboard.press('PageUp');
      await page.waitForTimeout(20);
      const w = await windowOf(page, bench);
      first = w.first;
      if (w.hasMoreAfter) detachedAt ??= first;
      if (detachedAt !== undefined && BigInt(first) < BigInt(detachedAt)) break;
    }
    assert.ok(detachedAt !== undefined, 'the window let the newest messages go');
    assert.ok(BigInt(first) < BigInt(detachedAt!), `read on past ${detachedAt}: the top of the window is ${first}`);
    assert.ok(await focusInList(), 'the keyboard stays on the list');
    // The list itself, ringed: the panel clips whatever is drawn past its sides.
    assert.ok(
      await page.evaluate((sel) => !!document.activeElement?.matches(`${sel}:focus-visible`), LIST),
      'the list holds the keyboard, with its focus ring',
    );
    const box = (await page.locator(LIST).boundingBox())!;
    const y = box.y + box.height * 0.4;
    for (const [side, x] of [
      ['left', Math.ceil(box.x)],
      ['right', Math.floor(box.x + box.width) - 1],
    ] as const) {
      const seen = await shownColour(page, { x, y, width: 1, height: box.height * 0.2 });
      assert.ok(near(seen, ACCENT), `the ring's ${side} side shows: ${JSON.stringify(seen)} at x ${x}`);
    }
    await page.getByRole('button', { name: 'Jump to present' }).click();
    await settled(page);
  });

  // A press on the list's background gives the list the keyboard. Tab from it,
  // left to the engine, goes on to the first row drawn, in the buffer above the
  // view: the engine scrolls that row in, onto rows not measured yet, and once
  // measured they push it down, in the shell at 150 % out of sight under the
  // composer.
  it('Tab from the list after a press and PageUp goes to the first row in sight, and the list stays', async () => {
    const fresh = await world.signedIn(DEMO_LOGIN.login, { width: 940, height: 560, scale: 1.5 });
    try {
      await openChannel(fresh, 'Night Owls', 'benchmark');
      await settled(fresh);
      await pressOnList(fresh);
      for (let i = 0; i < 3; i++) {
        await fresh.keyboard.press('PageUp');
        await fresh.waitForTimeout(150);
      }
      await settled(fresh);
      const before = await geometry(fresh);
      const focus = () =>
        fresh.evaluate((sel) => {
          const list = document.querySelector(sel) as HTMLElement;
          const view = list.getBoundingClientRect();
          const inSight = (b: DOMRect) => b.height > 0 && b.top >= view.top && b.bottom <= view.bottom;
          // A control taller than the view is in sight from its top.
          const topInSight = (b: DOMRect) => b.height > view.height && b.top >= view.top && b.top < view.bottom;
          const active = document.activeElement as HTMLElement;
          const rows = [...list.querySelectorAll('[data-message-id]')].filter(
            (r) => !r.parentElement!.closest('[data-message-id]'),
          );
          const row = rows.find((r) => r.contains(active));
          const box = active.getBoundingClientRect();
          return {
            row: row?.getAttribute('data-message-id') ?? null,
            inSight: inSight(box) || topInSight(box),
            at: Math.round(box.top - view.top),
            rowsInSightBefore: row
              ? rows.slice(0, rows.indexOf(row)).filter((r) => inSight(r.getBoundingClientRect())).length
              : -1,
            top: list.scrollTop,
          };
        }, LIST);
      await fresh.keyboard.press('Tab');
      const landed = await focus();
      assert.ok(landed.row !== null, `the focus went into a row: ${JSON.stringify(landed)}`);
      assert.ok(landed.inSight, `the focused control is in sight: ${JSON.stringify(landed)}`);
      assert.equal(landed.rowsInSightBefore, 0, 'no whole row in sight comes before it');
      // Up by no more than a row's toolbar, which shows whole above the row.
      const moved = before.top - landed.top;
      assert.ok(moved > -1 && moved < 48, `the list stays: scrolled ${before.top} → ${landed.top}`);
      await fresh.waitForTimeout(1500);
      await settled(fresh);
      const later = await focus();
      assert.equal(later.row, landed.row);
      assert.ok(later.inSight, `a moment later, still in sight: ${JSON.stringify(later)}`);
    } finally {
      await fresh.context().close();
    }
  });

  // Nothing wholly in sight: a tall row starts in the view and runs past its
  // bottom, the row before it is cut by the top. Left to the engine, Tab went
  // to the first control drawn in the buffer above and the list jumped there.
  it('Tab from the list with no row wholly in sight goes into the row that starts in sight, and the list stays', async () => {
    const fresh = await world.signedIn(DEMO_LOGIN.login, { width: 940, height: 560, scale: 1.5 });
    try {
      await openChannel(fresh, 'Night Owls', 'benchmark');
      await settled(fresh);
      const tallRow = () =>
        fresh.evaluate((sel) => {
          const list = document.querySelector(sel) as HTMLElement;
          const view = list.getBoundingClientRect();
          const row = [...list.querySelectorAll('[data-message-id]')].find(
            (r) => r.getBoundingClientRect().height > view.height * 0.8,
          );
          return (
            row && { id: row.getAttribute('data-message-id')!, height: row.getBoundingClientRect().height, view: view.height }
          );
        }, LIST);
      let tall = await tallRow();
      for (let i = 0; i < 8 && !tall; i++) {
        await fresh.evaluate((sel) => ((document.querySelector(sel) as HTMLElement).scrollTop -= 300), LIST);
        await settled(fresh);
        tall = await tallRow();
      }
      assert.ok(tall, 'a row nearly as tall as the view');
      // Its top 20 px below the list's top, its bottom past the view's.
      const at = Math.max(20, Math.ceil(tall.view - tall.height) + 20);
      for (let i = 0; i < 3 && Math.abs((await rowTop(fresh, tall.id))! - at) >= 1; i++) {
        const by = (await rowTop(fresh, tall.id))! - at;
        await fresh.evaluate(([sel, d]) => ((document.querySelector(sel) as HTMLElement).scrollTop += d), [LIST, by] as const);
        await settled(fresh);
      }
      assert.ok(Math.abs((await rowTop(fresh, tall.id))! - at) < 1, `the row ${at} px below the top`);
      await fresh.evaluate((sel) => (document.querySelector(sel) as HTMLElement).focus({ preventScroll: true }), LIST);
      const before = await geometry(fresh);
      await fresh.keyboard.press('Tab');
      await settled(fresh);
      const row = await fresh.evaluate(() =>
        document.activeElement?.closest('[data-message-id]')?.getAttribute('data-message-id'),
      );
      const after = await geometry(fresh);
      assert.equal(row, tall.id, 'Tab went into the row that starts in sight');
      assert.ok(Math.abs(after.top - before.top) < 48, `the list stays: scrolled ${before.top} → ${after.top}`);
    } finally {
      await fresh.context().close();
    }
  });

  // Left to the engine, Shift+Tab from the composer went on into the rows
  // drawn above the view, each scrolled in and, near the top, asking for an
  // older page: 300 presses never got back to the header. Tab and Shift+Tab
  // stop only at the controls of rows in sight, and leave the list past them.
  it('Shift+Tab from the composer goes through the rows in sight to the header, and Tab back to the composer, the list staying', async () => {
    const fresh = await world.signedIn(DEMO_LOGIN.login, { width: 940, height: 560, scale: 1.5 });
    try {
      const id = await openChannel(fresh, 'Night Owls', 'benchmark');
      await settled(fresh);
      await fresh.mouse.move(0, 0);
      const older: string[] = [];
      fresh.on(
        'request',
        (r) => r.url().includes(`/channels/${id}/messages`) && r.url().includes('before=') && older.push(r.url()),
      );
      // Where the focus is: in the list (and whether wholly in its view), or a control outside it.
      const where = () =>
        fresh.evaluate((sel) => {
          const list = document.querySelector(sel) as HTMLElement;
          const el = document.activeElement as HTMLElement;
          const label = el.getAttribute('aria-label') ?? el.getAttribute('placeholder') ?? el.tagName;
          if (!list.contains(el)) return { label, inList: false, inHeader: !!el.closest('header'), inSight: true };
          const view = list.getBoundingClientRect();
          const box = el.getBoundingClientRect();
          return { label, inList: true, inHeader: false, inSight: box.top >= view.top - 0.5 && box.bottom <= view.bottom + 0.5 };
        }, LIST);
      // The controls Tab may stop at in the list's view, toolbars built on the way included.
      const stopsInSight = () =>
        fresh.evaluate((sel) => {
          const list = document.querySelector(sel) as HTMLElement;
          const view = list.getBoundingClientRect();
          return [...list.querySelectorAll<HTMLElement>('button, a[href], [tabindex="0"]')].filter((el) => {
            const box = el.getBoundingClientRect();
            return box.height > 0 && box.bottom > view.top && box.top < view.bottom;
          }).length;
        }, LIST);
      const walk = async (key: string, done: (f: Awaited<ReturnType<typeof where>>) => boolean) => {
        const path: string[] = [];
        for (let i = 0; i < 150; i++) {
          await fresh.keyboard.press(key);
          const f = await where();
          path.push(f.inList ? `list:${f.label}` : f.label);
          assert.ok(f.inSight, `${key} stops only in sight: ${path.join(' → ')}`);
          if (done(f)) return path;
        }
        assert.fail(`${key} never got out of the list in 150 presses: ${path.slice(-8).join(' → ')}`);
      };

      await fresh.locator('[data-region="main"] textarea').focus();
      const before = await geometry(fresh);
      const up = await walk('Shift+Tab', (f) => f.inHeader);
      assert.match(up.at(-1)!, /member list$/, `out of the list to the header's last control: ${up.join(' → ')}`);
      const inList = up.filter((s) => s.startsWith('list:')).length;
      const inSight = await stopsInSight();
      assert.ok(
        inList > 0 && inList <= inSight,
        `${inList} stops in the list, of ${inSight} controls in sight: ${up.join(' → ')}`,
      );
      // Besides: the composer's attach button, and the unread bar's when it shows.
      assert.ok(up.length - inList <= 4, up.join(' → '));
      await settled(fresh);
      const after = await geometry(fresh);
      assert.deepEqual(older, [], 'no older page asked for');
      // A row reached at the top shows its toolbar whole: up by no more than that.
      assert.ok(before.top - after.top > -1 && before.top - after.top < 48, `the list stays: ${before.top} → ${after.top}`);

      const down = await walk('Tab', (f) => f.label === 'Message #benchmark');
      const listed = down.filter((s) => s.startsWith('list:')).length;
      assert.ok(
        listed > 0 && listed <= (await stopsInSight()),
        `on from the header through the rows in sight: ${down.join(' → ')}`,
      );
      assert.ok(down.length - listed <= 4, `then the composer: ${down.join(' → ')}`);
      await settled(fresh);
      assert.deepEqual(older, [], 'no older page asked for');
      const back = await geometry(fresh);
      assert.ok(Math.abs(back.top - after.top) < 48, `the list stays: ${after.top} → ${back.top}`);
    } finally {
      await fresh.context().close();
    }
  });

  // Never a trap: with no control in sight (the end of a message taller than
  // the view) the list itself is the stop, and Tab goes on out of it.
  it('with no control in sight the list itself is the stop, both ways, and the list stays', async () => {
    const fresh = await world.signedIn(DEMO_LOGIN.login, { width: 940, height: 560, scale: 1.5 });
    try {
      const id = await channelIdOf(fresh, 'Night Owls', 'dev-talk');
      // Not grouped under the message before: the tall row's own stops (its author) are at its top, out of sight.
      await api(fresh, 'POST', `/channels/${id}/messages`, { content: 'before the long one' });
      const kai = (await world.server.rest<any>('POST', '/auth/login', { login: 'kai', password: DEMO_LOGIN.password }))
        .accessToken;
      const lines = Array.from({ length: 60 }, (_, i) => `line ${i + 1} of a long message`).join('\n');
      const tall = await world.server.rest<any>('POST', `/channels/${id}/messages`, { content: lines }, kai);
      await openChannel(fresh, 'Night Owls', 'dev-talk');
      await fresh.waitForSelector(`[data-message-id="${tall.id}"]`);
      await settled(fresh);
      await fresh.mouse.move(0, 0);
      const where = () =>
        fresh.evaluate((sel) => {
          const el = document.activeElement as HTMLElement;
          if (el.matches(sel)) return `the list${el.matches(':focus-visible') ? ', ringed' : ''}`;
          return el.getAttribute('aria-label') ?? el.tagName;
        }, LIST);
      const before = await geometry(fresh);
      await fresh.locator('[data-region="main"] textarea').focus();
      const path: string[] = [];
      for (const key of ['Shift+Tab', 'Shift+Tab', 'Shift+Tab', 'Tab', 'Tab']) {
        await fresh.keyboard.press(key);
        path.push(`${key} → ${await where()}`);
      }
      assert.deepEqual(
        path,
        [
          'Shift+Tab → Attach files',
          'Shift+Tab → the list, ringed',
          'Shift+Tab → Hide member list',
          'Tab → the list, ringed',
          'Tab → Attach files',
        ],
        path.join(', '),
      );
      await settled(fresh);
      assert.ok(Math.abs((await geometry(fresh)).top - before.top) < 1, 'the list stays');
    } finally {
      await fresh.context().close();
    }
  });

  // A focused row's toolbar sits half above the row.
  it("a focused row at the top of the view shows its toolbar whole, not cut by the list's edge", async () => {
    const fresh = await world.signedIn(DEMO_LOGIN.login, { width: 940, height: 560, scale: 1.5 });
    try {
      await openChannel(fresh, 'Night Owls', 'benchmark');
      await settled(fresh);
      // A row with an avatar drawn above the view, put 2 px below the list's
      // top (again once the rows it brings in are measured).
      const id = await fresh.evaluate((sel) => {
        const list = document.querySelector(sel) as HTMLElement;
        const view = list.getBoundingClientRect();
        const row = [...list.querySelectorAll('[data-message-id]')]
          .filter((r) => r.querySelector('button[aria-label$="profile"]'))
          .find((r) => r.getBoundingClientRect().top > view.top - 400)!;
        return row.getAttribute('data-message-id')!;
      }, LIST);
      for (let i = 0; i < 3 && Math.abs((await rowTop(fresh, id))! - 2) >= 1; i++) {
        const by = (await rowTop(fresh, id))! - 2;
        await fresh.evaluate(([sel, d]) => ((document.querySelector(sel) as HTMLElement).scrollTop += d), [LIST, by] as const);
        await settled(fresh);
      }
      assert.ok(Math.abs((await rowTop(fresh, id))! - 2) < 1, 'the row at the top of the view');
      await pressOnList(fresh);
      await fresh.keyboard.press('Tab');
      await settled(fresh);
      const seen = await fresh.evaluate((sel) => {
        const view = document.querySelector(sel)!.getBoundingClientRect();
        const row = document.activeElement!.closest('[data-message-id]');
        const bar = row?.querySelector('[role="toolbar"]')?.getBoundingClientRect();
        return {
          row: row?.getAttribute('data-message-id'),
          bar: bar && [bar.top - view.top, bar.bottom - view.top],
          height: view.height,
        };
      }, LIST);
      assert.equal(seen.row, id, 'Tab went to the row at the top');
      // To the pixel: at 150 % the offset is kept in steps of ⅔ px.
      assert.ok(
        seen.bar && seen.bar[0] > -1 && seen.bar[1] < seen.height + 1,
        `its toolbar is in sight: ${JSON.stringify(seen)}`,
      );
    } finally {
      await fresh.context().close();
    }
  });

  it('follows new messages within 48 px of the bottom, not from 49', async () => {
    for (const [fromBottom, follows] of [
      [48, true],
      [49, false],
    ] as const) {
      await scrollTo(page, { fromBottom });
      const sent = await api(page, 'POST', `/channels/${bench}/messages`, { content: `follow ${fromBottom}` });
      await page.waitForSelector(`[data-message-id="${sent.id}"]`, { state: 'attached' });
      await settled(page);
      const { distance } = await geometry(page);
      assert.equal(distance <= 1, follows, `${fromBottom} px from the bottom: distance after ${distance}`);
    }
    await scrollTo(page, { fromBottom: 0 });
  });

  // While the list follows the bottom, a viewport that shrinks hides the newest
  // rows and one that grows lowers the scroll offset with no one scrolling:
  // neither may end following.
  it('keeps following while the viewport shrinks and grows (a bar, the window)', async () => {
    await scrollTo(page, { fromBottom: 0 });
    const ways = {
      // A stand-in for a banner, an upload tray or a taller composer, laid out
      // by the next frame with no script reading the layout meanwhile.
      'a 300 px bar': (open: boolean) =>
        page.evaluate(([sel, pad]) => ((document.querySelector(sel) as HTMLElement).parentElement!.style.paddingBottom = pad), [
          LIST,
          open ? '300px' : '',
        ] as const),
      window: (open: boolean) => page.setViewportSize({ width: 1280, height: open ? 500 : 800 }),
    };
    const lost: string[] = [];
    for (const [name, change] of Object.entries(ways)) {
      for (const open of [true, false]) {
        await change(open);
        await settled(page);
        const moved = (await geometry(page)).distance;
        if (moved > 1) lost.push(`${name} ${open ? 'opened' : 'closed'}: ${moved} px from the bottom`);
        const sent = await api(page, 'POST', `/channels/${bench}/messages`, { content: `${name} ${open}` });
        await page.waitForSelector(`[data-message-id="${sent.id}"]`, { state: 'attached' });
        await settled(page);
        const { distance } = await geometry(page);
        if (distance > 1) lost.push(`${name} ${open ? 'opened' : 'closed'}, then a message: ${distance} px from the bottom`);
      }
    }
    assert.deepEqual(lost, [], 'the newest message stays at the bottom');
  });

  // The quote scrolls out of sight as the list goes to the quoted message
  // (loading its page first): the keyboard goes on to that row, as from a pin,
  // whether the quote was clicked or pressed with Enter or Space.
  it('a reply quote loads the quoted message, centres and highlights it, and hands the keyboard to its row: clicked, Enter or Space', async () => {
    await scrollTo(page, { fromBottom: 0 });
    const older = await api(page, 'GET', `/channels/${bench}/messages?limit=1&before=${(await windowOf(page, bench)).first}`);
    const target = older.messages[0];
    const reply = await api(page, 'POST', `/channels/${bench}/messages`, { content: 'see above', replyToId: target.id });
    for (const how of ['click', 'Enter', 'Space'] as const) {
      const quote = page.locator(`[data-message-id="${reply.id}"]`).getByRole('button').first();
      await quote.waitFor();
      if (how === 'click') await quote.click();
      else {
        await quote.focus();
        await page.keyboard.press(how);
      }
      await page.waitForSelector(`[data-message-id="${target.id}"][data-highlighted]`);
      // Centred once the list has brought it there: it may load the page
      // around the quoted message first and glides only then.
      await until(
        page,
        `${how}: the quoted message centred`,
        ([sel, mid]) => {
          const el = document.querySelector(sel) as HTMLElement;
          const row = el.querySelector(`[data-message-id="${mid}"]`);
          if (!row) return false;
          const r = row.getBoundingClientRect();
          const box = el.getBoundingClientRect();
          return Math.abs(r.top + r.height / 2 - (box.top + box.height / 2)) < 40;
        },
        10_000,
        [LIST, target.id] as const,
      );
      await until(
        page,
        `${how}: the keyboard in the quoted message's row`,
        (mid) => document.activeElement?.closest('[data-message-id]')?.getAttribute('data-message-id') === mid,
        10_000,
        target.id,
      );
      await page.waitForSelector(`[data-message-id="${target.id}"]:not([data-highlighted])`, { timeout: 4000 });
      await page.getByRole('button', { name: 'Jump to present' }).click();
      await settled(page);
    }
  });

  it('the unread bar counts what is new since the read marker and jumps to the divider', async () => {
    const fresh = await world.signedIn();
    const id = bench;
    const page50 = await api(fresh, 'GET', `/channels/${id}/messages?limit=100`);
    const marker = (page50.messages as any[]).map((m) => m.id).sort((a, b) => a.length - b.length || (a < b ? -1 : 1))[0];
    await api(fresh, 'POST', `/channels/${id}/ack`, { messageId: marker });
    await fresh.close();
    const reader = await world.signedIn();
    await openChannel(reader, 'Night Owls', 'benchmark');
    const bar = reader.locator('[role="status"]', { hasText: 'new messages since' });
    await bar.waitFor();
    assert.match((await bar.textContent())!, /^\d+\+ new messages since \d\d?:\d\d/);
    await bar.getByRole('button', { name: 'Jump' }).click();
    await until(
      reader,
      'the divider at the top of the list',
      (sel) => {
        const el = document.querySelector(sel) as HTMLElement;
        const divider = el.querySelector('[aria-label="New messages"]');
        return !!divider && Math.abs(divider.getBoundingClientRect().top - el.getBoundingClientRect().top) < 20;
      },
      3000,
      LIST,
    );
    await reader.context().close();
  });

  const unreadBar = (p: Page) => p.locator('[role="status"]', { hasText: 'new messages since' });
  /** A page just signed in, with the conversation with kai open and its newest 39 messages unread: the unread bar shows. */
  async function readerWithUnreadFromKai(): Promise<Page> {
    const fresh = await world.signedIn();
    const kai = await fresh.evaluate(() => {
      const s = (window as any).__frame.appStore.getState();
      const user: any = Object.values(s.users).find((u: any) => u.username === 'kai');
      return (Object.values(s.channels).find((c: any) => c.type === 'dm' && c.recipientIds.includes(user.id)) as any).id;
    });
    const newest = await api(fresh, 'GET', `/channels/${kai}/messages?limit=40`);
    const ids = (newest.messages as any[]).map((m) => m.id).sort((a, b) => a.length - b.length || (a < b ? -1 : 1));
    await api(fresh, 'POST', `/channels/${kai}/ack`, { messageId: ids[0] });
    await fresh.context().close();
    const reader = await world.signedIn();
    await reader.evaluate((id) => (window as any).__frame.layoutActions.go({ kind: 'dm', channelId: id }), kai);
    await unreadBar(reader).waitFor();
    return reader;
  }

  // The divider stays where it was while the list lives; the bar over it is
  // for catching up, and the open conversation is marked read as it follows
  // the bottom, so only a person's own "I have read it" can end it.
  it('the unread bar goes once the reader caught up, and stays gone as they read on down', async () => {
    const ways: Record<string, (p: Page) => Promise<void>> = {
      Escape: (p) => p.keyboard.press('Escape'),
      'its Mark as read': (p) => unreadBar(p).getByRole('button', { name: 'Mark as read' }).click(),
      'Jump, then reading down to the newest': async (p) => {
        await unreadBar(p).getByRole('button', { name: 'Jump' }).click();
        await until(
          p,
          'the divider in view',
          (sel) => {
            const divider = document.querySelector(`${sel} [aria-label="New messages"]`);
            const box = document.querySelector(sel)!.getBoundingClientRect();
            return !!divider && divider.getBoundingClientRect().top >= box.top - 1;
          },
          3000,
          LIST,
        );
        await settled(p);
        for (let step = 0; step < 40 && (await geometry(p)).distance > 1; step++) await p.mouse.wheel(0, 300);
        await scrollTo(p, { fromBottom: 0 });
      },
    };
    const stayed: string[] = [];
    for (const [way, act] of Object.entries(ways)) {
      const reader = await readerWithUnreadFromKai();
      await act(reader);
      await settled(reader);
      await reader.waitForTimeout(300);
      if (await unreadBar(reader).isVisible()) stayed.push(way);
      await reader.context().close();
    }
    assert.deepEqual(stayed, [], 'the bar is still there after');
  });

  // The unread bar is drawn over the list's top: a control under it is not in
  // sight, and Tab stopping there would hide its ring under the bar.
  it('Tab into the list from the unread bar passes the controls the bar covers', async () => {
    const reader = await readerWithUnreadFromKai();
    try {
      await settled(reader);
      // The list opens at its newest: the row with a profile button nearest above the view, brought
      // down to 6 px below the list's top, under the bar.
      const id = await reader.evaluate((sel) => {
        const view = document.querySelector(sel)!.getBoundingClientRect();
        const row = [...document.querySelectorAll(`${sel} [data-message-id]`)]
          .filter((r) => r.querySelector('button[aria-label$="profile"]') && r.getBoundingClientRect().top < view.top)
          .at(-1)!;
        return row.getAttribute('data-message-id')!;
      }, LIST);
      for (let i = 0; i < 5 && Math.abs((await rowTop(reader, id))! - 6) >= 1; i++) {
        const by = (await rowTop(reader, id))! - 6;
        await reader.evaluate(([sel, d]) => ((document.querySelector(sel) as HTMLElement).scrollTop += d), [LIST, by] as const);
        await settled(reader);
      }
      const at = await rowTop(reader, id);
      assert.ok(at !== null && at >= 0 && at < 20, `the row starts in the list's view, under the bar: ${at}`);
      await unreadBar(reader).getByRole('button', { name: 'Mark as read' }).focus();
      await reader.keyboard.press('Tab');
      const seen = await reader.evaluate((sel) => {
        const list = document.querySelector(sel)!;
        const bar = [...document.querySelectorAll('[role="status"]')].find((b) => b.textContent!.includes('new messages since'));
        const el = document.activeElement!;
        return {
          inList: list.contains(el),
          label: el.getAttribute('aria-label') ?? el.textContent,
          top: el.getBoundingClientRect().top,
          barBottom: bar?.getBoundingClientRect().bottom ?? null,
        };
      }, LIST);
      assert.ok(seen.barBottom !== null, 'the bar still shows');
      assert.ok(seen.inList && seen.top >= seen.barBottom!, `Tab's stop clear of the bar: ${JSON.stringify(seen)}`);
    } finally {
      await reader.context().close();
    }
  });

  it('pins: pinned from the menu, listed in the popover, and shown from there; by keyboard too', async () => {
    const general = await openChannel(page, 'Night Owls', 'general');
    const sent = await api(page, 'POST', `/channels/${general}/messages`, { content: 'pin me please' });
    const row = page.locator(`[data-message-id="${sent.id}"]`);
    await row.click({ button: 'right' });
    await page.getByRole('menuitem', { name: 'Pin message' }).click();
    await row.getByLabel('Pinned').waitFor();
    await page.getByRole('button', { name: 'Pinned messages' }).click();
    const pin = page.getByRole('button', { name: /pin me please/ });
    await pin.waitFor();
    await pin.click();
    await page.waitForSelector(`[data-message-id="${sent.id}"][data-highlighted]`);

    // Opened with Enter, the popover has the keyboard: the next Tab is a pin, not the header's next button; Escape gives it back.
    const button = page.getByRole('button', { name: 'Pinned messages' });
    await button.focus();
    await page.keyboard.press('Enter');
    await pin.waitFor();
    await page.keyboard.press('Tab');
    assert.equal(await page.evaluate(() => document.activeElement?.textContent?.includes('pin me please')), true);
    // Tab and Shift+Tab past its ends go round its own controls, never onto those it covers while open.
    const inPopover = () =>
      page.evaluate(() => !!document.activeElement?.closest('[role="dialog"][aria-label="Pinned messages"]'));
    for (const key of ['Tab', 'Shift+Tab', 'Shift+Tab']) {
      await page.keyboard.press(key);
      assert.equal(await inPopover(), true, `${key}: the focus stays in the open popover`);
    }
    await page.keyboard.press('Escape');
    await pin.waitFor({ state: 'detached' });
    assert.equal(await page.evaluate(() => document.activeElement?.getAttribute('aria-label')), 'Pinned messages');
  });

  // The popover gives the keyboard back to its button as it closes; the row
  // shown takes it on from there, whether its page was held or had to load.
  it('a pin shown from the popover by keyboard takes the keyboard to its row, held or far back, at 150 % in the smallest window', async () => {
    const fresh = await world.signedIn(DEMO_LOGIN.login, { width: 940, height: 560, scale: 1.5 });
    const pinned: string[] = [];
    let bench = '';
    try {
      bench = await openChannel(fresh, 'Night Owls', 'benchmark');
      await settled(fresh);
      const held: string[] = await fresh.evaluate(
        (id) => (window as any).__frame.messages.getState().byChannel[id].messages.map((m: any) => m.id),
        bench,
      );
      // Oldest first: the first of the page before the held window.
      const older: { messages: Array<{ id: string }> } = await api(
        fresh,
        'GET',
        `/channels/${bench}/messages?limit=100&before=${held[0]}`,
      );
      const farBack = older.messages[0].id;
      const cases = [
        { what: 'held, out of sight above', id: held[5] },
        { what: 'far back, not held', id: farBack },
      ];
      for (const { id } of cases) {
        await api(fresh, 'PUT', `/channels/${bench}/pins/${id}`);
        pinned.push(id);
      }
      const button = fresh.getByRole('button', { name: 'Pinned messages' });
      for (const { what, id } of cases) {
        const order: string[] = (await api<any[]>(fresh, 'GET', `/channels/${bench}/pins`)).map((m) => m.id);
        await button.focus();
        await fresh.keyboard.press('Enter');
        const popover = fresh.getByRole('dialog', { name: 'Pinned messages' });
        // A pin's text may hold links, each a Tab stop of its own: the pin's button is focused directly.
        const pin = popover.locator('li > button').nth(order.indexOf(id));
        await pin.waitFor();
        await pin.focus();
        await fresh.keyboard.press('Enter');
        await popover.waitFor({ state: 'detached' });
        await until(
          fresh,
          `${what}: the focus in the row shown`,
          (target) => document.activeElement?.closest('[data-message-id]')?.getAttribute('data-message-id') === target,
          10_000,
          id,
        );
        await settled(fresh, 'ignored');
        const seen = await fresh.evaluate(
          ([sel, target]) => {
            const list = document.querySelector(sel)!.getBoundingClientRect();
            const row = document.querySelector(`[data-message-id="${target}"]`)!.getBoundingClientRect();
            const focused = document.activeElement!.closest('[data-message-id]')?.getAttribute('data-message-id');
            return { focused, rowInView: row.bottom > list.top && row.top < list.bottom };
          },
          [LIST, id] as const,
        );
        assert.deepEqual(seen, { focused: id, rowInView: true }, `${what}: ${JSON.stringify(seen)}`);
      }
    } finally {
      for (const id of pinned) await api(fresh, 'DELETE', `/channels/${bench}/pins/${id}`);
      await fresh.context().close();
    }
  });

  it('dropping files shows the upload overlay and hands the files to the composer event', async () => {
    await openChannel(page, 'Night Owls', 'general');
    const names = await page.evaluate(async () => {
      const got = new Promise<string[]>((resolve) =>
        document.addEventListener('qn:add-files', (e) => resolve(((e as CustomEvent).detail as File[]).map((f) => f.name)), {
          once: true,
        }),
      );
      const target = document.querySelector('section[aria-label="#general"]')!;
      const data = new DataTransfer();
      data.items.add(new File(['hello'], 'note.txt', { type: 'text/plain' }));
      target.dispatchEvent(new DragEvent('dragenter', { bubbles: true, cancelable: true, dataTransfer: data }));
      await new Promise((r) => setTimeout(r, 50));
      const overlay = document.body.textContent!.includes('Upload to #general');
      target.dispatchEvent(new DragEvent('drop', { bubbles: true, cancelable: true, dataTransfer: data }));
      return { overlay, files: await got, after: document.body.textContent!.includes('Upload to #general') };
    });
    assert.deepEqual(names, { overlay: true, files: ['note.txt'], after: false });
  });

  // The list draws the rows for the offset its last scroll event reported.
  // While messages taller than the rows before them pour in, the newest rows
  // under the bottom the list has just scrolled to are first drawn while that
  // scroll's own event is handled, and the content grows under it: the list
  // took its own scroll for the reader's and stopped following, and no later
  // message came into view. A reader's wheel during the burst still ends
  // following.
  it('a burst of tall messages from someone else: the list keeps following, unless the reader scrolls up', async () => {
    const jonas = (await world.server.rest('POST', '/auth/login', { login: 'jonas', password: DEMO_LOGIN.password })).accessToken;
    const words = 'the quick brown fox jumps over the lazy dog '.repeat(40);
    const code = '```ts\n' + Array.from({ length: 12 }, (_, i) => `const line${i} = ${i};`).join('\n') + '\n```';
    const wrong: string[] = [];
    for (const reader of ['stays', 'wheels up'] as const) {
      const fresh = await world.signedIn();
      try {
        const channel = await openChannel(fresh, 'Night Owls', 'benchmark');
        await settled(fresh);
        const tag = `${reader} ${Date.now()}`;
        let next = 0;
        const send = async () => {
          for (let n = next++; n < 40; n = next++) {
            const content = `${tag} burst ${n}\n\n${n % 2 ? code : words}`;
            await world.server.rest('POST', `/channels/${channel}/messages`, { content }, jonas);
            if (n === 20 && reader === 'wheels up') {
              const box = (await fresh.locator(LIST).boundingBox())!;
              await fresh.mouse.move(box.x + box.width / 2, box.y + box.height / 2);
              await fresh.mouse.wheel(0, -100);
            }
          }
        };
        await Promise.all(Array.from({ length: 8 }, send));
        await until(
          fresh,
          'the burst held',
          (t) =>
            (window as any).__frame.messages.getState().byChannel[t[0]].messages.some((m: any) => m.content.startsWith(t[1])),
          10_000,
          [channel, `${tag} burst 39`] as const,
        );
        await settled(fresh);
        const last = await world.server.rest(
          'POST',
          `/channels/${channel}/messages`,
          { content: `${tag} after the burst` },
          jonas,
        );
        await until(
          fresh,
          'the next message held',
          (t) => (window as any).__frame.messages.getState().byChannel[t[0]].messages.some((m: any) => m.id === t[1]),
          10_000,
          [channel, last.id] as const,
        );
        await settled(fresh);
        const { distance, height } = await geometry(fresh);
        const top = await rowTop(fresh, last.id);
        const shown = top !== null && top >= 0 && top < height;
        if (reader === 'stays' && (distance > 1 || !shown))
          wrong.push(`${reader}: ${distance} px from the bottom, the next message ${shown ? 'shown' : 'not shown'}`);
        if (reader === 'wheels up' && (distance <= 48 || shown))
          wrong.push(`${reader}: ${distance} px from the bottom, the next message ${shown ? 'shown' : 'not shown'}`);
      } finally {
        await fresh.context().close();
      }
    }
    assert.deepEqual(wrong, []);
  });
});

describe('message item', () => {
  let world: ChatWorld;
  let page: Page;
  let general: string;

  before(async () => {
    world = await startChatWorld(0);
    page = await world.signedIn();
    general = await openChannel(page, 'Night Owls', 'general');
  });
  after(async () => {
    await world?.close();
  });

  /** The toolbar's and the context menu's labels on a message row. */
  async function offered(p: Page, messageId: string) {
    const row = p.locator(`[data-message-id="${messageId}"]`);
    await row.hover();
    const tools = await row.locator('[role="toolbar"] button').evaluateAll((els) => els.map((e) => e.getAttribute('aria-label')));
    await row.click({ button: 'right' });
    const menu = await p.getByRole('menuitem').allTextContents();
    await p.keyboard.press('Escape');
    return {
      tools: tools.filter((t) => !t!.startsWith('React ')),
      quick: tools.filter((t) => t!.startsWith('React ')).length,
      menu,
    };
  }

  it('offers actions by role: owner, plain member, Muted member', async () => {
    const other = await api(page, 'POST', `/channels/${general}/messages`, { content: 'by demo' });
    const owner = await offered(page, other.id);
    assert.deepEqual(owner.tools, ['Add reaction', 'Reply', 'Edit', 'Delete (Shift to skip confirm)', 'More actions']);
    assert.deepEqual(owner.menu, [
      'Add reaction',
      'Reply',
      'Edit message',
      'Pin message',
      'Copy text',
      'Copy message ID',
      'Delete message',
    ]);
    for (const [login, tools, menu, quick] of [
      ['kai', ['Add reaction', 'Reply', 'More actions'], ['Add reaction', 'Reply', 'Copy text', 'Copy message ID'], 3],
      ['sam', ['More actions'], ['Copy text', 'Copy message ID'], 0],
    ] as const) {
      const p = await world.signedIn(login);
      await openChannel(p, 'Night Owls', 'general');
      await p.waitForSelector(`[data-message-id="${other.id}"]`);
      const got = await offered(p, other.id);
      assert.deepEqual(got.tools, tools, `${login}'s toolbar`);
      assert.deepEqual(got.menu, menu, `${login}'s menu`);
      assert.equal(got.quick, quick, `${login}'s quick reactions`);
      await p.context().close();
    }
  });

  it('the toolbar is reached from the keyboard: Tab on from a link in the row goes into it', async () => {
    // A grouped row: its only focusable part before the toolbar is the link.
    await page.mouse.move(0, 0);
    const m = await api(page, 'POST', `/channels/${general}/messages`, { content: 'my tools: https://example.com/tools' });
    const row = page.locator(`[data-message-id="${m.id}"]`);
    await row.getByRole('link').focus();
    await page.keyboard.press('Tab');
    const focused = await page.evaluate(() => {
      const el = document.activeElement;
      return { tool: el?.getAttribute('aria-label'), inToolbar: !!el?.closest('[role="toolbar"][aria-label="Message actions"]') };
    });
    assert.ok(focused.inToolbar, `Tab from the link lands in the toolbar (on ${focused.tool})`);
    assert.ok(await toolbarShown(row), 'the toolbar shows while focus is inside the row');
  });

  it("Shift+Tab from the composer reaches the newest message's toolbar, last button first", async () => {
    await page.mouse.move(0, 0);
    const m = await api(page, 'POST', `/channels/${general}/messages`, { content: 'newest, with https://example.com/back' });
    const row = page.locator(`[data-message-id="${m.id}"]`);
    await row.waitFor();
    await page.locator('[data-region="main"] textarea').focus();
    const path: string[] = [];
    for (let i = 0; i < 4; i++) {
      await page.keyboard.press('Shift+Tab');
      path.push(
        await page.evaluate((id) => {
          const el = document.activeElement;
          const where = el?.closest('[role="toolbar"]') ? 'tool' : el?.closest(`[data-message-id="${id}"]`) ? 'row' : 'elsewhere';
          return `${where}:${el?.getAttribute('aria-label') ?? el?.textContent?.slice(0, 30)}`;
        }, m.id),
      );
    }
    // The composer's own attach button, then the newest row's toolbar from its end.
    assert.deepEqual(
      path.slice(0, 3),
      ['elsewhere:Attach files', 'tool:More actions', 'tool:Delete (Shift to skip confirm)'],
      path.join(' → '),
    );
    assert.ok(await toolbarShown(row), 'the toolbar shows while focus is inside the row');
  });

  it('a grouped row with nothing focusable of its own is reached by Tab, and reacted to without a mouse', async () => {
    // The second of two messages in a run has no author, avatar or link: before
    // its toolbar is built the row must itself be a stop, or Tab skips it.
    await page.mouse.move(0, 0);
    const first = await api(page, 'POST', `/channels/${general}/messages`, { content: 'run opens' });
    const second = await api(page, 'POST', `/channels/${general}/messages`, { content: 'run goes on' });
    const row = page.locator(`[data-message-id="${second.id}"]`);
    await row.waitFor();
    // Start on the row before (itself a stop when grouped under earlier messages).
    await page
      .locator(`[data-message-id="${first.id}"]`)
      .evaluate((el) => ((el.getAttribute('tabindex') === '0' ? el : el.querySelector('button')) as HTMLElement).focus());
    const inSecond = () => page.evaluate((id) => !!document.activeElement?.closest(`[data-message-id="${id}"]`), second.id);
    const path: string[] = [];
    const where = () =>
      page.evaluate(() => {
        const el = document.activeElement;
        return `${el?.tagName}:${el?.getAttribute('aria-label') ?? el?.closest('[data-message-id]')?.getAttribute('data-message-id') ?? ''}`;
      });
    for (let i = 0; i < 12 && !(await inSecond()); i++) {
      path.push(await where());
      await page.keyboard.press('Tab');
    }
    assert.ok(await inSecond(), `Tab on from the row before reaches the grouped row (went ${path.join(' → ')})`);
    for (let i = 0; i < 4; i++) {
      const label = await page.evaluate(() => document.activeElement?.getAttribute('aria-label'));
      if (label?.startsWith('React ')) break;
      await page.keyboard.press('Tab');
    }
    const label = await page.evaluate(() => document.activeElement?.getAttribute('aria-label'));
    assert.match(label ?? '', /^React /, 'a quick reaction of the grouped row has the focus');
    await page.keyboard.press('Enter');
    await row.locator('[aria-pressed="true"]').first().waitFor({ timeout: 5_000 });
  });

  it('a row whose toolbar was built once stays reachable: Tab from above and Shift+Tab from below land in its toolbar again', async () => {
    await page.mouse.move(0, 0);
    const first = await api(page, 'POST', `/channels/${general}/messages`, { content: 'twice opens' });
    const second = await api(page, 'POST', `/channels/${general}/messages`, { content: 'twice goes on' });
    const composer = page.locator('[data-region="main"] textarea');
    await page.locator(`[data-message-id="${second.id}"]`).getByText('twice goes on').waitFor();
    const where = () =>
      page.evaluate((id) => {
        const el = document.activeElement;
        const tool = el?.closest('[role="toolbar"]') ? `tool ${el?.getAttribute('aria-label')}` : el?.tagName;
        return el?.closest(`[data-message-id="${id}"]`) ? `second: ${tool}` : `elsewhere: ${tool}`;
      }, second.id);
    const walk = async (key: string, steps: number) => {
      const path: string[] = [];
      for (let i = 0; i < steps; i++) {
        await page.keyboard.press(key);
        path.push(await where());
        if (path.at(-1)!.startsWith('second')) break;
      }
      return path;
    };
    // Three visits: the first builds the toolbar (the row's own stop goes then), the others find it.
    for (const visit of [1, 2, 3]) {
      await composer.focus();
      const up = await walk('Shift+Tab', 3);
      assert.equal(up.at(-1), 'second: tool More actions', `visit ${visit}, Shift+Tab from the composer: ${up.join(' → ')}`);
      await page
        .locator(`[data-message-id="${first.id}"]`)
        .evaluate((el) => ((el.getAttribute('tabindex') === '0' ? el : el.querySelector('button')) as HTMLElement).focus());
      const down = await walk('Tab', 12);
      assert.match(down.at(-1)!, /^second: tool React /, `visit ${visit}, Tab from the row above: ${down.join(' → ')}`);
      assert.ok(await toolbarShown(page.locator(`[data-message-id="${second.id}"]`)), 'the toolbar shows');
    }
    // Only the focus shows it: gone with the focus, and no press lands on it meanwhile.
    await composer.focus();
    const bar = page.locator(`[data-message-id="${second.id}"] [role="toolbar"]`);
    assert.deepEqual(
      await bar.evaluate((el) => {
        const r = el.getBoundingClientRect();
        const hit = document.elementFromPoint(r.left + r.width / 2, r.top + r.height / 2);
        return { opacity: getComputedStyle(el).opacity, hit: !!hit && el.contains(hit) };
      }),
      { opacity: '0', hit: false },
    );
  });

  it("Delete's confirmation, opened and cancelled by keyboard, gives the focus back to Delete", async () => {
    await page.mouse.move(0, 0);
    const m = await api(page, 'POST', `/channels/${general}/messages`, { content: 'almost deleted' });
    const row = page.locator(`[data-message-id="${m.id}"]`);
    await row.getByText('almost deleted').waitFor();
    await page.locator('[data-region="main"] textarea').focus();
    await page.keyboard.press('Shift+Tab');
    await page.keyboard.press('Shift+Tab');
    await page.keyboard.press('Shift+Tab');
    const label = () =>
      page.evaluate(() => document.activeElement?.getAttribute('aria-label') ?? document.activeElement?.tagName);
    assert.equal(await label(), 'Delete (Shift to skip confirm)');
    for (const close of ['Escape', 'Cancel']) {
      await page.keyboard.press('Enter');
      const dialog = page.getByRole('dialog', { name: 'Delete message?' });
      await dialog.waitFor();
      if (close === 'Escape') await page.keyboard.press('Escape');
      else await dialog.getByRole('button', { name: 'Cancel' }).press('Enter');
      await dialog.waitFor({ state: 'detached' });
      assert.equal(await label(), 'Delete (Shift to skip confirm)', `the focus after ${close}`);
      assert.ok(await toolbarShown(row), `the toolbar shows around the focus after ${close}`);
    }
    assert.equal(await row.count(), 1, 'the message is still there');
  });

  it("a failed message's Retry and Delete, pressed by keyboard, hand the keyboard to the composer as they go", async () => {
    const composer = page.locator('[data-region="main"] textarea');
    const focused = () =>
      page.evaluate(() => {
        const el = document.activeElement;
        return el === document.body ? 'the page' : (el?.getAttribute('aria-label') ?? el?.textContent ?? el?.tagName);
      });
    for (const [button, text] of [
      ['Retry', 'refused once, then retried'],
      ['Delete', 'refused once, then deleted'],
    ] as const) {
      await world.server.control('POST', '/faults', {
        method: 'POST',
        path: `/api/v1/channels/${general}/messages`,
        status: 500,
      });
      await composer.focus();
      await composer.fill(text);
      await page.keyboard.press('Enter');
      const pending = page.locator('[data-nonce]', { hasText: text });
      await pending.getByRole('button', { name: button }).waitFor();
      await composer.focus();
      for (let i = 0; i < 4 && (await focused()) !== button; i++) await page.keyboard.press('Shift+Tab');
      assert.equal(await focused(), button, `${button} reached with Shift+Tab from the composer`);
      await page.keyboard.press('Enter');
      await pending.getByRole('button', { name: button }).waitFor({ state: 'detached' });
      await page.waitForTimeout(100);
      assert.equal(await focused(), `Message #general`, `the keyboard after ${button}`);
    }
  });

  it('a menu or the emoji picker opened from the toolbar by keyboard gives the focus back to its button on Escape', async () => {
    // No pointer over the row: only the focus inside it shows the toolbar.
    await page.mouse.move(0, 0);
    const m = await api(page, 'POST', `/channels/${general}/messages`, { content: 'keys only, no mouse' });
    const row = page.locator(`[data-message-id="${m.id}"]`);
    await row.getByText('keys only, no mouse').waitFor();
    const focusedLabel = () =>
      page.evaluate(() => document.activeElement?.getAttribute('aria-label') ?? document.activeElement?.tagName);
    for (const [button, opened] of [
      ['More actions', page.getByRole('menu')],
      ['Add reaction', page.getByPlaceholder('Find an emoji')],
    ] as const) {
      await row.evaluate((el) =>
        ((el.getAttribute('tabindex') === '0' ? el : el.querySelector('button')) as HTMLElement).focus(),
      );
      await row.getByRole('button', { name: button }).focus();
      await page.keyboard.press('Enter');
      await opened.waitFor();
      if (button === 'More actions') {
        // Opened by Enter, the menu starts on its first item.
        const marked = await page.locator('[role="menuitem"][data-active]').allTextContents();
        assert.deepEqual(marked, [await page.getByRole('menuitem').first().textContent()]);
      }
      await page.keyboard.press('Escape');
      await opened.waitFor({ state: 'detached' });
      assert.equal(await focusedLabel(), button, `Escape from what "${button}" opened`);
      assert.ok(await toolbarShown(row), 'the toolbar still shows around the focus');
    }
  });

  it("a message's menu closes when another session deletes the message, and the focus stays on the page's controls", async () => {
    const { accessToken: kai } = await world.server.rest('POST', '/auth/login', { login: 'kai', password: DEMO_LOGIN.password });
    // How the menu is opened, and where the keyboard is once it has gone: the toolbar's
    // button went with the row, so the composer; a right-click had put the focus on the list.
    const openings: [string, (row: Locator) => Promise<void>, string][] = [
      [
        'More actions, by keyboard',
        async (row) => {
          await page.mouse.move(0, 0);
          await row.evaluate((el) =>
            ((el.getAttribute('tabindex') === '0' ? el : el.querySelector('button')) as HTMLElement).focus(),
          );
          await row.getByRole('button', { name: 'More actions' }).focus();
          await page.keyboard.press('Enter');
        },
        '[data-region="main"] textarea',
      ],
      ['the context menu', (row) => row.click({ button: 'right' }), LIST],
    ];
    for (const [how, open, focusAfter] of openings) {
      const m = await world.server.rest('POST', `/channels/${general}/messages`, { content: `kai deletes this (${how})` }, kai);
      const row = page.locator(`[data-message-id="${m.id}"]`);
      await row.getByText(`kai deletes this (${how})`).waitFor();
      await open(row);
      const menu = page.getByRole('menu');
      await menu.getByRole('menuitem', { name: 'Copy message ID' }).waitFor();
      await world.server.rest('DELETE', `/channels/${general}/messages/${m.id}`, undefined, kai);
      await row.waitFor({ state: 'detached' });
      await menu
        .waitFor({ state: 'detached', timeout: 5_000 })
        .catch(() => assert.fail(`the menu opened from ${how} is still open`));
      await until(
        page,
        `the focus on ${focusAfter} (menu from ${how})`,
        (sel) => document.activeElement?.matches(sel),
        10_000,
        focusAfter,
      );
    }
  });

  it("a channel link opened by keyboard hands the focus to the new channel's composer, not the page", async () => {
    const memes = await channelIdOf(page, 'Night Owls', 'memes');
    const m = await api(page, 'POST', `/channels/${general}/messages`, { content: `over in <#${memes}>` });
    const link = page.locator(`[data-message-id="${m.id}"] [role="link"]`, { hasText: '#memes' });
    await link.focus();
    await page.keyboard.press('Enter');
    await page.waitForSelector('section[aria-label="#memes"]');
    try {
      await until(page, "the new channel's composer has the focus", () => {
        const el = document.activeElement;
        return el?.tagName === 'TEXTAREA' && !!el.closest('section[aria-label="#memes"]');
      });
    } finally {
      await page.locator(`nav[data-region="sidebar"] [data-channel-id="${general}"]`).first().click();
      await page.waitForSelector('section[aria-label="#general"]');
    }
  });

  it('a refused reaction is rolled back with a toast', async () => {
    const m = await api(page, 'POST', `/channels/${general}/messages`, { content: 'react to me' });
    const row = page.locator(`[data-message-id="${m.id}"]`);
    await world.server.control('POST', '/faults', {
      method: 'PUT',
      path: '/api/v1/channels/*/messages/*/reactions/*/@me',
      delayMs: 300,
      status: 403,
      code: 'MISSING_PERMISSIONS',
      message: 'You cannot react here',
    });
    // The reaction shows as mine only until the refusal comes back: a wait
    // begun after the click can miss it, so the list is watched from before.
    await page.evaluate(
      ([sel, mid]) => {
        const w = window as any;
        w.__shownPressed = false;
        const watch = new MutationObserver(() => {
          if (!document.querySelector(`${sel} [data-message-id="${mid}"] button[aria-pressed="true"]`)) return;
          w.__shownPressed = true;
          watch.disconnect();
        });
        watch.observe(document.querySelector(sel)!, { subtree: true, childList: true, attributes: true });
      },
      [LIST, m.id] as const,
    );
    await row.hover();
    await row.locator('[role="toolbar"] button').first().click();
    await until(page, 'the reaction shown as mine', () => (window as any).__shownPressed === true);
    await until(page, 'an error toast', () =>
      (window as any).__frame.toasts.getState().toasts.some((t: any) => t.kind === 'error'),
    );
    await row.locator('button[aria-pressed]').waitFor({ state: 'detached' });
  });

  it('an emoji the server lists twice on a message shows as one pill, which toggles as one', async () => {
    const m = await api(page, 'POST', `/channels/${general}/messages`, { content: 'an owl told twice' });
    const { me, kai } = await page.evaluate(() => {
      const s = (window as any).__frame.appStore.getState();
      return { me: s.me.id, kai: (Object.values(s.users) as any[]).find((u) => u.username === 'kai').id };
    });
    // The first entry is kai's alone; the repeat also lists me and must not count.
    const reactions = [
      { emoji: '🦉', count: 1, userIds: [kai] },
      { emoji: '🦉', count: 2, userIds: [kai, me] },
    ];
    await world.server.control('POST', '/dispatch', { t: 'MESSAGE_UPDATED', d: { ...m, reactions }, userId: me });
    const pills = page.locator(`[data-message-id="${m.id}"] button[aria-pressed]`);
    const shown = async () => ({
      pills: await pills.count(),
      count: await pills.first().evaluate((el) => el.lastElementChild?.textContent),
      pressed: await pills.first().getAttribute('aria-pressed'),
    });
    await until(
      page,
      'the pill shown',
      (id) => !!document.querySelector(`[data-message-id="${id}"] button[aria-pressed]`),
      10_000,
      m.id,
    );
    assert.deepEqual(await shown(), { pills: 1, count: '1', pressed: 'false' });
    await pills.first().click();
    await page.locator(`[data-message-id="${m.id}"] button[aria-pressed="true"]`, { hasText: '2' }).waitFor();
    // The server's own event for my add, heard after the click's, is not counted again.
    await page.waitForTimeout(1000);
    assert.deepEqual(await shown(), { pills: 1, count: '2', pressed: 'true' });
    await pills.first().click();
    await page.locator(`[data-message-id="${m.id}"] button[aria-pressed="false"]`, { hasText: '1' }).waitFor();
    await page.waitForTimeout(1000);
    assert.deepEqual(await shown(), { pills: 1, count: '1', pressed: 'false' });
  });

  it('editing: unchanged sends nothing, a failure keeps the editor, a change shows in the history', async () => {
    const m = await api(page, 'POST', `/channels/${general}/messages`, { content: 'first words' });
    const row = page.locator(`[data-message-id="${m.id}"]`);
    const patches: string[] = [];
    page.on('request', (r) => r.method() === 'PATCH' && patches.push(r.url()));
    const edit = async () => {
      await row.hover();
      await row.getByRole('button', { name: 'Edit' }).click();
      return row.getByRole('textbox', { name: 'Edit message' });
    };
    let box = await edit();
    await box.press('Enter');
    await box.waitFor({ state: 'detached' });
    assert.equal(patches.length, 0, 'unchanged sends nothing');

    await world.server.control('POST', '/faults', {
      method: 'PATCH',
      path: '/api/v1/channels/*/messages/*',
      status: 500,
      code: 'INTERNAL',
      message: 'Edit store down',
    });
    box = await edit();
    await box.fill('second words');
    await box.press('Enter');
    await page.getByText(/Couldn't edit message/).waitFor();
    assert.equal(await box.inputValue(), 'second words', 'the editor stays with the text');
    await box.press('Enter');
    await box.waitFor({ state: 'detached' });
    await row.getByText('second words').waitFor();
    await row.getByRole('button', { name: '(edited)' }).click();
    const history = page.locator('h3', { hasText: 'Edit history' }).locator('..');
    await history.getByText('Original').waitFor();
    await history.getByText('first words').waitFor();
    await page.keyboard.press('Escape');
  });

  it('the edit history opened by keyboard has the keyboard: Tab stays in it, Escape gives it back to "(edited)"; in the smallest window too', async () => {
    const size = page.viewportSize()!;
    await page.setViewportSize({ width: 940, height: 560 });
    try {
      const m = await api(page, 'POST', `/channels/${general}/messages`, { content: 'was at https://example.com/first' });
      // The history lists the versions before the one shown: two of them, each with its link.
      await api(page, 'PATCH', `/channels/${general}/messages/${m.id}`, { content: 'then at https://example.com/second' });
      await api(page, 'PATCH', `/channels/${general}/messages/${m.id}`, { content: 'now at https://example.com/third' });
      const row = page.locator(`[data-message-id="${m.id}"]`);
      const edited = row.getByRole('button', { name: '(edited)' });
      await edited.waitFor();
      await edited.focus();
      await page.keyboard.press('Enter');
      const history = page.getByRole('dialog', { name: 'Edit history' });
      await history.getByText('Original').waitFor();
      const inHistory = () =>
        page.evaluate(() => !!document.activeElement?.closest('[role="dialog"][aria-label="Edit history"]'));
      assert.equal(await inHistory(), true, 'the focus goes into the history as it opens');
      // Its two links, and round: never onto the controls it covers.
      const seen: string[] = [];
      for (const key of ['Tab', 'Tab', 'Tab', 'Shift+Tab', 'Shift+Tab']) {
        await page.keyboard.press(key);
        assert.equal(await inHistory(), true, `${key}: the focus stays in the open history`);
        seen.push(await page.evaluate(() => document.activeElement?.getAttribute('href') ?? ''));
      }
      assert.deepEqual(seen, [
        'https://example.com/first',
        'https://example.com/second',
        'https://example.com/first',
        'https://example.com/second',
        'https://example.com/first',
      ]);
      const box = (await history.boundingBox())!;
      assert.ok(box.y >= 0 && box.y + box.height <= 560 && box.x >= 0 && box.x + box.width <= 940, JSON.stringify(box));
      await page.keyboard.press('Escape');
      await history.waitFor({ state: 'detached' });
      assert.equal(await edited.evaluate((el) => el === document.activeElement), true, 'the focus is back on "(edited)"');
    } finally {
      await page.setViewportSize(size);
    }
  });

  it('a row the engine moves under a resting pointer builds its toolbar from the mouseover alone', async () => {
    // When content moves under a pointer that stays put (a message arriving
    // at the bottom after the window was resized), the engine may send the
    // new row a mouseover from the row above with no mouseout before it:
    // the row shows its hover background, and its toolbar must be there.
    await page.mouse.move(0, 0);
    const a = await api(page, 'POST', `/channels/${general}/messages`, { content: 'the row above' });
    const b = await api(page, 'POST', `/channels/${general}/messages`, { content: 'slid in under the pointer' });
    const rowB = page.locator(`[data-message-id="${b.id}"]`);
    await rowB.getByText('slid in under the pointer').waitFor();
    assert.equal(await rowB.locator('[role="toolbar"]').count(), 0, 'no toolbar before the pointer comes');
    await page.evaluate(
      ([above, below]) => {
        const from = document.querySelector(`[data-message-id="${above}"]`)!;
        const to = document.querySelector(`[data-message-id="${below}"]`)!;
        const r = to.getBoundingClientRect();
        const at = { clientX: r.x + r.width / 2, clientY: r.y + r.height / 2 };
        to.dispatchEvent(new MouseEvent('mouseover', { bubbles: true, relatedTarget: from, ...at }));
      },
      [a.id, b.id] as const,
    );
    await rowB.getByRole('button', { name: 'Edit' }).waitFor({ state: 'attached', timeout: 2000 });
  });

  it('editing to empty asks to delete instead', async () => {
    const m = await api(page, 'POST', `/channels/${general}/messages`, { content: 'soon empty' });
    const row = page.locator(`[data-message-id="${m.id}"]`);
    await row.hover();
    await row.getByRole('button', { name: 'Edit' }).click();
    const box = row.getByRole('textbox', { name: 'Edit message' });
    await box.fill('   ');
    await box.press('Enter');
    const dialog = page.getByRole('dialog');
    await dialog.getByText('You removed all the text. Delete the message instead?').waitFor();
    await dialog.getByRole('button', { name: 'Delete' }).click();
    await row.waitFor({ state: 'detached' });
  });

  it('Shift-clicking delete deletes at once; a plain click asks first', async () => {
    const a = await api(page, 'POST', `/channels/${general}/messages`, { content: 'shift delete me' });
    const rowA = page.locator(`[data-message-id="${a.id}"]`);
    await rowA.hover();
    await rowA.getByRole('button', { name: 'Delete (Shift to skip confirm)' }).click({ modifiers: ['Shift'] });
    await rowA.waitFor({ state: 'detached' });
    assert.equal(await page.getByRole('dialog').count(), 0);

    const b = await api(page, 'POST', `/channels/${general}/messages`, { content: 'ask first' });
    const rowB = page.locator(`[data-message-id="${b.id}"]`);
    await rowB.hover();
    await rowB.getByRole('button', { name: 'Delete (Shift to skip confirm)' }).click();
    await page
      .getByRole('dialog')
      .getByText('This message will be permanently deleted for everyone.', { exact: false })
      .waitFor();
    await page.getByRole('dialog').getByRole('button', { name: 'Delete' }).click();
    await rowB.waitFor({ state: 'detached' });
  });

  it('deleting by keyboard hands the focus to the composer, not the page', async () => {
    const m = await api(page, 'POST', `/channels/${general}/messages`, { content: 'delete me by keys' });
    const row = page.locator(`[data-message-id="${m.id}"]`);
    await row.getByText('delete me by keys').waitFor();
    await row.hover();
    await row.getByRole('button', { name: 'Delete (Shift to skip confirm)' }).focus();
    await page.keyboard.press('Enter');
    await page.getByRole('dialog').getByRole('button', { name: 'Delete' }).focus();
    await page.keyboard.press('Enter');
    await row.waitFor({ state: 'detached' });
    await until(page, 'the composer has the focus', () => document.activeElement?.tagName === 'TEXTAREA');

    // Shift+Enter deletes at once, with the focus still on the row's own button.
    const n = await api(page, 'POST', `/channels/${general}/messages`, { content: 'delete me at once' });
    const next = page.locator(`[data-message-id="${n.id}"]`);
    await next.getByText('delete me at once').waitFor();
    await next.hover();
    await next.getByRole('button', { name: 'Delete (Shift to skip confirm)' }).focus();
    await page.keyboard.press('Shift+Enter');
    await next.waitFor({ state: 'detached' });
    assert.equal(await page.getByRole('dialog').count(), 0);
    await until(page, 'the composer has the focus again', () => document.activeElement?.tagName === 'TEXTAREA');
  });

  it("a name longer than the row is cut with an ellipsis, and the message's time stays beside it", async () => {
    const { spaceId, me } = await page.evaluate((id) => {
      const s = (window as any).__frame.appStore.getState();
      return { spaceId: s.channels[id].spaceId as string, me: s.me.id as string };
    }, general);
    const user = await world.server.control('POST', '/users', {
      username: 'longname',
      password: 'pw-longname-1',
      spaceIds: [spaceId],
    });
    // What a hostile or careless server may call someone: one word, far wider than the row.
    const displayName = `W${'w'.repeat(300)}`;
    await world.server.control('POST', '/dispatch', {
      t: 'USER_UPDATED',
      d: { id: user.id, username: 'longname', displayName },
      userId: me,
    });
    const { accessToken } = await world.server.rest('POST', '/auth/login', { login: 'longname', password: 'pw-longname-1' });
    const m = await world.server.rest('POST', `/channels/${general}/messages`, { content: 'from a long name' }, accessToken);
    const row = page.locator(`[data-message-id="${m.id}"]`);
    await row.getByText('from a long name').waitFor();
    const boxes = await row.evaluate((el) => {
      const box = (e: Element | null) => e!.getBoundingClientRect();
      const body = box(el.querySelector('time')!.parentElement!.parentElement);
      const name = el.querySelector('time')!.parentElement!.querySelector('button')!;
      return {
        body: { left: body.left, right: body.right },
        name: { left: box(name).left, right: box(name).right, cut: name.scrollWidth > name.clientWidth, text: name.textContent },
        time: { left: box(el.querySelector('time')).left, right: box(el.querySelector('time')).right },
      };
    });
    assert.equal(boxes.name.text, displayName);
    assert.ok(boxes.name.cut, 'the name is cut');
    assert.ok(boxes.name.right <= boxes.time.left, `the time follows the name: ${JSON.stringify(boxes)}`);
    assert.ok(boxes.time.right <= boxes.body.right, `the time lies within the row: ${JSON.stringify(boxes)}`);
  });

  it('the typing line keeps to its one line inside the chat, however long the name', async () => {
    const { spaceId, me } = await page.evaluate((id) => {
      const s = (window as any).__frame.appStore.getState();
      return { spaceId: s.channels[id].spaceId as string, me: s.me.id as string };
    }, general);
    const user = await world.server.control('POST', '/users', {
      username: 'longtyper',
      password: 'pw-longtyper-1',
      spaceIds: [spaceId],
    });
    const displayName = `T${'t'.repeat(300)}`;
    await world.server.control('POST', '/dispatch', {
      t: 'USER_UPDATED',
      d: { id: user.id, username: 'longtyper', displayName },
      userId: me,
    });
    await world.server.control('POST', '/dispatch', {
      t: 'TYPING_STARTED',
      d: { channelId: general, userId: user.id },
      userId: me,
    });
    const line = page.locator('[data-region="main"] [aria-live="polite"]', { hasText: 'is typing' });
    await line.waitFor();
    // Nothing of the line's text lies outside its box: not beside it, not on a second row below it.
    const spill = await line.evaluate((el) => ({
      width: el.scrollWidth - el.clientWidth,
      height: el.scrollHeight - el.clientHeight,
      text: el.textContent,
    }));
    assert.deepEqual({ width: spill.width, height: spill.height }, { width: 0, height: 0 }, JSON.stringify(spill));
    assert.ok(spill.text!.includes(displayName), 'the whole name is there to be read aloud');
  });

  it("a reaction's long text is cut inside the row at the smallest window, and its count stays in view", async () => {
    const m = await api(page, 'POST', `/channels/${general}/messages`, { content: 'react to me' });
    // The server takes any 32 characters without a space as a reaction.
    const emoji = 'W'.repeat(32);
    const { accessToken } = await world.server.rest('POST', '/auth/login', { login: 'kai', password: DEMO_LOGIN.password });
    await world.server.rest('PUT', `/channels/${general}/messages/${m.id}/reactions/${emoji}/@me`, undefined, accessToken);
    await page.setViewportSize({ width: 940, height: 560 });
    try {
      const pill = page.locator(`[data-message-id="${m.id}"] button[aria-pressed]`);
      await pill.waitFor();
      await pill.scrollIntoViewIfNeeded();
      const boxes = await pill.evaluate((el) => {
        const body = el.parentElement!.parentElement!.getBoundingClientRect();
        const count = el.lastElementChild!;
        return {
          bodyRight: body.right,
          pillRight: el.getBoundingClientRect().right,
          countRight: count.getBoundingClientRect().right,
          count: count.textContent,
        };
      });
      assert.equal(boxes.count, '1');
      assert.ok(boxes.pillRight <= boxes.bodyRight, `the pill keeps to the row: ${JSON.stringify(boxes)}`);
      assert.ok(boxes.countRight <= boxes.pillRight, `the count is inside the pill: ${JSON.stringify(boxes)}`);
    } finally {
      await page.setViewportSize({ width: 1280, height: 800 });
    }
  });

  it("heavy combining marks are cut at the edge of their message's text, not drawn over the rows around it; accents, emoji, descenders, a focus ring, the toolbar and reactions are drawn whole", async () => {
    // What the page draws in a part of the view, as PNG bytes: equal bytes, equal pixels.
    // What the page draws in a part of the view.
    const shot = (clip: { x: number; y: number; width: number; height: number }) =>
      page.screenshot({ clip, animations: 'disabled' });
    /** How many pixels two shots of one part differ in, past the engine's antialiasing (a few levels from shot to shot). */
    const differing = async (a: Buffer, b: Buffer) => {
      const [x, y] = [await pngPixels(page, a), await pngPixels(page, b)];
      let n = 0;
      for (let i = 0; i < x.length; i += 4) if (Math.max(...[0, 1, 2].map((c) => Math.abs(x[i + c] - y[i + c]))) > 24) n++;
      return n;
    };
    const rowBox = (id: string) =>
      page.evaluate((i) => {
        const r = document.querySelector(`[data-message-id="${i}"]`)!.getBoundingClientRect();
        return { x: r.left, y: r.top, width: r.width, height: r.height };
      }, id);
    const still = async () => {
      await page.mouse.move(640, 4);
      await page.evaluate(() => (document.activeElement as HTMLElement | null)?.blur());
      await settled(page);
    };

    // 60 marks above and 60 below each letter (the engine stacks those below past the next line), in a message
    // between two others of the same author: the three rows follow on without a gap.
    const run = (from: number, span: number) =>
      Array.from({ length: 60 }, (_, i) => String.fromCharCode(from + (i % span))).join('');
    const marks = () => run(0x0300, 21) + run(0x0316, 10);
    const above = await api(page, 'POST', `/channels/${general}/messages`, { content: 'the row above' });
    const heavy = await api(page, 'POST', `/channels/${general}/messages`, {
      content: [...'zalgo'].map((c) => c + marks()).join(''),
    });
    const below = await api(page, 'POST', `/channels/${general}/messages`, { content: 'the row below' });
    await page.locator(`[data-message-id="${below.id}"]`).waitFor();
    await still();
    // The text is cut as far past its box as a focus ring reaches (4 px): the rows around it are checked but for that band.
    const [a, b] = [await rowBox(above.id), await rowBox(below.id)];
    const around = [
      { ...a, height: a.height - 4 },
      { ...b, y: b.y + 4, height: b.height - 4 },
    ];
    const drawn = [await shot(around[0]), await shot(around[1])];
    const heavyShown = (shown: boolean) =>
      page.evaluate(
        ([id, shown]) =>
          ((document.querySelector(`[data-message-id="${id}"]`) as HTMLElement).style.visibility = shown ? '' : 'hidden'),
        [heavy.id, shown] as const,
      );
    await heavyShown(false);
    const without = [await shot(around[0]), await shot(around[1])];
    await heavyShown(true);
    assert.equal(await differing(drawn[0], without[0]), 0, 'pixels of the marks drawn over the row above');
    assert.equal(await differing(drawn[1], without[1]), 0, 'pixels of the marks drawn over the row below');

    // Plain text that reaches past its line a little: every pixel as drawn with nothing cut.
    const plain = await api(page, 'POST', `/channels/${general}/messages`, { content: 'Ẫǻ Ḉ gjpqy 😀👍🏽 https://example.com/ÅÄ' });
    const { accessToken } = await world.server.rest('POST', '/auth/login', { login: 'kai', password: DEMO_LOGIN.password });
    await world.server.rest('PUT', `/channels/${general}/messages/${plain.id}/reactions/👍/@me`, undefined, accessToken);
    const plainRow = page.locator(`[data-message-id="${plain.id}"]`);
    await plainRow.locator('button[aria-pressed]').waitFor();
    await still();
    // The link holds the keyboard: its ring shows, and so does the row's toolbar.
    await page.keyboard.press('Shift');
    await plainRow.getByRole('link').focus();
    assert.equal(await plainRow.getByRole('link').evaluate((el) => el.matches(':focus-visible')), true, 'the ring is drawn');
    await plainRow.getByRole('toolbar').waitFor();
    const box = await rowBox(plain.id);
    const region = { x: box.x - 8, y: box.y - 24, width: box.width + 16, height: box.height + 32 };
    const asDrawn = await shot(region);
    await plainRow.evaluate((el) => {
      for (const e of [el, ...el.querySelectorAll<HTMLElement>('*')] as HTMLElement[]) {
        // The toolbar's buttons keep their own: they are drawn the same in any case.
        if (getComputedStyle(e).overflowY !== 'visible' && !e.closest('[role="toolbar"]'))
          e.style.setProperty('overflow', 'visible', 'important');
      }
    });
    assert.equal(await differing(await shot(region), asDrawn), 0, 'pixels the row draws only with nothing cut');
  });

  it('message content is text: markup in a message runs nothing', async () => {
    const m = await api(page, 'POST', `/channels/${general}/messages`, { content: '<img src=x onerror="window.__pwned=1">' });
    const row = page.locator(`[data-message-id="${m.id}"]`);
    await row.getByText('<img src=x onerror="window.__pwned=1">').waitFor();
    assert.equal(await row.locator('img[src="x"]').count(), 0);
    assert.equal(await page.evaluate(() => (window as any).__pwned), undefined);
  });

  it('attachments: fitted pictures, "Image unavailable", file rows', async () => {
    const ids = await page.evaluate(
      async ([channelId, files]) => {
        const f = (window as any).__frame;
        const out: string[] = [];
        for (const file of files) {
          const bytes = Uint8Array.from(atob(file.base64), (c) => c.charCodeAt(0));
          const up = f.uploadFile(`/channels/${channelId}/attachments`, new Blob([bytes], { type: file.type }), file.name);
          out.push((await up.promise).id);
        }
        return out;
      },
      [general, messageKindFiles()] as const,
    );
    const m = await api(page, 'POST', `/channels/${general}/messages`, { content: 'files', attachmentIds: ids });
    const row = page.locator(`[data-message-id="${m.id}"]`);
    const wide = row.getByRole('button', { name: 'Open wide.png' });
    // Read once both boxes are laid out: the list may build the row anew
    // while it measures it, and a box read from the row it let go is 0 × 0.
    const boxes = await until(
      page,
      'the pictures laid out',
      (id) => {
        const size = (label: string) => {
          const e = document.querySelector<HTMLElement>(`[data-message-id="${id}"] [aria-label="${label}"]`);
          return e && e.isConnected && e.clientWidth > 0 ? [e.clientWidth, e.clientHeight] : null;
        };
        const [w, t] = [size('Open wide.png'), size('Open tall.png')];
        return w && t ? { wide: w, tall: t } : null;
      },
      10_000,
      m.id,
    );
    assert.deepEqual(boxes, { wide: [420, 105], tall: [40, 320] });
    await row.getByRole('button', { name: 'Open broken.png' }).getByText('Image unavailable').waitFor();
    await row.getByRole('button', { name: 'Download backup.zip' }).waitFor();
    mkdirSync(ARTIFACTS, { recursive: true });
    await page.screenshot({ path: join(ARTIFACTS, 'timeline-message-kinds-browser.png') });
    // A press while the list still counts itself scrolling (until some 150 ms
    // after the scroll that brought the picture into view) opens the picture:
    // the list made its rows inert meanwhile, and a click that began on the
    // picture and ended a moment later was lost. The list counts a scroll only
    // once it has settled from its own last move, so the probe nudges until
    // it sees the list mark its rows' container.
    const hit = await page.evaluate(
      ([sel, label]) =>
        new Promise<string>((done, fail) => {
          const scroller = document.querySelector(sel) as HTMLElement;
          const rows = scroller.firstElementChild as HTMLElement;
          const picture = () => document.querySelector(`[aria-label="${label}"]`)!.getBoundingClientRect();
          const box = picture();
          const view = scroller.getBoundingClientRect();
          scroller.scrollTop += box.top + box.height / 2 - (view.top + view.height / 2);
          const started = performance.now();
          let nudged = started;
          const look = () => {
            const now = performance.now();
            if (rows.style.pointerEvents === 'none') {
              const at = picture();
              const under = document.elementFromPoint(at.left + at.width / 2, at.top + at.height / 2);
              return done(under?.closest('[aria-label]')?.getAttribute('aria-label') ?? 'nothing');
            }
            if (now - started > 5000) return fail(new Error('the list never counted itself scrolling'));
            if (now - nudged > 400) {
              nudged = now;
              scroller.scrollTop -= 1;
            }
            requestAnimationFrame(look);
          };
          requestAnimationFrame(look);
        }),
      [LIST, 'Open wide.png'] as const,
    );
    assert.equal(hit, 'Open wide.png', 'what a press at the picture reaches while the list scrolls');
    await wide.click();
    await page.getByRole('dialog').locator('img[alt="wide.png"]').waitFor();
    await page.keyboard.press('Escape');
  });
});
