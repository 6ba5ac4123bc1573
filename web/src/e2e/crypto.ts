// The encryption's primitives over Web Crypto: identity keys and their ids,
// directory checks, conversation keys, message and file sealing, passphrase
// backups and security codes. Plain functions (their one memory is the
// directory entries checked lately and the public keys those checks
// imported), so the engine, its tests and the interoperability vectors share
// one definition.
import type { E2eEnvelope } from '../stores/records';
import type { SealedFile, SealedPlain } from '../messages/encryption';
import { b64, fromUtf8, hex, unb64, utf8 } from './codec';

/** A public identity key in the directory. */
export interface E2eKey {
  keyId: string;
  publicKey: string;
}

/** My private keys sealed under my passphrase, kept on the server. */
export interface KeyBackup {
  salt: string;
  iv: string;
  ct: string;
  iterations: number;
}

/** keyId → base64 PKCS#8, oldest first. */
export type PrivateKeyMap = Record<string, string>;

export const BACKUP_ITERATIONS = 600_000;
export const MIN_ITERATIONS = 100_000;
export const MAX_ITERATIONS = 5_000_000;
export const HKDF_INFO = 'velko-dm-v1';

export const WRONG_PASSPHRASE = "That passphrase doesn't match";
export const BAD_BACKUP = "The key backup on the server can't be used";

const subtle = () => globalThis.crypto.subtle;
const EC = { name: 'ECDH', namedCurve: 'P-256' } as const;

export function randomBytes(n: number): Uint8Array<ArrayBuffer> {
  return globalThis.crypto.getRandomValues(new Uint8Array(n));
}

/** Web Crypto takes BufferSource; a fresh ArrayBuffer keeps TypeScript's newer buffer types happy. */
function buf(bytes: Uint8Array): ArrayBuffer {
  return bytes.slice().buffer as ArrayBuffer;
}

export async function keyIdOf(rawPublicKey: Uint8Array): Promise<string> {
  return hex(await subtle().digest('SHA-256', buf(rawPublicKey))).slice(0, 32);
}

export async function makeKeyPair(): Promise<{ key: E2eKey; privateKey: string }> {
  const pair = (await subtle().generateKey(EC, true, ['deriveBits'])) as CryptoKeyPair;
  const raw = new Uint8Array(await subtle().exportKey('raw', pair.publicKey));
  const pkcs8 = await subtle().exportKey('pkcs8', pair.privateKey);
  return { key: { keyId: await keyIdOf(raw), publicKey: b64(raw) }, privateKey: b64(pkcs8) };
}

/** My private key as the conversation keys use it: only ever the base of a derivation (see `conversationKey`). */
export function importPrivateKey(pkcs8: string): Promise<CryptoKey> {
  return subtle().importKey('pkcs8', buf(unb64(pkcs8)), EC, false, ['deriveKey']);
}

export function importPublicKey(publicKey: string): Promise<CryptoKey> {
  return subtle().importKey('raw', buf(unb64(publicKey)), EC, false, []);
}

/** The public key of a private one (my own half of a security code comes from here). */
export async function publicKeyOf(pkcs8: string): Promise<E2eKey> {
  const extractable = await subtle().importKey('pkcs8', buf(unb64(pkcs8)), EC, true, ['deriveBits']);
  const jwk = await subtle().exportKey('jwk', extractable);
  const raw = new Uint8Array(65);
  raw[0] = 4;
  raw.set(unb64(fromUrlB64(jwk.x!)), 1);
  raw.set(unb64(fromUrlB64(jwk.y!)), 33);
  return { keyId: await keyIdOf(raw), publicKey: b64(raw) };
}

function fromUrlB64(text: string): string {
  const std = text.replace(/-/g, '+').replace(/_/g, '/');
  return std + '='.repeat((4 - (std.length % 4)) % 4);
}

/**
 * The public key a checked entry's check imported, for as long as the entry is
 * held: a conversation key derived from it does not import it again, one round
 * trip to Web Crypto fewer before a conversation's first message opens.
 */
const importedByCheck = new WeakMap<E2eKey, Promise<CryptoKey>>();

/** At most this many entries of a list are checked: the newest, as the list ends with them. */
export const CHECKED_KEYS_LIMIT = 1000;

/** One directory entry is usable when its key is a P-256 point that imports and its id is that key's id. */
function checkedKey(entry: unknown): Promise<E2eKey | null> {
  if (!entry || typeof entry !== 'object') return Promise.resolve(null);
  const { keyId, publicKey } = entry as Record<string, unknown>;
  // An id is the first 32 hex digits of a digest: any other length cannot match, and is not remembered.
  if (typeof keyId !== 'string' || typeof publicKey !== 'string' || keyId.length !== 32 || publicKey.length > 200) {
    return Promise.resolve(null);
  }
  return rememberedCheck(keyId, publicKey);
}

/**
 * Entries checked lately, by id and key, with their outcome (usable or not):
 * a list sent again (an event repeated, a list asked for again after a new
 * session) costs Web Crypto nothing for the entries it had. The outcome
 * depends on the two strings alone. Oldest first; at most `REMEMBERED_CHECKS`.
 */
