// Floods from a busy or hostile server, in chromium against the chat test
// server, the page believing it runs in the shell (a stand-in bridge whose
// answers come a few ms later in a task of their own, as the real one's do).
// A thousand mentions in other conversations: the badge counts each one, a
// chime plays (not a thousand), the newest peek cards show in front, a few
// desktop notifications per conversation behind, ending with its newest line,
// and the window is asked where it is a few times, not three times a message. Five hundred people typing in the open channel:
// one readable line, gone when they stop together. A raid of joins: the
// Space ends with the members who stayed, renamed, offered to mention.
import assert from 'node:assert/strict';
import { after, before, describe, it } from 'node:test';
import type { Browser, Page } from 'playwright-core';
import { installFakeShell } from './fakeShell.ts';
import { Teardown, newContext, signInFrame, startFrameWorld, until, type TestServer } from './harness.ts';
import { newIds, openFloodChannel, membersLoaded, raidApplied, raidEvents, wireMessage, type FloodIds } from './wireMessage.ts';

const teardown = new Teardown();
let server: TestServer;
let browser: Browser;
let pageUrl: string;

before(async () => {
  ({ server, browser, pageUrl } = await startFrameWorld(teardown));
});
after(() => teardown.run());

/** Chimes played (each makes one low-pass filter) and changes of who is typing, counted from the first script on. */
function countInPage() {
  const w = window as any;
  w.__chimes = 0;
  const filter = AudioContext.prototype.createBiquadFilter;
  AudioContext.prototype.createBiquadFilter = function (this: AudioContext) {
    w.__chimes++;
    return filter.call(this);
  };
}

/** demo signed in on a page that believes it runs in the shell, the window in front or behind, the first channel open. */
async function shellPage(inFront: boolean): Promise<{ page: Page; ids: FloodIds }> {
  const context = await newContext(browser, { viewport: { width: 1280, height: 800 }, timeoutMs: 30_000 });
  await context.addInitScript(installFakeShell, { apps: [], answerAfterMs: 5, windowFocused: inFront });
  await context.addInitScript(countInPage);
  const page = await context.newPage();
  await signInFrame(page, pageUrl);
  const ids = await openFloodChannel(page);
  return { page, ids };
}

const shellCalls = (page: Page, cmd: string) =>
  page.evaluate((c) => ((window as any).__fakeShell.state.calls as { cmd: string }[]).filter((x) => x.cmd === c).length, cmd);

const badges = (page: Page) =>
  page.evaluate(() =>
    ((window as any).__fakeShell.state.calls as { cmd: string; args: any }[])
      .filter((c) => c.cmd === 'set_badge')
      .map((c) => c.args.count as number),
  );

/** 1,000 mentions of demo spread over the other channels, in one go; resolves to the messages sent. */
async function mentionFlood(page: Page, ids: FloodIds): Promise<{ channelId: string; content: string }[]> {
  const sent = newIds(1000).map((id, i) =>
    wireMessage({
      id,
      channelId: ids.elsewhere[i % ids.elsewhere.length],
      authorId: ids.others[i % ids.others.length],
      content: `<@${ids.me}> raid ${i}`,
      mentions: [ids.me],
    }),
  );
  // The badge also counts the friend requests waiting since READY.
  await until(page, 'the first badge', () => (window as any).__fakeShell.state.calls.some((c: any) => c.cmd === 'set_badge'));
  const badgeBefore = (await badges(page)).at(-1)!;
  await page.evaluate(() => ((window as any).__fakeShell.state.calls.length = 0));
  await server.control('POST', '/dispatch/burst', { userId: ids.me, events: sent.map((d) => ({ t: 'MESSAGE_CREATED', d })) });
  // The badge is published a moment after the last change, with every mention on it.
  await until(
    page,
    'the badge with every mention',
    (want) =>
      ((window as any).__fakeShell.state.calls as { cmd: string; args: any }[]).some(
        (c) => c.cmd === 'set_badge' && c.args.count === want,
      ),
    60_000,
    badgeBefore + 1000,
  );
  assert.ok((await badges(page)).length <= 20, 'the badge is published a few times, not once a message');
  return sent;
}

/** The chimes are spaced 1.5 s apart: one for the flood, another if the page took longer than that over it. */
async function chimedOnceOrSo(page: Page): Promise<void> {
  const chimes = await page.evaluate(() => (window as any).__chimes as number);
  assert.ok(chimes >= 1 && chimes <= 5, `${chimes} chimes`);
}

