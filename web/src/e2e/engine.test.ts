// @vitest-environment node
// Real Web Crypto (Node's, the same primitives as the page's engine); the
// directory, the secret store and the account are fakes (testing.ts).
import { afterEach, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';
import { uploadSizeOf } from '../messages/encryption';
import type { Message } from '../stores/records';
import { b64, unb64 } from './codec';
import {
  BAD_BACKUP,
  CHECKED_KEYS_LIMIT,
  REMEMBERED_CHECKS,
  WRONG_PASSPHRASE,
  conversationKey,
  importPrivateKey,
  makeKeyPair,
  openBackup,
  sealBackup,
  sealBody,
  securityCode,
  type E2eKey,
} from './crypto';
import { useMessages } from '../messages/store';
import { decryptOnArrival } from './decryptOnArrival';
import { prepareAheadWhenReady } from './prepareAhead';
import { openFilePieces, piecesOfBlob, sealFileBlob } from './fileCipher';
import * as engine from './engine';
import { encryptionFeature } from './feature';
import { setE2eIo } from './io';
import { readRecord, recordKey } from './localRecord';
import { dmChannel, fakeDirectory, memoryLocalStorage, type FakeDirectory } from './testing';

const { useE2E } = engine;
const PASS = 'correct horse battery';
let world: FakeDirectory;
let mira: { key: E2eKey; privateKey: string };

function message(id: string, authorId: string, e2e: unknown, channelId = 'c1'): Message {
  return { id, channelId, authorId, e2e } as unknown as Message;
}

async function asMira(body: unknown, channelId = 'c1', iv?: Uint8Array) {
  const mine = useE2E.getState().ownKeys[useE2E.getState().currentKeyId!];
  const key = await conversationKey(await importPrivateKey(mira.privateKey), mine.publicKey, channelId);
  return sealBody(key, channelId, body as never, mira.key.keyId, mine.keyId, iv);
}

async function opened(msg: Message) {
  await engine.decryptMessage(msg);
  return useE2E.getState().decrypted[msg.id];
}

beforeEach(async () => {
  globalThis.localStorage = memoryLocalStorage();
  world = fakeDirectory('1');
  world.channels.set('c1', dmChannel('c1', '1', '2'));
  world.channels.set('c2', dmChannel('c2', '1', '2'));
  mira = await makeKeyPair();
  world.keys.set('2', [mira.key]);
  setE2eIo(world.io);
});

afterEach(() => {
  engine.resetE2EState();
  setE2eIo(null);
});

describe('opening messages', () => {
  beforeEach(async () => {
    await engine.initE2E();
    expect(useE2E.getState().status).toBe('none');
    await engine.setupE2E(PASS);
    expect(useE2E.getState().status).toBe('ready');
  });

  it('opens a message from them and one of my own, and an edit again', async () => {
    expect((await opened(message('m1', '2', await asMira({ c: 'hi demo' })))).body).toEqual({ c: 'hi demo' });
    const mine = await engine.seal('c1', { c: 'hi mira' });
    expect(mine.sk).toBe(useE2E.getState().currentKeyId);
    expect(mine.rk).toBe(mira.key.keyId);
    expect((await opened(message('m2', '1', mine))).body).toEqual({ c: 'hi mira' });
    // Mine sealed on another device: decrypted with the same conversation key.
    const { myKeys, currentKeyId } = useE2E.getState();
    const elsewhere = await sealBody(
      await conversationKey(myKeys[currentKeyId!], mira.key.publicKey, 'c1'),
      'c1',
      { c: 'from my laptop' },
      currentKeyId!,
      mira.key.keyId,
    );
    expect(engine.sealedHereBody(message('m4', '1', elsewhere))).toBeNull();
    expect((await opened(message('m4', '1', elsewhere))).body).toEqual({ c: 'from my laptop' });
    // An edit changes the envelope under the same id: it is opened again.
    expect((await opened(message('m1', '2', await asMira({ c: 'edited' })))).body).toEqual({ c: 'edited' });
  });

  it.each([
    [
      'a flipped ciphertext byte',
      async () => {
        const e = await asMira({ c: 'x' });
        const ct = unb64(e.ct);
        ct[0] ^= 1;
        return { ...e, ct: b64(ct) };
      },
    ],
    ['another IV', async () => ({ ...(await asMira({ c: 'x' })), iv: b64(new Uint8Array(12)) })],
    [
      'a cut tag',
      async () => {
        const e = await asMira({ c: 'x' });
        return { ...e, ct: b64(unb64(e.ct).slice(0, -4)) };
      },
    ],
    ['an envelope replayed from another conversation', async () => asMira({ c: 'x' }, 'c2')],
    [
      'sk and rk swapped',
      async () => {
        const e = await asMira({ c: 'x' });
        return { ...e, sk: e.rk, rk: e.sk };
      },
    ],
    [
      'a body that is not JSON',
      async () => {
        const mine = useE2E.getState().ownKeys[useE2E.getState().currentKeyId!];
        const key = await conversationKey(await importPrivateKey(mira.privateKey), mine.publicKey, 'c1');
        const iv = new Uint8Array(12);
        const ct = await crypto.subtle.encrypt(
          { name: 'AES-GCM', iv, additionalData: new TextEncoder().encode('c1') },
          key,
          new TextEncoder().encode('not json'),
        );
        return { v: 1, iv: b64(iv), ct: b64(ct), sk: mira.key.keyId, rk: mine.keyId };
      },
    ],
    ['a body whose text is not text', async () => asMira({ c: 42 })],
    [
      'a body whose files are incomplete',
      async () => asMira({ c: '', a: [{ id: '9', name: 'x.pdf', type: 'application/pdf' }] }),
    ],
    ['a body whose files are not a list', async () => asMira({ c: '', a: 'x' })],
    ['an envelope of another version', async () => ({ ...(await asMira({ c: 'x' })), v: 2 })],
  ])('%s is failed, never thrown', async (_name, make) => {
    const entry = await opened(message('m9', '2', await make()));
    expect(entry).toMatchObject({ ok: false, body: null });
    expect(await engine.decryptNow(message('m9', '2', await make()))).toBeNull();
  });

  it('a message shown under the other person as author does not open; one from a sender that seals no author still does', async () => {
    // Both derive one key: swapping the key ids along with the author is all
    // a server needs to put one person's words in the other's mouth.
    const swap = (e: { sk: string; rk: string }) => ({ ...e, sk: e.rk, rk: e.sk });
    const theirs = await asMira({ c: 'from mira', u: '2' });
    const mine = await engine.seal('c1', { c: 'from demo' });
    const cases: [string, Message, unknown][] = [
      ['theirs as theirs', message('a1', '2', theirs), { c: 'from mira' }],
      ['theirs as mine', message('a2', '1', swap(theirs)), null],
      ['mine, opened elsewhere, as theirs', message('a3', '2', swap(mine)), null],
      ['no sealed author, as mine', message('a4', '1', swap(await asMira({ c: 'older sender' }))), { c: 'older sender' }],
    ];
    for (const [what, msg, body] of cases) expect(await engine.decryptNow(msg), what).toEqual(body);
    // What the row is given carries no sender field of its own.
    expect((await opened(message('a5', '2', theirs))).body).toEqual({ c: 'from mira' });
  });

  describe('an envelope posted again under another id', () => {
    /** What each message shows: its text, or the older message it repeats. */
    const shown = (ids: string[]) =>
      Object.fromEntries(
        ids.map((id) => {
          const d = useE2E.getState().decrypted[id];
          return [id, d?.ok ? d.body?.c : d?.repeats ? `repeats ${d.repeats}` : (d?.ok ?? 'not opened')];
        }),
      );
    type Step = [id: string, sealed: 'first' | 'second' | 'first edited' | 'first tampered'];
    const cases: [string, Step[], Record<string, unknown>][] = [
      [
        'the copy arriving later',
        [
          ['100', 'first'],
          ['200', 'first'],
        ],
        { '100': 'hello', '200': 'repeats 100' },
      ],
      [
        'the original arriving after its copy (history loaded out of order)',
        [
          ['200', 'first'],
          ['100', 'first'],
        ],
        { '100': 'hello', '200': 'repeats 100' },
      ],
      [
        'two messages',
        [
          ['100', 'first'],
          ['200', 'second'],
        ],
        { '100': 'hello', '200': 'again?' },
      ],
      [
        'an edit, sealed anew under the same id',
        [
          ['100', 'first'],
          ['100', 'first edited'],
        ],
        { '100': 'hello, edited' },
      ],
      [
        'an older id carrying the IV with a ciphertext that does not open',
        [
          ['50', 'first tampered'],
          ['100', 'first'],
        ],
        { '50': false, '100': 'hello' },
      ],
    ];

    it.each(cases)('%s', async (_name, steps, expected) => {
      const first = await asMira({ c: 'hello', u: '2' });
      const ct = unb64(first.ct);
      ct[0] ^= 1;
      const sealed = {
        first,
        second: await asMira({ c: 'again?', u: '2' }),
        'first edited': await asMira({ c: 'hello, edited', u: '2' }),
        'first tampered': { ...first, ct: b64(ct) },
      };
      for (const [id, which] of steps) await engine.decryptMessage(message(id, '2', sealed[which]));
      expect(shown(Object.keys(expected))).toEqual(expected);
    });

    it('tells the same whether the two open one after the other or together, either way round', async () => {
      const e = await asMira({ c: 'hello', u: '2' });
      const runs: Record<string, unknown>[] = [];
      for (const order of [
        ['100', '200'],
        ['200', '100'],
      ]) {
        await engine.decryptMessage(message(order[0], '2', e));
        await engine.decryptMessage(message(order[1], '2', e));
        runs.push(shown(['100', '200']));
        engine.forgetDecrypted(['100', '200']);
        await Promise.all(order.map((id) => engine.decryptMessage(message(id, '2', e))));
        runs.push(shown(['100', '200']));
        engine.forgetDecrypted(['100', '200']);
      }
      expect(runs).toEqual(Array(4).fill({ '100': 'hello', '200': 'repeats 100' }));
    });

    it('my own message sent again is a repeat, and never reads from what this device sealed', async () => {
      const mine = await engine.seal('c1', { c: 'just sent' });
      await engine.decryptMessage(message('100', '1', mine));
      expect(engine.sealedHereBody(message('200', '1', mine))).toBeNull();
      await engine.decryptMessage(message('200', '1', mine));
      expect(shown(['100', '200'])).toEqual({ '100': 'just sent', '200': 'repeats 100' });
      // The same envelope in another conversation is no repeat there: it does not open at all.
      expect((await opened(message('300', '1', mine, 'c2'))).ok).toBe(false);
    });
  });

  it('reads my own message sealed here without decrypting, only as that ciphertext in that conversation', async () => {
    const mine = await engine.seal('c1', { c: 'just sent' });
    expect(engine.sealedHereBody(message('m5', '1', mine))).toEqual({ c: 'just sent' });
    const ct = unb64(mine.ct);
    ct[3] ^= 1;
    const cases: [string, Message][] = [
      ['replayed into another conversation', message('m6', '1', mine, 'c2')],
      ['tampered under the same IV', message('m7', '1', { ...mine, ct: b64(ct) })],
      ['as if they wrote it', message('m8', '2', mine)],
    ];
    for (const [name, msg] of cases) {
      expect({ name, here: engine.sealedHereBody(msg) }).toEqual({ name, here: null });
      expect({ name, ok: (await opened(msg)).ok }).toEqual({ name, ok: false });
    }
  });

  it('writes a conversation opened at once to the store in one go', async () => {
    const sealed = await Promise.all(Array.from({ length: 30 }, (_, i) => asMira({ c: `row ${i}` })));
    let writes = 0;
    const stop = useE2E.subscribe((s, before) => {
      if (s.decrypted !== before.decrypted) writes++;
    });
    // The batch's time limit is held off: on a loaded machine thirty openings may take longer than a frame.
    vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout'] });
    try {
      await Promise.all(sealed.map((e, i) => engine.decryptMessage(message(`r${i}`, '2', e))));
    } finally {
      vi.useRealTimers();
      stop();
    }
    expect(writes).toBe(1);
    const { decrypted } = useE2E.getState();
    expect(sealed.map((_, i) => decrypted[`r${i}`]?.body?.c)).toEqual(sealed.map((_, i) => `row ${i}`));
  });

  it('opens sealed messages as they reach the message cache, before any row asks, and forgets them as they leave it', async () => {
    const undo = decryptOnArrival();
    try {
      const window = (messages: Message[]) => ({
        byChannel: { c1: { messages, hasMoreBefore: false, hasMoreAfter: false, loading: null, error: null } },
      });
      const first = message('a1', '2', await asMira({ c: 'arrived' }));
      useMessages.setState(window([first]));
      await vi.waitFor(() => expect(useE2E.getState().decrypted.a1?.body).toEqual({ c: 'arrived' }));
      const second = message('a2', '2', await asMira({ c: 'then this' }));
      useMessages.setState(window([first, second]));
      await vi.waitFor(() => expect(useE2E.getState().decrypted.a2?.body).toEqual({ c: 'then this' }));
      // Scrolled past: the body leaves with its message, the other stays.
      useMessages.setState(window([second]));
      expect(Object.keys(useE2E.getState().decrypted)).toEqual(['a2']);
      useMessages.setState({ byChannel: {} });
      expect(useE2E.getState().decrypted).toEqual({});
    } finally {
      undo();
      useMessages.setState({ byChannel: {} });
    }
  });

  it('opens a fetched page before it is shown once their keys are known or being looked up, never looking anything up', async () => {
    const lookups = () => world.requests.filter((r) => r === 'GET /users/2/e2e-keys').length;
    const tampered = await asMira({ c: 'x' });
    const page = [
      message('p1', '2', await asMira({ c: 'from mira' })),
      message('p2', '1', await engine.seal('c1', { c: 'from me' })),
      message('p3', '2', { ...tampered, ct: b64(unb64(tampered.ct).reverse()) }),
      message('p4', '2', { ...(await asMira({ c: 'under a key not listed' })), sk: 'f'.repeat(32) }),
      message('p5', '3', await asMira({ c: 'from a stranger' })),
      { ...message('p6', '2', undefined), content: 'plain' } as Message,
    ];
    const bodies = () =>
      Object.fromEntries(Object.entries(useE2E.getState().decrypted).map(([id, d]) => [id, d.body?.c ?? d.ok]));
    // Sealing looked their keys up; a new sign-in knows none.
    engine.resetE2EState();
    await engine.initE2E();
    const before = lookups();
    await engine.openFetchedPage('c1', page);
    expect({ bodies: bodies(), lookups: lookups() }).toEqual({ bodies: {}, lookups: before });

    // Their list being looked up (the conversation was opened) is waited for.
    void engine.peerKeys('2');
    await engine.openFetchedPage('c1', page);
    const readable = { p1: 'from mira', p2: 'from me', p3: false };
    expect(bodies()).toEqual(readable);
    // The key not listed and the stranger's message open only once shown (with their look-ups).
    expect(lookups()).toBe(before + 1);

    // A new session after a lost one keeps the list, which still opens the page at once.
    await engine.onReady();
    engine.forgetDecrypted(page.map((m) => m.id));
    await engine.openFetchedPage('c1', page);
    expect({ bodies: bodies(), lookups: lookups() }).toEqual({ bodies: readable, lookups: before + 1 });
  });

  it("a page asked for in an encrypted conversation starts the look-up of their keys; one in a plain conversation doesn't", async () => {
    const lookups = () => world.requests.filter((r) => r === 'GET /users/2/e2e-keys').length;
    world.channels.set('plain', { ...dmChannel('plain', '1', '2'), e2e: false });
    const page = [message('q1', '2', await asMira({ c: 'waiting for me' }))];
    await engine.onReady();
    const before = lookups();
    encryptionFeature.pageRequested!('plain');
    expect(lookups()).toBe(before);
    encryptionFeature.pageRequested!('c1');
    expect(lookups()).toBe(before + 1);
    await engine.openFetchedPage('c1', page);
    expect(useE2E.getState().decrypted.q1?.body).toEqual({ c: 'waiting for me' });
  });

  it("between the directory's answer and the conversation key: their key imported once, ECDH straight into HKDF", async () => {
    const sealed = message('k1', '2', await asMira({ c: 'first of the day' }));
    // A repeated READY forgets their list and the conversation key goes with a new session's state.
    engine.resetE2EState();
    await engine.initE2E();
    const subtle = globalThis.crypto.subtle;
    const importKey = vi.spyOn(subtle, 'importKey');
    const deriveBits = vi.spyOn(subtle, 'deriveBits');
    const deriveKey = vi.spyOn(subtle, 'deriveKey');
    try {
      await engine.peerKeys('2');
      expect((await opened(sealed)).body).toEqual({ c: 'first of the day' });
      const theirs = importKey.mock.calls.filter(
        ([format, data]) => format === 'raw' && b64(new Uint8Array(data as ArrayBuffer)) === mira.key.publicKey,
      );
      expect(theirs).toHaveLength(1);
      // Each a round trip to the crypto thread: ECDH → HKDF key → AES-GCM key, no shared bits handed out and imported again.
      const name = (a: unknown) => (typeof a === 'string' ? a : (a as { name: string }).name);
      expect({
        derivations: deriveKey.mock.calls.map(([algorithm, , derived]) => `${name(algorithm)} → ${name(derived)}`),
        bits: deriveBits.mock.calls.length,
        hkdfImports: importKey.mock.calls.filter(([, , algorithm]) => name(algorithm) === 'HKDF').length,
      }).toEqual({ derivations: ['ECDH → HKDF', 'HKDF → AES-GCM'], bits: 0, hkdfImports: 0 });
    } finally {
      importKey.mockRestore();
      deriveBits.mockRestore();
      deriveKey.mockRestore();
    }
  });

  it("fetches the sender's list again exactly once for a key it has not seen", async () => {
    const e = await asMira({ c: 'x' });
    await engine.peerKeys('2');
    const before = world.requests.filter((r) => r === 'GET /users/2/e2e-keys').length;
    const entry = await opened(message('m3', '2', { ...e, sk: 'f'.repeat(32) }));
    expect(entry.ok).toBe(false);
    expect(world.requests.filter((r) => r === 'GET /users/2/e2e-keys').length).toBe(before + 1);
  });
});

describe('conversations prepared before they are opened', () => {
  const ecdh = (spy: { mock: { calls: unknown[][] } }) =>
    spy.mock.calls.filter(([algorithm]) => (algorithm as { name?: string }).name === 'ECDH').length;

  beforeEach(async () => {
    await engine.initE2E();
    await engine.setupE2E(PASS);
    await engine.onReady();
  });

  it("derives the conversation key before the screens hear of the other person's list", async () => {
    const deriveKey = vi.spyOn(globalThis.crypto.subtle, 'deriveKey');
    // React renders a store change in a microtask queued by the change: the
    // derivation's first call must be out before that render runs.
    const derivedAtRender: number[] = [];
    const stop = useE2E.subscribe((s, before) => {
      if (s.peers !== before.peers) queueMicrotask(() => derivedAtRender.push(ecdh(deriveKey)));
    });
    try {
      encryptionFeature.pageRequested!('c1');
      await engine.peerKeys('2');
      expect(derivedAtRender).toEqual([1]);
      // Both conversations with them waiting on one look-up each get their key; the list is asked for once.
      engine.resetE2EState();
      await engine.initE2E();
      deriveKey.mockClear();
      engine.prepareConversation('c1');
      engine.prepareConversation('c2');
      await engine.peerKeys('2');
      expect({
        derivations: ecdh(deriveKey),
        lookups: world.requests.filter((r) => r === 'GET /users/2/e2e-keys').length,
      }).toEqual({
        derivations: 2,
        lookups: 2,
      });
    } finally {
      stop();
      deriveKey.mockRestore();
    }
  });

  it('prepares the encrypted one-to-one conversations among the newest ten, trusting nothing, and only when ready', async () => {
    world.channels.clear();
    const people: string[] = [];
    // Twelve conversations, newest first by their last message: n0 … n11.
    for (let i = 0; i < 12; i++) {
      const person = `${10 + i}`;
      world.keys.set(person, [(await makeKeyPair()).key]);
      const channel = { ...dmChannel(`n${i}`, '1', person), lastMessageId: `${900 - i}` };
      if (i === 1) channel.e2e = false;
      if (i === 2) Object.assign(channel, { type: 'group_dm', recipientIds: ['1', person, '2'] });
      world.channels.set(channel.id, channel);
      people.push(person);
    }
    const looked = () => world.requests.filter((r) => /^GET \/users\/.+\/e2e-keys$/.test(r)).map((r) => r.split('/')[2]);
    const deriveKey = vi.spyOn(globalThis.crypto.subtle, 'deriveKey');
    try {
      const before = world.requests.length;
      engine.prepareRecentConversations();
      await vi.waitFor(() => expect(ecdh(deriveKey)).toBe(8));
      // The plain one (n1), the group (n2) and the two oldest (n10, n11) are left alone.
      expect(
        world.requests
          .slice(before)
          .map((r) => r.split('/')[2])
          .sort(),
      ).toEqual([0, 3, 4, 5, 6, 7, 8, 9].map((i) => people[i]).sort());
      // Nothing pinned: the first key seen is trusted when a conversation is shown or sealed to.
      expect(localStorage.length).toBe(0);

      await engine.forgetThisDevice();
      const locked = looked().length;
      await engine.onReady();
      engine.prepareRecentConversations();
      await new Promise((r) => setTimeout(r, 10));
      expect(looked().length).toBe(locked);
    } finally {
      deriveKey.mockRestore();
    }
  });

  it('runs once the page is idle after the keys become usable, again after a repeated READY, never after sign-out', async () => {
    vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout'] });
    const stop = prepareAheadWhenReady();
    const lookups = () => world.requests.filter((r) => r === 'GET /users/2/e2e-keys').length;
    try {
      const before = lookups();
      await engine.onReady();
      expect(lookups()).toBe(before);
      await vi.advanceTimersByTimeAsync(2000);
      expect(lookups()).toBe(before + 1);
      await engine.onReady();
      engine.resetE2EState();
      await vi.advanceTimersByTimeAsync(2000);
      expect(lookups()).toBe(before + 1);
    } finally {
      stop();
      vi.useRealTimers();
    }
  });
});

// What a new session (a READY after a lost one) keeps of what was prepared, and
// what it asks again. A change of someone's key list reaches a live or resumed
// session as E2E_KEYS_UPDATED; one made while no session was open is replayed
// to nobody, and READY does not carry the lists: only their look-up finds it.
describe('prepared conversations across a new session', () => {
  const ecdh = (spy: { mock: { calls: unknown[][] } }) =>
    spy.mock.calls.filter(([algorithm]) => (algorithm as { name?: string }).name === 'ECDH').length;

  beforeEach(async () => {
    world.channels.set('c3', dmChannel('c3', '1', '3'));
    world.keys.set('3', [(await makeKeyPair()).key]);
    await engine.initE2E();
    await engine.setupE2E(PASS);
  });

  it('keeps the lists and keys of a lost session, asks a list again before sealing to it, and sees a change made in the gap', async () => {
    vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout'] });
    const stop = prepareAheadWhenReady();
    const subtle = globalThis.crypto.subtle;
    const deriveKey = vi.spyOn(subtle, 'deriveKey');
    const importKey = vi.spyOn(subtle, 'importKey');
    const lookups = () => world.requests.filter((r) => /^GET \/users\/.+\/e2e-keys$/.test(r)).map((r) => r.split('/')[2]);
    const checks = () => importKey.mock.calls.filter(([format]) => format === 'raw').length;
    const count = async (run: () => Promise<unknown>) => {
      const before = { lookups: lookups().length, derivations: ecdh(deriveKey), checks: checks() };
      await run();
      // Settled: derivations still running would show as late as the next step's.
      await vi.advanceTimersByTimeAsync(50);
      return {
        lookups: lookups().slice(before.lookups).sort(),
        derivations: ecdh(deriveKey) - before.derivations,
        checks: checks() - before.checks,
      };
    };
    const session = () =>
      count(async () => {
        await engine.onReady();
        await vi.advanceTimersByTimeAsync(2000);
        await vi.waitFor(() => expect(Object.keys(useE2E.getState().peers).sort()).toEqual(['1', '2', '3']));
      });
    try {
      // c1 and c2 with 2, c3 with 3: one look-up and one check each person, one derivation each conversation.
      expect(await session()).toEqual({ lookups: ['2', '3'], derivations: 3, checks: 2 });
      const first = useE2E.getState().peers['3'][0];
      engine.acceptKey('3', first.keyId);
      // 3 makes a new key while this device has no session: announced to nobody here.
      const unannounced = (await makeKeyPair()).key;
      world.keys.set('3', [first, unannounced]);
      // The next session prepares from the lists it holds: nothing asked, checked or derived.
      expect(await session()).toEqual({ lookups: [], derivations: 0, checks: 0 });
      // Sealing asks again first, and finds the change (checking only the new entry).
      expect(
        await count(() => expect(engine.seal('c3', { c: 'to their old key?' })).rejects.toThrow(engine.CODE_CHANGED)),
      ).toEqual({
        lookups: ['3'],
        derivations: 0,
        checks: 1,
      });
      expect(useE2E.getState().peers['3'].at(-1)).toEqual(unannounced);
      // An event after the READY is this session's list: sealing to it asks nothing again.
      await engine.onKeysUpdated('2', [mira.key]);
      expect(await count(() => engine.seal('c1', { c: 'still ready' }))).toEqual({ lookups: [], derivations: 0, checks: 0 });
      // A list asked again for a screen is as current: sealing to it asks nothing more.
      await engine.onReady();
      await engine.peerKeys('2');
      expect(await count(() => engine.seal('c2', { c: 'once' }))).toEqual({ lookups: [], derivations: 0, checks: 0 });
    } finally {
      stop();
      deriveKey.mockRestore();
      importKey.mockRestore();
      vi.useRealTimers();
    }
  });
});

describe('directory entries', () => {
  it('keeps only entries whose key is a P-256 point with its own id', async () => {
    const other = await makeKeyPair();
    const raw = unb64(mira.key.publicKey);
    const offCurve = new Uint8Array(65);
    offCurve[0] = 4;
    offCurve.fill(7, 1);
    const rows: [string, unknown][] = [
      ['another key under a trusted id', { keyId: mira.key.keyId, publicKey: other.key.publicKey }],
      ['a compressed point', { keyId: mira.key.keyId, publicKey: b64(raw.slice(0, 33)) }],
      ['a point off the curve', { keyId: mira.key.keyId, publicKey: b64(offCurve) }],
      ['not base64', { keyId: mira.key.keyId, publicKey: '***' }],
      ['an upper-case id', { keyId: mira.key.keyId.toUpperCase(), publicKey: mira.key.publicKey }],
      ['no id', { publicKey: mira.key.publicKey }],
      ['not an object', 'key'],
    ];
    world.keys.set('2', [mira.key, ...rows.map(([, entry]) => entry as E2eKey), other.key]);
    expect(await engine.peerKeys('2')).toEqual([mira.key, other.key]);
    // The same check applies to events.
    await engine.onKeysUpdated('2', [rows[0][1], mira.key]);
    expect(useE2E.getState().peers['2']).toEqual([mira.key]);
  });

  it('of a list longer than is checked, keeps the newest (its end), which messages are sealed to', async () => {
    const other = await makeKeyPair();
    world.keys.set('2', [...Array<E2eKey>(CHECKED_KEYS_LIMIT).fill(mira.key), other.key]);
    const kept = await engine.peerKeys('2');
    expect(kept).toHaveLength(CHECKED_KEYS_LIMIT);
    expect(kept.at(-1)).toEqual(other.key);
  });
});

// A server, hostile or just chatty, may send one person's list again and
// again, each time up to the longest list checked.
describe("events of someone's key list", () => {
  let long: E2eKey[];
  const subtle = globalThis.crypto.subtle;
  let importKey: ReturnType<typeof vi.spyOn>;
  let digest: ReturnType<typeof vi.spyOn>;
  /** Web Crypto calls of the directory checks: a key imported raw and a digest each entry. */
  const calls = () => importKey.mock.calls.filter((call: unknown[]) => call[0] === 'raw').length + digest.mock.calls.length;
  const counted = async (run: () => Promise<unknown>) => {
    const before = calls();
    await run();
    return calls() - before;
  };

  beforeAll(async () => {
    long = await Promise.all(Array.from({ length: CHECKED_KEYS_LIMIT }, async () => (await makeKeyPair()).key));
  });

  beforeEach(() => {
    importKey = vi.spyOn(subtle, 'importKey');
    digest = vi.spyOn(subtle, 'digest');
  });

  afterEach(() => {
    importKey.mockRestore();
    digest.mockRestore();
  });

  it('check each entry once: the list again, or fifty times at once, costs nothing more', async () => {
    expect(await counted(() => engine.onKeysUpdated('2', long))).toBe(2 * CHECKED_KEYS_LIMIT);
    expect(await counted(() => engine.onKeysUpdated('2', long))).toBe(0);
    expect(await counted(() => Promise.all(Array.from({ length: 50 }, () => engine.onKeysUpdated('2', long))))).toBe(0);
    // One entry more is one check more; a look-up of the same list is as cheap.
    expect(await counted(() => engine.onKeysUpdated('2', [...long, mira.key]))).toBe(2);
    world.keys.set('2', [...long, mira.key]);
    expect(await counted(() => engine.peerKeys('2', true))).toBe(0);
    expect(useE2E.getState().peers['2']).toEqual([...long.slice(1), mira.key]);
  });

  it('apply only the newest of events that overlap: one long list checked, the ones between skipped, the last shown', async () => {
    const between = await Promise.all(Array.from({ length: 48 }, async () => [(await makeKeyPair()).key]));
    // Their list as it is was checked before: the last event needs no Web Crypto and is ready long before the first.
    await engine.peerKeys('2');
    const events = [long, ...between, [mira.key]];
    const cost = await counted(() => Promise.all(events.map((keys) => engine.onKeysUpdated('2', keys))));
    expect(useE2E.getState().peers['2']).toEqual([mira.key]);
    expect(cost).toBe(2 * CHECKED_KEYS_LIMIT);
  });

  it('a look-up answered after an event keeps the list the event brought; one started after it is taken', async () => {
    const next = (await makeKeyPair()).key;
    const answer = world.io.get.bind(world.io);
    let release!: () => void;
    const held = new Promise<void>((r) => (release = r));
    world.io.get = async <T>(path: string) => {
      const list = await answer<T>(path);
      await held;
      return list;
    };
    const lookup = engine.peerKeys('2');
    world.keys.set('2', [mira.key, next]);
    await engine.onKeysUpdated('2', [mira.key, next]);
    release();
    expect(await lookup).toEqual([mira.key, next]);
    expect(useE2E.getState().peers['2']).toEqual([mira.key, next]);

    world.io.get = answer;
    await engine.onKeysUpdated('2', [mira.key, next]);
    world.keys.set('2', [mira.key]);
    expect(await engine.peerKeys('2', true)).toEqual([mira.key]);
    expect(useE2E.getState().peers['2']).toEqual([mira.key]);
  });

  it('remember a bounded number of checks, and none after sign-out', async () => {
    // Well-formed entries whose point is off the curve: each costs a check, none is usable.
    const offCurve = Array.from({ length: REMEMBERED_CHECKS + 1 }, (_, i) => {
      const raw = new Uint8Array(65);
      raw[0] = 4;
      new DataView(raw.buffer).setUint32(1, i + 1);
      return { keyId: i.toString(16).padStart(32, '0'), publicKey: b64(raw) };
    });
    await engine.onKeysUpdated('2', offCurve.slice(0, CHECKED_KEYS_LIMIT));
    await engine.onKeysUpdated('2', offCurve.slice(CHECKED_KEYS_LIMIT, 2 * CHECKED_KEYS_LIMIT));
    await engine.onKeysUpdated('2', offCurve.slice(2 * CHECKED_KEYS_LIMIT));
    // The oldest was forgotten to make room; the newest is still known.
    expect(await counted(() => engine.onKeysUpdated('2', offCurve.slice(0, 1)))).toBe(2);
    expect(await counted(() => engine.onKeysUpdated('2', offCurve.slice(-1)))).toBe(0);
    expect(await counted(() => engine.onKeysUpdated('2', [mira.key]))).toBe(2);
    engine.resetE2EState();
    expect(await counted(() => engine.onKeysUpdated('2', [mira.key]))).toBe(2);
  });
});

describe('trust on first use when sending', () => {
  beforeEach(async () => {
    await engine.initE2E();
    await engine.setupE2E(PASS);
  });

  it('refuses a changed key until it is accepted', async () => {
    await engine.seal('c1', { c: 'first' });
    const next = await makeKeyPair();
    await engine.onKeysUpdated('2', [mira.key, next.key]);
    await expect(engine.seal('c1', { c: 'second' })).rejects.toThrow(engine.CODE_CHANGED);
    engine.acceptKey('2', next.key.keyId);
    expect((await engine.seal('c1', { c: 'second' })).rk).toBe(next.key.keyId);
  });

  it('turning encryption on trusts their key only when none is trusted yet', async () => {
    const next = await makeKeyPair();
    engine.trustOnEnable('2', mira.key.keyId);
    engine.trustOnEnable('2', next.key.keyId);
    expect(engine.keyChanged('2', next.key.keyId)).toBe(true);
    expect(engine.keyChanged('2', mira.key.keyId)).toBe(false);
  });

  it.each([
    ['locked', async () => engine.forgetThisDevice(), engine.UNLOCK_TO_SEND],
    [
      'a group',
      async () => world.channels.set('c1', { ...dmChannel('c1', '1', '2'), recipientIds: ['1', '2', '3'] }),
      engine.NOT_ONE_TO_ONE,
    ],
    ['no key of theirs', async () => world.keys.set('2', []), engine.NO_PEER_KEY],
  ])('refuses to seal when %s', async (_name, arrange, text) => {
    await arrange();
    await engine.onReady();
    await expect(engine.seal('c1', { c: 'x' })).rejects.toThrow(text);
  });

  it('keeps pins per server and account', async () => {
    await engine.seal('c1', { c: 'x' });
    const next = await makeKeyPair();
    world.account = { origin: 'http://127.0.0.1:2', userId: '1' };
    expect(engine.keyChanged('2', next.key.keyId)).toBe(false);
    world.account = { origin: 'http://127.0.0.1:1', userId: '1' };
    expect(engine.keyChanged('2', next.key.keyId)).toBe(true);
  });
});

describe('backups and the device record', () => {
  it('a wrong passphrase stays locked; an NFKC-equivalent one opens', async () => {
    await engine.setupE2E('Cafe\u0301 ﬁne 2026');
    world.values.clear();
    await engine.onReady();
    expect(useE2E.getState().status).toBe('locked');
    await expect(engine.unlockE2E('Café fine 2025')).rejects.toThrow(WRONG_PASSPHRASE);
    expect(useE2E.getState().status).toBe('locked');
    await engine.unlockE2E('Café fine 2026');
    expect(useE2E.getState().status).toBe('ready');
  });

  it('refuses a tampered backup and a count of rounds out of range', async () => {
    const backup = await sealBackup({}, PASS, 100_000);
    const ct = unb64(backup.ct);
    ct[3] ^= 0x40;
    await expect(openBackup({ ...backup, ct: b64(ct) }, PASS)).rejects.toThrow(WRONG_PASSPHRASE);
    for (const iterations of [99_999, 5_000_001, 1e12, 1.5e5 + 0.5]) {
      await expect(openBackup({ ...backup, iterations }, PASS)).rejects.toThrow(BAD_BACKUP);
    }
  });

  it('after 19 resets the device record and a new backup hold all 20 keys', async () => {
    await engine.setupE2E(PASS);
    for (let i = 0; i < 19; i++) await engine.resetE2E(PASS);
    const key = await recordKey('http://127.0.0.1:1', '1');
    const local = await readRecord(world.io.storage, key);
    expect(Object.keys(local)).toEqual(world.keys.get('1')!.map((k) => k.keyId));
    expect(Object.keys(local)).toHaveLength(20);
    for (const value of world.values.values()) expect(new TextEncoder().encode(value).length).toBeLessThanOrEqual(4096);
    await engine.changePassphrase('a new passphrase');
    expect(Object.keys(await openBackup(world.backups.get('1')!, 'a new passphrase'))).toHaveLength(20);
    expect(useE2E.getState().currentKeyId).toBe(world.keys.get('1')!.at(-1)!.keyId);
  }, 120_000);

  it('keeps one record per server and account', async () => {
    await engine.setupE2E(PASS);
    world.account = { origin: 'http://127.0.0.1:2', userId: '1' };
    engine.resetE2EState();
    world.keys.set('1', []);
    world.backups.delete('1');
    await engine.setupE2E(PASS);
    const one = await readRecord(world.io.storage, await recordKey('http://127.0.0.1:1', '1'));
    const two = await readRecord(world.io.storage, await recordKey('http://127.0.0.1:2', '1'));
    expect(Object.keys(one)).toHaveLength(1);
    expect(Object.keys(two)).toHaveLength(1);
    expect(Object.keys(one)).not.toEqual(Object.keys(two));
    expect([...world.values.keys()].every((k) => !k.includes('anon'))).toBe(true);
  });
});

describe('failures and sign-out', () => {
  it.each([
    ['an answer this client cannot read', () => Promise.resolve('<html>Bad gateway</html>')],
    ['no answer', () => Promise.reject(new Error("Can't reach the server"))],
  ])(
    "a first read of this device's state that gets %s says so; Try again and a later READY read it again",
    async (_what, failing) => {
      const get = world.io.get;
      const answerOnce = () => {
        world.io.get = (() => {
          world.io.get = get;
          return failing();
        }) as typeof get;
      };
      answerOnce();
      await engine.onReady();
      expect(useE2E.getState().status).toBe('failed');
      await engine.retryE2E();
      expect(useE2E.getState().status).toBe('none');

      // Once read, a later failure keeps what was read: a device in use stays usable.
      await engine.setupE2E(PASS);
      answerOnce();
      await engine.onReady();
      expect(useE2E.getState().status).toBe('ready');

      engine.resetE2EState();
      answerOnce();
      await engine.onReady();
      expect(useE2E.getState().status).toBe('failed');
      await engine.onReady();
      expect(useE2E.getState().status).toBe('ready');
    },
  );

  it('a failed save publishes nothing and reports the store', async () => {
    await engine.initE2E();
    world.failStore.set = 'No Secret Service';
    await expect(engine.setupE2E(PASS)).rejects.toThrow('No Secret Service');
    expect(world.requests.filter((r) => r.startsWith('PUT'))).toEqual([]);
    expect(useE2E.getState().status).toBe('none');
  });

  it('a sign-out before the save writes and publishes nothing; one during the publish changes nothing here', async () => {
    await engine.initE2E();
    const early = engine.setupE2E(PASS);
    engine.resetE2EState();
    await early;
    expect(world.values.size).toBe(0);
    expect(world.requests.filter((r) => r.startsWith('PUT'))).toEqual([]);

    let release!: () => void;
    world.holdPut = new Promise((r) => (release = r));
    const late = engine.setupE2E(PASS);
    while (!world.requests.includes('PUT /e2e/key')) await new Promise((r) => setTimeout(r, 5));
    engine.resetE2EState();
    release();
    await late;
    expect(useE2E.getState()).toMatchObject({ status: 'unknown', currentKeyId: null, myKeys: {}, peers: {} });
  });

  it('a failed Lock is reported and keeps the keys', async () => {
    await engine.setupE2E(PASS);
    world.failStore.delete = 'The keyring is locked';
    await expect(engine.forgetThisDevice()).rejects.toThrow('The keyring is locked');
    expect(useE2E.getState().status).toBe('ready');
    world.failStore.delete = undefined;
    await engine.forgetThisDevice();
    expect(useE2E.getState().status).toBe('locked');
    expect(world.values.size).toBe(0);
  });

  it('a Lock while messages open leaves no body behind, and one opened after an unlock is read again', async () => {
    await engine.setupE2E(PASS);
    // Their keys and the conversation key known: the message waits on its AES-GCM alone when the Lock comes.
    await opened(message('m0', '2', await asMira({ c: 'earlier' })));
    const sealed = message('m1', '2', await asMira({ c: 'from before the Lock' }));
    const opening = engine.decryptMessage(sealed);
    for (let i = 0; i < 10; i++) await Promise.resolve();
    await engine.forgetThisDevice();
    await opening;
    expect(useE2E.getState().status).toBe('locked');
    expect(useE2E.getState().decrypted).toEqual({});
    await engine.unlockE2E(PASS);
    expect((await opened(sealed))?.body).toEqual({ c: 'from before the Lock' });
  });

  it('a repeated READY asks a held list again once, the next time it is asked for', async () => {
    await engine.onReady();
    await engine.peerKeys('2');
    await engine.peerKeys('2');
    await engine.onReady();
    await engine.peerKeys('2');
    expect(world.requests.filter((r) => r === 'GET /users/2/e2e-keys')).toHaveLength(2);
  });
});

describe('security code', () => {
  it('is the same either way round, twelve groups of at most 65535, and my half is my own key', async () => {
    const a = (await makeKeyPair()).key;
    const code = await securityCode(a, mira.key);
    expect(code).toBe(await securityCode(mira.key, a));
    expect(code).toMatch(/^\d{5}( \d{5}){11}$/);
    for (const group of code.split(' ')) expect(Number(group)).toBeLessThanOrEqual(65535);

    await engine.setupE2E(PASS);
    const real = engine.myCodeKey();
    // A server listing a key of its own for me does not change my half.
    await engine.onKeysUpdated('1', [a, ...world.keys.get('1')!]);
    expect(engine.myCodeKey()).toEqual(real);
  });
});

describe('sealed files', () => {
  it('are as large as the composer counts them and open to the same bytes; a flipped byte does not open', async () => {
    for (const size of [0, 1, 4099]) {
      const plain = Uint8Array.from({ length: size }, (_, i) => i % 251);
      const sealed = await sealFileBlob(new Blob([plain]));
      expect(sealed.bytes.size).toBe(uploadSizeOf(size, true));
      const opened = await openFilePieces(piecesOfBlob(sealed.bytes), sealed);
      expect(new Uint8Array(await opened.arrayBuffer())).toEqual(plain);
      const flipped = new Uint8Array(await sealed.bytes.arrayBuffer());
      flipped[0] ^= 1;
      await expect(openFilePieces(piecesOfBlob(new Blob([flipped])), sealed)).rejects.toThrow();
    }
  });
});
