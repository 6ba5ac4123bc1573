// Encrypted conversations on the real chat screen in chromium, demo and mira
// each signed in on a page of their own against the chat test server (their
// keys and backups are seeded; both unlock with the documented passphrase):
// the locked view, text and files crossing, a reset on one side, a hostile
// server's substituted keys and forged seals, and what an offline send leaves
// on this device.
import assert from 'node:assert/strict';
import { randomBytes } from 'node:crypto';
import { readFileSync } from 'node:fs';
import { after, before, describe, it } from 'node:test';
import type { Browser, Page } from 'playwright-core';
import { sleep } from '../lib/cdp.ts';
import {
  DEMO_LOGIN,
  Teardown,
  encryptedDmId,
  signInFrame,
  startFrameWorld,
  newContext,
  until,
  type TestServer,
} from './harness.ts';
import { E2E_SEED as SEED, conversationKey, freshKey, gcm } from '../../testserver/src/seedE2e.ts';

const LIST = '[role="log"][aria-label="Messages"]';
const CANT_OPEN = "Encrypted message this device can't open (it was sent to an older key)";
const CODE_CHANGED = 'Their security code changed — check it before sending';
const REPEATED = 'Copy of an earlier encrypted message, posted again by the server — not shown twice';
const PNG = Buffer.from(
  'iVBORw0KGgoAAAANSUhEUgAAAAMAAAACCAIAAAASFvFNAAAAFUlEQVR4nGP4z8DAwMDAxMDAwMAAAA0fAQXE1OxrAAAAAElFTkSuQmCC',
  'base64',
);
const PDF = Buffer.from('%PDF-1.4\n1 0 obj <<>> endobj\ntrailer <<>>\n%%EOF\n' + 'x'.repeat(3000));

interface Person {
  login: string;
  id: string;
  page: Page;
  /** demo and mira's encrypted conversation. */
  dm: string;
  console: string[];
}

const teardown = new Teardown();
let server: TestServer;
let browser: Browser;
let pageUrl: string;
let demo: Person;
let mira: Person;

async function openConversation(p: Person): Promise<void> {
  await p.page.evaluate((dm) => (window as any).__frame.layoutActions.go({ kind: 'dm', channelId: dm }), p.dm);
  await p.page.waitForSelector(LIST);
}

async function person(login: string): Promise<Person> {
  const page = await (await newContext(browser, { viewport: { width: 1280, height: 800 }, timeoutMs: 20_000 })).newPage();
  const lines: string[] = [];
  page.on('console', (m) => lines.push(m.text()));
  page.on('pageerror', (e) => process.stderr.write(`[${login} page error] ${e.message}\n`));
  await signInFrame(page, pageUrl, login);
  const id = await page.evaluate(() => (window as any).__frame.appStore.getState().me.id as string);
  const dm = await encryptedDmId(page);
  const p = { login, id, page, dm, console: lines };
  await openConversation(p);
  return p;
}

/**
 * Leaves the conversation and forgets its cached messages (their opened bodies
 * go with them; the keys stay known), then opens it again with its rows watched
 * from the first one drawn. Resolves to a reader of the ids of the rows ever
 * drawn as "Decrypting…".
 */
async function openCold(p: Person): Promise<() => Promise<string[]>> {
  await p.page.evaluate(() => (window as any).__frame.layoutActions.go({ kind: 'home', tab: 'online', channelId: null }));
  await p.page.waitForSelector(LIST, { state: 'detached' });
  await p.page.evaluate((list) => {
    const w = window as any;
    w.__frame.messageCache.invalidateAll(null);
    const seen = new Set<string>();
    const watch = new MutationObserver(() => {
      for (const row of document.querySelectorAll(`${list} [data-message-id]`)) {
        if (row.textContent?.includes('Decrypting…')) seen.add(row.getAttribute('data-message-id')!);
      }
    });
    watch.observe(document.body, { subtree: true, childList: true, characterData: true });
    w.__drawnDecrypting = () => {
      watch.disconnect();
      return [...seen];
    };
  }, LIST);
  await openConversation(p);
  return () => p.page.evaluate(() => (window as any).__drawnDecrypting() as string[]);
}

