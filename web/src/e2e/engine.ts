// The encryption engine: my keys and their backup, the key directory,
// sealing and opening messages and files, and trust on first use. Its state
// for the screens is the store `useE2E`; everything else it keeps (my server
// key list, directory requests, conversation keys, opened files) lives here
// and is dropped at sign-out.
import { create } from 'zustand';
import { unreadableAnswer } from '../api/errors';
import type { SealedFile, SealedPlain } from '../messages/encryption';
import { compareIds } from '../stores/ids';
import type { Channel, E2eEnvelope, Id, Message } from '../stores/records';
import {
  checkedKeys,
  conversationKey,
  forgetCheckedKeys,
  importPrivateKey,
  makeKeyPair,
  openBackup,
  openBody,
  publicKeyOf,
  sealBackup,
  sealBody,
  type E2eKey,
  type KeyBackup,
  type PrivateKeyMap,
} from './crypto';
import { openFilePieces, sealFileBlob } from './fileCipher';
import { e2eIo } from './io';
import { deleteRecord, readRecord, recordKey, writeRecord } from './localRecord';
import { EnvelopeOwners } from './repeats';
import { acceptKeyIn, keyChangedIn, trustedKey } from './trust';

/** `failed`: this device's state could not be read from the server (no answer, or one it can't read); "Try again" asks again. */
export type E2eStatus = 'unknown' | 'failed' | 'none' | 'locked' | 'ready';

export interface Decrypted {
  ok: boolean;
  body: SealedPlain | null;
  /** The attempt's fingerprint; absent for my own remembered plaintext. */
  k?: string;
  /** The older message whose envelope this one carries again: shown as a notice, never as its text. */
  repeats?: Id;
}

export interface E2eState {
  status: E2eStatus;
  myKeys: Record<string, CryptoKey>;
  /** The public halves of `myKeys`, computed from the private keys themselves. */
  ownKeys: Record<string, E2eKey>;
  currentKeyId: string | null;
  peers: Record<Id, E2eKey[]>;
  /**
   * Bumped by each READY. A list read before the latest one may miss a change
   * made while no session was open (announced to nobody): it stays shown, and
   * is asked for again before it is sealed to or a screen shows it anew.
   */
  listSession: number;
  decrypted: Record<Id, Decrypted>;
}

const initial = (): E2eState => ({
  status: 'unknown',
  myKeys: {},
  ownKeys: {},
  currentKeyId: null,
  peers: {},
  listSession: 0,
  decrypted: {},
});

export const useE2E = create<E2eState>(initial);

export const NOTHING_TO_UNLOCK = 'Nothing to unlock';
export const UNLOCK_FIRST = 'Unlock encrypted chats first';
export const UNLOCK_TO_SEND = 'Unlock encrypted chats to send here';
export const NOT_ONE_TO_ONE = 'Not a 1:1 conversation';
export const NO_PEER_KEY = "They haven't set up encrypted chats";
export const CODE_CHANGED = 'Their security code changed — check it before sending';
export const CHECK_FAILED_TEXT = "Encrypted chats couldn't be checked on this device — the server's answer didn't come through.";

// Engine-wide values outside the store.
let myServerKeys: E2eKey[] = [];
/** Bumped at sign-out: whatever settles later belongs to the old session. */
let epoch = 0;
/** Bumped by each operation that activates keys: an older one settling later changes nothing. */
let activation = 0;
/**
 * Bumped whenever this device's keys are dropped (Lock, or none usable at a
 * READY): a body still opening under them is not written after the store was
 * emptied, where the row would read it while encrypted chats are locked.
 */
let keysDropped = 0;

/** This device's keys gone: no key, no body, and nothing opening now lands later. */
function dropKeys(status: 'none' | 'locked'): void {
  keysDropped++;
  batch?.drop();
  useE2E.setState({ status, myKeys: {}, ownKeys: {}, currentKeyId: null, decrypted: {} });
}
/** Look-ups of a person's list running, with the session each was asked in. */
const directory = new Map<Id, { request: Promise<E2eKey[]>; session: number }>();
/**
 * Where a person's list comes from: an event (numbered as it arrives) or a
 * look-up (numbered as it starts), and the session it was read in. A list from
 * an earlier number never replaces one from a later: an answer to a look-up
 * started before an event came, or an older event checked after a newer one.
 */
