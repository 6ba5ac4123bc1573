// The encrypted part of the demo world: demo and mira hold fixed key pairs
// and backups (fixtures/e2e-seed.json, made with python3-cryptography; the
// passphrase is in the README), and their conversation is encrypted, with
// sealed messages and a sealed image. Sealed here with node's crypto, the
// same on every start.
import { createCipheriv, createECDH, createHash, generateKeyPairSync, hkdfSync } from 'node:crypto';
import { readFileSync } from 'node:fs';
import type { App } from './app.js';
import { e2eDirectory, sealedMessage } from './e2e.js';
import { attachmentView } from './files.js';
import type { ChannelRec, Message } from './state.js';

interface SeedUser {
  keyId: string;
  publicKey: string;
  pkcs8: string;
  backup: { salt: string; iv: string; ct: string; iterations: number };
}

export const E2E_SEED = JSON.parse(readFileSync(new URL('../fixtures/e2e-seed.json', import.meta.url), 'utf8')) as {
  passphrase: string;
  users: Record<'demo' | 'mira', SeedUser>;
};

/** The texts of demo and mira's sealed messages, in order; further messages repeat them with a number. */
export const E2E_LINES = [
  'this one is encrypted 🔒',
  'the server only sees scrambled text now',
  'nice. compare security codes later?',
  'sure, on the call tonight',
  'sending you the screenshot',
  'got it, looks great',
];

/** The raw private scalar of an unencrypted PKCS#8 P-256 key (the 32 bytes after 04 20 in its inner structure). */
function scalarOf(pkcs8: string): Buffer {
  const der = Buffer.from(pkcs8, 'base64');
  const at = der.indexOf(Buffer.from([0x04, 0x20]), 30);
  return der.subarray(at + 2, at + 34);
}

export function conversationKey(mine: SeedUser, peer: SeedUser, channelId: string): Buffer {
  const ecdh = createECDH('prime256v1');
  ecdh.setPrivateKey(scalarOf(mine.pkcs8));
  const shared = ecdh.computeSecret(Buffer.from(peer.publicKey, 'base64'));
  return Buffer.from(hkdfSync('sha256', shared, Buffer.from(channelId), Buffer.from('velko-dm-v1'), 32));
}

/** Deterministic bytes for IVs and file keys. */
function fixedBytes(label: string, n: number): Buffer {
  return createHash('sha256').update(label).digest().subarray(0, n);
}

export function gcm(key: Buffer, iv: Buffer, data: Buffer, aad?: Buffer): Buffer {
  const c = createCipheriv('aes-256-gcm', key, iv);
  if (aad) c.setAAD(aad);
  return Buffer.concat([c.update(data), c.final(), c.getAuthTag()]);
}

/** A directory entry for a fresh P-256 key, well formed (its keyId is its digest's start). */
export function freshKey(): { keyId: string; publicKey: string } {
  const jwk = generateKeyPairSync('ec', { namedCurve: 'prime256v1' }).publicKey.export({ format: 'jwk' });
  const raw = Buffer.concat([Buffer.from([4]), Buffer.from(jwk.x!, 'base64url'), Buffer.from(jwk.y!, 'base64url')]);
  return { keyId: createHash('sha256').update(raw).digest('hex').slice(0, 32), publicKey: raw.toString('base64') };
}

/** A 2×2 PNG: red, green, blue, white. */
const IMAGE = Buffer.from(
  'iVBORw0KGgoAAAANSUhEUgAAAAIAAAACCAIAAAD91JpzAAAAEklEQVR4nGP4z8DAAMIM/4EAAB/uBfsL2WiLAAAAAElFTkSuQmCC',
  'base64',
);

export function seedE2e(app: App, ids: { demo: string; mira: string }, dm: ChannelRec, at: number, extra: number): void {
  const { demo, mira } = E2E_SEED.users;
  e2eDirectory(app).set(ids.demo, { keys: [{ keyId: demo.keyId, publicKey: demo.publicKey }], backup: demo.backup });
  e2eDirectory(app).set(ids.mira, { keys: [{ keyId: mira.keyId, publicKey: mira.publicKey }], backup: mira.backup });
  dm.e2e = true;
  const key = conversationKey(demo, mira, dm.id);
  const aad = Buffer.from(dm.id);
  const add = (i: number, authorId: string, body: unknown, when: number): Message => {
    const iv = fixedBytes(`seed e2e iv ${i}`, 12);
    const ct = gcm(key, iv, Buffer.from(JSON.stringify(body)), aad);
    const fromDemo = authorId === ids.demo;
    const envelope = {
      v: 1,
      iv: iv.toString('base64'),
      ct: ct.toString('base64'),
      sk: fromDemo ? demo.keyId : mira.keyId,
      rk: fromDemo ? mira.keyId : demo.keyId,
    };
    const msg = sealedMessage(app, dm.id, authorId, envelope, when);
    app.world.messages.set(msg.id, msg);
    dm.messageIds.push(msg.id);
    dm.lastMessageId = msg.id;
    return msg;
  };
  let i = 0;
  for (const line of E2E_LINES.slice(0, 4)) add(i++, i % 2 ? ids.mira : ids.demo, { c: line }, at + i * 60_000);

  // The image: its ciphertext is the attachment, its key travels in the sealed body.
  const fileKey = fixedBytes('seed e2e file key', 32);
  const fileIv = fixedBytes('seed e2e file iv', 12);
  const file = {
    id: app.world.newId(at + 5 * 60_000),
    ownerId: ids.mira,
    channelId: dm.id,
    filename: 'encrypted.bin',
    contentType: 'application/octet-stream',
    data: gcm(fileKey, fileIv, IMAGE),
    usedBy: null as string | null,
  };
  app.world.files.set(file.id, file);
  const sealedFile = {
    id: file.id,
    name: 'screenshot.png',
    type: 'image/png',
    size: IMAGE.length,
    key: fileKey.toString('base64'),
    iv: fileIv.toString('base64'),
  };
  const withImage = add(i++, ids.mira, { c: E2E_LINES[4], a: [sealedFile] }, at + 5 * 60_000);
  withImage.attachments = [attachmentView(app, file)];
  file.usedBy = withImage.id;
  add(i++, ids.demo, { c: E2E_LINES[5] }, at + 6 * 60_000);

  for (let n = 0; n < extra; n++) {
    add(i++, n % 2 ? ids.demo : ids.mira, { c: `${E2E_LINES[n % E2E_LINES.length]} (${n + 1})` }, at + 7 * 60_000 + n * 1000);
  }
}
