// The outbox: messages sent but not yet confirmed by the server. Uploads run
// side by side; the posts of one channel go out one at a time, oldest first,
// so the server stores them in the order they were written.
import { ApiError, errorText, unreadableAnswer } from '../api/errors';
import type { Id, Message } from '../stores/records';
import { isAttachmentRecord, isMessageRecord } from '../stores/recordShapes';
import { onCreated } from './cache';
import { ENCRYPTION_OFF_TEXT, LOCKED_TEXT, messageSealer, type SealedPlain } from './encryption';
import { addEntry, findEntry, onEntryRemoved, removeEntry, revokePreviews, updateEntry, updateUpload } from './entries';
import { io } from './io';
import { activeAccount, adoptAccount, dropPendingWriteForTests, releaseAccount, sameAccount } from './persisted';
import { useMessages } from './store';
import type { OutboxAccount, OutboxEntry, PendingUpload, StickerRecord, VoiceClip } from './types';

export const RETRY_FIRST_MS = 1000;
export const RETRY_MAX_MS = 30_000;

export const STATUS_TEXT = {
  uploading: 'Uploading…',
  sending: 'Sending…',
  queued: 'Waiting for connection — will send automatically',
  failed: 'Failed to send',
} as const;

/** The status line under an unsent message. */
export function entryStatusText(entry: OutboxEntry): string {
  if (entry.status === 'failed') return entry.error ?? STATUS_TEXT.failed;
  return STATUS_TEXT[entry.status];
}

let connected = false;
// Bumped whenever the account in memory changes: work begun for the previous
// one stops at its next step.
let epoch = 0;
const uploading = new Set<string>();
const posting = new Set<string>();
const retryTimers = new Map<string, ReturnType<typeof setTimeout>>();
const retryAttempts = new Map<string, number>();
const sealing = new Set<string>();
/** What this session sealed, by nonce: the sender's own copy once it is posted. */
const sealedPlain = new Map<string, SealedPlain>();
const progressBatch = new Map<string, { channelId: Id; nonce: string; localId: string; value: number }>();
let frameRequested = false;

function randomBase36(length: number): string {
  const bytes = new Uint8Array(length);
  crypto.getRandomValues(bytes);
  let out = '';
  for (const b of bytes) out += (b % 36).toString(36);
  return out;
}

/** The entry's key and the message's client nonce: time in base 36, "-", 8 random base-36 characters. */
export function makeNonce(now = Date.now()): string {
  return `${now.toString(36)}-${randomBase36(8)}`;
}

function isNetwork(error: unknown): boolean {
  return error instanceof ApiError && error.isNetwork;
}

function accountOk(entry: OutboxEntry): boolean {
  return sameAccount(entry.account, io().account()) && sameAccount(entry.account, activeAccount());
}

function ready(entry: OutboxEntry): boolean {
  return entry.uploads.every((u) => u.attachment);
}

/** Account in memory = the signed-in one (entries of another account are never shown or sent). */
function adoptSignedIn(): OutboxAccount | null {
  const account = io().account();
  if (!account) return null;
  if (adoptAccount(account)) stopWork();
  return account;
}

function stopWork(): void {
  epoch++;
  for (const timer of retryTimers.values()) clearTimeout(timer);
  retryTimers.clear();
  retryAttempts.clear();
  progressBatch.clear();
  sealing.clear();
  sealedPlain.clear();
}

function applyProgress(): void {
  frameRequested = false;
  const batch = [...progressBatch.values()];
  progressBatch.clear();
  for (const p of batch) {
    const entry = findEntry(p.channelId, p.nonce);
    const upload = entry?.uploads.find((u) => u.localId === p.localId);
    if (upload && !upload.attachment) updateUpload(p.channelId, p.nonce, p.localId, { progress: p.value });
  }
}

function reportProgress(channelId: Id, nonce: string, localId: string, value: number): void {
  progressBatch.set(localId, { channelId, nonce, localId, value });
  if (frameRequested) return;
  frameRequested = true;
  io().nextFrame(applyProgress);
}

/** While connected, a network failure is tried again after 1 s, doubling up to 30 s. */
function retryLater(channelId: Id, nonce: string): void {
  if (!connected || retryTimers.has(nonce)) return;
  const attempt = retryAttempts.get(nonce) ?? 0;
  retryAttempts.set(nonce, attempt + 1);
  const delay = Math.min(RETRY_MAX_MS, RETRY_FIRST_MS * 2 ** attempt);
  const started = epoch;
  retryTimers.set(
    nonce,
    setTimeout(() => {
      retryTimers.delete(nonce);
      if (started === epoch && connected) send(channelId, nonce);
    }, delay),
  );
}