interface ListSource {
  order: number;
  session: number;
}
let listOrder = 0;
const listSources = new Map<Id, ListSource>();
/** A person's key event being checked, and the newest one that came meanwhile; it alone is checked next. */
const keyEvents = new Map<Id, { next: { keys: unknown[]; source: ListSource } | null; done: Promise<void> }>();
const conversationKeys = new Map<string, Promise<CryptoKey>>();
const files = new Map<string, Promise<string>>();
/** Object addresses handed out, with their file (revoked at sign-out). */
const openedUrls = new Map<string, Blob>();
const inFlight = new Set<string>();
/**
 * Envelopes sealed on this device, by IV, with what they say: my own message
 * coming back (its answer or its broadcast) is shown without decrypting it
 * again. Only the same ciphertext in the same conversation matches, so nothing
 * reads differently from what decrypting it would give.
 */
const sealedHere = new Map<string, { channelId: Id; ct: string; body: SealedPlain }>();
const SEALED_HERE_MAX = 200;
/** Which message each opened envelope belongs to, so a copy posted again under a new id is told apart. */
const owners = new EnvelopeOwners();

function scope(): string | null {
  const account = e2eIo().account();
  return account ? `${account.origin}|${account.userId}` : null;
}

function myId(): Id | null {
  return e2eIo().account()?.userId ?? null;
}

async function myRecordKey(): Promise<string> {
  const account = e2eIo().account();
  if (!account) throw new Error('Not signed in');
  return recordKey(account.origin, account.userId);
}

function setPeers(userId: Id, keys: E2eKey[]): void {
  useE2E.setState((s) => ({ peers: { ...s.peers, [userId]: keys } }));
}

function sourceNow(): ListSource {
  return { order: ++listOrder, session: useE2E.getState().listSession };
}

/** The session a held list was read in; my own list, read again at every READY, carries none. */
function readIn(userId: Id): number {
  return listSources.get(userId)?.session ?? useE2E.getState().listSession;
}

/** Whether a list held for them came from later than `source`. */
function heldIsNewer(userId: Id, source: ListSource): boolean {
  return (listSources.get(userId)?.order ?? 0) > source.order;
}

function takeList(userId: Id, keys: E2eKey[], source: ListSource): void {
  listSources.set(userId, source);
  setPeers(userId, keys);
}

function rememberMyList(keys: E2eKey[]): void {
  myServerKeys = keys;
  const me = myId();
  if (me) setPeers(me, keys);
}

interface UsableKeys {
  myKeys: Record<string, CryptoKey>;
  ownKeys: Record<string, E2eKey>;
}

/** Imports a map's keys, all at once; an entry that does not import is skipped, the others stay usable. */
async function importKeys(map: PrivateKeyMap): Promise<UsableKeys> {
  const imported = await Promise.all(
    Object.entries(map).map(async ([id, pkcs8]) => {
      try {
        const [publicKey, privateKey] = await Promise.all([publicKeyOf(pkcs8), importPrivateKey(pkcs8)]);
        return publicKey.keyId === id ? { id, publicKey, privateKey } : null;
      } catch {
        return null;
      }
    }),
  );
  const keys: UsableKeys = { myKeys: {}, ownKeys: {} };
  for (const entry of imported) {
    if (!entry) continue;
    keys.myKeys[entry.id] = entry.privateKey;
    keys.ownKeys[entry.id] = entry.publicKey;
  }
  return keys;
}

/** Makes a map's keys usable; applies only while no sign-out or newer operation came between. */
async function activate(map: PrivateKeyMap, ticket: Ticket): Promise<void> {
  apply(await importKeys(map), ticket);
}

function apply({ myKeys, ownKeys }: UsableKeys, ticket: Ticket): void {
  if (!current(ticket)) return;
  let currentKeyId: string | null = null;
  for (let i = myServerKeys.length - 1; i >= 0 && !currentKeyId; i--) {
    if (myKeys[myServerKeys[i].keyId]) currentKeyId = myServerKeys[i].keyId;
  }
  if (!currentKeyId) currentKeyId = Object.keys(myKeys).at(-1) ?? null;
  useE2E.setState({ myKeys, ownKeys, currentKeyId, status: currentKeyId ? 'ready' : 'locked', decrypted: {} });
}

