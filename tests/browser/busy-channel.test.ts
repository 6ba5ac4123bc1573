// A busy channel in chromium against the chat test server, at the smallest
// window: bursts of events (sent in one go, so they arrive far faster than
// frames are drawn, whatever the machine's load) reach the open channel a
// frame at a time, not an update of the page per event, and what the page
// shows does not change for it: order, repeats, the 600-message window,
// following the bottom, my own message sent amid the burst, mention counts
// and the read marker. A message in a quiet channel still shows in the first
// frame after it arrives.
import assert from 'node:assert/strict';
import { after, before, describe, it } from 'node:test';
import type { Page } from 'playwright-core';
import { Teardown, newContext, signInFrame, startFrameWorld, until, type TestServer } from './harness.ts';
import { newIds, wireMessage } from './wireMessage.ts';

const LIST = '[role="log"][aria-label="Messages"]';

const teardown = new Teardown();
let server: TestServer;
let page: Page;
const pageErrors: string[] = [];
let ids: { me: string; others: string[]; space: string; channel: string; elsewhere: string };

// React tells a devtools hook of every commit; this one only counts them.
// And the frame in which the gateway's socket brought the message watched
// for: the frames are counted by `watchFrames`.
function countCommits() {
  const w = window as any;
  w.__commits = 0;
  w.__REACT_DEVTOOLS_GLOBAL_HOOK__ = {
    supportsFiber: true,
    renderers: new Map(),
    inject: () => 1,
    onCommitFiberRoot: () => void w.__commits++,
    onCommitFiberUnmount: () => {},
    onPostCommitFiberRoot: () => {},
    checkDCE: () => {},
  };
  const Socket = WebSocket;
  w.WebSocket = class extends Socket {
    constructor(url: string | URL, protocols?: string | string[]) {
      super(url, protocols);
      // Added before the page sets its handler, so it runs first, in the same task.
      this.addEventListener('message', (e) => {
        if (w.__watching && w.__arrivedAt === null && String(e.data).includes(w.__watching)) w.__arrivedAt = w.__frameNo;
      });
    }
  };
}

before(async () => {
  const world = await startFrameWorld(teardown);
  server = world.server;
  const context = await newContext(world.browser, { viewport: { width: 940, height: 560 } });
  await context.addInitScript(countCommits);
  page = await context.newPage();
  page.on('pageerror', (e) => pageErrors.push(e.message));
  await signInFrame(page, world.pageUrl);
  ids = await page.evaluate(() => {
    const s = (window as any).__frame.appStore.getState();
    const space = s.spaceOrder[0];
    const text = Object.values(s.channels as Record<string, any>)
      .filter((c) => c.spaceId === space && c.type === 'text')
      .sort((a, b) => a.position - b.position);
    const others = Object.values(s.users as Record<string, any>)
      .filter((u) => u.id !== s.me.id)
      .slice(0, 3)
      .map((u) => u.id);
    return { me: s.me.id, others, space, channel: text[0].id, elsewhere: text[1].id };
  });
  await page.click(`nav[aria-label="Spaces"] [data-space-id="${ids.space}"]`);
  await page.waitForSelector(`[data-region="main"] > [data-channel-id="${ids.channel}"]`);
  await page.waitForSelector(`${LIST} [data-message-id]`);
});

after(() => teardown.run());

type Event = { t: string; d: unknown };

function burst(events: Event[]): Promise<unknown> {
  return server.control('POST', '/dispatch/burst', { userId: ids.me, events });
}

/**
 * Counts from now on: React commits, and the timeline's updates (the
 * mutation batches of its rows; each commit that touches the list is one).
 */
async function startCounting(): Promise<void> {
  await page.evaluate((sel) => {
    const w = window as any;
    w.__commits = 0;
    w.__listUpdates = 0;
    w.__listWatch?.disconnect();
    w.__listWatch = new MutationObserver(() => void w.__listUpdates++);
    w.__listWatch.observe(document.querySelector(sel)!, { childList: true, subtree: true, characterData: true });
  }, LIST);
}

