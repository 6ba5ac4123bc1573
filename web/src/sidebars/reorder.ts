// What a drop in the Space tabs or the channel sidebar sends to the server.
// Each builder returns null when the drop changes nothing.
import type { ChannelPosition } from '../actions/spaces';
import type { Id } from '../stores/records';
import type { ChannelGroup } from './grouping';

/**
 * The Space order after dropping `dragged` on the tab `target`: the order
 * without the dragged id, with it inserted before the target.
 */
export function spaceOrderAfterDrop(order: readonly Id[], dragged: Id, target: Id): Id[] | null {
  if (dragged === target || !order.includes(dragged) || !order.includes(target)) return null;
  const next = order.filter((id) => id !== dragged);
  next.splice(next.indexOf(target), 0, dragged);
  return next.every((id, i) => id === order[i]) ? null : next;
}

/** A draggable row of the channel sidebar. */
export type ChannelDragItem = { kind: 'category'; id: Id } | { kind: 'channel'; id: Id };

/** Where it can be dropped: a category header, a channel row or the uncategorised strip. */
export type ChannelDropTarget = ChannelDragItem | { kind: 'uncategorised' };

export function dropTargetKey(target: ChannelDropTarget): string {
  return target.kind === 'uncategorised' ? 'uncategorised' : `${target.kind}:${target.id}`;
}

function groupOfChannel(groups: readonly ChannelGroup[], channelId: Id): ChannelGroup | undefined {
  return groups.find((g) => g.channels.some((c) => c.id === channelId));
}

function groupOfCategory(groups: readonly ChannelGroup[], categoryId: Id): ChannelGroup | undefined {
  return groups.find((g) => g.category?.id === categoryId);
}

function sameIds(a: readonly { id: Id }[], b: readonly { id: Id }[]): boolean {
  return a.length === b.length && a.every((x, i) => x.id === b[i].id);
}

/**
 * The positions to send after a drop, from the groups as shown:
 * - a category goes before the target's category (a header's own category or
 *   a channel's parent), or last when the target has no category; every
 *   category is renumbered with parent null;
 * - a channel goes to the end of a category (or of the uncategorised group for
 *   the strip), or just before a channel in that channel's group; every
 *   channel of the destination group is renumbered with the group's category
 *   as parent. The group it left is not renumbered.
 */
export function channelDropPositions(
  groups: readonly ChannelGroup[],
  dragged: ChannelDragItem,
  target: ChannelDropTarget,
): ChannelPosition[] | null {
  if (target.kind !== 'uncategorised' && target.kind === dragged.kind && target.id === dragged.id) return null;

  if (dragged.kind === 'category') {
    const categories = groups.flatMap((g) => (g.category ? [g.category] : []));
    const moving = categories.find((c) => c.id === dragged.id);
    if (!moving) return null;
    let before: Id | null = null;
    if (target.kind === 'category') before = target.id;
    else if (target.kind === 'channel') before = groupOfChannel(groups, target.id)?.category?.id ?? null;
    const next = categories.filter((c) => c.id !== dragged.id);
    const at = before === null ? -1 : next.findIndex((c) => c.id === before);
    if (at < 0 && before === dragged.id) return null; // onto one of its own channels
    next.splice(at < 0 ? next.length : at, 0, moving);
    if (sameIds(next, categories)) return null;
    return next.map((c, i) => ({ id: c.id, position: i, parentId: null }));
  }

  const from = groupOfChannel(groups, dragged.id);
  const moving = from?.channels.find((c) => c.id === dragged.id);
  if (!moving) return null;
  let destination: ChannelGroup | undefined;
  let beforeId: Id | null = null;
  if (target.kind === 'category') destination = groupOfCategory(groups, target.id);
  else if (target.kind === 'uncategorised') destination = groups.find((g) => g.category === null);
  else {
    destination = groupOfChannel(groups, target.id);
    beforeId = target.id;
  }
  if (!destination) return null;
  const next = destination.channels.filter((c) => c.id !== dragged.id);
  const at = beforeId === null ? next.length : next.findIndex((c) => c.id === beforeId);
  next.splice(at < 0 ? next.length : at, 0, moving);
  if (destination === from && sameIds(next, destination.channels)) return null;
  const parentId = destination.category?.id ?? null;
  return next.map((c, i) => ({ id: c.id, position: i, parentId }));
}