interface Ticket {
  epoch: number;
  activation: number;
  /** The person's own set-up or unlock: it applies unless they signed out, whatever started since. */
  chosen?: boolean;
}

function ticket(chosen = false): Ticket {
  return { epoch, activation: ++activation, chosen };
}

function current(t: Ticket): boolean {
  return t.epoch === epoch && (t.chosen === true || t.activation === activation);
}

interface MeAnswer {
  keys: unknown;
  backup: KeyBackup | null;
}

/**
 * My directory entry, or a failure when the answer is none (an HTML page, a
 * wrong shape): read as "no keys" it would offer to set up a new key over the
 * ones I have.
 */
async function myEntry(): Promise<MeAnswer> {
  const me = await e2eIo().get<unknown>('/e2e/me');
  if (me === null || typeof me !== 'object' || !Array.isArray((me as MeAnswer).keys)) throw unreadableAnswer();
  return me as MeAnswer;
}

/** Reads my directory entry and sets the status; runs on every READY and on my own key events. */
export async function initE2E(): Promise<void> {
  const t = ticket();
  try {
    const me = await myEntry();
    const keys = await checkedKeys(me.keys);
    if (!current(t)) return;
    rememberMyList(keys);
    if (!keys.length) {
      dropKeys('none');
      return;
    }
    const map = await readRecord(e2eIo().storage, await myRecordKey());
    if (!current(t)) return;
    if (map[keys[keys.length - 1].keyId]) await activate(map, t);
    else dropKeys('locked');
  } catch {
    console.warn('[e2e] init failed');
    // Never read yet: say so, with a way to ask again, rather than wait with
    // an Unlock that leads nowhere. Keys already in use stay as they are.
    if (current(t) && useE2E.getState().status === 'unknown') useE2E.setState({ status: 'failed' });
  }
}

/** "Try again" after this device's state could not be read. */
export function retryE2E(): Promise<void> {
  if (useE2E.getState().status === 'failed') useE2E.setState({ status: 'unknown' });
  return initE2E();
}

/**
 * A READY. The server replays nothing of a gap to a new session, and READY
 * carries no key lists: a list held from before may miss a change made
 * meanwhile. It stays shown (its entries checked, its conversation keys
 * derived) and is asked for again once it is relied on; a change from now on
 * reaches this session as an event. A resumed session gets the gap replayed
 * and no READY: nothing is asked again.
 */
export function onReady(): Promise<void> {
  useE2E.setState((s) => ({ listSession: s.listSession + 1 }));
  return initE2E();
}

/** Makes a key, saves every key on this device, then publishes the new one with a backup of all. */
export async function setupE2E(passphrase: string, oldKeys: PrivateKeyMap = {}): Promise<void> {
  const t = ticket(true);
  const pair = await makeKeyPair();
  const map: PrivateKeyMap = { ...oldKeys, [pair.key.keyId]: pair.privateKey };
  const backup = await sealBackup(map, passphrase);
  if (t.epoch !== epoch) return;
  // Saved first: a device that cannot keep the key publishes nothing, and my
  // own key event finds the key here.
  await writeRecord(e2eIo().storage, await myRecordKey(), map);
  if (t.epoch !== epoch) return;
  const keys = await checkedKeys(await e2eIo().put('/e2e/key', { ...pair.key, backup }));
  if (t.epoch !== epoch) return;
  rememberMyList(keys);
  await activate(map, t);
}

