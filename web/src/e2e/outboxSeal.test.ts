// @vitest-environment node
// The outbox sending through the encryption engine (real Web Crypto): what is
// posted and stored for an encrypted conversation, and trust on first use
// holding at send time until the person accepts the new key.
import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { clearCache } from '../messages/cache';
import { setMessageSealer } from '../messages/encryption';
import { setMessagesIo } from '../messages/io';
import { flushOutbox, resetOutboxForTests, retry, sendMessage, setOutboxConnected } from '../messages/outbox';
import { useMessages } from '../messages/store';
import { fakeServer, message, settle, type FakeServer } from '../messages/testing';
import { makeKeyPair } from './crypto';
import * as engine from './engine';
import { e2eSealer } from './feature';
import { setE2eIo } from './io';
import { dmChannel, fakeDirectory, memoryLocalStorage } from './testing';

const ch = '10';
let server: FakeServer;
let undoSealer: () => void;

async function until(test: () => boolean): Promise<void> {
  for (let i = 0; i < 200 && !test(); i++) await new Promise((r) => setTimeout(r, 5));
}

beforeEach(async () => {
  globalThis.localStorage = memoryLocalStorage();
  server = fakeServer();
  server.state.encrypted.add(ch);
  setMessagesIo(server.io);
  clearCache();
  resetOutboxForTests();
  const world = fakeDirectory('1');
  world.account = { origin: 'http://a.test', userId: '1' };
  world.channels.set(ch, dmChannel(ch, '1', '2'));
  world.keys.set('2', [(await makeKeyPair()).key]);
  setE2eIo(world.io);
  undoSealer = setMessageSealer(e2eSealer);
  await engine.setupE2E('correct horse battery');
  setOutboxConnected(true);
  flushOutbox();
});

afterEach(() => {
  undoSealer();
  engine.resetE2EState();
  setE2eIo(null);
  setMessagesIo(null);
});

describe('sending in an encrypted conversation', () => {
  it('posts only the envelope, keeps no text in storage, and opens its own copy', async () => {
    sendMessage(ch, 'top secret plan');
    await until(() => server.open('post').length > 0);
    const post = server.open('post')[0];
    const body = post.body as Record<string, unknown>;
    expect(body.content).toBeUndefined();
    expect(body.e2e).toMatchObject({ v: 1 });
    expect(JSON.stringify(Object.entries(localStorage))).not.toContain('top secret');
    await post.answer(
      message('500', { channelId: ch, authorId: '1', content: '', nonce: body.nonce as string, e2e: body.e2e as never }),
    );
    await settle();
    expect(engine.useE2E.getState().decrypted['500']).toMatchObject({ ok: true, body: { c: 'top secret plan' } });
  });

  it('fails while their key changed, and Retry goes out after OK', async () => {
    await engine.seal(ch, { c: 'first' }); // their first key is trusted on first use
    const next = await makeKeyPair();
    await engine.onKeysUpdated('2', [...(engine.useE2E.getState().peers['2'] ?? []), next.key]);
    const nonce = sendMessage(ch, 'after the reset');
    await until(() => useMessages.getState().pending[ch]?.[0]?.status === 'failed');
    expect(useMessages.getState().pending[ch][0]).toMatchObject({ status: 'failed', error: engine.CODE_CHANGED });
    expect(server.open('post')).toEqual([]);
    engine.acceptKey('2', next.key.keyId);
    retry(ch, nonce);
    await until(() => server.open('post').length > 0);
    expect((server.open('post')[0].body as { e2e: { rk: string } }).e2e.rk).toBe(next.key.keyId);
  });
});
