// Derived views of the data store. All are pure functions of the state.
//
// Selectors that return a string, number or boolean can be passed to
// `appStore(...)` directly. Those that build a new array or object on every
// call (marked below) must be wrapped in `useShallow` from
// 'zustand/react/shallow' when used as a hook selector: zustand 5 compares
// with Object.is, so a fresh array each time would re-render forever.
//
// `presences`, `channels` and `readStates` are updated in place: select one
// entry (as `presenceOf` and `isUnread` do), or depend on `presenceVersion`,
// `channelsVersion` or `readStatesVersion` for anything built from all of them.
import { useShallow } from 'zustand/react/shallow';
import { isolatedName } from '../format/format';
import { appStore, type AppState } from './appStore';
import { compareIds } from './ids';
import { sameOrNext } from './stable';
import type { Channel, Id, Member, PresenceStatus, ReadState, User } from './records';

/** Nickname, else display name, else username, else "Unknown user". */
export function displayNameOf(user: User | null | undefined, member?: Member | null): string {
  if (member?.nickname) return member.nickname;
  if (user?.displayName) return user.displayName;
  if (user?.username) return user.username;
  return 'Unknown user';
}

/** A channel with messages newer than my read marker (or no marker at all). */
export function isUnread(state: Pick<AppState, 'channels' | 'readStates'>, channelId: Id): boolean {
  return unreadOf(state.channels[channelId], state.readStates[channelId]);
}

/** `isUnread` for a channel record and its read state. */
export function unreadOf(channel: Channel | undefined, readState: ReadState | undefined): boolean {
  const last = channel?.lastMessageId;
  if (!last) return false;
  const read = readState?.lastReadMessageId;
  if (!read) return true;
  return compareIds(last, read) > 0;
}

export function mentionCountOf(state: Pick<AppState, 'readStates'>, channelId: Id): number {
  return state.readStates[channelId]?.mentionCount ?? 0;
}

/** What `dmRecipients` and `groupName` derived for one list of recipient ids, and from which records. */
interface RecipientsEntry {
  me: Id | undefined;
  users: AppState['users'];
  usersVersion: number;
  recipients: readonly User[];
  name: string | undefined;
}

const NO_USERS: readonly User[] = Object.freeze([]);
const NO_IDS: readonly Id[] = Object.freeze([]);

// Conversation rows ask on every store `set`. The answer depends on the
// channel's recipient ids, the user records and my id only, so it is cached on
// the `recipientIds` array, which a write that changes something else of the
// channel (a new last message) carries over into the new record. When the
// users or my id change, an answer with the same people keeps its array: a
// `useShallow` hook holds on to the array it returned first and would compare
// it item by item on every later `set`.
const recipientsByIds = new WeakMap<readonly Id[], RecipientsEntry>();

function recipientsEntry(state: AppState, channel: Channel): RecipientsEntry {
  const me = state.me?.id;
  const ids = channel.recipientIds ?? NO_IDS;
  const cached = recipientsByIds.get(ids);
  if (cached && cached.me === me && cached.users === state.users && cached.usersVersion === state.usersVersion) return cached;
  const found: User[] = [];
  for (const id of ids) {
    if (id === me) continue;
    const user = state.users[id];
    if (user) found.push(user);
  }
  const recipients = found.length ? sameOrNext(cached?.recipients, found) : NO_USERS;
  const entry: RecipientsEntry = {
    me,
    users: state.users,
    usersVersion: state.usersVersion,
    recipients,
    name: cached?.recipients === recipients ? cached.name : undefined,
  };
  recipientsByIds.set(ids, entry);
  return entry;
}

/**
 * The other people of a conversation, in list order, skipping unknown users.
 * The same array while they are the same user records;
 * a hook selector still goes through `useShallow`, as `useDmRecipients` does.
 */
export function dmRecipients(state: AppState, channel: Channel | null | undefined): readonly User[] {
  return channel ? recipientsEntry(state, channel).recipients : NO_USERS;
}

export function useDmRecipients(channel: Channel | null | undefined): readonly User[] {
  return appStore(useShallow((s: AppState) => dmRecipients(s, channel)));
}

/**
 * A group's title, else its other members' names, else "Empty group". Listed
 * names are each isolated: a direction override in one reorders that name
 * only, not the names after it. A lone name is left as it is, as a title is:
 * whoever sets the title into a sentence isolates it there.
 */
export function groupName(state: AppState, channel: Channel): string {
  if (channel.name) return channel.name;
  const entry = recipientsEntry(state, channel);
  if (entry.name === undefined) {
    const names = entry.recipients.map((u) => u.displayName);
    entry.name = names.length > 1 ? names.map(isolatedName).join(', ') : (names[0] ?? 'Empty group');
  }
  return entry.name;
}

/** What others would see: my own status only while connected, idle when away. */
export function presenceOf(state: AppState, userId: Id): PresenceStatus {
  if (state.me && userId === state.me.id) {
    if (state.connection !== 'connected') return 'offline';
    if (state.myPresence.afk && state.myPresence.status === 'online') return 'idle';
    return state.myPresence.status;
  }
  return state.presences[userId]?.status ?? 'offline';
}

/**
 * The first text channel of a Space: ordered by the position of its category
 * (−1 without a known category), then by its own position. Null when none.
 */
export function firstTextChannel(state: AppState, spaceId: Id): Id | null {
  const parentPosition = (channel: Channel): number => {
    const parent = channel.parentId ? state.channels[channel.parentId] : undefined;
    return parent && parent.type === 'category' ? parent.position : -1;
  };
  let best: Channel | null = null;
  for (const channel of Object.values(state.channels)) {
    if (channel.spaceId !== spaceId || channel.type !== 'text') continue;
    if (!best) {
      best = channel;
      continue;
    }
    // Ties fall back to the id, so the answer never depends on key order.
    const order =
      parentPosition(channel) - parentPosition(best) || channel.position - best.position || compareIds(channel.id, best.id);
    if (order < 0) best = channel;
  }
  return best?.id ?? null;
}
