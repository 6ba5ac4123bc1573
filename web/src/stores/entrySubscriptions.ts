// Subscriptions that wake only for the entries they read.
//
// zustand runs every mounted selector on every `set`. The sidebars mount
// several per conversation and channel row, hundreds in all, and nearly every
// gateway event changes one or two entries of `channels`, `readStates` or
// `presences`: running them all cost the page far more than the event. Those
// three records are written in place with a change log (`recordEdits.ts`), so
// one subscription to the store can tell which of their entries a change
// touched and wake only the listeners of those entries.
//
// The contract for a listener registered under a channel id and/or a user id:
// its selector may read `channels[channelId]`, `readStates[channelId]`,
// `presences[userId]`, and any other field of the state except those three
// records as a whole (`users`, `me`, `connection`, ...). A change to any such
// other field, a replaced record (READY, sign-out) or a change the log no
// longer reaches wakes every listener, as a plain subscription would.
import { useCallback, useSyncExternalStore } from 'react';
import { appStore, type AppState } from './appStore';
import { changesSince } from './recordEdits';
import type { Id } from './records';

/** What a listener reads: the entries of one channel (channel record and read state), of one user's presence. */
export interface EntryKeys {
  channelId?: Id | null;
  userId?: Id | null;
}

type Listener = () => void;

const byChannel = new Map<Id, Set<Listener>>();
const byUser = new Map<Id, Set<Listener>>();
const everyListener = new Set<Listener>();
let unsubscribeStore: (() => void) | null = null;

/** The fields whose entries are tracked one by one, and each record's version field. */
const TRACKED: ReadonlyArray<readonly [keyof AppState, keyof AppState, 'channel' | 'user']> = [
  ['channels', 'channelsVersion', 'channel'],
  ['readStates', 'readStatesVersion', 'channel'],
  ['presences', 'presenceVersion', 'user'],
];
const TRACKED_FIELDS = new Set<string>(TRACKED.flatMap(([record, version]) => [record, version]));

function wakeAll(): void {
  for (const listener of everyListener) listener();
}

/**
 * The listeners a change from `previous` to `state` concerns, or null when it
 * concerns all of them.
 */
function listenersFor(state: AppState, previous: AppState): Set<Listener> | null {
  for (const key in state) {
    if (!TRACKED_FIELDS.has(key) && !Object.is(state[key as keyof AppState], previous[key as keyof AppState])) return null;
  }
  const woken = new Set<Listener>();
  for (const [recordKey, versionKey, kind] of TRACKED) {
    const record = state[recordKey] as Record<string, unknown>;
    if (record !== previous[recordKey]) return null;
    const version = previous[versionKey] as number;
    if (version === state[versionKey]) continue;
    const changed = changesSince(record, version);
    if (!changed) return null;
    const map = kind === 'channel' ? byChannel : byUser;
    for (const key of changed.keys()) {
      const listeners = map.get(key);
      if (listeners) for (const listener of listeners) woken.add(listener);
    }
  }
  return woken;
}

function onStoreChange(state: AppState, previous: AppState): void {
  const woken = listenersFor(state, previous);
  if (!woken) wakeAll();
  else for (const listener of woken) listener();
}

function add(map: Map<Id, Set<Listener>>, key: Id, listener: Listener): void {
  let set = map.get(key);
  if (!set) map.set(key, (set = new Set()));
  set.add(listener);
}

function remove(map: Map<Id, Set<Listener>>, key: Id, listener: Listener): void {
  const set = map.get(key);
  if (!set) return;
  set.delete(listener);
  if (!set.size) map.delete(key);
}

/**
 * Calls `listener` after every store change that may concern the entries of
 * `keys` (see the contract at the top of this file). Returns the unsubscribe.
 */
export function subscribeEntries(keys: EntryKeys, listener: Listener): () => void {
  // One listener may be registered under several keys: wrap it so each registration is its own.
  const own: Listener = () => listener();
  const { channelId, userId } = keys;
  if (channelId != null) add(byChannel, channelId, own);
  if (userId != null) add(byUser, userId, own);
  everyListener.add(own);
  if (!unsubscribeStore) unsubscribeStore = appStore.subscribe(onStoreChange);
  return () => {
    if (channelId != null) remove(byChannel, channelId, own);
    if (userId != null) remove(byUser, userId, own);
    everyListener.delete(own);
    if (!everyListener.size && unsubscribeStore) {
      unsubscribeStore();
      unsubscribeStore = null;
    }
  };
}

/**
 * `appStore(selector)` for a selector that reads only the entries of `keys`
 * and fields other than `channels`, `readStates` and `presences`: it runs when
 * those change, not on every `set`. Like `appStore`, the answer is compared
 * with Object.is (wrap a selector building arrays in `useShallow`).
 */
export function useEntries<T>(keys: EntryKeys, selector: (state: AppState) => T): T {
  const channelId = keys.channelId ?? null;
  const userId = keys.userId ?? null;
  const subscribe = useCallback((onChange: Listener) => subscribeEntries({ channelId, userId }, onChange), [channelId, userId]);
  const snapshot = () => selector(appStore.getState());
  return useSyncExternalStore(subscribe, snapshot, snapshot);
}
