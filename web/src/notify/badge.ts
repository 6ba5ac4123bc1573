// The unread badge: one number for what waits for the user, shown in the
// title, the window icon, the tray and the dock (or the favicon in a browser).
import type { AppState } from '../stores/appStore';
import { mentionCountOf } from '../stores/selectors';
import type { NotifySettings } from './settings';

type BadgeInputs = Pick<AppState, 'channels' | 'readStates' | 'relationships'>;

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
  for (const channelId in state.readStates) {
    const count = mentionCountOf(state, channelId);
    if (count <= 0) continue;
    const channel = state.channels[channelId];
    if (!channel) continue;
    if (channel.recipientIds) {
      if (settings.dms) total += count;
    } else if (channel.spaceId && levelOf(channel.spaceId) !== 'none') {
      total += count;
    }
  }
  for (const id in state.relationships) if (state.relationships[id].type === 'incoming') total += 1;
  return total + firedReminders;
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
