// Unread and mention markers of Space tabs, the Home tab and conversation
// rows, as plain functions of the data store.
//
// Every mounted tab and row asks for its marker on every store `set`, so the
// walks over all channels happen once per change of the records they read
// (see `memo.ts`) and each answer is a lookup; unchanged answers keep their
// identity. A message changes one channel and its read state, written in
// place, so after such a write only that channel's Space (or the
// conversations) is counted again.
import type { AppState } from '../stores/appStore';
import { compareIds } from '../stores/ids';
import { changesFrom } from '../stores/recordEdits';
import { isUnread, mentionCountOf } from '../stores/selectors';
import type { Channel, Id, ReadState, Relationship } from '../stores/records';
import { channelIndex } from './grouping';
import { sameOrNext } from '../stores/stable';
import { memoOnInputs } from './memo';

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

/** A Space's marker over its channels (all kinds, as `channelIndex` lists them); null without text channels. */
function markerOf(view: Pick<AppState, 'channels' | 'readStates'>, channels: readonly Channel[]): SpaceMarker | null {
  let marker: SpaceMarker | null = null;
  for (const channel of channels) {
    if (channel.type !== 'text') continue;
    const mentions = mentionCountOf(view, channel.id);
    const unread = isUnread(view, channel.id);
    if (marker) {
      marker.mentions += mentions;
      marker.unread ||= unread;
    } else {
      marker = { mentions, unread };
    }
  }
  return marker;
}

function conversationMentionsOf(view: Pick<AppState, 'readStates'>, conversations: readonly Channel[]): number {
  let n = 0;
  for (const channel of conversations) n += mentionCountOf(view, channel.id);
  return n;
}

/** The marker of a Space whose marker values did not change keeps the object it had. */
function keepUnchanged(before: SpaceMarker | undefined, now: SpaceMarker): SpaceMarker {
  return before && before.mentions === now.mentions && before.unread === now.unread ? before : now;
}

/** Every Space's marker and the conversations' mentions in one pass over the channels. */
function allMarkers(channels: Record<Id, Channel>, readStates: Record<Id, ReadState>, previous: ChannelMarkers | undefined): ChannelMarkers {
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
  if (previous) for (const [spaceId, m] of bySpace) bySpace.set(spaceId, keepUnchanged(previous.bySpace.get(spaceId), m));
  return { bySpace, conversationMentions };
}

/**
 * The markers after writes that changed entries of the channels (`channelChanges`:
 * key → the channel it held before) or of the read states (`readKeys`), both
 * keyed by channel id: only the Spaces those channels were or are in, and the
 * conversations' total when one of them was or is a conversation, are
 * counted again, from `channelIndex`.
 */
function patchMarkers(
  previous: ChannelMarkers,
  channels: Record<Id, Channel>,
  readStates: Record<Id, ReadState>,
  channelChanges: ReadonlyMap<Id, Channel | undefined>,
  readKeys: Iterable<Id>,
): ChannelMarkers {
  const view = { channels, readStates };
  const index = channelIndex(channels);
  // Read states are looked up by the channel's id, so a key names the channel it affects only when keys are ids.
  if (!index.keyedById) return allMarkers(channels, readStates, previous);
  const spaces = new Set<Id>();
  let conversations = false;
  const note = (channel: Channel | undefined) => {
    if (!channel) return;
    if (channel.spaceId) spaces.add(channel.spaceId);
    if (channel.recipientIds) conversations = true;
  };
  for (const [key, before] of channelChanges) {
    note(before);
    note(channels[key]);
  }
  for (const key of readKeys) note(channels[key]);
  if (spaces.size === 0 && !conversations) return previous;
  const bySpace = new Map(previous.bySpace);
  for (const spaceId of spaces) {
    const m = markerOf(view, index.bySpace.get(spaceId) ?? []);
    if (m) bySpace.set(spaceId, keepUnchanged(previous.bySpace.get(spaceId), m));
    else bySpace.delete(spaceId);
  }
  const conversationMentions = conversations ? conversationMentionsOf(view, index.conversations) : previous.conversationMentions;
  return { bySpace, conversationMentions };
}

/** Every Space's marker and the conversations' mentions, counted again only where a write changed something. */
const channelMarkers = memoOnInputs(
  (
    [channels, readStates]: [Record<Id, Channel>, Record<Id, ReadState>],
    previous: ChannelMarkers | undefined,
    before,
  ): ChannelMarkers => {
    if (previous && before) {
      const channelChanges = changesFrom(channels, before.args[0], before.versions[0]);
      const readChanges = channelChanges && changesFrom(readStates, before.args[1], before.versions[1]);
      if (channelChanges && readChanges) return patchMarkers(previous, channels, readStates, channelChanges, readChanges.keys());
    }
    return allMarkers(channels, readStates, previous);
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

const conversationOrder = memoOnInputs(([conversations]: [readonly Channel[]], previous: readonly Id[] | undefined) => {
  const list = conversations.slice();
  const key = (c: Channel) => c.lastMessageId || c.id;
  list.sort((a, b) => compareIds(key(b), key(a)) || compareIds(b.id, a.id));
  return sameOrNext(
    previous,
    list.map((c) => c.id),
  );
});

/**
 * Every conversation, newest first by its last message (else by its own id).
 * The same array while the order is unchanged. Sorted again only when a
 * conversation's record changed (`channelIndex` keeps their list otherwise).
 */
export function conversationIds(channels: Record<Id, Channel>): readonly Id[] {
  return conversationOrder(channelIndex(channels).conversations);
}

/** Channels of a set that have a last message and are unread: what "Mark as read" acknowledges. */
export function unreadWithMessages(state: AppState, channels: readonly Channel[]): Channel[] {
  return channels.filter((c) => c.lastMessageId && isUnread(state, c.id));
}
