// A server whose REST answers are broken or hostile, against the frame page
// showing a Space channel: a page of history with bad entries, answers that are
// no page at all, and sends and uploads answered with what no client can read.
// A bad entry costs only itself, an unreadable answer says so with a Retry, and
// nothing the person wrote is lost.
import assert from 'node:assert/strict';
import { after, afterEach, before, describe, it } from 'node:test';
import type { Page } from 'playwright-core';
import { Teardown, type TestServer } from './harness.ts';
import { frameOnFirstChannel, wireMessage, type FrameIds } from './wireMessage.ts';

const UNREADABLE = "The server sent an answer this client can't read";
/** Answers that are not what any call returns, each as the test server's fault sends it. */
const UNREADABLE_ANSWERS: [string, object][] = [
  ['an HTML error page with status 200', { text: { text: '<!doctype html><title>502</title><h1>Bad gateway</h1>' } }],
  ['an empty body', { text: { text: '', contentType: 'application/json' } }],
  ['50 MB of text', { text: { text: 'x'.repeat(1000), contentType: 'application/json', repeat: 50_000 } }],
];

/** 50 MB of text whose end the server holds back a minute: read whole, it would wait out the time limit first. */
const STALLING_50_MB = { text: 'x'.repeat(100_000), contentType: 'application/json', repeat: 500, endAfterMs: 60_000 };

const teardown = new Teardown();
let server: TestServer;
let page: Page;
let pageErrors: string[];
let ids: FrameIds;

before(async () => {
  ({ server, page, ids, pageErrors } = await frameOnFirstChannel(teardown));
});
afterEach(() => server.control('DELETE', '/faults'));
after(() => teardown.run());

const main = '[data-region="main"]';
let nextId = 980000000000000000n;
/** A well-formed message of the other user in the open channel, with `extra` laid over it. */
function message(content: string, extra: object = {}) {
  return { ...wireMessage({ id: String(++nextId), channelId: ids.channel, authorId: ids.other, content }), ...extra };
}

/** The next history request of the open channel is answered with `answer` (status 200); the channel then loads anew. */
async function historyAnswers(answer: object): Promise<void> {
  await server.control('POST', '/faults', {
    method: 'GET',
    path: `/api/v1/channels/${ids.channel}/messages`,
    status: 200,
    ...answer,
  });
  await page.evaluate((c) => {
    const cache = (window as any).__frame.messageCache;
    cache.invalidateAll(null);
    return cache.reload(c);
  }, ids.channel);
}

/** What the open channel shows: its rows' ids in order, failed places, and the window the cache holds. */
function shown() {
  return page.evaluate(
    ([c, region]) => {
      const held = (window as any).__frame.messages.getState().byChannel[c];
      return {
        rows: [...document.querySelectorAll(`${region} [data-message-id]`)].map((e) => e.getAttribute('data-message-id')),
        failed: [...document.querySelectorAll('[data-failed-place]')].map((e) => e.getAttribute('data-failed-place')),
        held: held?.messages.length ?? 0,
      };
    },
    [ids.channel, main] as const,
  );
}

