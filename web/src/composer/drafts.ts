// Unsent composer text, per account and channel, kept in local storage under
// `qn.drafts`: { "<server origin> <user id>": { "<channel id>": text } }.
//
// Only the signed-in account's drafts are in memory; other accounts' entries
// are left in storage as they are. A change is written at most WRITE_DELAY_MS
// after the first unsaved change (steady typing never postpones it), and at
// once when the page is hidden or unloads. Drafts of encrypted conversations
// stay in memory: their text never reaches the disk.
import { tokenManager } from '../api/session';
import type { OutboxAccount } from '../messages/types';
import { storedRecords } from '../persist/keys';
import { loadStored, saveStored } from '../persist/storage';
import { appStore } from '../stores/appStore';
import type { Id } from '../stores/records';

export const WRITE_DELAY_MS = storedRecords.drafts.delayMs;
const DRAFTS = storedRecords.drafts.name;

export interface DraftsPort {
  /** The signed-in account, or null before READY and after sign-out. */
  account(): OutboxAccount | null;
  isEncrypted(channelId: Id): boolean;
}

export const pageDraftsPort: DraftsPort = {
  account() {
    const me = appStore.getState().me;
    return me ? { origin: tokenManager.serverUrl, userId: me.id } : null;
  },
  isEncrypted: (channelId) => appStore.getState().channels[channelId]?.e2e === true,
};

let port: DraftsPort = pageDraftsPort;
/** Whose drafts `mine` holds (null: nobody signed in; kept in memory only). */
let owner: string | null = null;
let mine = new Map<Id, string>();
let timer: ReturnType<typeof setTimeout> | undefined;
let dirty = false;
let listening = false;

function accountKey(account: OutboxAccount): string {
  return `${account.origin} ${account.userId}`;
}

type StoredDrafts = Record<string, Record<Id, string>>;

function readAll(): StoredDrafts {
  return loadStored<StoredDrafts>(DRAFTS, {});
}

function readOwn(key: string): Map<Id, string> {
  const own = readAll()[key];
  const map = new Map<Id, string>();
  if (own && typeof own === 'object' && !Array.isArray(own)) {
    for (const [channelId, text] of Object.entries(own)) if (typeof text === 'string' && text) map.set(channelId, text);
  }
  return map;
}

function cancelTimer(): void {
  if (timer !== undefined) clearTimeout(timer);
  timer = undefined;
}

/** Writes the owner's drafts now, if any change is unsaved. */
export function flushDrafts(): void {
  cancelTimer();
  if (!dirty) return;
  dirty = false;
  if (owner === null) return;
  const all = readAll();
  const own: Record<Id, string> = {};
  for (const [channelId, text] of mine) if (!port.isEncrypted(channelId)) own[channelId] = text;
  if (Object.keys(own).length) all[owner] = own;
  else delete all[owner];
  saveStored(DRAFTS, all);
}

function listenForUnload(): void {
  if (listening || typeof window === 'undefined') return;
  listening = true;
  window.addEventListener('pagehide', flushDrafts);
  window.addEventListener('beforeunload', flushDrafts);
  document.addEventListener('visibilitychange', () => {
    if (document.visibilityState === 'hidden') flushDrafts();
  });
}

/** Takes in the signed-in account's drafts when the account changed. */
function adopt(): void {
  const account = port.account();
  const key = account ? accountKey(account) : null;
  if (key === owner) return;
  flushDrafts();
  owner = key;
  mine = key === null ? new Map() : readOwn(key);
}

export function getDraft(channelId: Id): string {
  adopt();
  return mine.get(channelId) ?? '';
}

/** Keeps the text (an empty text removes the draft) and schedules the write. */
export function setDraft(channelId: Id, text: string): void {
  adopt();
  if ((mine.get(channelId) ?? '') === text) return;
  if (text) mine.set(channelId, text);
  else mine.delete(channelId);
  dirty = true;
  listenForUnload();
  timer ??= setTimeout(flushDrafts, WRITE_DELAY_MS);
}

/** Sign-out: unsaved drafts are written, then forgotten in memory (a forced sign-out finds them again). */
export function closeDrafts(): void {
  flushDrafts();
  owner = null;
  mine = new Map();
}

/** A chosen "Log out": the signed-in account's drafts are deleted, also from storage. */
export function deleteSignedInDrafts(): void {
  adopt();
  cancelTimer();
  dirty = false;
  if (owner !== null) {
    const all = readAll();
    if (owner in all) {
      delete all[owner];
      saveStored(DRAFTS, all);
    }
  }
  owner = null;
  mine = new Map();
}

/** Tests: another account source, and nothing in memory. */
export function resetDraftsForTests(value: DraftsPort | null = null): void {
  cancelTimer();
  dirty = false;
  owner = null;
  mine = new Map();
  port = value ?? pageDraftsPort;
}
