// The "Frequently used" list: the latest picks first, kept in local storage.
import { looseKeys } from '../persist/keys';

export const DEFAULT_RECENT: readonly string[] = ['👍', '😂', '❤️', '🔥', '😮', '🎉', '👀', '💀'];
const MAX_RECENT = 24;

export function recentEmoji(): string[] {
  try {
    const raw = localStorage.getItem(looseKeys.emojiRecent);
    const list: unknown = raw ? JSON.parse(raw) : null;
    if (Array.isArray(list) && list.length && list.every((v) => typeof v === 'string')) return list as string[];
  } catch {
    // Unreadable: the defaults.
  }
  return [...DEFAULT_RECENT];
}

export function recordEmojiUse(emoji: string): void {
  const next = [emoji, ...recentEmoji().filter((e) => e !== emoji)].slice(0, MAX_RECENT);
  try {
    localStorage.setItem(looseKeys.emojiRecent, JSON.stringify(next));
  } catch {
    // Storage full or blocked: the list just does not change.
  }
}