const rememberedChecks = new Map<string, Promise<E2eKey | null>>();

/** Room for the longest list checked twice over, so one long list and the others beside it stay remembered. */
export const REMEMBERED_CHECKS = 2 * CHECKED_KEYS_LIMIT;

function rememberedCheck(keyId: string, publicKey: string): Promise<E2eKey | null> {
  // The id's length is fixed: no two pairs run together into one text.
  const memo = keyId + publicKey;
  const known = rememberedChecks.get(memo);
  if (known) {
    // Used again: it becomes the newest.
    rememberedChecks.delete(memo);
    rememberedChecks.set(memo, known);
    return known;
  }
  const checking = checkPair(keyId, publicKey);
  rememberedChecks.set(memo, checking);
  if (rememberedChecks.size > REMEMBERED_CHECKS) rememberedChecks.delete(rememberedChecks.keys().next().value!);
  return checking;
}

async function checkPair(keyId: string, publicKey: string): Promise<E2eKey | null> {
  try {
    const raw = unb64(publicKey);
    if (raw.length !== 65 || raw[0] !== 4) return null;
    // Both checks at once: each must pass, neither needs the other's answer.
    const imported = importPublicKey(publicKey);
    const [, id] = await Promise.all([imported, keyIdOf(raw)]);
    if (id !== keyId) return null;
    const key: E2eKey = { keyId, publicKey };
    importedByCheck.set(key, imported);
    return key;
  } catch {
    return null;
  }
}

/** Forgets the entries checked (sign-out): nothing of one account's contacts stays for the next. */
export function forgetCheckedKeys(): void {
  rememberedChecks.clear();
}

/** Keeps, in order, only the entries a server cannot have paired with a key of its own. */
export async function checkedKeys(list: unknown): Promise<E2eKey[]> {
  if (!Array.isArray(list)) return [];
  const checked = await Promise.all(list.slice(-CHECKED_KEYS_LIMIT).map(checkedKey));
  return checked.filter((k): k is E2eKey => k !== null);
}

/**
 * ECDH, then HKDF salted with the conversation's id. The other person's key is
 * a checked directory entry (its import is reused) or its public key's text.
 */
export async function conversationKey(myPrivate: CryptoKey, theirs: E2eKey | string, channelId: string): Promise<CryptoKey> {
  const peer = await (typeof theirs === 'string'
    ? importPublicKey(theirs)
    : (importedByCheck.get(theirs) ?? importPublicKey(theirs.publicKey)));
  // ECDH straight into an HKDF key, not its bits imported again: one round trip
  // to Web Crypto fewer before a conversation's first message opens, and the
  // shared secret never reaches script. (The shell's engine, Chromium 102, does
  // this and derives the same key.)
  const hkdf = await subtle().deriveKey({ name: 'ECDH', public: peer }, myPrivate, 'HKDF', false, ['deriveKey']);
  return subtle().deriveKey(
    { name: 'HKDF', hash: 'SHA-256', salt: buf(utf8(channelId)), info: buf(utf8(HKDF_INFO)) },
    hkdf,
    { name: 'AES-GCM', length: 256 },
    false,
    ['encrypt', 'decrypt'],
  );
}

/**
 * The additional data of a conversation's envelopes: its id's bytes, kept for
 * the conversation last used, as a page opens fifty envelopes of one
 * conversation. Web Crypto copies what it is given, so one array serves every
 * call; nothing secret is in it.
 */
let lastAdditional: { channelId: string; bytes: Uint8Array<ArrayBuffer> } | null = null;

function additionalData(channelId: string): Uint8Array<ArrayBuffer> {
  if (lastAdditional?.channelId !== channelId) lastAdditional = { channelId, bytes: utf8(channelId) };
  return lastAdditional.bytes;
}

export async function sealBody(
  key: CryptoKey,
  channelId: string,
  body: SealedPlain,
  sk: string,
  rk: string,
  iv: Uint8Array = randomBytes(12),
): Promise<E2eEnvelope> {
  const ct = await subtle().encrypt(
    { name: 'AES-GCM', iv: buf(iv), additionalData: additionalData(channelId) },
    key,
    utf8(JSON.stringify(body)),
  );
  return { v: 1, iv: b64(iv), ct: b64(ct), sk, rk };
}

/** Decrypts and checks the shape; throws on any fault. */
export async function openBody(key: CryptoKey, channelId: string, envelope: E2eEnvelope): Promise<SealedPlain> {
  const iv = unb64(envelope.iv);
  if (iv.length !== 12) throw new Error('bad iv');
  // Fresh arrays of their own go in as they are: Web Crypto copies its input.
  const plain = await subtle().decrypt(
    { name: 'AES-GCM', iv, additionalData: additionalData(channelId) },
    key,
    unb64(envelope.ct),
  );
  const body = checkedBody(JSON.parse(fromUtf8(plain)));
  if (!body) throw new Error('bad body');
  return body;
}