describe('a page of channel history', () => {
  it('entries with wrong-typed or missing fields are left out; the good ones on both sides of them show', async () => {
    const attachment = {
      id: '1',
      filename: 'a.bin',
      url: 'http://127.0.0.1:9/a.bin',
      size: 10,
      contentType: 'application/octet-stream',
    };
    const bad: [string, object | number][] = [
      ['content an object', { content: { text: 'hi' } }],
      ['author missing', { authorId: undefined }],
      ['attachments not a list', { attachments: 'a.bin' }],
      ['an attachment without a name', { attachments: [{ ...attachment, filename: null }] }],
      ['a reaction with an emoji object', { reactions: [{ emoji: { name: 'x' }, count: 1, userIds: [] }] }],
      ['a timestamp that is not a date', { createdAt: 'yesterday' }],
      ['an edit time that is not a date', { editedAt: 'soon' }],
      ['a number for an entry', 7],
    ];
    for (const [what, fields] of bad) {
      const first = message(`before ${what}`);
      const last = message(`after ${what}`);
      const broken = typeof fields === 'number' ? fields : message(what, fields);
      await historyAnswers({ body: { messages: [first, broken, last], users: [] } });
      await page.waitForSelector(`${main} >> text=after ${what}`);
      assert.deepEqual(await shown(), { rows: [first.id, last.id], failed: [], held: 2 }, what);
    }
    // Sizes and dimensions out of any range draw as a file row and a picture box, not a failure.
    const odd = [
      message('negative dimensions', {
        attachments: [{ ...attachment, id: '3', contentType: 'image/png', width: -100, height: -5 }],
      }),
      message('huge dimensions', {
        attachments: [{ ...attachment, id: '4', contentType: 'image/png', width: 1e9, height: 1e308 }],
      }),
      message('a negative size', { attachments: [{ ...attachment, size: -5 }] }),
      message('a size past any file', { attachments: [{ ...attachment, size: 1e300 }] }),
    ];
    await historyAnswers({ body: { messages: odd, users: [] } });
    await page.waitForSelector(`${main} >> text=a size past any file`);
    assert.deepEqual({ ...(await shown()), rows: [] }, { rows: [], failed: [], held: 4 });
    const fileRow = (m: { id: string }) => page.locator(`${main} [data-message-id="${m.id}"]`).innerText();
    assert.match(await fileRow(odd[2]), /a\.bin\s*0 B/);
    assert.match(await fileRow(odd[3]), /a\.bin\s*8388608\.00 GB\+/);
    assert.deepEqual(pageErrors, []);
  });

  it('repeated ids show once, another channel’s messages not at all, and 10,000 entries where 50 were asked hold one window', async () => {
    const kept = message('kept once');
    const stray = message('from another channel', { channelId: ids.elsewhere });
    await historyAnswers({ body: { messages: [kept, { ...kept, content: 'a second copy' }, stray, kept], users: [] } });
    await page.waitForSelector(`${main} >> text=kept once`);
    assert.deepEqual(await shown(), { rows: [kept.id], failed: [], held: 1 });

    const flood = Array.from({ length: 10_000 }, (_, i) => message(`flood ${i}`));
    await historyAnswers({ body: { messages: flood, users: [] } });
    await page.waitForSelector(`${main} >> text=flood 9999`);
    const after = await shown();
    assert.equal(after.held, 600, 'the window the cache keeps, not the flood');
    assert.deepEqual(after.failed, []);
    const first = await page.evaluate(
      (c) => (window as any).__frame.messages.getState().byChannel[c].messages[0].content,
      ids.channel,
    );
    assert.equal(first, 'flood 9400', 'the newest entries are the ones kept');
    assert.deepEqual(pageErrors, []);
  });

  it('an answer that is no page says so with Try again, which then loads the channel', async () => {
    const cases: [string, object][] = [
      ['a list instead of a page', { body: [message('in a bare list')] }],
      ['messages that are not a list', { body: { messages: { 0: message('in an object') } } }],
      ...UNREADABLE_ANSWERS,
    ];
    for (const [what, answer] of cases) {
      await historyAnswers(answer);
      await page.waitForSelector(`${main} >> text=Couldn't load messages. ${UNREADABLE}`);
      assert.deepEqual((await shown()).failed, [], what);
      await page.click(`${main} button:has-text("Try again")`);
      await page.waitForSelector(`${main} [data-message-id]`);
    }
    assert.deepEqual(pageErrors, []);
  });
});

describe('answers longer than any real one', () => {
  it('are not read past the limit: they fail by their length, or once that much has come, with Try again', async () => {
    const cases: [string, object][] = [
      ['naming its length', STALLING_50_MB],
      ['sent without a length', { ...STALLING_50_MB, sendLength: false }],
    ];
    for (const [what, text] of cases) {
      const asked = Date.now();
      await historyAnswers({ text });
      // Well inside the 15 s time limit, which would say the server is slow instead.
      await page.waitForSelector(`${main} >> text=Couldn't load messages. ${UNREADABLE}`, { timeout: 12_000 });
      assert.ok(Date.now() - asked < 12_000, what);
      await page.click(`${main} button:has-text("Try again")`);
      await page.waitForSelector(`${main} [data-message-id]`);
    }
    assert.deepEqual(pageErrors, []);
  });
});