function counts(): Promise<{ commits: number; listUpdates: number }> {
  return page.evaluate(() => ({ commits: (window as any).__commits, listUpdates: (window as any).__listUpdates }));
}

/** Waits until the page has drawn `n` more frames. */
function frames(n: number): Promise<void> {
  return page.evaluate(
    (k) =>
      new Promise<void>((resolve) => {
        let left = k;
        const tick = () => (--left <= 0 ? resolve() : requestAnimationFrame(tick));
        requestAnimationFrame(tick);
      }),
    n,
  );
}

function shown(id: string): Promise<unknown> {
  return until(page, `row ${id} drawn`, (sel) => !!document.querySelector(sel), 60_000, `${LIST} [data-message-id="${id}"]`);
}

describe('a busy channel', () => {
  it('a burst of 1,000 messages reaches the timeline a frame at a time, in order, once each, at the bottom', async () => {
    const N = 1000;
    const flood = newIds(N);
    const mentions = newIds(10);
    const readBefore = await page.evaluate(
      (c) => (window as any).__frame.appStore.getState().readStates[c] ?? null,
      ids.elsewhere,
    );
    const events: Event[] = [];
    flood.forEach((id, i) => {
      events.push({
        t: 'MESSAGE_CREATED',
        d: wireMessage({ id, channelId: ids.channel, authorId: ids.others[i % 3], content: `flood line ${i}` }),
      });
      // A retrying server sends some again; each still shows once.
      if (i % 250 === 7) events.push(events[events.length - 1]);
      // Messages elsewhere that mention me count there, one each.
      if (i % 100 === 50) {
        const m = mentions[i / 100 - 0.5];
        events.push({
          t: 'MESSAGE_CREATED',
          d: wireMessage({
            id: m,
            channelId: ids.elsewhere,
            authorId: ids.others[0],
            content: `<@${ids.me}> look`,
            mentions: [ids.me],
          }),
        });
      }
    });
    await startCounting();
    await burst(events);
    await shown(flood[N - 1]);
    await frames(10);

    const { commits, listUpdates } = await counts();
    console.log(`[busy channel] ${N} messages: ${commits} commits, ${listUpdates} timeline updates`);
    // One update of the page per message would be 1,000 or more of each.
    assert.ok(listUpdates <= N / 10, `${listUpdates} timeline updates for ${N} messages`);
    assert.ok(commits <= N / 5, `${commits} React commits for ${N} messages`);

    const after = await page.evaluate(
      ([sel, c, elsewhere]) => {
        const frame = (window as any).__frame;
        const held = frame.messages.getState().byChannel[c];
        const list = document.querySelector(sel) as HTMLElement;
        const rows = [...list.querySelectorAll('[data-message-id]')].map((r) => r.getAttribute('data-message-id')!);
        const s = frame.appStore.getState();
        return {
          held: held.messages.map((m: any) => m.id) as string[],
          hasMoreBefore: held.hasMoreBefore,
          rows,
          fromBottom: list.scrollHeight - list.clientHeight - list.scrollTop,
          read: s.readStates[c],
          elsewhere: s.readStates[elsewhere],
        };
      },
      [LIST, ids.channel, ids.elsewhere] as const,
    );
    assert.deepEqual(after.held, flood.slice(N - 600), 'the window: the newest 600, in order, once each');
    assert.equal(after.hasMoreBefore, true);
    assert.ok(after.rows.length > 3, `${after.rows.length} rows drawn`);
    assert.deepEqual(after.rows, flood.slice(N - after.rows.length), 'the rows drawn: the newest, in order, once each');
    assert.ok(after.fromBottom <= 2, `the timeline still follows the bottom (${after.fromBottom} px above it)`);
    assert.deepEqual(after.read, { channelId: ids.channel, lastReadMessageId: flood[N - 1], mentionCount: 0 });
    assert.equal(after.elsewhere.mentionCount, (readBefore?.mentionCount ?? 0) + 10);
    assert.deepEqual(pageErrors, []);
  });

  it('my message sent amid a burst shows once, never twice nor gone for a frame, and stays at the bottom', async () => {
    const flood = newIds(600);
    const words = `mine amid the burst ${Date.now()}`;
    // Every change of the timeline: how many rows (sent or still sending) hold my words.
    await page.evaluate(
      ([sel, text]) => {
        const w = window as any;
        w.__mine = [0];
        const list = document.querySelector(sel)!;
        const look = () => {
          const n = [...list.querySelectorAll('[data-message-id], [data-nonce]')].filter((r) =>
            r.textContent!.includes(text),
          ).length;
          if (w.__mine.at(-1) !== n) w.__mine.push(n);
        };
        new MutationObserver(look).observe(list, { childList: true, subtree: true, characterData: true });
      },
      [LIST, words] as const,
    );
    const events = flood.map((id, i) => ({
      t: 'MESSAGE_CREATED',
      d: wireMessage({ id, channelId: ids.channel, authorId: ids.others[i % 3], content: `second flood ${i}` }),
    }));
    const box = page.locator('[data-region="main"] [data-composer] textarea');
    await box.fill(words);
    const sending = burst(events);
    await box.press('Enter');
    await sending;
    await shown(flood.at(-1)!);
    const sent = await until(
      page,
      'my message sent',
      ([c, text]) => (window as any).__frame.messages.getState().byChannel[c].messages.find((m: any) => m.content === text)?.id,
      20_000,
      [ids.channel, words] as const,
    );
    await shown(sent as string);
    await frames(10);
    const mine = await page.evaluate(() => (window as any).__mine as number[]);
    assert.deepEqual(mine, [0, 1], 'rows holding my words, at each change of the timeline');
    const last = await page.evaluate(
      (sel) => [...document.querySelectorAll(`${sel} [data-message-id]`)].at(-1)?.textContent,
      LIST,
    );
    assert.ok(last?.includes(words), `the newest row is mine: ${last}`);
  });

  it('bursts of reactions and of typing reach the page a frame at a time', async () => {
    const targets = await page.evaluate(
      (c) =>
        (window as any).__frame.messages
          .getState()
          .byChannel[c].messages.slice(-3)
          .map((m: any) => m.id) as string[],
      ids.channel,
    );
    const people = Array.from({ length: 200 }, (_, i) => String(9_000_000 + i));
    const reactions: Event[] = people.flatMap((userId) =>
      targets.map((messageId, k) => ({
        t: 'REACTION_ADDED',
        d: { channelId: ids.channel, messageId, userId, emoji: ['👍', '🎉', '🔥'][k] },
      })),
    );
    const typing: Event[] = people.flatMap((userId) =>
      [0, 1].map(() => ({ t: 'TYPING_STARTED', d: { channelId: ids.channel, userId } })),
    );
    const cases = [
      {
        what: 'reactions',
        events: reactions,
        done: ([c, m]: readonly string[]) =>
          (window as any).__frame.messages.getState().byChannel[c].messages.find((x: any) => x.id === m)?.reactions[0]?.count ===
          200,
      },
      {
        what: 'typing',
        events: typing,
        done: ([c]: readonly string[]) => Object.keys((window as any).__frame.appStore.getState().typing[c] ?? {}).length >= 200,
      },
    ];
    for (const { what, events, done } of cases) {
      await startCounting();
      await burst(events);
      await until(page, `every ${what} event applied`, done, 60_000, [ids.channel, targets[2]] as const);
      await frames(10);
      const { commits } = await counts();
      console.log(`[busy channel] ${events.length} ${what} events: ${commits} commits`);
      // One update of the page per event would be 600 or 400 commits.
      assert.ok(commits <= events.length / 10, `${commits} React commits for ${events.length} ${what} events`);
    }
    const pill = page.locator(`${LIST} [data-message-id="${targets[2]}"]`, { hasText: '200' });
    await pill.waitFor();
    assert.deepEqual(pageErrors, []);
  });

  it('a message to a quiet channel shows in the first frame after it arrives', async () => {
    await frames(30);
    // Frames counted after their animation callbacks and layout: a resize
    // observation comes then, just before the frame is painted. Each counts
    // whether the watched row is then in the timeline's view.
    await page.evaluate((sel) => {
      const w = window as any;
      w.__frameNo = 0;
      w.__arrivedAt = null;
      w.__shownAt = null;
      const probe = document.body.appendChild(document.createElement('div'));
      probe.style.cssText = 'position:fixed;left:0;top:0;height:1px;pointer-events:none';
      let wide = false;
      const tick = () => {
        wide = !wide;
        probe.style.width = wide ? '2px' : '1px';
        requestAnimationFrame(tick);
      };
      requestAnimationFrame(tick);
      new ResizeObserver(() => {
        w.__frameNo++;
        const list = document.querySelector(sel) as HTMLElement;
        const row = w.__watching && list.querySelector(`[data-message-id="${w.__watching}"]`);
        if (row && w.__shownAt === null && row.getBoundingClientRect().top < list.getBoundingClientRect().bottom)
          w.__shownAt = w.__frameNo;
      }).observe(probe);
    }, LIST);
    for (let round = 0; round < 3; round++) {
      const [id] = newIds(1);
      await page.evaluate((m) => {
        const w = window as any;
        w.__watching = m;
        w.__arrivedAt = null;
        w.__shownAt = null;
      }, id);
      await server.control('POST', '/dispatch', {
        t: 'MESSAGE_CREATED',
        d: wireMessage({ id, channelId: ids.channel, authorId: ids.others[1], content: `quiet ${round}` }),
        userId: ids.me,
      });
      await shown(id);
      await frames(3);
      const { arrivedAt, shownAt } = await page.evaluate(() => ({
        arrivedAt: (window as any).__arrivedAt,
        shownAt: (window as any).__shownAt,
      }));
      assert.equal(typeof arrivedAt, 'number', 'the arrival was seen');
      assert.equal(shownAt, arrivedAt + 1, `round ${round}: arrived after frame ${arrivedAt}, in view in frame ${shownAt}`);
      await frames(10);
    }
  });
  it('a burst of mentions in other channels redraws the peek cards a frame at a time, and the newest shows', async () => {
    // In front, as a person reading along is: messages elsewhere then peek.
    await (await page.context().newCDPSession(page)).send('Emulation.setFocusEmulationEnabled', { enabled: true });
    const elsewhere = await page.evaluate(
      ([space, open]) =>
        Object.values((window as any).__frame.appStore.getState().channels as Record<string, any>)
          .filter((c) => c.spaceId === space && c.type === 'text' && c.id !== open)
          .map((c) => c.id as string),
      [ids.space, ids.channel] as const,
    );
    const N = 300;
    const events: Event[] = newIds(N).map((id, i) => ({
      t: 'MESSAGE_CREATED',
      d: wireMessage({
        id,
        channelId: elsewhere[i % elsewhere.length],
        authorId: ids.others[i % 3],
        content: `<@${ids.me}> ping ${i}`,
        mentions: [ids.me],
      }),
    }));
    await startCounting();
    await burst(events);
    await page.locator('[data-peek-layer] article', { hasText: `ping ${N - 1}` }).waitFor({ timeout: 60_000 });
    await frames(10);
    const { commits } = await counts();
    console.log(`[busy channel] ${N} mentions elsewhere: ${commits} commits`);
    // One update of the page per message would be 300 commits or more.
    assert.ok(commits <= N / 10, `${commits} React commits for ${N} mentions in other channels`);
    assert.equal(await page.locator('[data-peek-layer] article').count(), 3);
    assert.deepEqual(pageErrors, []);
  });
});
