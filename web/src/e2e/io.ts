// What the encryption engine needs from the rest of the page: the server,
// the signed-in account, the conversations and the device's secret store.
// One object, so tests put fakes in its place.
import { apiRequest } from '../api/client';
import { tokenManager } from '../api/session';
import type { SecureStorage } from '../secure/secureStorage';
import { appStore } from '../stores/appStore';
import type { Channel, Id } from '../stores/records';
import { piecesOf } from './fileCipher';
import { deviceStorage } from './localRecord';

export interface E2eIo {
  get<T>(path: string): Promise<T>;
  put<T>(path: string, body: unknown): Promise<T>;
  /** The bytes at a file's address as they arrive; rejects with "download failed (<status>)". */
  download(url: string): Promise<AsyncIterable<Uint8Array<ArrayBuffer>>>;
  /** The signed-in account, or null. */
  account(): { origin: string; userId: Id } | null;
  channel(id: Id): Channel | undefined;
  /** The direct conversations (one-to-one and group), in no order. */
  conversations(): Channel[];
  storage: SecureStorage;
}

export const pageE2eIo: E2eIo = {
  get: (path) => apiRequest('GET', path),
  put: (path, body) => apiRequest('PUT', path, body),
  async download(url) {
    const answer = await fetch(url);
    if (!answer.ok || !answer.body) throw new Error(`download failed (${answer.status})`);
    return piecesOf(answer.body);
  },
  account() {
    const me = appStore.getState().me;
    return me ? { origin: tokenManager.serverUrl, userId: me.id } : null;
  },
  channel: (id) => appStore.getState().channels[id],
  conversations: () => Object.values(appStore.getState().channels).filter((c) => c.type === 'dm' || c.type === 'group_dm'),
  storage: deviceStorage,
};

let current: E2eIo = pageE2eIo;

export function e2eIo(): E2eIo {
  return current;
}

/** Tests: a fake server, store and account. */
export function setE2eIo(value: E2eIo | null): void {
  current = value ?? pageE2eIo;
}