/** Waits until no drawn row of the conversation reads "Decrypting…". */
async function settled(p: Person): Promise<void> {
  await until(
    p.page,
    'every drawn row settled',
    (list) => [...document.querySelectorAll(`${list} [data-message-id]`)].every((r) => !r.textContent?.includes('Decrypting…')),
    15_000,
    LIST,
  );
}

const composer = (p: Person) => p.page.getByRole('textbox', { name: /\(encrypted\)$/ });
const timeline = (p: Person) => p.page.locator(LIST);

async function say(p: Person, text: string): Promise<void> {
  await composer(p).fill(text);
  await composer(p).press('Enter');
}

/** Unlocks through the encryption dialog that `opener` opens, then closes it. */
async function unlock(p: Person, opener: string): Promise<void> {
  await p.page.getByRole('button', { name: opener, exact: true }).first().click();
  const dialog = p.page.getByRole('dialog');
  await dialog.getByLabel('Passphrase').fill(SEED.passphrase);
  await dialog.getByRole('button', { name: 'Unlock' }).click();
  await p.page.getByTestId('security-code').waitFor();
  await p.page.keyboard.press('Escape');
  await dialog.waitFor({ state: 'detached' });
}

async function securityCode(p: Person): Promise<string> {
  await p.page.evaluate(
    (dm) => (window as any).__frame.layoutStore.setState({ modal: { kind: 'encryption', channelId: dm } }),
    p.dm,
  );
  const code = p.page.getByTestId('security-code');
  await code.waitFor();
  // The dialog shows "…" until the code is worked out.
  await p.page.waitForFunction(() => document.querySelector('[data-testid="security-code"]')?.textContent !== '…');
  const text = (await code.textContent()) ?? '';
  await p.page.keyboard.press('Escape');
  await p.page.getByRole('dialog').waitFor({ state: 'detached' });
  return text;
}

async function tokenOf(login: string): Promise<string> {
  return (await server.rest<any>('POST', '/auth/login', { login, password: DEMO_LOGIN.password })).accessToken;
}

async function storedMessages(channelId: string): Promise<any[]> {
  return (await server.rest<any>('GET', `/channels/${channelId}/messages?limit=100`, undefined, await tokenOf('demo'))).messages;
}

/** A message of mira's to demo sealed under their seeded keys, as her page would seal it. */
function sealedByMira(channelId: string, text: string) {
  const { demo: d, mira: m } = SEED.users;
  const iv = randomBytes(12);
  const ct = gcm(conversationKey(m, d, channelId), iv, Buffer.from(JSON.stringify({ c: text })), Buffer.from(channelId));
  return { v: 1, iv: iv.toString('base64'), ct: ct.toString('base64'), sk: m.keyId, rk: d.keyId };
}

before(async () => {
  ({ server, browser, pageUrl } = await startFrameWorld(teardown));
  demo = await person('demo');
  mira = await person('mira');
});

after(() => teardown.run());

