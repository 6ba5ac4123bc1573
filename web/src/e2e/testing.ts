// A fake key directory, secret store and account for the engine's tests and
// the encryption screens' tests: requests are answered in memory and counted.
import type { SecureStorage } from '../secure/secureStorage';
import type { Channel } from '../stores/records';
import type { E2eKey, KeyBackup } from './crypto';
import { piecesOfBlob } from './fileCipher';
import type { E2eIo } from './io';

export interface FakeDirectory {
  io: E2eIo;
  keys: Map<string, E2eKey[]>;
  backups: Map<string, KeyBackup | null>;
  values: Map<string, string>;
  channels: Map<string, Channel>;
  files: Map<string, ArrayBuffer>;
  requests: string[];
  account: { origin: string; userId: string } | null;
  /** Set to make the next writes or deletes of the secret store fail with this text. */
  failStore: { set?: string; delete?: string };
  /** Holds PUT /e2e/key until released (sign-out races). */
  holdPut: Promise<void> | null;
}

export function dmChannel(id: string, a: string, b: string): Channel {
  return { id, type: 'dm', recipientIds: [a, b], e2e: true } as Channel;
}

export function fakeDirectory(me = '1'): FakeDirectory {
  const world: FakeDirectory = {
    keys: new Map(),
    backups: new Map(),
    values: new Map(),
    channels: new Map(),
    files: new Map(),
    requests: [],
    account: { origin: 'http://127.0.0.1:1', userId: me },
    failStore: {},
    holdPut: null,
    io: null as unknown as E2eIo,
  };
  const storage: SecureStorage = {
    get: async (key) => world.values.get(key) ?? null,
    async set(key, value) {
      if (world.failStore.set) throw new Error(world.failStore.set);
      if (new TextEncoder().encode(value).length > 4096) throw new Error('value too large');
      world.values.set(key, value);
    },
    async delete(key) {
      if (world.failStore.delete) throw new Error(world.failStore.delete);
      world.values.delete(key);
    },
  };
  world.io = {
    async get<T>(path: string): Promise<T> {
      world.requests.push(`GET ${path}`);
      const userId = world.account!.userId;
      if (path === '/e2e/me') return { keys: world.keys.get(userId) ?? [], backup: world.backups.get(userId) ?? null } as T;
      const m = /^\/users\/([^/]+)\/e2e-keys$/.exec(path);
      if (m) return (world.keys.get(decodeURIComponent(m[1])) ?? []) as T;
      throw new Error(`unexpected GET ${path}`);
    },
    async put<T>(path: string, body: unknown): Promise<T> {
      world.requests.push(`PUT ${path}`);
      if (world.holdPut) await world.holdPut;
      const b = body as E2eKey & { backup: KeyBackup };
      const userId = world.account!.userId;
      const list = world.keys.get(userId) ?? [];
      if (!list.some((k) => k.keyId === b.keyId)) list.push({ keyId: b.keyId, publicKey: b.publicKey });
      world.keys.set(userId, list);
      world.backups.set(userId, b.backup);
      return [...list] as T;
    },
    async download(url) {
      world.requests.push(`DOWNLOAD ${url}`);
      const bytes = world.files.get(url);
      if (!bytes) throw new Error('download failed (404)');
      return piecesOfBlob(new Blob([bytes]), 1000);
    },
    account: () => world.account,
    channel: (id) => world.channels.get(id),
    conversations: () => [...world.channels.values()],
    storage,
  };
  return world;
}

/** A local-storage stand-in for tests that run outside a DOM. */
export function memoryLocalStorage(): Storage {
  const values = new Map<string, string>();
  return {
    get length() {
      return values.size;
    },
    clear: () => values.clear(),
    getItem: (k) => values.get(k) ?? null,
    key: (i) => [...values.keys()][i] ?? null,
    removeItem: (k) => void values.delete(k),
    setItem: (k, v) => void values.set(k, String(v)),
  };
}
