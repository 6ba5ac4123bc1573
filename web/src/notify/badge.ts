// The unread badge: one number for what waits for the user, shown in the
// title, the window icon, the tray and the dock (or the favicon in a browser).
import type { AppState } from '../stores/appStore';
import { changesFrom, versionOf } from '../stores/recordEdits';
import { mentionCountOf } from '../stores/selectors';
import type { NotifySettings } from './settings';

type BadgeInputs = Pick<AppState, 'channels' | 'readStates' | 'relationships'>;

type BadgeSettings = Pick<NotifySettings, 'dms' | 'spaceLevels'>;

function contributionOf(
  state: BadgeInputs,
  settings: Pick<NotifySettings, 'dms'>,
  levelOf: (spaceId: string) => string,
  channelId: string,
): number {
  const count = mentionCountOf(state, channelId);
  if (count <= 0) return 0;
  const channel = state.channels[channelId];
  if (!channel) return 0;
  if (channel.recipientIds) return settings.dms ? count : 0;
  return channel.spaceId && levelOf(channel.spaceId) !== 'none' ? count : 0;
}

function incomingRequests(relationships: BadgeInputs['relationships']): number {
  let n = 0;
  for (const id in relationships) if (relationships[id].type === 'incoming') n += 1;
  return n;
}

/**
 * Mentions in conversations and Spaces that notify, incoming friend requests
 * and fired reminders.
 */
export function badgeCount(
  state: BadgeInputs,
  settings: Pick<NotifySettings, 'dms'>,
  levelOf: (spaceId: string) => string,
  firedReminders = 0,
): number {
  let total = 0;
  for (const channelId in state.readStates) total += contributionOf(state, settings, levelOf, channelId);
  return total + incomingRequests(state.relationships) + firedReminders;
}

/**
 * `badgeCount` that redoes only the channels whose read state or channel
 * entry changed since its last answer (the store's change logs say which);
 * anything else (another record after READY, a log that no longer reaches
 * back, other settings) counts every channel again. Thousands of channels
 * otherwise cost every recount what thousands of read-state writes do.
 */
export function createBadgeCounter(): (
  state: BadgeInputs,
  settings: BadgeSettings,
  levelOf: (spaceId: string) => string,
  firedReminders?: number,
) => number {
  let seen: { readStates: object; readVersion: number; channels: object; channelVersion: number } | null = null;
  let seenSettings: BadgeSettings | null = null;
  let seenRelationships: object | null = null;
  let incoming = 0;
  const byChannel = new Map<string, number>();
  let mentions = 0;

  const recountAll = (state: BadgeInputs, settings: BadgeSettings, levelOf: (spaceId: string) => string) => {
    byChannel.clear();
    mentions = 0;
    for (const channelId in state.readStates) {
      const n = contributionOf(state, settings, levelOf, channelId);
      if (n) byChannel.set(channelId, n);
      mentions += n;
    }
  };
  const redo = (state: BadgeInputs, settings: BadgeSettings, levelOf: (spaceId: string) => string, channelId: string) => {
    const n = contributionOf(state, settings, levelOf, channelId);
    mentions += n - (byChannel.get(channelId) ?? 0);
    if (n) byChannel.set(channelId, n);
    else byChannel.delete(channelId);
  };

  return (state, settings, levelOf, firedReminders = 0) => {
    const sameSettings =
      seenSettings !== null && seenSettings.dms === settings.dms && seenSettings.spaceLevels === settings.spaceLevels;
    const readChanges = seen && sameSettings ? changesFrom(state.readStates, seen.readStates as never, seen.readVersion) : null;
    const channelChanges = readChanges ? changesFrom(state.channels, seen!.channels as never, seen!.channelVersion) : null;
    if (readChanges && channelChanges) {
      for (const channelId of readChanges.keys()) redo(state, settings, levelOf, channelId);
      for (const channelId of channelChanges.keys()) if (!readChanges.has(channelId)) redo(state, settings, levelOf, channelId);
    } else {
      recountAll(state, settings, levelOf);
    }
    seen = {
      readStates: state.readStates,
      readVersion: versionOf(state.readStates),
      channels: state.channels,
      channelVersion: versionOf(state.channels),
    };
    seenSettings = { dms: settings.dms, spaceLevels: settings.spaceLevels };
    if (state.relationships !== seenRelationships) {
      seenRelationships = state.relationships;
      incoming = incomingRequests(state.relationships);
    }
    return mentions + incoming + firedReminders;
  };
}

export function formatBadge(n: number): string {
  return n > 9 ? '9+' : String(n);
}

export function badgeTitle(total: number): string {
  return total > 0 ? `(${formatBadge(total)}) Velko` : 'Velko';
}

export const RECOUNT_DELAY_MS = 120;

export interface BadgeSyncDeps {
  count(): number;
  publish(total: number): Promise<void> | void;
  /** Each subscription calls its listener on a change and returns its undo. */
  subscriptions: ((onChange: () => void) => () => void)[];
}

/**
 * Recounts 120 ms after the first change of a burst and publishes a total
 * only when it differs from the last one published. A recount already pending
 * is left alone, so changes coming faster than 120 ms never starve it.
 * Stopping unsubscribes and publishes 0.
 */
export function startBadgeSyncWith(deps: BadgeSyncDeps): () => void {
  let last = -1;
  let timer: ReturnType<typeof setTimeout> | undefined;
  const publish = (total: number) => {
    if (total === last) return;
    last = total;
    void deps.publish(total);
  };
  const schedule = () => {
    if (timer !== undefined) return;
    timer = setTimeout(() => {
      timer = undefined;
      publish(deps.count());
    }, RECOUNT_DELAY_MS);
  };
  const undo = deps.subscriptions.map((subscribe) => subscribe(schedule));
  schedule();
  return () => {
    for (const u of undo) u();
    if (timer !== undefined) clearTimeout(timer);
    timer = undefined;
    publish(0);
  };
}