export async function unlockE2E(passphrase: string): Promise<void> {
  const t = ticket(true);
  // This device's record is read while the directory answers and the key
  // list is checked while the passphrase is stretched; each is awaited in
  // the order its failure is reported.
  const key = await myRecordKey();
  const localRead = readRecord(e2eIo().storage, key);
  const me = await myEntry();
  if (!me.backup) throw new Error(NOTHING_TO_UNLOCK);
  const checking = checkedKeys(me.keys);
  const opening = openBackup(me.backup, passphrase);
  opening.catch(() => undefined);
  const keys = await checking;
  if (t.epoch !== epoch) return;
  rememberMyList(keys);
  const opened = await opening;
  const local = await localRead;
  // Keys only this device had stay, before the backup's.
  const map: PrivateKeyMap = {};
  for (const [id, pkcs8] of Object.entries(local)) if (!(id in opened)) map[id] = pkcs8;
  Object.assign(map, opened);
  if (t.epoch !== epoch) return;
  // Imported while saved; usable only once saved.
  const importing = importKeys(map);
  await writeRecord(e2eIo().storage, key, map);
  const usable = await importing;
  if (t.epoch !== epoch) return;
  apply(usable, t);
}

export async function changePassphrase(passphrase: string): Promise<void> {
  const started = epoch;
  const map = await readRecord(e2eIo().storage, await myRecordKey());
  const { currentKeyId } = useE2E.getState();
  const mine = myServerKeys.find((k) => k.keyId === currentKeyId);
  if (!currentKeyId || !mine || !map[currentKeyId]) throw new Error(UNLOCK_FIRST);
  const backup = await sealBackup(map, passphrase);
  if (started !== epoch) return;
  const keys = await checkedKeys(await e2eIo().put('/e2e/key', { keyId: mine.keyId, publicKey: mine.publicKey, backup }));
  if (started === epoch) rememberMyList(keys);
}

/** A new key; every older key stays usable for older messages. */
export async function resetE2E(passphrase: string): Promise<void> {
  const old = await readRecord(e2eIo().storage, await myRecordKey());
  return setupE2E(passphrase, old);
}

/** Removes my keys from this device; a failed delete is reported and changes nothing. */
export async function forgetThisDevice(): Promise<void> {
  const t = ticket();
  await deleteRecord(e2eIo().storage, await myRecordKey());
  if (t.epoch !== epoch) return;
  conversationKeys.clear();
  dropKeys(myServerKeys.length ? 'locked' : 'none');
}

/**
 * A person's checked key list, newest last, as read in this session (see
 * `listSession`); one request per person at a time.
 */
export function peerKeys(userId: Id, force = false): Promise<E2eKey[]> {
  const { peers, listSession } = useE2E.getState();
  const cached = peers[userId];
  if (cached && !force && readIn(userId) === listSession) return Promise.resolve(cached);
  const running = directory.get(userId);
  if (running && running.session === listSession) return running.request;
  const started = epoch;
  const source = sourceNow();
  const request = (async () => {
    const checked = await checkedKeys(await e2eIo().get(`/users/${encodeURIComponent(userId)}/e2e-keys`));
    if (started !== epoch) return checked;
    // An event that came while this was asked is as new as this answer or newer.
    const newer = heldIsNewer(userId, source);
    const keys = newer ? (useE2E.getState().peers[userId] ?? checked) : checked;
    // Derived before the list is published: publishing re-renders the
    // screens that show it, in a microtask queued ahead of any later
    // continuation, and the derivation's round trips need not wait for that.
    deriveWaiting(userId, keys);
    if (!newer) takeList(userId, keys, source);
    return keys;
  })();
  const entry = { request, session: source.session };
  directory.set(userId, entry);
  const forget = () => {
    if (directory.get(userId) === entry) directory.delete(userId);
  };
  request.then(forget, forget);
  return request;
}

/** The list held for them, from this session or an earlier one, else asked for: enough to find the key an envelope names. */
function heldOrAsked(userId: Id): Promise<E2eKey[]> {
  const held = useE2E.getState().peers[userId];
  return held ? Promise.resolve(held) : peerKeys(userId);
}

/**
 * Their list as an event sent it. One check of a person's list runs at a
 * time; events that come meanwhile wait, and only the newest of them is
 * checked and applied next (a server repeating the event costs one check at
 * most, and an older list never lands after a newer one). Resolves once the
 * newest list so far applied.
 */
