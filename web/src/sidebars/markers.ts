// Unread and mention markers of Space tabs, the Home tab and conversation
// rows, as plain functions of the data store.
//
// Every mounted tab and row asks for its marker on every store `set`, so the
// walks over all channels happen once per change of the records they read
// (see `memo.ts`) and each answer is a lookup; unchanged answers keep their
// identity.
import type { AppState } from '../stores/appStore';
import { compareIds } from '../stores/ids';
import { isUnread, mentionCountOf } from '../stores/selectors';
import type { Channel, Id, ReadState, Relationship } from '../stores/records';
import { memoOnInputs, sameOrNext } from './memo';

export interface SpaceMarker {
  /** Mentions over the Space's text channels. */
  mentions: number;
  /** Any text channel of the Space is unread. */
  unread: boolean;
}

const NO_MARKER: SpaceMarker = Object.freeze({ mentions: 0, unread: false });

interface ChannelMarkers {
  /** Marker by Space id; Spaces without text channels are absent. */
  bySpace: Map<Id, SpaceMarker>;
  /** Mentions over every conversation. */
  conversationMentions: number;
}

/** One pass over the channels for every Space's marker and the conversations' mentions. */
const channelMarkers = memoOnInputs(
  ([channels, readStates]: [Record<Id, Channel>, Record<Id, ReadState>], previous: ChannelMarkers | undefined): ChannelMarkers => {
    const view = { channels, readStates };
    const bySpace = new Map<Id, SpaceMarker>();
    let conversationMentions = 0;
    for (const channel of Object.values(channels)) {
      if (channel.recipientIds) conversationMentions += mentionCountOf(view, channel.id);
      if (!channel.spaceId || channel.type !== 'text') continue;
      const mentions = mentionCountOf(view, channel.id);
      const unread = isUnread(view, channel.id);
      const m = bySpace.get(channel.spaceId);
      if (m) {
        m.mentions += mentions;
        m.unread ||= unread;
      } else {
        bySpace.set(channel.spaceId, { mentions, unread });
      }
    }
    // A Space whose marker did not change keeps the object it had.
    if (previous) {
      for (const [spaceId, m] of bySpace) {
        const before = previous.bySpace.get(spaceId);
        if (before && before.mentions === m.mentions && before.unread === m.unread) bySpace.set(spaceId, before);
      }
    }
    return { bySpace, conversationMentions };
  },
);

export function spaceMarker(state: AppState, spaceId: Id): SpaceMarker {
  return channelMarkers(state.channels, state.readStates).bySpace.get(spaceId) ?? NO_MARKER;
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

const requestCount = memoOnInputs(([relationships]: [Record<Id, Relationship>]) => {
  let n = 0;
  for (const r of Object.values(relationships)) if (r.type === 'incoming') n++;
  return n;
});

export function incomingRequestCount(state: AppState): number {
  return requestCount(state.relationships);
}

/** Home tab count: mentions over every conversation plus incoming friend requests. */
export function homeCount(state: AppState): number {
  return incomingRequestCount(state) + channelMarkers(state.channels, state.readStates).conversationMentions;
}

/**
 * Every conversation, newest first by its last message (else by its own id).
 * The same array while the order is unchanged.
 */
export const conversationIds: (channels: Record<Id, Channel>) => readonly Id[] = memoOnInputs(
  ([channels]: [Record<Id, Channel>], previous: readonly Id[] | undefined) => {
    const list = Object.values(channels).filter((c) => c.recipientIds);
    const key = (c: Channel) => c.lastMessageId || c.id;
    list.sort((a, b) => compareIds(key(b), key(a)) || compareIds(b.id, a.id));
    return sameOrNext(
      previous,
      list.map((c) => c.id),
    );
  },
);

/** Channels of a set that have a last message and are unread: what "Mark as read" acknowledges. */
export function unreadWithMessages(state: AppState, channels: readonly Channel[]): Channel[] {
  return channels.filter((c) => c.lastMessageId && isUnread(state, c.id));
}
