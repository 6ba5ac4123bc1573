import type { Id, Message, Reaction } from '../stores/records';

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

/**
 * One group per emoji, as the reaction row and `applyReaction` expect: a server
 * that lists an emoji twice gets its first group kept (counts are not summed:
 * the second is the same people told again). The same list when nothing repeats.
 */
export function oneGroupPerEmoji(list: readonly Reaction[]): Reaction[] {
  const seen = new Set<string>();
  let repeated = false;
  for (const r of list) {
    if (seen.has(r.emoji)) repeated = true;
    seen.add(r.emoji);
  }
  if (!repeated) return list as Reaction[];
  seen.clear();
  return list.filter((r) => {
    if (seen.has(r.emoji)) return false;
    seen.add(r.emoji);
    return true;
  });
}

/** The message as the cache keeps it: its reactions read into one group per emoji. */
export function withOneGroupPerEmoji(message: Message): Message {
  const reactions = oneGroupPerEmoji(message.reactions);
  return reactions === message.reactions ? message : { ...message, reactions };
}