export function onKeysUpdated(userId: Id, keys: unknown[]): Promise<void> {
  const source = sourceNow();
  const checking = keyEvents.get(userId);
  if (checking) {
    checking.next = { keys, source };
    return checking.done;
  }
  const entry: { next: { keys: unknown[]; source: ListSource } | null; done: Promise<void> } = {
    next: { keys, source },
    done: Promise.resolve(),
  };
  keyEvents.set(userId, entry);
  const started = epoch;
  entry.done = (async () => {
    try {
      for (let event = entry.next; event && started === epoch; event = entry.next) {
        entry.next = null;
        const checked = await checkedKeys(event.keys);
        if (started !== epoch || entry.next || heldIsNewer(userId, event.source)) continue;
        takeList(userId, checked, event.source);
        if (userId === myId()) {
          myServerKeys = checked;
          await initE2E();
        }
      }
    } finally {
      if (keyEvents.get(userId) === entry) keyEvents.delete(userId);
    }
  })();
  return entry.done;
}

export function otherIn(channel: Channel | undefined): Id | null {
  if (!channel || channel.type !== 'dm') return null;
  const me = myId();
  const others = (channel.recipientIds ?? []).filter((id) => id !== me);
  return others.length === 1 ? others[0] : null;
}

function keyFor(myKeyId: string, peer: E2eKey, channelId: Id): Promise<CryptoKey> {
  const cacheKey = `${myKeyId}|${peer.keyId}|${channelId}`;
  const cached = conversationKeys.get(cacheKey);
  if (cached) return cached;
  const mine = useE2E.getState().myKeys[myKeyId];
  if (!mine) return Promise.reject(new Error('missing key'));
  const derived = conversationKey(mine, peer, channelId);
  conversationKeys.set(cacheKey, derived);
  derived.catch(() => {
    if (conversationKeys.get(cacheKey) === derived) conversationKeys.delete(cacheKey);
  });
  return derived;
}

export function keyChanged(userId: Id, keyId: string): boolean {
  const s = scope();
  return s ? keyChangedIn(s, userId, keyId) : false;
}

export function acceptKey(userId: Id, keyId: string): void {
  const s = scope();
  if (s) acceptKeyIn(s, userId, keyId);
}

/** Turning encryption on trusts their key, but never replaces a key trusted before. */
export function trustOnEnable(userId: Id, keyId: string): void {
  const s = scope();
  if (s && trustedKey(s, userId) === null) acceptKeyIn(s, userId, keyId);
}

/** Encrypts for the other person with their newest key, once that key is trusted. */
export async function seal(channelId: Id, body: SealedPlain): Promise<E2eEnvelope> {
  const { status, currentKeyId } = useE2E.getState();
  if (status !== 'ready' || !currentKeyId) throw new Error(UNLOCK_TO_SEND);
  const other = otherIn(e2eIo().channel(channelId));
  if (!other) throw new Error(NOT_ONE_TO_ONE);
  const theirs = (await peerKeys(other)).at(-1);
  if (!theirs) throw new Error(NO_PEER_KEY);
  if (keyChanged(other, theirs.keyId)) throw new Error(CODE_CHANGED);
  const key = await keyFor(currentKeyId, theirs, channelId);
  const me = myId();
  const envelope = await sealBody(key, channelId, me ? { ...body, u: me } : body, currentKeyId, theirs.keyId);
  if (sealedHere.size >= SEALED_HERE_MAX) sealedHere.delete(sealedHere.keys().next().value!);
  sealedHere.set(envelope.iv, { channelId, ct: envelope.ct, body });
  return envelope;
}

/** What one of my own messages sealed on this device says, without decrypting it; null otherwise. */
export function sealedHereBody(message: Message): SealedPlain | null {
  const envelope = message.e2e;
  if (!envelope || message.authorId !== myId()) return null;
  const here = sealedHere.get(envelope.iv);
  if (!here || here.channelId !== message.channelId || here.ct !== envelope.ct) return null;
  // Another message of mine already showed this envelope: this may be its copy.
  const holder = owners.holder(message.channelId, envelope.iv);
  return holder === undefined || holder === message.id ? here.body : null;
}

/** Conversations whose key waits for the other person's list, by that person. */
const waitingForList = new Map<Id, Set<Id>>();

