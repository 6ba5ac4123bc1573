// Reading and writing outbox entries in the store. Shared by the cache (a
// message arriving with an entry's nonce settles it) and the outbox.
import type { Id } from '../stores/records';
import { writeOutbox, writeOutboxSoon } from './persisted';
import { useMessages } from './store';
import type { OutboxEntry, PendingUpload } from './types';

export function findEntry(channelId: Id, nonce: string): OutboxEntry | undefined {
  return useMessages.getState().pending[channelId]?.find((e) => e.nonce === nonce);
}

function replaceEntry(channelId: Id, nonce: string, make: (e: OutboxEntry) => OutboxEntry): boolean {
  let changed = false;
  useMessages.setState((s) => {
    const list = s.pending[channelId];
    if (!list) return {};
    const at = list.findIndex((e) => e.nonce === nonce);
    if (at === -1) return {};
    const next = make(list[at]);
    if (next === list[at]) return {};
    changed = true;
    const copy = list.slice();
    copy[at] = next;
    return { pending: { ...s.pending, [channelId]: copy } };
  });
  return changed;
}

/**
 * Whether the stored form of an entry differs: uploading, sending and queued
 * are all stored as queued, so most steps of a send write nothing.
 */
function storedFormChanged(before: OutboxEntry, after: OutboxEntry): boolean {
  const failed = before.status === 'failed';
  if (failed !== (after.status === 'failed')) return true;
  if (failed && before.error !== after.error) return true;
  return before.envelope !== after.envelope || before.encrypted !== after.encrypted;
}

/** Change an entry; the stored outbox is rewritten when what it keeps of the entry changed. */
export function updateEntry(channelId: Id, nonce: string, patch: Partial<OutboxEntry>): void {
  let before: OutboxEntry | undefined;
  let after: OutboxEntry | undefined;
  replaceEntry(channelId, nonce, (e) => {
    for (const key of Object.keys(patch) as (keyof OutboxEntry)[]) {
      if (e[key] !== patch[key]) {
        before = e;
        after = { ...e, ...patch };
        return after;
      }
    }
    return e;
  });
  if (before && after && storedFormChanged(before, after)) writeOutbox();
}

export function updateUpload(
  channelId: Id,
  nonce: string,
  localId: string,
  patch: Partial<PendingUpload>,
  persist = false,
): void {
  const changed = replaceEntry(channelId, nonce, (e) => ({
    ...e,
    uploads: e.uploads.map((u) => (u.localId === localId ? { ...u, ...patch } : u)),
  }));
  if (changed && persist) writeOutbox();
}

export function addEntry(entry: OutboxEntry): void {
  useMessages.setState((s) => ({
    pending: { ...s.pending, [entry.channelId]: [...(s.pending[entry.channelId] ?? []), entry] },
  }));
  writeOutbox();
}

export function revokePreviews(entry: OutboxEntry): void {
  for (const u of entry.uploads) {
    if (u.previewUrl && typeof URL.revokeObjectURL === 'function') URL.revokeObjectURL(u.previewUrl);
  }
}

let removalListener: ((channelId: Id, nonce: string) => void) | null = null;

/** The outbox hears of every removal: an entry settled by a broadcast may have been holding up its channel. */
export function onEntryRemoved(listener: ((channelId: Id, nonce: string) => void) | null): void {
  removalListener = listener;
}

/**
 * Remove an entry; false when it was not there. A cancelled or discarded
 * entry leaves the stored outbox at once (it must never go out after a
 * restart); a `delivered` one within a second, since posting it again is
 * answered by its nonce.
 */
export function removeEntry(channelId: Id, nonce: string, delivered = false): boolean {
  const entry = findEntry(channelId, nonce);
  if (!entry) return false;
  revokePreviews(entry);
  useMessages.setState((s) => {
    const list = (s.pending[channelId] ?? []).filter((e) => e.nonce !== nonce);
    const pending = { ...s.pending };
    if (list.length) pending[channelId] = list;
    else delete pending[channelId];
    return { pending };
  });
  if (delivered) writeOutboxSoon();
  else writeOutbox();
  removalListener?.(channelId, nonce);
  return true;
}

/** A message the server stored with an entry's nonce, by that entry's author: the entry is done. */
export function settleByMessage(message: { channelId: Id; nonce: string | null; authorId: Id }): void {
  if (!message.nonce) return;
  const entry = findEntry(message.channelId, message.nonce);
  if (entry && entry.account.userId === message.authorId) removeEntry(message.channelId, message.nonce, true);
}
