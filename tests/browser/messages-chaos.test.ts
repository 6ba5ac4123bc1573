// The outbox under a seeded storm: 150 messages (every 10th with a small file)
// in three channels while the run cuts sockets, drops posts and uploads before
// or after they ran, answers 5xx, reloads the page and restarts the server.
// Then at most 60 s to settle, retrying by hand what failed (as a person
// would). Nothing may be lost or stored twice. The seed is printed; rerun one
// with VELKO_CHAOS_SEED=<seed>.
import assert from 'node:assert/strict';
import { after, before, it } from 'node:test';
import type { Browser, Page } from 'playwright-core';
import {
  PAGES,
  Teardown,
  launchBrowser,
  newContext,
  servePage,
  startTestServer,
  until,
  withTimeout,
  type TestServer,
} from './harness.ts';

const MESSAGES = 150;
const MAX_DISRUPTIONS = 40;
const SETTLE_MS = 60_000;

const seed = Number(process.env.VELKO_CHAOS_SEED ?? Math.floor(Math.random() * 2 ** 31));
process.stdout.write(`# chaos seed ${seed} (rerun with VELKO_CHAOS_SEED=${seed})\n`);

/** mulberry32: small, fast and the same everywhere. */
function prng(s: number): () => number {
  return () => {
    s = (s + 0x6d2b79f5) | 0;
    let t = Math.imul(s ^ (s >>> 15), 1 | s);
    t = (t + Math.imul(t ^ (t >>> 7), 61 | t)) ^ t;
    return ((t ^ (t >>> 14)) >>> 0) / 4294967296;
  };
}
const random = prng(seed);
const pick = <T>(list: readonly T[]): T => list[Math.floor(random() * list.length)];

const DISRUPTIONS = [
  'socket',
  'dropBeforePost',
  'dropAfterPost',
  'dropBeforeUpload',
  'dropAfterUpload',
  'post5xx',
  'upload5xx',
  'reload',
  'restart',
] as const;
type Disruption = (typeof DISRUPTIONS)[number];

let browser: Browser;
let pageUrl: string;
let server: TestServer;
const teardown = new Teardown();

before(async () => {
  pageUrl = (await servePage(PAGES.messages, teardown)).url;
  server = await startTestServer({ seed: 'empty' });
  teardown.add('test server', () => server.stop());
  browser = await launchBrowser(teardown);
});
after(() => teardown.run());

interface Sent {
  index: number;
  nonce: string;
  channelId: string;
  text: string;
  file: string | null;
}

/** Signed in on this page (the account is known), connected or not. */
function signedIn(page: Page): Promise<unknown> {
  return until(page, 'account known', () => !!(window as any).__msg?.appStore.getState().me, 30_000);
}

async function allMessages(token: string, channelId: string): Promise<any[]> {
  const out: any[] = [];
  let before = '';
  for (;;) {
    const page = await server.rest<any>('GET', `/channels/${channelId}/messages?limit=100${before}`, undefined, token);
    out.unshift(...page.messages);
    if (page.messages.length < 100) return out;
    before = `&before=${page.messages[0].id}`;
  }
}