/** The conversation key under their newest key and my current one, started now; failures show when a message opens. */
function deriveNewest(channelId: Id, keys: E2eKey[]): void {
  const { status, currentKeyId } = useE2E.getState();
  const newest = keys.at(-1);
  if (status === 'ready' && currentKeyId && newest) keyFor(currentKeyId, newest, channelId).catch(() => undefined);
}

function deriveWaiting(userId: Id, keys: E2eKey[]): void {
  const waiting = waitingForList.get(userId);
  waitingForList.delete(userId);
  for (const channelId of waiting ?? []) deriveNewest(channelId, keys);
}

/**
 * Looks up their keys and derives the conversation key while the conversation's
 * messages are still on their way, so its first rows do not wait for both.
 * A plain conversation needs nothing of the key directory.
 */
export function prepareConversation(channelId: Id): void {
  const { status, currentKeyId, peers } = useE2E.getState();
  const channel = e2eIo().channel(channelId);
  const other = otherIn(channel);
  if (status !== 'ready' || !currentKeyId || !other || channel?.e2e !== true) return;
  const known = peers[other];
  // A list held from an earlier session serves as it is: it is asked for again before anything is sealed to it.
  if (known && directory.get(other)?.session !== useE2E.getState().listSession) return deriveNewest(channelId, known);
  const waiting = waitingForList.get(other) ?? new Set<Id>();
  waitingForList.set(other, waiting.add(channelId));
  peerKeys(other).catch(() => waitingForList.delete(other));
}

/** How many of the newest conversations are prepared ahead: about as many as the conversation list shows. */
export const PREPARED_AHEAD = 10;

/**
 * Prepares the encrypted conversations among the newest ones (by their last
 * message, the conversation list's order), as opening each would: their keys
 * looked up and checked, the conversation key derived. Opening one of them
 * then waits for its messages alone. Nothing is trusted here: the banner
 * pins their key when the conversation is shown.
 */
export function prepareRecentConversations(): void {
  if (useE2E.getState().status !== 'ready') return;
  const newest = (c: Channel) => c.lastMessageId || c.id;
  const recent = e2eIo()
    .conversations()
    .sort((a, b) => compareIds(newest(b), newest(a)))
    .slice(0, PREPARED_AHEAD);
  for (const channel of recent) prepareConversation(channel.id);
}

/** Seals a file piece by piece under a key of its own: the upload's body is a Blob of sealed pieces. */
export function sealFile(file: Blob): Promise<{ bytes: Blob; key: string; iv: string }> {
  return sealFileBlob(file);
}

function isEnvelope(e: unknown): e is E2eEnvelope {
  if (!e || typeof e !== 'object') return false;
  const o = e as Record<string, unknown>;
  return (
    o.v === 1 && typeof o.iv === 'string' && typeof o.ct === 'string' && typeof o.sk === 'string' && typeof o.rk === 'string'
  );
}

/** Whose keys open an envelope: mine and the other person's, by the side that sealed it. */
function partiesOf(channelId: Id, authorId: Id, envelope: E2eEnvelope): { myKeyId: string; peer: Id | null; peerKeyId: string } {
  const mineSent = authorId === myId();
  return {
    myKeyId: mineSent ? envelope.sk : envelope.rk,
    peer: mineSent ? otherIn(e2eIo().channel(channelId)) : authorId,
    peerKeyId: mineSent ? envelope.rk : envelope.sk,
  };
}

async function openEnvelope(channelId: Id, authorId: Id, envelope: E2eEnvelope): Promise<SealedPlain> {
  if (!isEnvelope(envelope)) throw new Error('bad envelope');
  const { myKeyId, peer, peerKeyId } = partiesOf(channelId, authorId, envelope);
  if (!peer) throw new Error('unknown peer');
  let peerKey = (await heldOrAsked(peer)).find((k) => k.keyId === peerKeyId);
  if (!peerKey) peerKey = (await peerKeys(peer, true)).find((k) => k.keyId === peerKeyId);
  if (!peerKey) throw new Error('unknown key');
  const { u: sender, ...body } = await openBody(await keyFor(myKeyId, peerKey, channelId), channelId, envelope);
  // The key cannot tell the two people apart; the sealed sender can.
  if (sender !== undefined && sender !== authorId) throw new Error('sender mismatch');
  return body;
}