describe('an encrypted conversation on the chat screen', () => {
  it('reads as notices with the composer gated while locked; unlocking shows the history and its image', async () => {
    const page = demo.page;
    await page.getByText('unlock encrypted chats', { exact: true }).first().waitFor();
    const gate = page.getByText('Unlock encrypted chats on this device to send messages here.');
    await gate.waitFor();
    assert.equal(await composer(demo).isVisible(), false, 'no composer while locked');
    assert.equal(await timeline(demo).getByText('sending you the screenshot').count(), 0);

    await unlock(demo, 'Unlock');
    await timeline(demo).getByText('sending you the screenshot').waitFor();
    await timeline(demo).getByText('this one is encrypted 🔒').waitFor();
    await until(page, 'the sealed image decoded', () => {
      const img = document.querySelector<HTMLImageElement>('[role="log"] img[alt="screenshot.png"]');
      return !!img && img.complete && img.naturalWidth === 2;
    });
    assert.equal(await timeline(demo).getByText(CANT_OPEN).count(), 0);
    await gate.waitFor({ state: 'detached' });
    await composer(demo).waitFor();
    await page.getByText('End-to-end encrypted — only you and', { exact: false }).waitFor();

    await unlock(mira, 'Unlock');
    await timeline(mira).getByText('got it, looks great').waitFor();
  });

  it('opened again from a cold cache with the key known, its history is drawn readable: no row ever reads "Decrypting…"', async () => {
    const drawnDecrypting = await openCold(demo);
    await timeline(demo).getByText('got it, looks great').waitFor();
    await timeline(demo).getByText('this one is encrypted 🔒').waitFor();
    await settled(demo);
    assert.deepEqual(await drawnDecrypting(), []);
    assert.equal(await timeline(demo).getByText(CANT_OPEN).count(), 0);
  });

  it('scrolled back page by page, every older page is drawn readable: no row ever reads "Decrypting…"', async () => {
    const token = await tokenOf('mira');
    for (let n = 1; n <= 120; n++) {
      const e2e = sealedByMira(demo.dm, `page filler ${n}`);
      await server.rest('POST', `/channels/${demo.dm}/messages`, { e2e }, token);
    }
    await timeline(demo).getByText('page filler 120', { exact: true }).waitFor();
    // Mira's list, open at the bottom, follows the burst down to its newest message.
    await until(
      mira.page,
      "mira's list at the bottom, its last row the burst's last",
      (list) => {
        const el = document.querySelector(list)!;
        const rows = el.querySelectorAll('[data-message-id]');
        const last = rows[rows.length - 1]?.textContent ?? '';
        return el.scrollHeight - el.clientHeight - el.scrollTop < 2 && last.endsWith('page filler 120');
      },
      20_000,
      LIST,
    );
    // Only the newest page is held now: the older ones are fetched as the list scrolls up.
    const drawnDecrypting = await openCold(demo);
    try {
      await timeline(demo).getByText('page filler 120', { exact: true }).waitFor();
      // Held at the top until the conversation's start is loaded: every older
      // page lands while the list shows its top rows.
      await until(
        demo.page,
        'scrolled back to the start of the conversation',
        ([list, dm]) => {
          document.querySelector(list)!.scrollTop = 0;
          const c = (window as any).__frame.messages.getState().byChannel[dm];
          return c.loading === null && !c.hasMoreBefore;
        },
        60_000,
        [LIST, demo.dm] as const,
      );
      // The first sealed message lies under the plain history from before
      // encryption was turned on: far below the top, so it is scrolled to.
      await until(
        demo.page,
        'scrolled down to the first sealed message',
        (list) => {
          const el = document.querySelector(list)!;
          const drawn = [...el.querySelectorAll('[data-message-id]')].some((r) =>
            r.textContent?.includes('this one is encrypted 🔒'),
          );
          if (!drawn) el.scrollTop += el.clientHeight / 2;
          return drawn;
        },
        20_000,
        LIST,
      );
      await settled(demo);
      assert.deepEqual(await drawnDecrypting(), []);
      assert.equal(await timeline(demo).getByText(CANT_OPEN).count(), 0);
    } finally {
      // Demo back at the newest message for the tests that follow. Mira's
      // list, open at the bottom, took the 120 fillers in one burst: it
      // follows them, and the next test reads the newest message there.
      await demo.page.evaluate(() => (window as any).__frame.layoutActions.go({ kind: 'home', tab: 'online', channelId: null }));
      await demo.page.waitForSelector(LIST, { state: 'detached' });
      await openConversation(demo);
    }
  });

  it('text crosses both ways and the server keeps only envelopes', async () => {
    const there = `sealed hello ${Date.now()}`;
    const back = `sealed answer ${Date.now()}`;
    await say(demo, there);
    await timeline(mira).getByText(there).waitFor();
    await say(mira, back);
    await timeline(demo).getByText(back).waitFor();

    const stored = await storedMessages(demo.dm);
    const lastTwo = stored.slice(-2);
    assert.deepEqual(
      lastTwo.map((m) => [m.authorId, m.content, typeof m.e2e?.ct]),
      [
        [demo.id, '', 'string'],
        [mira.id, '', 'string'],
      ],
    );
    const json = JSON.stringify(stored);
    assert.ok(!json.includes(there) && !json.includes(back), 'no plaintext on the server');
  });

  it('a right-to-left override in mira\'s name leaves "(encrypted)" after her name in demo\'s composer', async () => {
    const token = await tokenOf('mira');
    const name = await demo.page.evaluate((id) => (window as any).__frame.appStore.getState().users[id].displayName, mira.id);
    // Any person may choose such a name: the server takes any 32 characters.
    await server.rest('PATCH', '/users/@me', { displayName: '\u202Eowl' }, token);
    try {
      await until(
        demo.page,
        "mira's new name in the placeholder",
        () => !!document.querySelector('textarea[placeholder*="owl"][placeholder$="(encrypted)"]'),
      );
      // The engine draws a placeholder where no range reaches: its text is laid out in the box's place, font and direction.
      const left = await demo.page.evaluate(() => {
        const box = document.querySelector<HTMLTextAreaElement>('textarea[placeholder$="(encrypted)"]')!;
        const style = getComputedStyle(box);
        const probe = document.createElement('div');
        probe.style.cssText = `position: fixed; left: 0; top: 0; white-space: pre; font: ${style.font}; direction: ${style.direction}`;
        probe.textContent = box.placeholder;
        document.body.append(probe);
        const text = probe.firstChild!;
        const leftOf = (word: string) => {
          const range = document.createRange();
          range.setStart(text, box.placeholder.indexOf(word));
          range.setEnd(text, box.placeholder.indexOf(word) + word.length);
          return range.getBoundingClientRect().left;
        };
        const at = { owl: leftOf('owl'), encrypted: leftOf('encrypted') };
        probe.remove();
        return at;
      });
      assert.ok(left.owl < left.encrypted, `"owl" left of "encrypted": ${JSON.stringify(left)}`);
    } finally {
      await server.rest('PATCH', '/users/@me', { displayName: name }, token);
    }
  });

  it('an image and a PDF cross sealed: mira sees the image and downloads the same PDF bytes', async () => {
    await demo.page.locator('section input[type="file"]').setInputFiles([
      { name: 'dots.png', mimeType: 'image/png', buffer: PNG },
      // A direction override in the name (sealed, the server cannot clean it): shown and saved without it.
      { name: 'report\u202E.pdf', mimeType: 'application/pdf', buffer: PDF },
    ]);
    await say(demo, 'two files, sealed');
    await timeline(mira).getByText('two files, sealed').waitFor();
    await until(mira.page, 'the sealed image decoded', () => {
      const img = document.querySelector<HTMLImageElement>('[role="log"] img[alt="dots.png"]');
      return !!img && img.complete && img.naturalWidth === 3;
    });
    const [download] = await Promise.all([
      mira.page.waitForEvent('download'),
      timeline(mira).getByRole('button', { name: 'Download report.pdf' }).click(),
    ]);
    assert.equal(download.suggestedFilename(), 'report.pdf');
    assert.ok(readFileSync((await download.path())!).equals(PDF), 'identical PDF bytes');

    // What the server holds for those files is ciphertext under generic names.
    const [message] = (await storedMessages(demo.dm)).slice(-1);
    assert.equal(message.attachments.length, 2);
    for (const a of message.attachments) {
      const bytes = Buffer.from(await (await fetch(a.url)).arrayBuffer());
      assert.ok(!bytes.includes(Buffer.from('%PDF')) && !bytes.includes(PNG.subarray(1, 4)), `${a.filename} is sealed`);
      assert.ok(!/report|dots/.test(a.filename), 'file names stay inside the envelope');
    }
  });

  it("after mira resets her key, demo's banner warns and sending waits for OK, then goes", async () => {
    const before = await securityCode(demo);
    await mira.page.evaluate(() =>
      (window as any).__frame.layoutStore.setState({ modal: { kind: 'encryption', channelId: null } }),
    );
    const dialog = mira.page.getByRole('dialog');
    await dialog.getByRole('button', { name: 'Reset key' }).click();
    await dialog.getByLabel('Passphrase').fill(SEED.passphrase);
    await dialog.getByLabel('Type it again').fill(SEED.passphrase);
    await dialog.getByRole('button', { name: 'Make a new key' }).click();
    await dialog.getByText('Ready on this device · 2 keys').waitFor();
    await mira.page.keyboard.press('Escape');

    const warning = demo.page.getByRole('alert').filter({ hasText: 'security code changed' });
    await warning.waitFor();
    const text = `after the reset ${Date.now()}`;
    const storedBefore = (await storedMessages(demo.dm)).length;
    await say(demo, text);
    const pending = demo.page.locator('[data-nonce]', { hasText: text });
    await pending.getByText(CODE_CHANGED).waitFor();
    assert.equal((await storedMessages(demo.dm)).length, storedBefore, 'nothing went out before OK');
    await warning.getByRole('button', { name: 'OK' }).click();
    await warning.waitFor({ state: 'detached' });
    await pending.getByRole('button', { name: 'Retry' }).click();
    await pending.waitFor({ state: 'detached' });
    await timeline(mira).getByText(text).waitFor();
    assert.notEqual(await securityCode(demo), before, 'the code follows her new key');
  });
});