it(`${MESSAGES} messages through at most ${MAX_DISRUPTIONS} disruptions arrive once each`, { timeout: 240_000 }, async () => {
  const user = await server.user('chaos');
  const space = await server.rest<any>('POST', '/spaces', { name: 'Chaos' }, user.token);
  const channels: string[] = [space.channels.find((c: any) => c.type === 'text').id];
  for (const name of ['two', 'three']) {
    channels.push((await server.rest<any>('POST', `/spaces/${space.space.id}/channels`, { name, type: 'text' }, user.token)).id);
  }

  const context = await newContext(browser, { timeoutMs: 30_000 });
  const page = await context.newPage();
  page.on('pageerror', (e) => process.stderr.write(`[page error] ${e.message}\n`));
  await page.goto(`${pageUrl}?server=${encodeURIComponent(server.url)}`);
  await page.waitForSelector('html[data-ready="1"]');
  await page.evaluate((u) => (window as any).__msg.authenticate('login', { login: u.username, password: u.password }), user);
  await signedIn(page);

  const disruptionCount = 1 + Math.floor(random() * MAX_DISRUPTIONS);
  const at = new Map<number, Disruption>();
  while (at.size < disruptionCount) at.set(Math.floor(random() * MESSAGES), pick(DISRUPTIONS));
  const log: string[] = [];
  const sent: Sent[] = [];

  const disrupt = async (kind: Disruption) => {
    log.push(kind);
    const post = { method: 'POST', path: '/api/v1/channels/*/messages' };
    const upload = { method: 'POST', path: '/api/v1/channels/*/attachments' };
    // The control API is down with the server during a restart.
    if (kind !== 'reload') await server.waitUp();
    switch (kind) {
      case 'socket':
        await server.control('POST', '/close', { userId: user.id, code: 4000 });
        break;
      case 'dropBeforePost':
        await server.control('POST', '/faults', { ...post, drop: 'before' });
        break;
      case 'dropAfterPost':
        await server.control('POST', '/faults', { ...post, drop: 'after' });
        break;
      case 'dropBeforeUpload':
        await server.control('POST', '/faults', { ...upload, drop: 'before' });
        break;
      case 'dropAfterUpload':
        await server.control('POST', '/faults', { ...upload, drop: 'after' });
        break;
      case 'post5xx':
        await server.control('POST', '/faults', { ...post, status: 503, code: 'UNAVAILABLE', message: 'Try again later' });
        break;
      case 'upload5xx':
        await server.control('POST', '/faults', { ...upload, status: 500, code: 'INTERNAL', message: 'Upload broke' });
        break;
      case 'reload':
        await page.reload();
        await page.waitForSelector('html[data-ready="1"]');
        await signedIn(page);
        break;
      case 'restart':
        await server.control('POST', '/restart', { downMs: 200 + Math.floor(random() * 1800) });
        break;
    }
  };

  for (let i = 0; i < MESSAGES; i++) {
    const kind = at.get(i);
    if (kind) await disrupt(kind);
    const channelId = pick(channels);
    const text = `chaos ${seed} #${i}`;
    const file = i % 10 === 9 ? `file-${i}.txt` : null;
    await signedIn(page);
    const nonce = await page.evaluate(
      ({ channelId, text, file }) =>
        (window as any).__msg.sendWithFiles(channelId, text, file ? [{ name: file, text: `contents of ${file}` }] : []),
      { channelId, text, file },
    );
    sent.push({ index: i, nonce, channelId, text, file });
    if (random() < 0.3) await new Promise((r) => setTimeout(r, Math.floor(random() * 80)));
  }
  process.stdout.write(`# chaos disruptions (${log.length}): ${log.join(', ')}\n`);

  // Settle: the server is back; whatever failed is retried by hand, once per failure.
  await server.waitUp();
  const retried = new Set<string>();
  const cutOff = new Map<string, string>();
  const settleStart = Date.now();
  for (;;) {
    const state = await page.evaluate(() => {
      const m = (window as any).__msg;
      return {
        entries: Object.values(m.useMessages.getState().pending)
          .flat()
          .map((e: any) => ({ nonce: e.nonce, status: e.status, error: e.error })),
        stored: m.readStoredOutbox().length,
        connection: m.appStore.getState().connection,
        signedInAs: m.appStore.getState().me?.id ?? null,
      };
    });
    if (state.entries.length === 0 && state.stored === 0) break;
    assert.ok(
      Date.now() - settleStart < SETTLE_MS,
      `settled within ${SETTLE_MS / 1000} s; gateway ${state.connection}, signed in as ${state.signedInAs}; left: ${JSON.stringify(state.entries)}`,
    );
    for (const e of state.entries) {
      if (e.status !== 'failed') continue;
      retried.add(e.nonce);
      if (e.error?.startsWith('Not uploaded before Velko closed:')) cutOff.set(e.nonce, e.error);
      await page.evaluate(({ nonce, channelId }) => (window as any).__msg.outbox.retry(channelId, nonce), {
        nonce: e.nonce,
        channelId: sent.find((s) => s.nonce === e.nonce)!.channelId,
      });
    }
    await new Promise((r) => setTimeout(r, 250));
  }
  await withTimeout('page close', 10_000, context.close());

  const { accessToken } = await server.rest<any>('POST', '/auth/login', { login: user.username, password: user.password });
  const storedByChannel = new Map<string, any[]>();
  for (const c of channels)
    storedByChannel.set(
      c,
      (await allMessages(accessToken, c)).filter((m) => m.authorId === user.id),
    );
  const everything = [...storedByChannel.values()].flat();

  // 0 lost, 0 duplicated: each sent message stored exactly once, by nonce and by text, in its channel.
  assert.equal(everything.length, MESSAGES, `stored ${everything.length} of ${MESSAGES}`);
  for (const s of sent) {
    const byNonce = everything.filter((m) => m.nonce === s.nonce);
    const byText = everything.filter((m) => m.content === s.text);
    assert.equal(byNonce.length, 1, `#${s.index} stored once by nonce`);
    assert.equal(byText.length, 1, `#${s.index} stored once by text`);
    assert.equal(byNonce[0].channelId, s.channelId, `#${s.index} in its channel`);
    if (s.file && !cutOff.has(s.nonce))
      assert.deepEqual(
        byNonce[0].attachments.map((a: any) => a.filename),
        [s.file],
        `#${s.index} has its file`,
      );
  }
  // A file cut off by a reload is named in the error, and the message went out once on Retry.
  for (const [nonce, error] of cutOff) {
    const s = sent.find((x) => x.nonce === nonce)!;
    assert.ok(s.file && error.includes(s.file), `#${s.index}: "${error}" names ${s.file}`);
  }
  // Text-only messages keep their send order per channel (those retried by hand went out when retried).
  for (const c of channels) {
    const order = storedByChannel
      .get(c)!
      .map((m) => sent.find((s) => s.nonce === m.nonce)!)
      .filter((s) => !s.file && !retried.has(s.nonce))
      .map((s) => s.index);
    assert.deepEqual(
      order,
      [...order].sort((a, b) => a - b),
      `send order in channel ${c}`,
    );
  }
});