function fingerprintOf(storeId: Id, envelope: E2eEnvelope): string {
  return `${storeId}:${envelope.ct.length}:${envelope.iv}`;
}

export async function decryptMessage(message: Message, storeId: Id = message.id): Promise<void> {
  const envelope = message.e2e;
  if (!envelope || useE2E.getState().status !== 'ready' || !isEnvelope(envelope)) {
    if (envelope && !isEnvelope(envelope) && useE2E.getState().status === 'ready') {
      useE2E.setState((s) => ({ decrypted: { ...s.decrypted, [storeId]: { ok: false, body: null, k: 'malformed' } } }));
    }
    return;
  }
  const k = fingerprintOf(storeId, envelope);
  if (inFlight.has(k) || useE2E.getState().decrypted[storeId]?.k === k) return;
  inFlight.add(k);
  opening++;
  const started = epoch;
  const keys = keysDropped;
  let result: Decrypted;
  try {
    const here = sealedHereBody(message);
    result = { ok: true, body: here ?? (await openEnvelope(message.channelId, message.authorId, envelope)), k };
  } catch {
    result = { ok: false, body: null, k };
  }
  if (started !== epoch) return;
  opening--;
  if (keys !== keysDropped) {
    // Opened under keys dropped meanwhile: not kept. A row still showing it opens it again once unlocked.
    inFlight.delete(k);
    if (opening === 0) batch?.write();
    return;
  }
  if (result.ok) result = claimEnvelope(message.channelId, envelope.iv, storeId, result);
  await settle(storeId, result, k);
}

/**
 * An opened envelope as its message shows it: the text when no older message
 * of the conversation opened the same envelope, else a repeat of that one. A
 * newer message that showed it so far becomes the repeat.
 */
function claimEnvelope(channelId: Id, iv: string, storeId: Id, opened: Decrypted): Decrypted {
  const { original, displaced } = owners.claim(channelId, iv, storeId);
  if (displaced !== null) markRepeat(displaced, original);
  return original === storeId ? opened : { ok: false, body: null, k: opened.k, repeats: original };
}

function markRepeat(storeId: Id, original: Id): void {
  const repeat = (entry: Decrypted): Decrypted => ({ ok: false, body: null, k: entry.k, repeats: original });
  const pending = batch?.results[storeId];
  if (pending) {
    batch!.results[storeId] = repeat(pending);
    return;
  }
  const entry = useE2E.getState().decrypted[storeId];
  if (entry) useE2E.setState((s) => ({ decrypted: { ...s.decrypted, [storeId]: repeat(entry) } }));
}

// Decrypted bodies reach the store together: a conversation's rows are opened
// at once and settle one by one, and a store write per row re-rendered the
// timeline as many times. A batch is written when no opening is left, or
// after a frame's time at most, so a long batch still shows its progress.
const SETTLE_MAX_MS = 16;
let opening = 0;
let batch: {
  results: Record<Id, Decrypted>;
  keys: string[];
  written: Promise<void>;
  write: () => void;
  /** Ends the batch without writing its bodies (this device's keys were dropped). */
  drop: () => void;
} | null = null;

function settle(storeId: Id, result: Decrypted, k: string): Promise<void> {
  if (!batch) {
    let done!: () => void;
    const written = new Promise<void>((resolve) => (done = resolve));
    const started = epoch;
    const end = (keep: boolean) => {
      if (batch !== current) return;
      batch = null;
      clearTimeout(timer);
      for (const key of current.keys) inFlight.delete(key);
      if (keep && started === epoch) useE2E.setState((s) => ({ decrypted: { ...s.decrypted, ...current.results } }));
      done();
    };
    const current = {
      results: {} as Record<Id, Decrypted>,
      keys: [] as string[],
      written,
      write: () => end(true),
      drop: () => end(false),
    };
    const timer = setTimeout(current.write, SETTLE_MAX_MS);
    batch = current;
  }
  const current = batch;
  current.results[storeId] = result;
  current.keys.push(k);
  if (opening === 0) current.write();
  return current.written;
}

export function decryptedText(message: Message): string | null {
  const entry = useE2E.getState().decrypted[message.id];
  if (!entry) {
    void decryptMessage(message);
    return null;
  }
  return entry.ok ? (entry.body?.c ?? '') : null;
}

