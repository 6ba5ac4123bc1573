// Unread and mention markers of Space tabs, the Home tab and conversation
// rows, as plain functions of the data store.
//
// Every mounted tab and row asks for its marker on every store `set`, so the
// walks over all channels happen once per change of the records they read
// (see `memo.ts`) and each answer is a lookup; unchanged answers keep their
// identity. A message changes one channel and its read state, written in
// place, so after such a write only that channel's part of its Space's marker
// (or of the conversations' total) is counted again.
import type { AppState } from '../stores/appStore';
import { compareIds } from '../stores/ids';
import { changesFrom } from '../stores/recordEdits';
import { isUnread, mentionCountOf, unreadOf } from '../stores/selectors';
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

/** What a Space's marker is made of, so one channel's part can be taken out and put back. */
interface SpaceCounts {
  /** Text channels. */
  text: number;
  /** Unread text channels. */
  unread: number;
  mentions: number;
}

interface ChannelMarkers {
  /** Marker by Space id; Spaces without text channels are absent. */
  bySpace: Map<Id, SpaceMarker>;
  counts: Map<Id, SpaceCounts>;
  /** Mentions over every conversation. */
  conversationMentions: number;
  /**
   * Every channel is stored under its own id. A channel's part then depends
   * on its own key's entries alone (read states and unread are looked up by
   * the channel's id), so a write is counted by the keys it changed.
   */
  keyedById: boolean;
}

/** The marker of a Space whose marker values did not change keeps the object it had. */
function keepUnchanged(before: SpaceMarker | undefined, counts: SpaceCounts): SpaceMarker {
  const unread = counts.unread > 0;
  return before && before.mentions === counts.mentions && before.unread === unread
    ? before
    : { mentions: counts.mentions, unread };
}

/** Every Space's marker and the conversations' mentions in one pass over the channels. */
function allMarkers(
  channels: Record<Id, Channel>,
  readStates: Record<Id, ReadState>,
  previous: ChannelMarkers | undefined,
): ChannelMarkers {
  const view = { channels, readStates };
  const counts = new Map<Id, SpaceCounts>();
  let conversationMentions = 0;
  let keyedById = true;
  for (const [id, channel] of Object.entries(channels)) {
    if (channel.id !== id) keyedById = false;
    if (channel.recipientIds) conversationMentions += mentionCountOf(view, channel.id);
    if (!channel.spaceId || channel.type !== 'text') continue;
    let c = counts.get(channel.spaceId);
    if (!c) counts.set(channel.spaceId, (c = { text: 0, unread: 0, mentions: 0 }));
    c.text++;
    c.mentions += mentionCountOf(view, channel.id);
    if (isUnread(view, channel.id)) c.unread++;
  }
  const bySpace = new Map<Id, SpaceMarker>();
  for (const [spaceId, c] of counts) bySpace.set(spaceId, keepUnchanged(previous?.bySpace.get(spaceId), c));
  return { bySpace, counts, conversationMentions, keyedById };
}

interface Patch {
  counts: Map<Id, SpaceCounts>;
  /** Spaces whose counts changed. */
  touched: Set<Id>;
  conversationMentions: number;
}

/** Adds (sign 1) or takes out (sign −1) one channel's part, with its read state. */
function count(patch: Patch, channel: Channel | undefined, read: ReadState | undefined, sign: 1 | -1): void {
  if (!channel) return;
  const mentions = read?.mentionCount ?? 0;
  if (channel.recipientIds) patch.conversationMentions += sign * mentions;
  if (!channel.spaceId || channel.type !== 'text') return;
  let c = patch.counts.get(channel.spaceId);
  if (!c) patch.counts.set(channel.spaceId, (c = { text: 0, unread: 0, mentions: 0 }));
  c.text += sign;
  c.mentions += sign * mentions;
  if (unreadOf(channel, read)) c.unread += sign;
  patch.touched.add(channel.spaceId);
}

/** Takes out key's part as it was and puts in its part as it is; false when the key is not its channel's id. */
function recount(
  patch: Patch,
  key: Id,
  channels: Record<Id, Channel>,
  readStates: Record<Id, ReadState>,
  channelChanges: ReadonlyMap<Id, Channel | undefined>,
  readChanges: ReadonlyMap<Id, ReadState | undefined>,
): boolean {
  const now = channels[key];
  if (now && now.id !== key) return false;
  count(
    patch,
    channelChanges.has(key) ? channelChanges.get(key) : now,
    readChanges.has(key) ? readChanges.get(key) : readStates[key],
    -1,
  );
  count(patch, now, readStates[key], 1);
  return true;
}

/**
 * The markers after writes that changed entries of the channels or of the
 * read states (each change: key → the entry it held before), both keyed by
 * channel id: each changed key's part as it was is taken out and its part as
 * it is put in. Null when a key is not its channel's id, which needs the full
 * pass. Updates `previous` in place: only the memo below holds it.
 */
function patchMarkers(
  previous: ChannelMarkers,
  channels: Record<Id, Channel>,
  readStates: Record<Id, ReadState>,
  channelChanges: ReadonlyMap<Id, Channel | undefined>,
  readChanges: ReadonlyMap<Id, ReadState | undefined>,
): ChannelMarkers | null {
  if (!previous.keyedById) return null;
  const { counts, bySpace } = previous;
  const patch: Patch = { counts, touched: new Set(), conversationMentions: previous.conversationMentions };
  for (const key of channelChanges.keys())
    if (!recount(patch, key, channels, readStates, channelChanges, readChanges)) return null;
  for (const key of readChanges.keys()) {
    if (!channelChanges.has(key) && !recount(patch, key, channels, readStates, channelChanges, readChanges)) return null;
  }
  const { touched, conversationMentions } = patch;
  for (const spaceId of touched) {
    const c = counts.get(spaceId)!;
    if (c.text > 0) {
      bySpace.set(spaceId, keepUnchanged(bySpace.get(spaceId), c));
    } else {
      counts.delete(spaceId);
      bySpace.delete(spaceId);
    }
  }
  previous.conversationMentions = conversationMentions;
  return previous;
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
      const patched = channelChanges && readChanges && patchMarkers(previous, channels, readStates, channelChanges, readChanges);
      if (patched) return patched;
    }
    return allMarkers(channels, readStates, previous);
  },
);

// Every tab asks on every `set`, each with the same state object: answer from
// the markers of that state without going through the memo's checks again.
let lastState: AppState | null = null;
let lastMarkers: ChannelMarkers | null = null;

function markersOf(state: AppState): ChannelMarkers {
  if (state !== lastState || !lastMarkers) {
    lastMarkers = channelMarkers(state.channels, state.readStates);
    lastState = state;
  }
  return lastMarkers;
}

export function spaceMarker(state: AppState, spaceId: Id): SpaceMarker {
  return markersOf(state).bySpace.get(spaceId) ?? NO_MARKER;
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
  return incomingRequestCount(state) + markersOf(state).conversationMentions;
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