function fail(entry: OutboxEntry, error: string): void {
  updateEntry(entry.channelId, entry.nonce, { status: 'failed', error });
}

/** Why an encrypted entry cannot go out now, or null when it can. */
function encryptionBlock(entry: OutboxEntry): string | null {
  if (!entry.encrypted) return null;
  if (entry.envelope) return null;
  if (!io().isEncrypted(entry.channelId)) return ENCRYPTION_OFF_TEXT;
  if (!messageSealer()) return LOCKED_TEXT;
  return null;
}

/** Send one entry: its uploads first, then its turn in the channel's line of posts. */
function send(channelId: Id, nonce: string): void {
  const entry = findEntry(channelId, nonce);
  if (!entry || !accountOk(entry) || entry.status === 'failed') return;
  const blocked = encryptionBlock(entry);
  if (blocked) return fail(entry, blocked);
  if (!ready(entry)) {
    void uploadAll(channelId, nonce);
    return;
  }
  updateEntry(channelId, nonce, { status: connected ? 'sending' : 'queued', error: null });
  if (entry.encrypted && !entry.envelope) void sealEntry(channelId, nonce).then(() => pump(channelId));
  else void pump(channelId);
}

/**
 * An encrypted entry is sealed as soon as its files are up, online or not:
 * only its envelope is ever kept, so an unsealed entry would not survive a
 * restart. Sealing that needs the network (their keys) waits for the post.
 */
async function sealEntry(channelId: Id, nonce: string): Promise<void> {
  if (sealing.has(nonce)) return;
  const entry = findEntry(channelId, nonce);
  if (!entry) return;
  sealing.add(nonce);
  const started = epoch;
  try {
    const plain = plainOf(entry);
    const envelope = await messageSealer()!.seal(channelId, plain);
    if (started !== epoch || !findEntry(channelId, nonce)) return;
    sealedPlain.set(nonce, plain);
    updateEntry(channelId, nonce, { envelope });
  } catch (error) {
    const now = started === epoch ? findEntry(channelId, nonce) : undefined;
    if (now && !isNetwork(error)) fail(now, errorText(error));
  } finally {
    if (started === epoch) sealing.delete(nonce);
  }
}

async function uploadAll(channelId: Id, nonce: string): Promise<void> {
  if (uploading.has(nonce)) return;
  uploading.add(nonce);
  const started = epoch;
  try {
    updateEntry(channelId, nonce, { status: 'uploading', error: null });
    for (;;) {
      const entry = findEntry(channelId, nonce);
      if (!entry || started !== epoch || !accountOk(entry)) return;
      const upload = entry.uploads.find((u) => !u.attachment);
      if (!upload) break;
      const outcome = await uploadOne(entry, upload);
      if (started !== epoch || !findEntry(channelId, nonce)) return;
      if (outcome === 'stop') return;
    }
  } finally {
    uploading.delete(nonce);
  }
  if (started === epoch) send(channelId, nonce);
}

async function uploadOne(entry: OutboxEntry, upload: PendingUpload): Promise<'next' | 'stop'> {
  const { channelId, nonce } = entry;
  let bytes: Blob = upload.file;
  let name = upload.name;
  let sealed = upload.sealed;
  if (entry.encrypted) {
    const sealer = messageSealer();
    if (!sealer) {
      fail(entry, LOCKED_TEXT);
      return 'stop';
    }
    const out = await sealer.sealFile(channelId, upload.file);
    bytes = out.bytes;
    name = 'encrypted.bin';
    sealed = { key: out.key, iv: out.iv };
  }
  const handle = io().upload(`/channels/${channelId}/attachments`, bytes, name, (f) =>
    reportProgress(channelId, nonce, upload.localId, f),
  );
  updateUpload(channelId, nonce, upload.localId, { abort: handle.abort });
  try {
    const attachment = await handle.promise;
    if (!isAttachmentRecord(attachment)) throw unreadableAnswer();
    if (!findEntry(channelId, nonce)) return 'stop';
    updateUpload(channelId, nonce, upload.localId, { attachment, progress: 1, abort: null, sealed }, true);
    return 'next';
  } catch (error) {
    const now = findEntry(channelId, nonce);
    if (!now) return 'stop';
    // The next try sends the file from its first byte; a report still waiting for its frame is stale.
    progressBatch.delete(upload.localId);
    updateUpload(channelId, nonce, upload.localId, { abort: null, progress: 0 });
    if (error instanceof ApiError && error.code === 'ABORTED') {
      removeEntry(channelId, nonce);
    } else if (isNetwork(error)) {
      updateEntry(channelId, nonce, { status: 'queued', error: errorText(error) });
      retryLater(channelId, nonce);
    } else {
      fail(now, errorText(error));
    }
    return 'stop';
  }
}