export async function decryptNow(message: Message): Promise<SealedPlain | null> {
  if (!message.e2e || useE2E.getState().status !== 'ready') return null;
  try {
    return await openEnvelope(message.channelId, message.authorId, message.e2e);
  } catch {
    return null;
  }
}

/**
 * Opens the sealed messages of a page fetched for a conversation whose other
 * person's key list is known or being looked up, and resolves once their
 * bodies are in the store: the page then reaches the timeline readable, each
 * row drawn once. Nothing starts a look-up here (the page's request did, see
 * `pageRequested`), and a message under a key that list lacks (or from someone
 * else) is left to be opened once shown, so no further request of the
 * directory holds the page. Never rejects.
 */
export async function openFetchedPage(channelId: Id, messages: readonly Message[]): Promise<void> {
  if (useE2E.getState().status !== 'ready' || !messages.some((m) => m.e2e)) return;
  const peer = otherIn(e2eIo().channel(channelId));
  const lookup = peer ? (useE2E.getState().peers[peer] ?? directory.get(peer)?.request) : undefined;
  if (!peer || !lookup) return;
  let known: Set<string>;
  try {
    known = new Set((await lookup).map((k) => k.keyId));
  } catch {
    return;
  }
  const opensNow = (m: Message) => {
    if (!isEnvelope(m.e2e)) return true;
    const parties = partiesOf(channelId, m.authorId, m.e2e);
    return parties.peer === peer && known.has(parties.peerKeyId);
  };
  await Promise.all(messages.filter((m) => m.e2e && opensNow(m)).map((m) => decryptMessage(m)));
}

/** Drops the bodies of messages no longer held anywhere (they open again if shown again). */
export function forgetDecrypted(ids: Id[]): void {
  owners.forget(new Set(ids));
  const { decrypted } = useE2E.getState();
  if (!ids.some((id) => id in decrypted)) return;
  const next = { ...decrypted };
  for (const id of ids) delete next[id];
  useE2E.setState({ decrypted: next });
}

export function rememberPlain(messageId: Id, body: SealedPlain): void {
  useE2E.setState((s) => ({ decrypted: { ...s.decrypted, [messageId]: { ok: true, body } } }));
}

/** An object address of the decrypted file, one download per address. */
export function openFile(url: string, file: SealedFile): Promise<string> {
  const cached = files.get(url);
  if (cached) return cached;
  const started = epoch;
  const opening = (async () => {
    // Opened as it downloads; the Blob exists only once the tag checked.
    const blob = await openFilePieces(await e2eIo().download(url), file, file.type || 'application/octet-stream');
    const objectUrl = URL.createObjectURL(blob);
    if (started !== epoch) {
      URL.revokeObjectURL(objectUrl);
      throw new Error('signed out');
    }
    openedUrls.set(objectUrl, blob);
    return objectUrl;
  })();
  files.set(url, opening);
  opening.catch(() => {
    if (files.get(url) === opening) files.delete(url);
  });
  return opening;
}

/** The decrypted file behind an address `openFile` gave. */
export function openedFile(objectUrl: string): Blob | undefined {
  return openedUrls.get(objectUrl);
}

/** My key for a security code: the public half of my current private key. */
export function myCodeKey(state: E2eState = useE2E.getState()): E2eKey | null {
  return (state.currentKeyId && state.ownKeys[state.currentKeyId]) || null;
}

/** Sign-out: nothing of this account stays in memory; the device record stays. */
export function resetE2EState(): void {
  epoch++;
  activation++;
  myServerKeys = [];
  directory.clear();
  listSources.clear();
  keyEvents.clear();
  forgetCheckedKeys();
  waitingForList.clear();
  conversationKeys.clear();
  files.clear();
  inFlight.clear();
  sealedHere.clear();
  owners.clear();
  opening = 0;
  batch?.write();
  for (const url of openedUrls.keys()) URL.revokeObjectURL(url);
  openedUrls.clear();
  useE2E.setState(initial(), true);
}

/** Number of my keys on the server (for the settings row). */
export function myServerKeyCount(): number {
  return myServerKeys.length;
}