describe('floods from the server', () => {
  it('1,000 mentions elsewhere, in front: every one on the badge, a chime, the newest three cards, a few window questions', async () => {
    const { page, ids } = await shellPage(true);
    const sent = await mentionFlood(page, ids);
    // The cards of the last three conversations the flood reached, newest first, each with its last message.
    const newest: [string, string][] = [];
    for (const m of [...sent].reverse()) {
      if (newest.length < 3 && !newest.some(([c]) => c === m.channelId)) newest.push([m.channelId, m.content]);
    }
    await until(
      page,
      'the newest cards drawn',
      (n) => document.querySelectorAll('[data-peek-layer] article').length === n,
      10_000,
      3,
    );
    const cards = await page.$$eval('[data-peek-layer] article', (els) =>
      els.map((e) => [e.getAttribute('data-channel'), e.textContent ?? ''] as const),
    );
    assert.deepEqual(
      cards.map(([c]) => c),
      newest.map(([c]) => c),
    );
    newest.forEach(([, text], i) => assert.ok(cards[i][1].includes(text.replace(/<@\d+>/, '').trim()), cards[i][1]));
    await chimedOnceOrSo(page);
    assert.equal(await shellCalls(page, 'notify_show'), 0);
    // Messages that come while the question is out share its answer (before: 1,000 each).
    const asked = await shellCalls(page, 'window:is_focused');
    assert.ok(asked >= 1 && asked <= 100, `the window was asked ${asked} times`);
  });

  it('1,000 mentions elsewhere, behind other windows: a few desktop notifications per conversation, its newest line last', async () => {
    const { page, ids } = await shellPage(false);
    const sent = await mentionFlood(page, ids);
    const notes = () =>
      page.evaluate(() =>
        ((window as any).__fakeShell.state.calls as { cmd: string; args: any }[])
          .filter((c) => c.cmd === 'notify_show')
          .map((c) => c.args.note as { tag: string; lines: string[] }),
      );
    // The flood's first messages reach every conversation at once: each shows once.
    assert.deepEqual(
      (await notes())
        .slice(0, ids.elsewhere.length)
        .map((n) => n.tag)
        .sort(),
      [...ids.elsewhere].sort(),
    );
    await chimedOnceOrSo(page);
    const asked = await shellCalls(page, 'window:is_focused');
    assert.ok(asked >= 1 && asked <= 100, `the window was asked ${asked} times`);
    // Later messages wait for the 2 s spacing; each conversation's notification ends up with its newest line.
    const newest = Object.fromEntries(sent.map((m) => [m.channelId, m.content.replace(/<@\d+>/, '@demo')]));
    await until(
      page,
      'each conversation showing its newest message',
      (want) => {
        const last: Record<string, string> = {};
        for (const c of (window as any).__fakeShell.state.calls as { cmd: string; args: any }[]) {
          if (c.cmd === 'notify_show') last[c.args.note.tag] = c.args.note.lines.at(-1);
        }
        return Object.entries(want).every(([tag, text]) => last[tag] === text);
      },
      20_000,
      newest,
    );
    // A few shows a conversation while the flood lasts, not one a message (67 each here).
    const shows = (await notes()).length;
    assert.ok(shows <= 5 * ids.elsewhere.length, `${shows} notifications shown for ${ids.elsewhere.length} conversations`);
  });

  it('a raid of 2,000 joins, each renamed, half of them leaving: the Space holds the other half, renamed, and offers them to mention', async () => {
    const { page, ids } = await shellPage(true);
    await membersLoaded(page, ids.space);
    const raiders = newIds(2000);
    await server.control('POST', '/dispatch/burst', { userId: ids.me, events: raidEvents(ids.space, raiders) });
    await raidApplied(page, ids.space, raiders, 30_000);
    const held = await page.evaluate(
      ([sp, list]) => {
        const s = (window as any).__frame.appStore.getState();
        const kept = list.flatMap((u, i) => (s.members[sp].byUser[u] ? [i] : []));
        return {
          kept: kept.length,
          evenOnly: kept.every((i) => i % 2 === 0),
          renamed: kept.filter((i) => s.users[list[i]].displayName === `Renamed ${i}`).length,
        };
      },
      [ids.space, raiders] as const,
    );
    assert.deepEqual(held, { kept: 1000, evenOnly: true, renamed: 1000 });
    // What a person sees of it: the mention suggestions offer one who stayed, and not one who left.
    const box = page.locator('[data-composer] textarea');
    await box.click();
    await page.keyboard.type('@raider1998');
    await page.locator('[role="option"]', { hasText: 'raider1998' }).waitFor();
    await page.keyboard.press('Backspace');
    await page.keyboard.type('9');
    assert.equal(await box.inputValue(), '@raider1999');
    await page.locator('[role="option"]', { hasText: 'raider1998' }).waitFor({ state: 'detached' });
    assert.equal(await page.locator('[role="option"]', { hasText: 'raider1999' }).count(), 0);
  });

  it('500 people typing in the open channel: one readable line, gone when they stop together', async () => {
    const { page, ids } = await shellPage(true);
    const people = newIds(500);
    await server.control('POST', '/dispatch/burst', {
      userId: ids.me,
      events: people.map((userId) => ({ t: 'TYPING_STARTED', d: { channelId: ids.channel, userId } })),
    });
    const line = '[data-region="main"] [aria-live="polite"]';
    await until(
      page,
      'the typing line',
      (sel) => document.querySelector(sel)?.textContent === 'Several people are typing…',
      10_000,
      line,
    );
    await until(
      page,
      'everyone typing',
      ([c, n]) => Object.keys((window as any).__frame.appStore.getState().typing[c] ?? {}).length === n,
      10_000,
      [ids.channel, people.length] as const,
    );
    // The line names nobody while a crowd types: it is one short sentence, however many there are.
    assert.equal(await page.$$eval(`${line} *`, (els) => els.length), 5);
    await until(page, 'the typing line empty', (sel) => document.querySelector(sel)?.textContent === '', 30_000, line);
    assert.deepEqual(
      await page.evaluate((c) => (window as any).__frame.appStore.getState().typing[c] ?? null, ids.channel),
      null,
    );
  });
});
