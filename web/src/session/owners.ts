// Registration points for the stores and engines that own the effects of
// dispatch events but are built as separate features (message cache, voice,
// calls, expressions, watch and listen together, reminders, encryption,
// notifications, navigation). Each fills its slot when its module loads; an
// event whose owner is not registered is ignored like an unknown event.
//
// This module imports only types, so any feature can register without cycles.

import type { View } from '../navigation/types';

export type { View };

export interface NavigationOwner {
  getView(): View;
  go(view: View): void;
  /** The view saved at the last session, restored at boot. */
  getLastView(): View | null;
  /** Close any open dialog (and popout) at sign-out. */
  closeDialogs(): void;
}

export interface MessageCacheOwner {
  onCreated(message: any): void;
  onUpdated(message: any): void;
  onDeleted(channelId: string, messageId: string): void;
  onReaction(channelId: string, messageId: string, userId: string, emoji: string, added: boolean): void;
  /** Forget every channel but `keepChannelId`, which is reloaded (null: keep none). */
  invalidateAll(keepChannelId: string | null): void;
  /** No channels and no outbox entries. */
  clearAll(): void;
  restoreOutbox(): void;
  /** Told on every gateway state change; must not send by itself. */
  setOutboxConnected(connected: boolean): void;
  /** READY or RESUMED has been applied: queued messages may go out. */
  flushOutbox(): void;
}

export interface NotifyOwner {
  onIncomingMessage(message: any, channel: any): unknown;
  onFriendRequest(user: any): unknown;
  onIncomingCall(call: any): unknown;
  onSquadPing(ping: any): unknown;
  onReminder(fired: any): unknown;
}

export interface VoiceOwner {
  resetStates(states: any[]): void;
  getState(userId: string): { channelId: string | null } | undefined;
  upsertState(state: any): void;
  removeState(userId: string): void;
  /** My voice channel, or null. */
  myChannelId(): string | null;
  /** `idle` when I am in no voice channel or call. */
  myStatus(): string;
  addViewerReport(report: any): void;
  addReaction(streamerId: string, userId: string, emoji: string): void;
  onOwnState(state: any | null): void;
  onOtherJoinedOrLeft(joined: boolean, userId?: string): void;
  onServerUpdate(update: any): void;
  onGatewayReady(): void;
  /** Leave without the leave sound; may load the engine first. */
  leaveSilently(): unknown;
}

export interface SoundboardOwner {
  play(url: string, volume: number, userId: string | undefined): void;
  showBubble(userId: string, emoji: string | null | undefined): void;
  onPoke(poke: any): unknown;
}

export interface CallsOwner {
  reset(calls: any[]): void;
  /** Whether the call of that channel rings me right now. */
  ringsMe(channelId: string): boolean;
  apply(channelId: string, call: any | null, reason: unknown): void;
}

export interface ExpressionsOwner {
  reset(packs: any[]): void;
  loadSpacePack(spaceId: string): unknown;
  dropSpacePack(spaceId: string): void;
  upsert(pack: any): void;
}

export interface SyncedSessionOwner {
  reset(sessions: any[], serverTime: number): void;
  apply(channelId: string, session: any, serverTime: number): void;
}

export interface RemindersOwner {
  reset(reminders: any[], scheduled: any[], savedIds: string[]): void;
  setReminders(reminders: any[]): void;
  /** Replace the scheduled list; returns nothing. */
  setScheduled(scheduled: any[]): void;
  setSaved(messageId: string, saved: boolean): void;
}

export interface E2eOwner {
  init(): unknown;
  onKeysUpdated(userId: string, keys: any[]): void;
}

export interface RealtimeOwners {
  navigation: NavigationOwner;
  messages: MessageCacheOwner;
  notify: NotifyOwner;
  voice: VoiceOwner;
  soundboard: SoundboardOwner;
  calls: CallsOwner;
  expressions: ExpressionsOwner;
  watch: SyncedSessionOwner;
  music: SyncedSessionOwner;
  reminders: RemindersOwner;
  e2e: E2eOwner;
}

const slots: Partial<RealtimeOwners> = {};

/** Fill one slot; returns a function that empties it again (tests, hot reload). */
export function registerRealtimeOwner<K extends keyof RealtimeOwners>(key: K, owner: RealtimeOwners[K]): () => void {
  slots[key] = owner;
  return () => {
    if (slots[key] === owner) delete slots[key];
  };
}

export function owner<K extends keyof RealtimeOwners>(key: K): RealtimeOwners[K] | undefined {
  return slots[key];
}

// ---- started once after the first READY ----

export type StarterName = 'gameActivity' | 'autoAway' | 'updater';
const starterOrder: StarterName[] = ['gameActivity', 'autoAway', 'updater'];
const starters = new Map<StarterName, () => unknown>();
const started = new Set<StarterName>();

/** `load` may import the feature lazily; it runs once per page. */
export function registerStarter(name: StarterName, load: () => unknown): void {
  starters.set(name, load);
  // Registered after READY already happened: start now.
  if (readySeen && !started.has(name)) runStarter(name);
}

let readySeen = false;

function runStarter(name: StarterName): void {
  const load = starters.get(name);
  if (!load) return;
  started.add(name);
  try {
    const result = load();
    if (result && typeof (result as Promise<unknown>).catch === 'function') {
      (result as Promise<unknown>).catch((err) => console.warn('[gateway] start failed', name, err));
    }
  } catch (err) {
    console.warn('[gateway] start failed', name, err);
  }
}

export function runStartersOnce(): void {
  readySeen = true;
  for (const name of starterOrder) if (!started.has(name)) runStarter(name);
}

// ---- per-user traces cleared at sign-out ----

const traces = new Map<string, () => unknown>();

/**
 * Everything a feature keeps for the signed-in user beyond the data store
 * (outbox, drafts, encryption state, caches) registers a clearer here; sign-out
 * runs every one so nothing carries over to the next account.
 */
export function registerSignOutTrace(name: string, clear: () => unknown): () => void {
  traces.set(name, clear);
  return () => {
    if (traces.get(name) === clear) traces.delete(name);
  };
}

/** Runs every clearer; a failing one does not stop the others. Resolves when all settled. */
export async function clearSignOutTraces(): Promise<void> {
  const pending: Promise<unknown>[] = [];
  for (const [name, clear] of traces) {
    try {
      pending.push(Promise.resolve(clear()).catch((err) => console.warn('[gateway] sign-out clear failed', name, err)));
    } catch (err) {
      console.warn('[gateway] sign-out clear failed', name, err);
    }
  }
  await Promise.all(pending);
}

/** Test helper: forget every registration and the started flags. */
export function resetOwnersForTests(): void {
  for (const key of Object.keys(slots) as (keyof RealtimeOwners)[]) delete slots[key];
  starters.clear();
  started.clear();
  traces.clear();
  readySeen = false;
}
