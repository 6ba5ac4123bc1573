// My private keys on this device. Inside the shell they sit in the system's
// secret store, whose values hold at most 4096 bytes, so the record is split
// into parts; a head value names the generation and the number of parts and
// is written last, so a record is replaced whole or not at all. In a plain
// browser (tests) the keys stay in memory only.
import { isNative } from '../native';
import { secureStorage, type SecureStorage } from '../secure/secureStorage';
import { hex, utf8 } from './codec';
import { checkedMap, type PrivateKeyMap } from './crypto';

/** Characters per part: JSON of base64 and hex, so one character is one byte. */
export const PART_CHARS = 4000;
const MAX_KEY_BYTES = 200;

interface Head {
  gen: number;
  parts: number;
}

function memoryStorage(): SecureStorage {
  const values = new Map<string, string>();
  return {
    get: async (key) => values.get(key) ?? null,
    set: async (key, value) => void values.set(key, value),
    delete: async (key) => void values.delete(key),
  };
}

export const deviceStorage: SecureStorage = isNative ? secureStorage : memoryStorage();

/** Names server and account, within the store's key size (a long address is named by its digest). */
export async function recordKey(origin: string, userId: string): Promise<string> {
  const plain = `e2e:${userId}@${origin}`;
  // Room for the part suffix "#<gen>.<n>".
  if (utf8(plain).length <= MAX_KEY_BYTES - 24) return plain;
  const digest = hex(await crypto.subtle.digest('SHA-256', utf8(origin).slice().buffer as ArrayBuffer)).slice(0, 40);
  return `e2e:${userId}@#${digest}`;
}

const partKey = (key: string, gen: number, i: number) => `${key}#${gen}.${i}`;

async function readHead(store: SecureStorage, key: string): Promise<Head | null> {
  const raw = await store.get(key);
  if (!raw) return null;
  try {
    const head = JSON.parse(raw) as Head;
    if (Number.isInteger(head.gen) && Number.isInteger(head.parts) && head.parts >= 0 && head.parts < 10000) return head;
  } catch {
    // fall through: unreadable
  }
  return null;
}

/** The stored map; a missing or unreadable record is empty. */
export async function readRecord(store: SecureStorage, key: string): Promise<PrivateKeyMap> {
  try {
    const head = await readHead(store, key);
    if (!head) return {};
    const parts = await Promise.all(Array.from({ length: head.parts }, (_, i) => store.get(partKey(key, head.gen, i))));
    if (parts.includes(null)) return {};
    return checkedMap(JSON.parse(parts.join(''))) ?? {};
  } catch {
    return {};
  }
}

/** Writes every key; rejects with the store's error, leaving the previous record readable. */
export async function writeRecord(store: SecureStorage, key: string, map: PrivateKeyMap): Promise<void> {
  let old: Head | null = null;
  try {
    old = await readHead(store, key);
  } catch {
    old = null;
  }
  const gen = (old?.gen ?? 0) + 1;
  const text = JSON.stringify(map);
  const parts = Math.ceil(text.length / PART_CHARS);
  // The parts go together; the head names them only once all are written.
  await Promise.all(
    Array.from({ length: parts }, (_, i) => store.set(partKey(key, gen, i), text.slice(i * PART_CHARS, (i + 1) * PART_CHARS))),
  );
  await store.set(key, JSON.stringify({ gen, parts } satisfies Head));
  if (old) {
    const { gen: oldGen, parts: oldParts } = old;
    // The new record is complete: a part left behind only takes room.
    await Promise.all(Array.from({ length: oldParts }, (_, i) => store.delete(partKey(key, oldGen, i)).catch(() => undefined)));
  }
}

/** Removes the record; rejects with the store's error when the head stays. */
export async function deleteRecord(store: SecureStorage, key: string): Promise<void> {
  const head = await readHead(store, key).catch(() => null);
  await store.delete(key);
  if (head) for (let i = 0; i < head.parts; i++) await store.delete(partKey(key, head.gen, i)).catch(() => undefined);
}