function plainOf(entry: OutboxEntry): SealedPlain {
  const plain: SealedPlain = { c: entry.content };
  if (entry.uploads.length) {
    plain.a = entry.uploads.map((u) => ({
      id: u.attachment!.id,
      name: u.name,
      type: u.file.type,
      size: u.file.size,
      key: u.sealed?.key ?? '',
      iv: u.sealed?.iv ?? '',
    }));
  }
  if (entry.stickers?.length) plain.st = entry.stickers;
  return plain;
}

export function bodyOf(entry: OutboxEntry): Record<string, unknown> {
  const body: Record<string, unknown> = entry.encrypted ? { e2e: entry.envelope } : { content: entry.content };
  body.nonce = entry.nonce;
  if (entry.replyToId !== undefined) {
    body.replyToId = entry.replyToId;
    if (entry.replyPing === false) body.replyPing = false;
  }
  body.attachmentIds = entry.uploads.map((u) => u.attachment!.id);
  if (entry.stickers?.length) body.stickerIds = entry.stickers.map((s) => s.id);
  if (entry.voice) body.voice = entry.voice;
  return body;
}

/** The first entry of the channel whose files are uploaded and which waits to be posted. */
function nextInLine(channelId: Id): OutboxEntry | undefined {
  return useMessages.getState().pending[channelId]?.find((e) => ready(e) && (e.status === 'sending' || e.status === 'queued'));
}

async function pump(channelId: Id): Promise<void> {
  const started = epoch;
  const key = `${started}:${channelId}`;
  if (posting.has(key)) return;
  posting.add(key);
  try {
    for (;;) {
      if (started !== epoch) return;
      const entry = nextInLine(channelId);
      // An entry being sealed holds the line; its sealing starts the line again.
      if (!entry || !accountOk(entry) || retryTimers.has(entry.nonce) || sealing.has(entry.nonce)) return;
      if (!connected) {
        for (const e of useMessages.getState().pending[channelId] ?? []) {
          if (e.status === 'sending') updateEntry(channelId, e.nonce, { status: 'queued', error: null });
        }
        return;
      }
      const blocked = encryptionBlock(entry);
      if (blocked) {
        fail(entry, blocked);
        continue;
      }
      await post(entry, started);
      const after = findEntry(channelId, entry.nonce);
      // A network failure stops the line: the entries behind it keep their order.
      if (after && after.status === 'queued') return;
    }
  } finally {
    posting.delete(key);
  }
}

async function post(entry: OutboxEntry, started: number): Promise<void> {
  const { channelId, nonce } = entry;
  updateEntry(channelId, nonce, { status: 'sending', error: null });
  let plain: SealedPlain | null = sealedPlain.get(nonce) ?? null;
  try {
    if (entry.encrypted && !entry.envelope) {
      plain = plainOf(entry);
      const envelope = await messageSealer()!.seal(channelId, plain);
      if (started !== epoch || !findEntry(channelId, nonce)) return;
      updateEntry(channelId, nonce, { envelope });
    }
    const fresh = findEntry(channelId, nonce);
    if (!fresh || !accountOk(fresh)) return;
    const message = await io().post<Message>(`/channels/${channelId}/messages`, bodyOf(fresh));
    // An answer the timeline cannot draw leaves the entry failed with Retry; if
    // the server kept the message, its broadcast settles the entry by nonce.
    if (!isMessageRecord(message) || message.channelId !== channelId) throw unreadableAnswer();
    retryAttempts.delete(nonce);
    sealedPlain.delete(nonce);
    if (plain) messageSealer()?.rememberPlain(message.id, plain);
    if (started !== epoch) return;
    onCreated(message);
    // A server that drops the nonce still answered this entry.
    removeEntry(channelId, nonce, true);
  } catch (error) {
    if (started !== epoch || !findEntry(channelId, nonce)) return;
    if (isNetwork(error)) {
      updateEntry(channelId, nonce, { status: 'queued', error: null });
      retryLater(channelId, nonce);
    } else {
      updateEntry(channelId, nonce, { status: 'failed', error: errorText(error) });
    }
  }
}

// An entry waiting for its retry may be settled by its broadcast meanwhile
// (the POST ran, its answer was lost): the entries behind it go on at once.
onEntryRemoved((channelId, nonce) => {
  const timer = retryTimers.get(nonce);
  if (timer !== undefined) clearTimeout(timer);
  retryTimers.delete(nonce);
  retryAttempts.delete(nonce);
  if (connected) void pump(channelId);
});

