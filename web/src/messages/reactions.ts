import type { Id, Reaction } from '../stores/records';

/**
 * The reaction list after one user adds or removes one emoji; the same list
 * (by identity) when nothing changes, so callers can skip the store write.
 */
export function applyReaction(list: readonly Reaction[], userId: Id, emoji: string, add: boolean): Reaction[] {
  const at = list.findIndex((r) => r.emoji === emoji);
  const group = at === -1 ? undefined : list[at];
  const same = list as Reaction[];
  if (add) {
    if (!group) return [...list, { emoji, count: 1, userIds: [userId] }];
    if (group.userIds.includes(userId)) return same;
    return list.map((r, i) => (i === at ? { ...r, count: r.count + 1, userIds: [...r.userIds, userId] } : r));
  }
  if (!group || !group.userIds.includes(userId)) return same;
  if (group.count <= 1) return list.filter((_, i) => i !== at);
  return list.map((r, i) => (i === at ? { ...r, count: r.count - 1, userIds: r.userIds.filter((u) => u !== userId) } : r));
}