function isSealedFile(f: unknown): f is SealedFile {
  if (!f || typeof f !== 'object') return false;
  const o = f as Record<string, unknown>;
  return (
    typeof o.id === 'string' &&
    typeof o.name === 'string' &&
    typeof o.type === 'string' &&
    typeof o.size === 'number' &&
    Number.isFinite(o.size) &&
    o.size >= 0 &&
    typeof o.key === 'string' &&
    typeof o.iv === 'string'
  );
}

/** A decrypted body is rendered only in the shape a sender writes. */
export function checkedBody(value: unknown): SealedPlain | null {
  if (!value || typeof value !== 'object' || Array.isArray(value)) return null;
  const o = value as Record<string, unknown>;
  if (typeof o.c !== 'string') return null;
  const body: SealedPlain = { c: o.c };
  if (o.a !== undefined) {
    if (!Array.isArray(o.a) || !o.a.every(isSealedFile)) return null;
    body.a = o.a.map((f: SealedFile) => ({ id: f.id, name: f.name, type: f.type, size: f.size, key: f.key, iv: f.iv }));
  }
  if (o.st !== undefined) {
    if (!Array.isArray(o.st)) return null;
    const ok = o.st.every(
      (s) => s && typeof s === 'object' && typeof s.id === 'string' && typeof s.name === 'string' && typeof s.url === 'string',
    );
    if (!ok) return null;
    body.st = o.st.map((s: { id: string; name: string; url: string }) => ({ id: s.id, name: s.name, url: s.url }));
  }
  if (o.u !== undefined) {
    if (typeof o.u !== 'string') return null;
    body.u = o.u;
  }
  return body;
}

async function passphraseKey(passphrase: string, salt: Uint8Array, iterations: number): Promise<CryptoKey> {
  const base = await subtle().importKey('raw', buf(utf8(passphrase.normalize('NFKC'))), 'PBKDF2', false, ['deriveKey']);
  return subtle().deriveKey(
    { name: 'PBKDF2', hash: 'SHA-256', salt: buf(salt), iterations },
    base,
    { name: 'AES-GCM', length: 256 },
    false,
    ['encrypt', 'decrypt'],
  );
}

export async function sealBackup(
  map: PrivateKeyMap,
  passphrase: string,
  iterations = BACKUP_ITERATIONS,
  salt: Uint8Array = randomBytes(16),
  iv: Uint8Array = randomBytes(12),
): Promise<KeyBackup> {
  const key = await passphraseKey(passphrase, salt, iterations);
  const ct = await subtle().encrypt({ name: 'AES-GCM', iv: buf(iv) }, key, buf(utf8(JSON.stringify(map))));
  return { salt: b64(salt), iv: b64(iv), ct: b64(ct), iterations };
}

/** Opens a backup; a count of rounds out of range is refused before any work. */
export async function openBackup(backup: KeyBackup, passphrase: string): Promise<PrivateKeyMap> {
  const { iterations } = backup;
  if (!Number.isInteger(iterations) || iterations < MIN_ITERATIONS || iterations > MAX_ITERATIONS) throw new Error(BAD_BACKUP);
  let salt: Uint8Array, iv: Uint8Array, ct: Uint8Array;
  try {
    salt = unb64(backup.salt);
    iv = unb64(backup.iv);
    ct = unb64(backup.ct);
  } catch {
    throw new Error(BAD_BACKUP);
  }
  if (iv.length !== 12 || salt.length === 0) throw new Error(BAD_BACKUP);
  const key = await passphraseKey(passphrase, salt, iterations);
  let map: unknown;
  try {
    map = JSON.parse(fromUtf8(await subtle().decrypt({ name: 'AES-GCM', iv: buf(iv) }, key, buf(ct))));
  } catch {
    throw new Error(WRONG_PASSPHRASE);
  }
  const checked = checkedMap(map);
  if (!checked) throw new Error(WRONG_PASSPHRASE);
  return checked;
}

/** A private-key map as stored: keyId → base64 text. */
export function checkedMap(value: unknown): PrivateKeyMap | null {
  if (!value || typeof value !== 'object' || Array.isArray(value)) return null;
  const out: PrivateKeyMap = {};
  for (const [id, pkcs8] of Object.entries(value)) {
    if (!/^[0-9a-f]{32}$/.test(id) || typeof pkcs8 !== 'string') return null;
    out[id] = pkcs8;
  }
  return out;
}

/** Sixty digits both parties compute alike from the two public keys. */
export async function securityCode(a: E2eKey, b: E2eKey): Promise<string> {
  const [first, second] = [a.publicKey, b.publicKey].sort();
  const digest = new Uint8Array(await subtle().digest('SHA-256', buf(utf8(`${first}|${second}`))));
  const groups: string[] = [];
  for (let i = 0; groups.length < 12; i += 2) {
    const n = digest[i % 32] * 256 + digest[(i + 1) % 32];
    groups.push(String(n % 100000).padStart(5, '0'));
  }
  return groups.join(' ');
}