describe('a hostile server', () => {
  it('a key whose id does not match is ignored; a substituted valid key warns, blocks sending and changes the code', async () => {
    const real = (await server.control<any>('GET', `/e2e/${mira.id}`)).keys;
    const code = await securityCode(demo);
    try {
      const forged = freshKey();
      await server.control('PUT', `/e2e/${mira.id}`, { keys: [...real, { ...forged, keyId: 'f'.repeat(32) }] });
      // The event has arrived once the page has asked nothing more; a later valid event still applies.
      await new Promise((r) => setTimeout(r, 500));
      assert.equal(await demo.page.getByRole('alert').count(), 0, 'no warning for a malformed entry');
      assert.equal(await securityCode(demo), code);

      await server.control('PUT', `/e2e/${mira.id}`, { keys: [...real, forged] });
      await demo.page.getByRole('alert').filter({ hasText: 'security code changed' }).waitFor();
      assert.notEqual(await securityCode(demo), code);
      const text = `to a substituted key ${Date.now()}`;
      await say(demo, text);
      const pending = demo.page.locator('[data-nonce]', { hasText: text });
      await pending.getByText(CODE_CHANGED).waitFor();
      await pending.getByRole('button', { name: 'Delete' }).click();
      assert.ok(!JSON.stringify(await storedMessages(demo.dm)).includes(forged.keyId), 'nothing sealed to the substitute');
    } finally {
      await server.control('PUT', `/e2e/${mira.id}`, { keys: real });
    }
    await demo.page.getByRole('alert').waitFor({ state: 'detached' });
  });

  it('forged and garbled seals read as a notice, never as another message, while the rest renders', async () => {
    const stored = await storedMessages(demo.dm);
    const original = [...stored].reverse().find((m) => m.authorId === mira.id && m.e2e).e2e;
    const general = await demo.page.evaluate(() => {
      const s = (window as any).__frame.appStore.getState();
      const c = (Object.values(s.channels) as any[]).find((x) => x.spaceId && x.type === 'text');
      return { spaceId: c.spaceId as string, id: c.id as string };
    });
    const flipped = Buffer.from(original.ct, 'base64');
    flipped[3] ^= 1;
    const swapped = { ...original, sk: original.rk, rk: original.sk };
    const forgeries: [string, string, object, string][] = [
      ['a flipped ciphertext byte', demo.dm, { ...original, ct: flipped.toString('base64') }, mira.id],
      ['an unknown sender key', demo.dm, { ...original, sk: 'e'.repeat(32) }, mira.id],
      ['another IV', demo.dm, { ...original, iv: Buffer.alloc(12, 7).toString('base64') }, mira.id],
      ['garbled fields', demo.dm, { v: 1, iv: '%%', ct: '@@ not base64', sk: 'x', rk: '' }, mira.id],
      // Both derive one key: with the key ids swapped her words open under my name, unless the sealed sender is checked.
      ['her seal shown as mine', demo.dm, swapped, demo.id],
      ['the envelope replayed into a Space channel', general.id, original, mira.id],
    ];
    for (const [, channelId, e2e, authorId] of forgeries) {
      await server.control('POST', '/messages', { channelId, authorId, e2e });
    }
    await until(
      demo.page,
      'five notices in the conversation',
      (sel) =>
        [...document.querySelectorAll(`${sel} [data-message-id]`)]
          .slice(-5)
          .every((row) => row.textContent?.includes("can't open")),
      15_000,
      LIST,
    );
    await timeline(demo).getByText('two files, sealed').waitFor();

    await demo.page.evaluate((c) => (window as any).__frame.layoutActions.openChannel(c.spaceId, c.id), general);
    const replayed = demo.page.locator(`${LIST} [data-message-id]`).last();
    await replayed.getByText(CANT_OPEN).waitFor();
    await openConversation(demo);
  });

  it('a cold open of a history holding forged seals draws the rest readable at once and the forgeries as notices', async () => {
    const stored = await storedMessages(demo.dm);
    const listed = new Set<string>();
    for (const person of [demo, mira]) {
      for (const k of (await server.control<any>('GET', `/e2e/${person.id}`)).keys) listed.add(k.keyId);
    }
    // Only a seal naming a key neither of them lists waits for a look-up of the directory.
    const needLookup = stored.filter((m) => m.e2e && !(listed.has(m.e2e.sk) && listed.has(m.e2e.rk))).map((m) => m.id);
    assert.ok(needLookup.length > 0 && needLookup.length < stored.length, 'the history mixes both kinds');

    const drawnDecrypting = await openCold(demo);
    await timeline(demo).getByText('two files, sealed').waitFor();
    await settled(demo);
    const rows = await demo.page.$$eval(`${LIST} [data-message-id]`, (all) =>
      all.map((r) => [r.getAttribute('data-message-id'), r.textContent ?? ''] as const),
    );
    assert.equal(rows.filter(([, text]) => text.includes("can't open")).length, 5);
    const early = (await drawnDecrypting()).filter((id) => !needLookup.includes(id));
    assert.deepEqual(early, [], 'a row drawn before its seal was opened');
  });

  it('her message posted again under a new id reads as a copy on both sides, live and after a cold open; the original still reads', async () => {
    const text = `said only once ${Date.now()}`;
    await openConversation(mira);
    await say(mira, text);
    await timeline(demo).getByText(text).waitFor();
    const theirs = (await storedMessages(demo.dm)).filter((m) => m.authorId === mira.id && m.e2e);
    const original = theirs.reduce((a, b) => (BigInt(a.id) > BigInt(b.id) ? a : b));
    const copy = await server.control<any>('POST', '/messages', { channelId: demo.dm, authorId: mira.id, e2e: original.e2e });
    const row = (p: Person, id: string) => timeline(p).locator(`[data-message-id="${id}"]`);
    for (const p of [demo, mira]) {
      await row(p, copy.id).getByText(REPEATED).waitFor();
      assert.equal(await row(p, original.id).getByText(text).count(), 1, `${p.login}: the original still reads`);
      assert.equal(await timeline(p).getByText(text).count(), 1, `${p.login}: the text shows once`);
    }
    await openCold(demo);
    await row(demo, copy.id).getByText(REPEATED).waitFor();
    assert.equal(await timeline(demo).getByText(text).count(), 1, 'after a cold open the text shows once, on the original');
    assert.equal(await row(demo, original.id).getByText(text).count(), 1);
  });
});

