// Unread and mention markers of Space tabs, the Home tab and conversation
// rows, as plain functions of the data store.
import type { AppState } from '../stores/appStore';
import { compareIds } from '../stores/ids';
import { isUnread, mentionCountOf } from '../stores/selectors';
import type { Channel, Id } from '../stores/records';

export interface SpaceMarker {
  /** Mentions over the Space's text channels. */
  mentions: number;
  /** Any text channel of the Space is unread. */
  unread: boolean;
}

export function spaceMarker(state: AppState, spaceId: Id): SpaceMarker {
  let mentions = 0;
  let unread = false;
  for (const channel of Object.values(state.channels)) {
    if (channel.spaceId !== spaceId || channel.type !== 'text') continue;
    mentions += mentionCountOf(state, channel.id);
    if (!unread && isUnread(state, channel.id)) unread = true;
  }
  return { mentions, unread };
}

/** What a Space tab shows: a mention badge, an unread dot, or nothing. */
export type TabMarker = { kind: 'mentions'; count: number } | { kind: 'dot' } | { kind: 'none' };

/** Mentions win over the dot; the active tab never shows the dot. */
export function tabMarker(marker: SpaceMarker, active: boolean): TabMarker {
  if (marker.mentions > 0) return { kind: 'mentions', count: marker.mentions };
  if (marker.unread && !active) return { kind: 'dot' };
  return { kind: 'none' };
}

/** Whether "Mark as read" has anything to do for the Space. */
export function markerIsZero(marker: SpaceMarker): boolean {
  return marker.mentions === 0 && !marker.unread;
}

export function incomingRequestCount(state: AppState): number {
  let n = 0;
  for (const r of Object.values(state.relationships)) if (r.type === 'incoming') n++;
  return n;
}

/** Home tab count: mentions over every conversation plus incoming friend requests. */
export function homeCount(state: AppState): number {
  let n = incomingRequestCount(state);
  for (const channel of Object.values(state.channels)) {
    if (channel.recipientIds) n += mentionCountOf(state, channel.id);
  }
  return n;
}

/** Every conversation, newest first by its last message (else by its own id). */
export function conversationIds(channels: Record<Id, Channel>): Id[] {
  const list = Object.values(channels).filter((c) => c.recipientIds);
  const key = (c: Channel) => c.lastMessageId || c.id;
  list.sort((a, b) => compareIds(key(b), key(a)) || compareIds(b.id, a.id));
  return list.map((c) => c.id);
}

/** Channels of a set that have a last message and are unread: what "Mark as read" acknowledges. */
export function unreadWithMessages(state: AppState, channels: readonly Channel[]): Channel[] {
  return channels.filter((c) => c.lastMessageId && isUnread(state, c.id));
}