export interface SendOptions {
  voice?: VoiceClip;
}

/** Queue a message and start sending it; returns at once with the entry's nonce. */
export function sendMessage(
  channelId: Id,
  content: string,
  files: readonly File[] = [],
  replyToId: Id | null = null,
  stickers: readonly StickerRecord[] = [],
  replyPing = true,
  options: SendOptions = {},
): string {
  const account = adoptSignedIn();
  if (!account) throw new Error('Not signed in');
  const nonce = makeNonce();
  let pasted = 0;
  const uploads: PendingUpload[] = files.map((file, index) => ({
    localId: `${nonce}-${index}`,
    file,
    name: file.name || `pasted-${++pasted}.png`,
    progress: 0,
    previewUrl: file.type.startsWith('image/') && typeof URL.createObjectURL === 'function' ? URL.createObjectURL(file) : null,
    attachment: null,
    sealed: null,
    abort: null,
  }));
  const entry: OutboxEntry = {
    nonce,
    channelId,
    content,
    uploads,
    status: uploads.length ? 'uploading' : 'sending',
    error: null,
    createdAt: Date.now(),
    account,
    encrypted: io().isEncrypted(channelId),
  };
  if (replyToId !== null) {
    entry.replyToId = replyToId;
    if (!replyPing) entry.replyPing = false;
  }
  if (options.voice) entry.voice = options.voice;
  if (stickers.length) entry.stickers = [...stickers];
  addEntry(entry);
  send(channelId, nonce);
  return nonce;
}

/** Send a failed entry again. An entry that is on its way already is left alone. */
export function retry(channelId: Id, nonce: string): void {
  const entry = findEntry(channelId, nonce);
  if (!entry || entry.status !== 'failed') return;
  // Sending unencrypted after encryption was switched off is the person's choice, made here.
  const patch: Partial<OutboxEntry> = { status: ready(entry) ? 'sending' : 'uploading', error: null };
  if (entry.error === ENCRYPTION_OFF_TEXT) patch.encrypted = false;
  updateEntry(channelId, nonce, patch);
  retryAttempts.delete(nonce);
  send(channelId, nonce);
}

/** Cancel the entry's uploads and forget it. */
export function discard(channelId: Id, nonce: string): void {
  const entry = findEntry(channelId, nonce);
  if (!entry) return;
  removeEntry(channelId, nonce);
  for (const u of entry.uploads) u.abort?.();
}

/** At boot: the signed-in account's stored entries, when it is known already (else at the first flush). */
export function restoreOutbox(): void {
  adoptSignedIn();
}

/** Told on every gateway state change; sends nothing by itself. */
export function setOutboxConnected(value: boolean): void {
  connected = value;
  if (value) return;
  for (const timer of retryTimers.values()) clearTimeout(timer);
  retryTimers.clear();
}

/** READY or RESUMED is applied: every queued entry of the signed-in account goes out. */
export function flushOutbox(): void {
  if (!connected || !adoptSignedIn()) return;
  retryAttempts.clear();
  for (const [channelId, list] of Object.entries(useMessages.getState().pending)) {
    for (const e of list) {
      if (e.status === 'queued' || e.status === 'sending') {
        if (ready(e)) updateEntry(channelId, e.nonce, { status: 'sending', error: null });
        else void uploadAll(channelId, e.nonce);
      }
    }
    void pump(channelId);
  }
}

/** Unsent entries of the signed-in account (asked about before a chosen log out). */
export function unsentCount(): number {
  let n = 0;
  for (const list of Object.values(useMessages.getState().pending)) n += list.length;
  return n;
}

/**
 * Sign-out: the account's entries leave memory and running work stops. A
 * forced sign-out keeps them stored for the next sign-in; a chosen log out
 * deletes them (`deleteStored`).
 */
export function closeOutbox(deleteStored = false): void {
  const entries = Object.values(useMessages.getState().pending).flat();
  stopWork();
  // Every change was written when it happened: the stored entries are current.
  releaseAccount(deleteStored);
  for (const e of entries) {
    for (const u of e.uploads) u.abort?.();
    revokePreviews(e);
  }
}

/** Test helper: no account, no entries, not connected, nothing running. */
export function resetOutboxForTests(): void {
  dropPendingWriteForTests();
  closeOutbox(false);
  connected = false;
  uploading.clear();
  posting.clear();
  frameRequested = false;
}

/** A chosen "Log out": the signed-in account's unsent messages are deleted, also from storage. */
export function deleteUnsent(): void {
  closeOutbox(true);
}
