// What the cache and the outbox need from the rest of the page: the server,
// the signed-in account and the data store. One object, so tests put a fake
// server in its place and answer requests in any order they choose.
import { apiRequest, uploadFile } from '../api/client';
import { tokenManager } from '../api/session';
import { appActions, appStore } from '../stores/appStore';
import type { Attachment, Id, Message, User } from '../stores/records';
import type { OutboxAccount } from './types';

export interface UploadHandle {
  promise: Promise<Attachment>;
  abort: () => void;
}

export interface MessagesIo {
  get<T>(path: string): Promise<T>;
  post<T>(path: string, body: unknown): Promise<T>;
  upload(path: string, file: Blob, name: string, onProgress: (fraction: number) => void): UploadHandle;
  /** The signed-in account, or null before READY and after sign-out. */
  account(): OutboxAccount | null;
  upsertUsers(users: User[]): void;
  bumpChannel(channelId: Id, messageId: Id): void;
  clearTyping(channelId: Id, userId: Id): void;
  lastMessageId(channelId: Id): Id | null;
  isEncrypted(channelId: Id): boolean;
  /** Runs `fn` after the current task (trims of long windows). */
  later(fn: () => void): void;
  /** Runs `fn` before the next frame (upload progress). */
  nextFrame(fn: () => void): void;
}

export const pageIo: MessagesIo = {
  get: (path) => apiRequest('GET', path),
  post: (path, body) => apiRequest('POST', path, body),
  upload: (path, file, name, onProgress) => uploadFile<Attachment>(path, file, name, onProgress),
  account() {
    const me = appStore.getState().me;
    return me ? { origin: tokenManager.serverUrl, userId: me.id } : null;
  },
  upsertUsers: (users) => appActions.upsertUsers(users),
  bumpChannel: (channelId, messageId) => appActions.bumpChannel(channelId, messageId),
  clearTyping: (channelId, userId) => appActions.setTyping(channelId, userId, null),
  lastMessageId: (channelId) => appStore.getState().channels[channelId]?.lastMessageId ?? null,
  isEncrypted: (channelId) => appStore.getState().channels[channelId]?.e2e === true,
  later: (fn) => void setTimeout(fn, 0),
  nextFrame: (fn) => {
    if (typeof requestAnimationFrame === 'function') requestAnimationFrame(() => fn());
    else setTimeout(fn, 16);
  },
};

let current: MessagesIo = pageIo;

export function io(): MessagesIo {
  return current;
}

/** Tests: answer the cache's and the outbox's requests from a fake. */
export function setMessagesIo(value: MessagesIo | null): void {
  current = value ?? pageIo;
}

export type { Message };