// A server may send one person's key list again and again, and a connection
// may drop and come back. What demo sees must follow her newest list; what his
// page pays must follow what changed.
describe('key lists under a flood and across reconnects', () => {
  const ALERT = 'security code changed';

  /** Counts, on demo's page, the raw public keys Web Crypto imports (one for each directory entry checked). */
  async function countChecks(): Promise<() => Promise<number>> {
    await demo.page.evaluate(() => {
      const w = window as any;
      const subtle = crypto.subtle;
      w.__checks = 0;
      w.__importKey ??= subtle.importKey.bind(subtle);
      subtle.importKey = ((format: string, ...rest: unknown[]) => {
        if (format === 'raw' && (rest[1] as { name?: string })?.name === 'ECDH') w.__checks++;
        return w.__importKey(format, ...rest);
      }) as typeof subtle.importKey;
    });
    return () => demo.page.evaluate(() => (window as any).__checks as number);
  }

  /** The gateway frames demo's page receives and the key directory requests it makes, from now on. */
  function watchDemo() {
    const events: string[] = [];
    const lookups: string[] = [];
    const onSocket = (ws: import('playwright-core').WebSocket) =>
      ws.on('framereceived', ({ payload }) => {
        const frame = JSON.parse(String(payload));
        if (frame.op === 'dispatch') events.push(frame.t);
      });
    const onRequest = (r: import('playwright-core').Request) => {
      const path = new URL(r.url()).pathname;
      if (path.endsWith('/e2e/me')) lookups.push('me');
      else if (path.endsWith('/e2e-keys')) lookups.push(path.split('/').at(-2)!);
    };
    demo.page.on('websocket', onSocket);
    demo.page.on('request', onRequest);
    return {
      events,
      lookups,
      stop: () => {
        demo.page.off('websocket', onSocket);
        demo.page.off('request', onRequest);
      },
    };
  }

  it('fifty copies of a 1,000-entry list cost one check of each entry, and the newest list is the one shown', async () => {
    await openConversation(demo);
    const real = (await server.control<any>('GET', `/e2e/${mira.id}`)).keys as { keyId: string; publicKey: string }[];
    const code = await securityCode(demo);
    const older = Array.from({ length: 1000 - real.length }, freshKey);
    const long = [...older, ...real];
    const checks = await countChecks();
    const event = (keys: unknown[]) => ({ t: 'E2E_KEYS_UPDATED', d: { userId: mira.id, keys } });
    try {
      // A burst body holds six lists of this size: nine bursts at once, then her list as it is.
      const copies = Array.from({ length: 50 }, () => event(long));
      await Promise.all(
        Array.from({ length: 9 }, (_, i) =>
          server.control('POST', '/dispatch/burst', { userId: demo.id, events: copies.slice(i * 6, i * 6 + 6) }),
        ),
      );
      await server.control('POST', '/dispatch', { userId: demo.id, t: 'E2E_KEYS_UPDATED', d: { userId: mira.id, keys: real } });
      const shown = () =>
        demo.page.evaluate(async (id) => (await (window as any).__frame.e2e()).useE2E.getState().peers[id] as unknown[], mira.id);
      const deadline = Date.now() + 20_000;
      while (JSON.stringify(await shown()) !== JSON.stringify(real) && Date.now() < deadline) await sleep(100);
      assert.deepEqual(await shown(), real, 'her list as it is, after the flood');
      const checked = await checks();
      assert.ok(
        checked <= older.length,
        `each new entry checked once at most: ${checked} checks for ${older.length} new entries`,
      );
      assert.equal(await demo.page.getByRole('alert').filter({ hasText: ALERT }).count(), 0, 'no warning: her key is the same');
      assert.equal(await securityCode(demo), code);
    } finally {
      await server.control('POST', '/dispatch', { userId: demo.id, t: 'E2E_KEYS_UPDATED', d: { userId: mira.id, keys: real } });
    }
  });

  it('a resumed session asks for no list; a new one after a gap in which her key changed warns, asking for her list alone', async () => {
    await openConversation(demo);
    const real = (await server.control<any>('GET', `/e2e/${mira.id}`)).keys;
    const code = await securityCode(demo);
    const watch = watchDemo();
    try {
      // A drop the server's session outlives: the page resumes and gets the gap replayed.
      await server.control('POST', '/close', { userId: demo.id, code: 4000, reason: 'test drop' });
      const deadline = Date.now() + 15_000;
      while (!watch.events.includes('RESUMED') && Date.now() < deadline) await sleep(50);
      assert.ok(watch.events.includes('RESUMED'), `resumed: ${watch.events.join(' ')}`);
      await sleep(1000);
      assert.deepEqual(watch.lookups, [], 'a resume asks for no key list');

      // A gap the session does not outlive: her key changes meanwhile, announced to nobody on demo's side.
      const context = demo.page.context();
      await context.setOffline(true);
      try {
        await server.control('POST', '/reconnect', { userId: demo.id, op: 'invalid_session' });
        await until(
          demo.page,
          'the gateway lost',
          () => (window as any).__frame.appStore.getState().connection !== 'connected',
          10_000,
        );
        await server.control('PUT', `/e2e/${mira.id}`, { keys: [...real, freshKey()] });
      } finally {
        await context.setOffline(false);
      }
      await demo.page.getByRole('alert').filter({ hasText: ALERT }).waitFor({ timeout: 20_000 });
      assert.ok(watch.events.includes('READY'), 'a new session');
      assert.notEqual(await securityCode(demo), code, 'the code follows the key changed in the gap');
      await sleep(1000);
      // The directory entry of demo himself (every READY) and the list of the person shown, once.
      assert.deepEqual(watch.lookups.sort(), ['me', mira.id].sort());
    } finally {
      watch.stop();
      await server.control('PUT', `/e2e/${mira.id}`, { keys: real });
    }
    await demo.page.getByRole('alert').waitFor({ state: 'detached' });
  });
});