describe('the pinned messages', () => {
  it('a pin the row cannot draw is left out, and an answer that is no list says so, not "no pins"', async () => {
    const path = `/api/v1/channels/${ids.channel}/pins`;
    const pinned = message('pinned and shown', { pinned: true });
    const popover = async (answer: object) => {
      await server.control('POST', '/faults', { method: 'GET', path, status: 200, ...answer });
      await page.getByRole('button', { name: 'Pinned messages' }).click();
      const shownText = page.locator('text=Pinned messages').locator('..');
      await page
        .getByText(/pinned and shown|can't read|No pinned messages/)
        .first()
        .waitFor();
      const text = await shownText.innerText();
      await page.keyboard.press('Escape');
      return text;
    };
    const pins = await popover({
      body: [message('a pin of wrong types', { content: { text: 'x' } }), pinned],
    });
    assert.match(pins, /pinned and shown/);
    assert.doesNotMatch(pins, /wrong types/);
    assert.deepEqual((await shown()).failed, []);
    for (const [what, answer] of UNREADABLE_ANSWERS.slice(0, 2)) {
      assert.match(await popover(answer), new RegExp(UNREADABLE), what);
    }
    assert.deepEqual(pageErrors, []);
  });
});

describe('the answers of a send', () => {
  const composer = () => page.locator(`${main} textarea`);
  const pendingWith = (text: string) => page.locator(`${main} [data-nonce]`, { hasText: text });

  /** Sends `text` (with a file when `file`) while the next `path` POST is answered with `answer`; then Retry, answered by the server. */
  async function sendAnswered(text: string, path: string, answer: object, file = false): Promise<void> {
    await server.control('POST', '/faults', { method: 'POST', path, status: 200, ...answer });
    if (file) {
      await page
        .locator(`${main} section input[type="file"]`)
        .setInputFiles([{ name: 'notes.txt', mimeType: 'text/plain', buffer: Buffer.from('kept for the retry') }]);
    }
    await composer().fill(text);
    await composer().press('Enter');
    const row = pendingWith(text);
    await row.getByText(UNREADABLE).waitFor({ timeout: 20_000 });
    assert.deepEqual((await shown()).failed, [], text);
    await row.getByRole('button', { name: 'Retry' }).click();
    await row.waitFor({ state: 'detached' });
    await page.locator(`${main} [data-message-id]`, { hasText: text }).waitFor();
    assert.equal(await page.locator(`${main} [data-message-id]`, { hasText: text }).count(), 1, `"${text}" shown once`);
  }

  it('a message answered with what no client can read stays, failed with a clear text, and Retry sends it', async () => {
    await page.evaluate((c) => (window as any).__frame.messageCache.reload(c), ids.channel);
    const path = `/api/v1/channels/${ids.channel}/messages`;
    const stored = message('');
    const cases: [string, object][] = [
      ...UNREADABLE_ANSWERS,
      ['content an object', { body: { ...stored, content: { text: 'hi' } } }],
      ['a message of another channel', { body: { ...stored, channelId: ids.elsewhere } }],
    ];
    for (const [what, answer] of cases) await sendAnswered(`sent, answered with ${what}`, path, answer);
    assert.deepEqual(pageErrors, []);
  });

  it('a file whose upload is answered with no file record stays with its message, failed with a clear text, and Retry sends both', async () => {
    const path = `/api/v1/channels/${ids.channel}/attachments`;
    const cases: [string, object][] = [
      ['an HTML page', UNREADABLE_ANSWERS[0][1]],
      ['a record of wrong types', { body: { id: 5, filename: { name: 'notes.txt' }, url: null, size: '1' } }],
      ['50 MB whose end is held', { text: STALLING_50_MB }],
    ];
    for (const [what, answer] of cases) await sendAnswered(`a file, its upload answered with ${what}`, path, answer, true);
    assert.deepEqual(pageErrors, []);
  });
});

describe('file records', () => {
  it('a name with a direction override or control characters shows as a save writes it, in the row and the picture viewer; other addresses than the web open nothing', async () => {
    const hostile = 'holiday\u202Egnp.exe\u0007';
    const plainName = 'holidaygnp.exe';
    const image = {
      id: '71',
      filename: hostile,
      url: `${server.url}/files/none.png`,
      size: 10,
      contentType: 'image/png',
      width: 40,
      height: 30,
    };
    const file = (id: string, url: string) => ({
      id,
      filename: `../../${hostile}`,
      url,
      size: 10,
      contentType: 'application/octet-stream',
    });
    const shared = message('files from a hostile server', {
      attachments: [image, file('72', 'javascript:alert(document.domain)'), file('73', 'file:///etc/passwd')],
    });
    await historyAnswers({ body: { messages: [shared], users: [] } });
    const row = page.locator(`${main} [data-message-id="${shared.id}"]`);
    await row.waitFor();
    await page.evaluate(() => {
      (window as any).__opened = [];
      window.open = ((url: string) => void (window as any).__opened.push(url)) as unknown as typeof window.open;
    });
    for (const button of await row.getByRole('button', { name: `Download ../../${plainName}` }).all()) await button.click();
    assert.deepEqual(await page.evaluate(() => (window as any).__opened), [], 'no javascript: or file: address is opened');

    await row.getByRole('button', { name: `Open ${plainName}` }).click();
    const viewer = page.getByRole('dialog');
    await viewer.waitFor();
    const names = await viewer.evaluate((d) => [
      d.getAttribute('aria-label'),
      ...[...d.querySelectorAll('span, h2')].map((e) => e.textContent),
    ]);
    assert.ok(names.includes(plainName), `the viewer names ${plainName}: ${JSON.stringify(names)}`);
    const hidden = (n: string | null) => !!n && (n.includes('\u202E') || n.includes('\u0007'));
    assert.ok(!names.some(hidden), `no hidden characters in ${JSON.stringify(names)}`);
    await page.keyboard.press('Escape');
    assert.deepEqual(pageErrors, []);
  });
});
