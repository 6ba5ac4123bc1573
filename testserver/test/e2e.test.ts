import { after, before, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { createDecipheriv, createECDH, hkdfSync, pbkdf2Sync } from 'node:crypto';
import { E2E_SEED } from '../src/seedE2e.js';
import { dispatch, start, type Client } from './helpers.js';

let c: Client;
before(async () => {
  c = await start({ seedE2e: 3 });
});
after(() => c.server.close());

/** Signs in and reads the user record. */
async function signIn(name: string): Promise<{ accessToken: string; user: { id: string } }> {
  const { accessToken } = await c.login(name);
  return { accessToken, user: (await c.rest('GET', '/users/@me', undefined, accessToken)).body };
}

const backup = { salt: 'c2FsdA==', iv: 'aXZpdml2aXZpdml2', ct: 'Y3Q=', iterations: 100000 };
const hex = (ch: string) => ch.repeat(32);

function gcmOpen(key: Buffer, iv: string, data: Buffer, aad?: Buffer): Buffer {
  const d = createDecipheriv('aes-256-gcm', key, Buffer.from(iv, 'base64'));
  if (aad) d.setAAD(aad);
  d.setAuthTag(data.subarray(-16));
  return Buffer.concat([d.update(data.subarray(0, -16)), d.final()]);
}

describe('encryption keys', () => {
  it('publishes keys in order, keeps a known id in its place, refuses a known id with another key, and tells those who see me', async () => {
    const kai = await signIn('kai');
    const jonas = await signIn('jonas');
    const { gw } = await c.connect(jonas.accessToken);
    assert.deepEqual((await c.rest('GET', '/e2e/me', undefined, kai.accessToken)).body, { keys: [], backup: null });
    const first = await c.rest('PUT', '/e2e/key', { keyId: hex('a'), publicKey: 'AAA=', backup }, kai.accessToken);
    assert.deepEqual(first.body, [{ keyId: hex('a'), publicKey: 'AAA=' }]);
    const event = await gw.next(dispatch('E2E_KEYS_UPDATED'));
    assert.equal(event.d.userId, kai.user.id);
    await c.rest('PUT', '/e2e/key', { keyId: hex('b'), publicKey: 'BBB=', backup }, kai.accessToken);
    const again = await c.rest(
      'PUT',
      '/e2e/key',
      { keyId: hex('a'), publicKey: 'AAA=', backup: { ...backup, ct: 'bmV3' } },
      kai.accessToken,
    );
    assert.deepEqual(
      again.body.map((k: { keyId: string }) => k.keyId),
      [hex('a'), hex('b')],
    );
    assert.equal((await c.rest('GET', '/e2e/me', undefined, kai.accessToken)).body.backup.ct, 'bmV3');
    assert.deepEqual(
      (await c.rest('GET', `/users/${kai.user.id}/e2e-keys`, undefined, jonas.accessToken)).body.map(
        (k: { keyId: string }) => k.keyId,
      ),
      [hex('a'), hex('b')],
    );
    const clash = await c.rest('PUT', '/e2e/key', { keyId: hex('a'), publicKey: 'CCC=', backup }, kai.accessToken);
    assert.equal(clash.status, 400);
    gw.close();
  });

  it('refuses malformed keys and backups', async () => {
    const { accessToken } = await signIn('lena');
    const rows: [string, unknown][] = [
      ['upper-case id', { keyId: hex('A'), publicKey: 'AAA=', backup }],
      ['short id', { keyId: 'abc', publicKey: 'AAA=', backup }],
      ['long key', { keyId: hex('a'), publicKey: 'A'.repeat(201), backup }],
      ['too few rounds', { keyId: hex('a'), publicKey: 'AAA=', backup: { ...backup, iterations: 99_999 } }],
      ['too many rounds', { keyId: hex('a'), publicKey: 'AAA=', backup: { ...backup, iterations: 5_000_001 } }],
      ['long salt', { keyId: hex('a'), publicKey: 'AAA=', backup: { ...backup, salt: 'A'.repeat(65) } }],
      ['long ciphertext', { keyId: hex('a'), publicKey: 'AAA=', backup: { ...backup, ct: 'A'.repeat(40_001) } }],
      ['no backup', { keyId: hex('a'), publicKey: 'AAA=' }],
    ];
    for (const [name, body] of rows) {
      assert.equal((await c.rest('PUT', '/e2e/key', body, accessToken)).status, 400, name);
    }
    assert.deepEqual((await c.rest('GET', '/e2e/me', undefined, accessToken)).body.keys, []);
  });

  it('switches encryption of my one-to-one conversations only, telling both', async () => {
    const demo = await signIn('demo');
    const lena = await signIn('lena');
    const { gw } = await c.connect(lena.accessToken);
    const opened = (await c.rest('POST', '/dms', { recipientIds: [lena.user.id] }, demo.accessToken)).body;
    const dmId = opened.channel?.id ?? opened.id;
    const on = await c.rest('PUT', `/dms/${dmId}/e2e`, { enabled: true }, demo.accessToken);
    assert.equal(on.body.e2e, true);
    assert.equal((await gw.next(dispatch('CHANNEL_UPDATED'))).d.e2e, true);
    const kai = await signIn('kai');
    assert.equal((await c.rest('PUT', `/dms/${dmId}/e2e`, { enabled: false }, kai.accessToken)).status, 404);
    const group = (await c.rest('POST', '/dms', { recipientIds: [lena.user.id, kai.user.id] }, demo.accessToken)).body;
    assert.equal(
      (await c.rest('PUT', `/dms/${group.channel?.id ?? group.id}/e2e`, { enabled: true }, demo.accessToken)).status,
      400,
    );
    gw.close();
  });

  it('lets a hostile server replace keys unchecked and post sealed messages as anyone', async () => {
    const demo = await signIn('demo');
    const mira = await signIn('mira');
    const { gw, ready } = await c.connect(demo.accessToken);
    const forged = [{ keyId: 'not-an-id', publicKey: '!!' }];
    await c.control('PUT', `/e2e/${mira.user.id}`, { keys: forged });
    assert.deepEqual((await gw.next(dispatch('E2E_KEYS_UPDATED'))).d, { userId: mira.user.id, keys: forged });
    assert.deepEqual((await c.control('GET', `/e2e/${mira.user.id}`)).body.keys, forged);
    const dm = ready.d.channels.find((ch: { type: string; e2e: boolean }) => ch.type === 'dm' && ch.e2e);
    assert.ok(dm, 'the seeded encrypted conversation');
    const e2e = { v: 1, iv: 'aXZpdml2aXZpdml2', ct: 'eA==', sk: hex('1'), rk: hex('2') };
    const posted = await c.control('POST', '/messages', { channelId: dm.id, authorId: mira.user.id, e2e });
    assert.deepEqual(posted.body.e2e, e2e);
    const created = await gw.next(dispatch('MESSAGE_CREATED'));
    assert.equal(created.d.authorId, mira.user.id);
    gw.close();
  });
});

describe('the encrypted seed', () => {
  it('opens with the documented passphrase, and its sealed messages and image open with the fixed keys', async () => {
    const demo = await signIn('demo');
    const me = (await c.rest('GET', '/e2e/me', undefined, demo.accessToken)).body;
    const { salt, iv, ct, iterations } = me.backup;
    assert.equal(iterations, 100_000);
    const key = pbkdf2Sync(E2E_SEED.passphrase.normalize('NFKC'), Buffer.from(salt, 'base64'), iterations, 32, 'sha256');
    const map = JSON.parse(gcmOpen(key, iv, Buffer.from(ct, 'base64')).toString());
    assert.deepEqual(Object.keys(map), [me.keys[0].keyId]);

    const { ready, gw } = await c.connect(demo.accessToken);
    gw.close();
    const dm = ready.d.channels.find((ch: { type: string; e2e: boolean }) => ch.type === 'dm' && ch.e2e);
    const page = (await c.rest('GET', `/channels/${dm.id}/messages?limit=10`, undefined, demo.accessToken)).body.messages;
    const seedKeys = [E2E_SEED.users.demo.keyId, E2E_SEED.users.mira.keyId];
    // Leaves out what the hostile-server test posted.
    const sealed = page.filter((m: { e2e: { sk: string } | null }) => m.e2e && seedKeys.includes(m.e2e.sk));
    assert.ok(sealed.length >= 6 + 3 - 1, 'the seeded sealed messages and the --seed-e2e ones');
    const ecdh = createECDH('prime256v1');
    const der = Buffer.from(E2E_SEED.users.demo.pkcs8, 'base64');
    const at = der.indexOf(Buffer.from([0x04, 0x20]), 30);
    ecdh.setPrivateKey(der.subarray(at + 2, at + 34));
    const shared = ecdh.computeSecret(Buffer.from(E2E_SEED.users.mira.publicKey, 'base64'));
    const convo = Buffer.from(hkdfSync('sha256', shared, Buffer.from(dm.id), Buffer.from('velko-dm-v1'), 32));
    const bodies = sealed.map((m: { e2e: { iv: string; ct: string } }) =>
      JSON.parse(gcmOpen(convo, m.e2e.iv, Buffer.from(m.e2e.ct, 'base64'), Buffer.from(dm.id)).toString()),
    );
    const withImage = sealed[bodies.findIndex((b: { a?: unknown }) => b.a)];
    const file = bodies.find((b: { a?: unknown }) => b.a).a[0];
    assert.equal(withImage.attachments[0].filename, 'encrypted.bin');
    const bytes = Buffer.from(await (await fetch(withImage.attachments[0].url)).arrayBuffer());
    const image = gcmOpen(Buffer.from(file.key, 'base64'), file.iv, bytes);
    assert.equal(image.length, file.size);
    assert.equal(image.subarray(1, 4).toString(), 'PNG');
  });
});