describe('at rest', () => {
  it('an offline send is kept as its envelope only, and goes out after a reload', async () => {
    const text = `queued while offline ${Date.now()}`;
    const draft = `typed but not sent ${Date.now()}`;
    await server.control('POST', '/restart', { downMs: 6000 });
    await until(demo.page, 'gateway down', () => (window as any).__frame.appStore.getState().connection !== 'connected');
    await say(demo, text);
    await demo.page.locator('[data-nonce]', { hasText: text }).waitFor();
    await composer(demo).fill(draft);
    await until(demo.page, 'the outbox written', () => (localStorage.getItem('qn.outbox') ?? '').includes('"envelope"'));

    const stored = await demo.page.evaluate(() => ({ ...localStorage }));
    const everything = JSON.stringify(stored);
    for (const secret of [text, draft, SEED.passphrase, 'MIGHAgEA']) {
      assert.ok(!everything.includes(secret), `local storage holds no ${secret.slice(0, 12)}…`);
    }
    const entries: any[] = [];
    JSON.parse(stored['qn.outbox'], (_k, v) => (v && typeof v === 'object' && 'envelope' in v && entries.push(v), v));
    assert.equal(entries.length, 1, 'one stored entry, with its envelope');
    assert.deepEqual([entries[0].content, typeof entries[0].envelope.ct], ['', 'string'], 'and no text beside it');

    // Reloaded while the server is still down, the page's reconnects wait out
    // a random backoff (up to 8 s, then 16 s) that can outlast the server's
    // absence by far; the network coming back ends that wait, as it does for
    // mira below.
    await demo.page.reload();
    await server.waitUp();
    await demo.page.evaluate(() => window.dispatchEvent(new Event('online')));
    await demo.page.waitForSelector(LIST);
    const sent = async () => (await storedMessages(demo.dm)).filter((m) => m.nonce === entries[0].nonce).length;
    for (const deadline = Date.now() + 30_000; (await sent()) === 0 && Date.now() < deadline;) await sleep(250);
    assert.equal(await sent(), 1, 'the server holds the queued message once');
    // mira's own reconnect waits out the same backoff.
    await mira.page.evaluate(() => window.dispatchEvent(new Event('online')));
    await timeline(mira).getByText(text).waitFor({ timeout: 30_000 });

    const log = JSON.stringify(await server.control<any>('GET', '/requests'));
    const lines = [...demo.console, ...mira.console].join('\n');
    for (const secret of [text, draft, SEED.passphrase, 'MIGHAgEA']) {
      assert.ok(!log.includes(secret), `request log holds no ${secret.slice(0, 12)}…`);
      assert.ok(!lines.includes(secret), `console holds no ${secret.slice(0, 12)}…`);
    }
  });
});
