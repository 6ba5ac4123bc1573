// How a Space's channels are grouped in the channel sidebar, and which rows
// a collapsed category still shows. Plain functions over records.
import { compareIds } from '../stores/ids';
import { changesFrom } from '../stores/recordEdits';
import type { Channel, Id } from '../stores/records';
import { sameOrNext } from '../stores/stable';
import { memoOnInputs } from './memo';

export interface ChannelGroup {
  /** The category, or null for the uncategorised group. */
  category: Channel | null;
  channels: Channel[];
}

/** Key of the uncategorised group (a drop target during drags). */
export const UNCATEGORISED = 'uncategorised';

function byPosition(a: Channel, b: Channel): number {
  // Equal positions fall back to the id, so the order never depends on key order.
  return a.position - b.position || compareIds(a.id, b.id);
}

/**
 * The channels of one Space in groups: the uncategorised group first, then
 * one group per category by category position. Inside a group text channels
 * come first, then the other types; same types are ordered by position.
 * A channel whose parent is not a category of this Space is uncategorised.
 */
export function groupChannels(channels: readonly Channel[]): ChannelGroup[] {
  const categories = channels.filter((c) => c.type === 'category').sort(byPosition);
  const groups = new Map<Id, ChannelGroup>();
  const loose: ChannelGroup = { category: null, channels: [] };
  for (const category of categories) groups.set(category.id, { category, channels: [] });
  for (const channel of channels) {
    if (channel.type === 'category') continue;
    const group = (channel.parentId && groups.get(channel.parentId)) || loose;
    group.channels.push(channel);
  }
  const order = (a: Channel, b: Channel) => Number(a.type !== 'text') - Number(b.type !== 'text') || byPosition(a, b);
  const all = [loose, ...groups.values()];
  for (const group of all) group.channels.sort(order);
  return all;
}

const NO_CHANNELS: readonly Channel[] = Object.freeze([]);

/** The channel record split the ways the sidebars read it, each list in the record's order. */
export interface ChannelIndex {
  /** Every Space's channels; Spaces without channels are absent. */
  bySpace: ReadonlyMap<Id, readonly Channel[]>;
  /** Every channel with `recipientIds`. */
  conversations: readonly Channel[];
  /**
   * Every channel is stored under its own id, as the data store keeps them.
   * Values that look channels up by id can then tell which ones an entry
   * changed by its key alone.
   */
  keyedById: boolean;
}

const isConversation = (channel: Channel): boolean => Boolean(channel.recipientIds);

/** One pass over the record; a list that did not change keeps its identity. */
function buildIndex(channels: Record<Id, Channel>, previous: ChannelIndex | undefined): ChannelIndex {
  const bySpace = new Map<Id, Channel[]>();
  const conversations: Channel[] = [];
  let keyedById = true;
  for (const [id, channel] of Object.entries(channels)) {
    if (channel.id !== id) keyedById = false;
    if (isConversation(channel)) conversations.push(channel);
    if (!channel.spaceId) continue;
    const list = bySpace.get(channel.spaceId);
    if (list) list.push(channel);
    else bySpace.set(channel.spaceId, [channel]);
  }
  const out = new Map<Id, readonly Channel[]>();
  for (const [spaceId, list] of bySpace) out.set(spaceId, sameOrNext(previous?.bySpace.get(spaceId), list));
  return { bySpace: out, conversations: sameOrNext(previous?.conversations, conversations), keyedById };
}

/** `list` with `before` swapped for `after` in its place; null when `before` is not in it exactly once. */
function replaced(list: readonly Channel[] | undefined, before: Channel, after: Channel): Channel[] | null {
  const at = list ? list.indexOf(before) : -1;
  if (at < 0 || list!.lastIndexOf(before) !== at) return null;
  const next = list!.slice();
  next[at] = after;
  return next;
}

/**
 * The index after the entries in `changes` (key → the entry it held before)
 * were replaced, each by a record that stays in the same Space and stays a
 * conversation or not: those take the old one's place in its lists, which
 * are new arrays; the map of lists is updated in place (only the memo below
 * and the caller of the moment hold the index). Null for anything else (an
 * entry added or removed, a channel moved), which needs the full pass for the
 * record's order; nothing is changed then.
 */
function patchIndex(
  index: ChannelIndex,
  channels: Record<Id, Channel>,
  changes: ReadonlyMap<Id, Channel | undefined>,
): ChannelIndex | null {
  const lists = new Map<Id, Channel[]>();
  let conversations: Channel[] | null = null;
  for (const [key, old] of changes) {
    const now = channels[key];
    if (old === now) continue;
    if (!old || !now || old.spaceId !== now.spaceId || isConversation(old) !== isConversation(now)) return null;
    if (index.keyedById && now.id !== key) return null;
    if (old.spaceId) {
      const list = replaced(lists.get(old.spaceId) ?? index.bySpace.get(old.spaceId), old, now);
      if (!list) return null;
      lists.set(old.spaceId, list);
    }
    if (isConversation(old)) {
      conversations = replaced(conversations ?? index.conversations, old, now);
      if (!conversations) return null;
    }
  }
  const bySpace = index.bySpace as Map<Id, readonly Channel[]>;
  for (const [spaceId, list] of lists) bySpace.set(spaceId, list);
  if (conversations) index.conversations = conversations;
  return index;
}

/**
 * The channel record's index. After in-place writes to a few entries
 * (`changesFrom`) only their lists are copied; the rest keep their identity.
 */
export const channelIndex: (channels: Record<Id, Channel>) => ChannelIndex = memoOnInputs(
  ([channels]: [Record<Id, Channel>], previous: ChannelIndex | undefined, before): ChannelIndex => {
    const changes = previous && before ? changesFrom(channels, before.args[0], before.versions[0]) : null;
    return (changes && patchIndex(previous!, channels, changes)) || buildIndex(channels, previous);
  },
);

/**
 * The channels of a Space, from the data store's channel map, in the map's
 * order. The same array while none of the Space's channel records changed.
 */
export function spaceChannels(channels: Record<Id, Channel>, spaceId: Id): readonly Channel[] {
  return channelIndex(channels).bySpace.get(spaceId) ?? NO_CHANNELS;
}

/** The Space tabs in order: the ids of `spaceOrder` whose Space is known. The same array while unchanged. */
export const spaceTabOrder: (spaceOrder: readonly Id[], spaces: Record<Id, unknown>) => readonly Id[] = memoOnInputs(
  ([spaceOrder, spaces]: [readonly Id[], Record<Id, unknown>], previous: readonly Id[] | undefined) =>
    sameOrNext(
      previous,
      spaceOrder.filter((id) => spaces[id]),
    ),
);

/**
 * Whether a channel row shows in its group. In a collapsed category only the
 * viewed channel and unread channels show; only text channels are ever
 * unread, so voice channels hide unless viewed.
 */
export function rowVisible(collapsed: boolean, channel: Channel, viewedId: Id | null, unread: boolean): boolean {
  if (!collapsed) return true;
  return channel.id === viewedId || (channel.type === 'text' && unread);
}
