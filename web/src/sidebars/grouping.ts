// How a Space's channels are grouped in the channel sidebar, and which rows
// a collapsed category still shows. Plain functions over records.
import { compareIds } from '../stores/ids';
import type { Channel, Id } from '../stores/records';
import { memoOnInputs, sameOrNext } from './memo';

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

/** Every Space's channels in one pass over the record; a Space's list that did not change keeps its identity. */
const channelsBySpace = memoOnInputs(
  ([channels]: [Record<Id, Channel>], previous: Map<Id, readonly Channel[]> | undefined): Map<Id, readonly Channel[]> => {
    const bySpace = new Map<Id, Channel[]>();
    for (const channel of Object.values(channels)) {
      if (!channel.spaceId) continue;
      const list = bySpace.get(channel.spaceId);
      if (list) list.push(channel);
      else bySpace.set(channel.spaceId, [channel]);
    }
    const out = new Map<Id, readonly Channel[]>();
    for (const [spaceId, list] of bySpace) out.set(spaceId, sameOrNext(previous?.get(spaceId), list));
    return out;
  },
);

/**
 * The channels of a Space, from the data store's channel map, in the map's
 * order. The same array while none of the Space's channel records changed.
 */
export function spaceChannels(channels: Record<Id, Channel>, spaceId: Id): readonly Channel[] {
  return channelsBySpace(channels).get(spaceId) ?? NO_CHANNELS;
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
