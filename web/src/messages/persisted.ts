// The outbox kept in local storage (`qn.outbox`), for every account that has
// unsent messages. Only the signed-in account's entries are in memory; the
// others are carried through each write untouched.
import { deferredWrite, loadStored, saveStored } from '../persist/storage';
import { storedRecords } from '../persist/keys';
import type { Attachment, E2eEnvelope, Id } from '../stores/records';
import { useMessages } from './store';
import type { OutboxAccount, OutboxEntry, PendingUpload, SealedKey, StickerRecord, VoiceClip } from './types';

const OUTBOX = storedRecords.outbox.name;

/** A sealed file's key with what a recipient needs to show it. */
export interface StoredSeal extends SealedKey {
  name: string;
  type: string;
  size: number;
}

export interface StoredEntry {
  nonce: string;
  channelId: Id;
  /** Empty for an encrypted conversation: only `envelope` is kept. */
  content: string;
  replyToId?: Id;
  replyPing?: false;
  voice?: VoiceClip;
  stickers?: StickerRecord[];
  status: 'queued' | 'failed';
  error: string | null;
  createdAt: number;
  account: OutboxAccount;
  encrypted: boolean;
  envelope?: E2eEnvelope;
  attachments: Attachment[];
  sealed: (StoredSeal | null)[];
  /** Names of files that were not uploaded yet: they are not kept. */
  missing: string[];
}

export function notUploadedText(names: readonly string[]): string {
  return `Not uploaded before Velko closed: ${names.join(', ')}`;
}

export function sameAccount(a: OutboxAccount | null | undefined, b: OutboxAccount | null | undefined): boolean {
  return !!a && !!b && a.origin === b.origin && a.userId === b.userId;
}

let active: OutboxAccount | null = null;
let others: StoredEntry[] = [];

export function activeAccount(): OutboxAccount | null {
  return active;
}

/**
 * What is kept of an entry, or null when nothing may be: an encrypted entry is
 * kept only once sealed, so its text never reaches the disk.
 */
export function toStored(e: OutboxEntry): StoredEntry | null {
  if (e.encrypted && !e.envelope) return null;
  const uploaded = e.uploads.filter((u) => u.attachment);
  const missing = e.uploads.filter((u) => !u.attachment).map((u) => u.name);
  const stored: StoredEntry = {
    nonce: e.nonce,
    channelId: e.channelId,
    content: e.encrypted ? '' : e.content,
    status: e.status === 'failed' ? 'failed' : 'queued',
    error: e.status === 'failed' ? e.error : null,
    createdAt: e.createdAt,
    account: e.account,
    encrypted: e.encrypted,
    attachments: uploaded.map((u) => u.attachment as Attachment),
    // A sealed file's key and name travel inside the envelope only, never beside it.
    sealed: uploaded.map(() => null),
    missing,
  };
  if (e.replyToId !== undefined) stored.replyToId = e.replyToId;
  if (e.replyPing === false) stored.replyPing = false;
  if (e.voice) stored.voice = e.voice;
  if (e.stickers?.length) stored.stickers = e.stickers;
  if (e.envelope) stored.envelope = e.envelope;
  return stored;
}

function restoredUpload(attachment: Attachment, seal: StoredSeal | null): PendingUpload {
  const name = seal?.name ?? attachment.filename;
  const file = new File([], name, seal ? { type: seal.type } : {});
  return {
    localId: attachment.id,
    file,
    name,
    progress: 1,
    previewUrl: null,
    attachment,
    sealed: seal ? { key: seal.key, iv: seal.iv } : null,
    abort: null,
  };
}

export function fromStored(s: StoredEntry): OutboxEntry {
  const missing = Array.isArray(s.missing) ? s.missing : [];
  const failed = missing.length > 0 || s.status === 'failed';
  const entry: OutboxEntry = {
    nonce: s.nonce,
    channelId: s.channelId,
    content: s.content,
    uploads: s.attachments.map((a, i) => restoredUpload(a, s.sealed?.[i] ?? null)),
    status: failed ? 'failed' : 'queued',
    error: missing.length ? notUploadedText(missing) : failed ? s.error : null,
    createdAt: s.createdAt,
    account: s.account,
    encrypted: s.encrypted === true,
  };
  if (s.replyToId !== undefined) entry.replyToId = s.replyToId;
  if (s.replyPing === false) entry.replyPing = false;
  if (s.voice) entry.voice = s.voice;
  if (s.stickers?.length) entry.stickers = s.stickers;
  if (s.envelope) entry.envelope = s.envelope;
  return entry;
}

function looksStored(v: unknown): v is StoredEntry {
  const s = v as StoredEntry;
  return (
    !!s &&
    typeof s === 'object' &&
    typeof s.nonce === 'string' &&
    typeof s.channelId === 'string' &&
    typeof s.content === 'string' &&
    Array.isArray(s.attachments) &&
    !!s.account &&
    typeof s.account.origin === 'string' &&
    typeof s.account.userId === 'string'
  );
}

/** Every stored entry; anything unreadable counts as none. */
export function readStoredOutbox(): StoredEntry[] {
  return loadStored<unknown[]>(OUTBOX, []).filter(looksStored);
}

/**
 * How long a removal may wait before the stored outbox forgets the entry.
 * Sent entries are removed one after another while a queue drains; rewriting
 * the whole list after each cost more than the posts themselves. An entry
 * still stored when the page stops is posted again at the next start, and the
 * server answers a nonce it has seen with the message it stored then, so a
 * late removal never duplicates a message.
 */
export const REMOVAL_WRITE_DELAY_MS = 1000;

const removalWrite = deferredWrite(() => writeOutbox(), REMOVAL_WRITE_DELAY_MS);

/** After a removal: the stored outbox is rewritten within `REMOVAL_WRITE_DELAY_MS`. */
export function writeOutboxSoon(): void {
  if (active) removalWrite();
}

/** Rewrite the stored outbox now: the other accounts' entries, then this one's. Nothing before an account is known. */
export function writeOutbox(): void {
  removalWrite.cancel();
  if (!active) return;
  const mine: StoredEntry[] = [];
  for (const list of Object.values(useMessages.getState().pending)) {
    for (const e of list) {
      if (!sameAccount(e.account, active)) continue;
      const s = toStored(e);
      if (s) mine.push(s);
    }
  }
  saveStored(OUTBOX, [...others, ...mine]);
}

/**
 * Make `account` the one whose entries are in memory: its stored entries
 * become the whole `pending` map. False when it already was.
 */
export function adoptAccount(account: OutboxAccount): boolean {
  if (sameAccount(active, account)) return false;
  removalWrite.flush();
  const stored = readStoredOutbox();
  others = stored.filter((s) => !sameAccount(s.account, account));
  const pending: Record<Id, OutboxEntry[]> = {};
  for (const s of stored) {
    if (!sameAccount(s.account, account)) continue;
    (pending[s.channelId] ??= []).push(fromStored(s));
  }
  active = account;
  useMessages.setState({ pending });
  return true;
}

/**
 * Forget the account in memory. Its stored entries stay unless `deleteStored`:
 * a forced sign-out sends them at the next sign-in, a chosen one deletes them.
 */
export function releaseAccount(deleteStored: boolean): void {
  if (active && deleteStored) {
    useMessages.setState({ pending: {} });
    writeOutbox();
  }
  removalWrite.flush();
  active = null;
  others = [];
  useMessages.setState({ pending: {} });
}

/** Tests: a removal's write still waiting from an earlier test is dropped, not written over the next test's storage. */
export function dropPendingWriteForTests(): void {
  removalWrite.cancel();
}
