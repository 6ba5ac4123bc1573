// What the quick switcher offers and how a typed query ranks it. Plain data
// and functions: the component draws what these return, and tests table them
// without React.
import { openDm } from '../actions/people';
import { layoutActions } from '../navigation/layoutStore';
import type { AppState } from '../stores/appStore';
import { compareIds } from '../stores/ids';
import type { Id, PresenceStatus, Space, User } from '../stores/records';
import { displayNameOf, dmRecipients, firstTextChannel, groupName, isUnread, presenceOf } from '../stores/selectors';

export type SwitcherKind = 'channel' | 'dm' | 'friend' | 'space';

/** What is drawn before an item's label. */
export type SwitcherIcon =
  | { kind: 'channel' }
  /** A person's avatar; `user` null for a group with nobody else in it. */
  | { kind: 'person'; name: string; user: User | null; status: PresenceStatus | null }
  | { kind: 'space'; space: Space };

export interface SwitcherItem {
  /** The channel id for channels and conversations, "f-<user id>" for friends, "s-<Space id>" for Spaces. */
  key: string;
  kind: SwitcherKind;
  label: string;
  /** Matched at 60 % of the label's weight, and shown right-aligned. */
  hint: string;
  icon: SwitcherIcon;
  unread: boolean;
  /** Compared with `compareIds`: the newest first in the empty-query order. */
  recency: Id;
  run: () => void;
}

/** The most results shown at once. */
export const SWITCHER_RESULTS = 12;

/** How much a hint's match counts against the label's. */
const HINT_WEIGHT = 0.6;

/** Characters after which a match starts a word. */
const WORD_START = /[\s\-_#@]/;

/** The match score of one text for a query; 0: no match. */
export function switcherScore(query: string, text: string): number {
  if (!query) return 1;
  const q = query.toLowerCase();
  const t = text.toLowerCase();
  if (t.startsWith(q)) return 100 - t.length / 100;
  const at = t.indexOf(q);
  if (at > 0) return (WORD_START.test(t[at - 1]) ? 80 : 60) - at / 100;
  let from = 0;
  for (const ch of q) {
    const found = t.indexOf(ch, from);
    if (found < 0) return 0;
    from = found + ch.length;
  }
  return 20;
}

/**
 * Every place the switcher can go to, from the data store and the remembered
 * channel of each Space as they are now: text channels of Spaces, then
 * conversations, friends without a one-to-one conversation, and Spaces.
 */
export function switcherItems(state: AppState, lastChannelBySpace: Readonly<Record<Id, Id>>): SwitcherItem[] {
  const channels: SwitcherItem[] = [];
  const conversations: SwitcherItem[] = [];
  for (const channel of Object.values(state.channels)) {
    const spaceId = channel.spaceId;
    if (channel.type === 'text' && spaceId) {
      channels.push({
        key: channel.id,
        kind: 'channel',
        label: channel.name ?? '',
        hint: state.spaces[spaceId]?.name ?? '',
        icon: { kind: 'channel' },
        unread: isUnread(state, channel.id),
        recency: channel.lastMessageId || '0',
        run: () => layoutActions.openChannel(spaceId, channel.id),
      });
    } else if (channel.recipientIds) {
      const label = groupName(state, channel);
      const other = dmRecipients(state, channel)[0];
      conversations.push({
        key: channel.id,
        kind: 'dm',
        label,
        hint: other ? `@${other.username}` : 'Group',
        icon: other
          ? { kind: 'person', name: displayNameOf(other), user: other, status: presenceOf(state, other.id) }
          : { kind: 'person', name: label, user: null, status: null },
        unread: isUnread(state, channel.id),
        recency: channel.lastMessageId || channel.id,
        run: () => layoutActions.go({ kind: 'dm', channelId: channel.id }),
      });
    }
  }

  const conversationHints = new Set(conversations.map((item) => item.hint));
  const friends: SwitcherItem[] = [];
  for (const relationship of Object.values(state.relationships)) {
    const user = relationship.type === 'friend' ? state.users[relationship.userId] : undefined;
    if (!user) continue;
    const hint = `@${user.username}`;
    if (conversationHints.has(hint)) continue;
    friends.push({
      key: `f-${user.id}`,
      kind: 'friend',
      label: displayNameOf(user),
      hint,
      icon: { kind: 'person', name: displayNameOf(user), user, status: presenceOf(state, user.id) },
      unread: false,
      recency: '0',
      run: () => void openDm(user.id),
    });
  }

  const spaces: SwitcherItem[] = [];
  for (const spaceId of state.spaceOrder) {
    const space = state.spaces[spaceId];
    if (!space) continue;
    // The remembered channel as it stands, even one deleted since: the chat then says it is gone.
    const target = lastChannelBySpace[spaceId] ?? firstTextChannel(state, spaceId);
    spaces.push({
      key: `s-${spaceId}`,
      kind: 'space',
      label: space.name,
      hint: 'Space',
      icon: { kind: 'space', space },
      unread: false,
      recency: '0',
      run: () => layoutActions.openChannel(spaceId, target),
    });
  }
  return [...channels, ...conversations, ...friends, ...spaces];
}

const PREFIX_KINDS: Record<string, readonly SwitcherKind[]> = {
  '#': ['channel'],
  '@': ['dm', 'friend'],
  '*': ['space'],
};

/**
 * The results for the input as typed: a leading "#", "@" or "*" keeps only
 * channels, people or Spaces. A query ranks by the better of the label's
 * score and 60 % of the hint's, unread first among equals; no query lists
 * unread first, then the most recent.
 */
export function switcherResults(items: readonly SwitcherItem[], input: string): SwitcherItem[] {
  let query = input.trim();
  let pool = items;
  const kinds = PREFIX_KINDS[query[0] ?? ''];
  if (kinds) {
    query = query.slice(1);
    pool = items.filter((item) => kinds.includes(item.kind));
  }
  if (!query) {
    return [...pool]
      .sort((a, b) => Number(b.unread) - Number(a.unread) || compareIds(b.recency, a.recency))
      .slice(0, SWITCHER_RESULTS);
  }
  const scored: { item: SwitcherItem; score: number }[] = [];
  for (const item of pool) {
    const score = Math.max(switcherScore(query, item.label), HINT_WEIGHT * switcherScore(query, item.hint));
    if (score > 0) scored.push({ item, score });
  }
  scored.sort((a, b) => b.score - a.score || Number(b.item.unread) - Number(a.item.unread));
  return scored.slice(0, SWITCHER_RESULTS).map(({ item }) => item);
}
