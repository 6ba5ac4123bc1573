// The signed-in user's world as the server last described it.
//
// Read with selector subscriptions (`appStore(selector)` in components,
// `appStore.getState()` elsewhere); written only through `appActions`,
// `hydrateReady`, `resetAppStore` and the gateway's dispatch table.
//
// `presences`, `channels` and `readStates` are updated in place (the last
// two below). A large Space sends tens of presence changes a second, and
// copying a record of thousands of users for each of them took milliseconds
// of the page's main thread. So
// `upsertPresences` writes the changed entries into the existing record
// (`editEntries`, as for the two records below) and bumps `presenceVersion`
// to the record's version in the same `set`. The contract for readers:
//   - select one user's entry (`s.presences[id]`, `presenceOf(s, id)`): entries
//     are replaced, never mutated, so such a selector re-renders only the
//     component whose user changed;
//   - anything computed from the whole record (a member list sorted by status,
//     an online count) depends on `presenceVersion`: select it, or use it as
//     the key of a memo or a cache;
//   - never rely on the identity of the whole record: `s => s.presences` never
//     re-renders, a memo keyed on the record never recomputes, and in a
//     `subscribe((state, previous) => …)` listener `previous.presences` is the
//     same, already updated object.
// READY (`hydrateReady`) and `resetAppStore` put a fresh record in place.
//
// `channels` and `readStates` change with nearly every message, and a copy of
// thousands of channels per message cost far more than the message itself.
// They are written in place too, entry by entry (`editEntries` in
// `recordEdits.ts`), each write bumping `channelsVersion` or
// `readStatesVersion` in the same `set`. The contract is the one above:
// select an entry (`s.channels[id]`, `isUnread(s, id)`), or depend on the
// version for anything built from the whole record; the sidebars' values
// derived from every channel key their caches on the record's version and
// redo only the entries that changed (`changesSince`). Only READY and
// `resetAppStore` put fresh records in place; every other write keeps them.
//
// A write that changes nothing returns the state unchanged, so it notifies no
// subscriber: each `set` runs every mounted selector.
//
// `users` and each Space's `members[id].byUser` follow the same contract, for
// a raid of joins: each join copied both records whole, so 2,000 joins cost
// 2,000 copies of thousands of entries. Their entries are written in place;
// `usersVersion` follows `users` as `presenceVersion` does; a Space's
// `SpaceMembers` (and the `members` record around it, one entry per Space) is
// replaced on every change of its `byUser`, so a reader of `s.members[id]`
// still sees each change, and only `byUser` keeps its identity.
//
// The change logs of the three records let a subscription wake only for the
// entries it reads (`entrySubscriptions.ts`): the sidebars' rows use that.
import { create } from 'zustand';
import { batchable } from './batching';
import { compareIds } from './ids';
import { editEntries, track, versionOf } from './recordEdits';
import { sameRecordOrNext } from './stable';
import type {
  Channel,
  ConnectionState,
  Id,
  Member,
  OwnPresence,
  Presence,
  ReadState,
  ReadyPayload,
  Relationship,
  Role,
  Space,
  User,
} from './records';

export interface SpaceMembers {
  /** Updated in place; the `SpaceMembers` around it is replaced on every change. */
  byUser: Record<Id, Member>;
  /** True once the full list arrived. */
  loaded: boolean;
}

export interface AppState {
  me: User | null;
  myPresence: OwnPresence;
  /**
   * Updated in place: read one entry, or depend on `usersVersion` (see the top
   * of this file).
   */
  users: Record<Id, User>;
  /** Changes whenever any entry of `users` does or the record is replaced. */
  usersVersion: number;
  /**
   * Others' presence; my own is `myPresence`. Updated in place: read one
   * entry, or depend on `presenceVersion` (see the top of this file).
   */
  presences: Record<Id, Presence>;
  /** Changes whenever any entry of `presences` does or the record is replaced. */
  presenceVersion: number;
  spaces: Record<Id, Space>;
  /** My Space ids in sidebar order. */
  spaceOrder: Id[];
  /**
   * Updated in place: read one entry, or depend on `channelsVersion` (see the
   * top of this file).
   */
  channels: Record<Id, Channel>;
  /** Changes whenever any entry of `channels` does or the record is replaced. */
  channelsVersion: number;
  roles: Record<Id, Role>;
  /** My member record by Space id. */
  selfMembers: Record<Id, Member>;
  members: Record<Id, SpaceMembers>;
  relationships: Record<Id, Relationship>;
  /** Updated in place, as `channels`; keyed by channel id. */
  readStates: Record<Id, ReadState>;
  /** Changes whenever any entry of `readStates` does or the record is replaced. */
  readStatesVersion: number;
  /** Channel id → user id → expiry time in ms. */
  typing: Record<Id, Record<Id, number>>;
  connection: ConnectionState;
  ready: boolean;
}

export function initialAppState(): AppState {
  return {
    me: null,
    myPresence: { status: 'online', customStatus: null, activities: [] },
    users: {},
    usersVersion: 0,
    presences: {},
    presenceVersion: 0,
    spaces: {},
    spaceOrder: [],
    channels: {},
    channelsVersion: 0,
    roles: {},
    selfMembers: {},
    members: {},
    relationships: {},
    readStates: {},
    readStatesVersion: 0,
    typing: {},
    connection: 'idle',
    ready: false,
  };
}

export const appStore = create<AppState>()((_set, _get, api) => {
  batchable(api);
  return initialAppState();
});

const set = appStore.setState;
const get = appStore.getState;

function byKey<T>(list: readonly T[] | undefined, key: (item: T) => string): Record<string, T> {
  const out: Record<string, T> = {};
  for (const item of list ?? []) out[key(item)] = item;
  return out;
}

function without<T>(record: Record<string, T>, drop: (key: string, value: T) => boolean): Record<string, T> {
  const out: Record<string, T> = {};
  for (const [key, value] of Object.entries(record)) if (!drop(key, value)) out[key] = value;
  return out;
}

/**
 * Writes entries of `channels` in place (undefined deletes): the changes for
 * a `set`, or null when nothing changed.
 */
function channelEdits(
  s: AppState,
  changes: Iterable<readonly [Id, Channel | undefined]>,
): Pick<AppState, 'channelsVersion'> | null {
  return editEntries(s.channels, changes) ? { channelsVersion: versionOf(s.channels) } : null;
}

/**
 * Writes entries of a loaded Space's `byUser` in place (undefined deletes)
 * and replaces its `SpaceMembers`: the changes for a `set`, or null when
 * nothing changed or the Space's members are not loaded.
 */
function memberEdits(
  s: AppState,
  spaceId: Id,
  changes: Iterable<readonly [Id, Member | undefined]>,
): Pick<AppState, 'members'> | null {
  const list = s.members[spaceId];
  if (!list || !editEntries(list.byUser, changes)) return null;
  return { members: { ...s.members, [spaceId]: { ...list } } };
}

/** Sign-out: back to the initial state. */
export function resetAppStore(): void {
  set(initialAppState(), true);
}

/** Replace everything from a READY payload; `connection` keeps its value. */
export function hydrateReady(payload: ReadyPayload): void {
  const self = payload.selfPresence;
  const users = byKey(payload.users, (u) => u.id);
  users[payload.user.id] = payload.user;
  const channels = byKey(payload.channels, (c) => c.id);
  const readStates = byKey(payload.readStates, (r) => r.channelId);
  const presences = byKey(payload.presences, (p) => p.userId);
  set(
    {
      me: payload.user,
      myPresence: {
        status: !self || self.status === 'offline' ? 'online' : self.status,
        customStatus: self?.customStatus ?? null,
        activities: self?.activities ?? [],
      },
      users,
      usersVersion: track(users),
      presences,
      presenceVersion: track(presences),
      spaces: byKey(payload.spaces, (s) => s.id),
      spaceOrder: (payload.spaces ?? []).map((s) => s.id),
      channels,
      channelsVersion: track(channels),
      roles: byKey(payload.roles, (r) => r.id),
      selfMembers: byKey(payload.selfMembers, (m) => m.spaceId),
      members: {},
      relationships: byKey(payload.relationships, (r) => r.userId),
      readStates,
      readStatesVersion: track(readStates),
      typing: {},
      connection: get().connection,
      ready: true,
    },
    true,
  );
}

export const appActions = {
  upsertUsers(list: readonly User[]): void {
    if (list.length === 0) return;
    const s = get();
    const changes = new Map<Id, User>();
    let me = s.me;
    for (const user of list) {
      const held = changes.get(user.id) ?? s.users[user.id];
      // Others' copies of me lack private fields (e-mail, setup flag): keep them.
      const next = sameRecordOrNext(held, me && user.id === me.id ? { ...me, ...user } : user);
      if (next === held) continue;
      changes.set(user.id, next);
      if (me && user.id === me.id) me = next;
    }
    // In place, O(changed entries). Records the store holds already, unchanged, wake no one.
    if (editEntries(s.users, changes)) set({ usersVersion: versionOf(s.users), me });
  },

  /** In place, O(changed entries): see the contract at the top of this file. */
  upsertPresences(list: readonly Presence[]): void {
    const { presences } = get();
    const changes: [Id, Presence][] = [];
    for (const p of list) {
      // A frame without a user id would otherwise land under "undefined".
      if (!p || typeof p.userId !== 'string') continue;
      changes.push([p.userId, p]);
    }
    if (editEntries(presences, changes)) set({ presenceVersion: versionOf(presences) });
  },

  upsertChannel(channel: Channel): void {
    set((s) => channelEdits(s, [[channel.id, channel]]) ?? s);
  },

  removeChannel(channelId: Id): void {
    set((s) => channelEdits(s, [[channelId, undefined]]) ?? s);
  },

  addSpace(
    space: Space,
    channels: readonly Channel[],
    roles: readonly Role[],
    member: Member | null,
    users: readonly User[],
  ): void {
    appActions.upsertUsers(users);
    set((s) => ({
      ...channelEdits(
        s,
        channels.map((c) => [c.id, c]),
      ),
      spaces: { ...s.spaces, [space.id]: space },
      roles: { ...s.roles, ...byKey(roles, (r) => r.id) },
      spaceOrder: s.spaceOrder.includes(space.id) ? s.spaceOrder : [...s.spaceOrder, space.id],
      selfMembers: member ? { ...s.selfMembers, [space.id]: member } : s.selfMembers,
    }));
  },

  /** SPACE_UPDATED: replace the record of a Space I am in. */
  upsertSpace(space: Space): void {
    set((s) => ({ spaces: { ...s.spaces, [space.id]: space } }));
  },

  removeSpace(spaceId: Id): void {
    set((s) => ({
      spaces: without(s.spaces, (id) => id === spaceId),
      ...channelEdits(
        s,
        Object.keys(s.channels)
          .filter((id) => s.channels[id].spaceId === spaceId)
          .map((id) => [id, undefined]),
      ),
      roles: without(s.roles, (_id, r) => r.spaceId === spaceId),
      selfMembers: without(s.selfMembers, (id) => id === spaceId),
      members: without(s.members, (id) => id === spaceId),
      spaceOrder: s.spaceOrder.filter((id) => id !== spaceId),
    }));
  },

  setSpaceOrder(order: readonly Id[]): void {
    set({ spaceOrder: [...order] });
  },

  setMembers(spaceId: Id, list: readonly Member[]): void {
    set((s) => ({ members: { ...s.members, [spaceId]: { byUser: byKey(list, (m) => m.userId), loaded: true } } }));
  },

  upsertMember(member: Member): void {
    set((s) => {
      const changes: Partial<AppState> = { ...memberEdits(s, member.spaceId, [[member.userId, member]]) };
      if (s.me && member.userId === s.me.id) changes.selfMembers = { ...s.selfMembers, [member.spaceId]: member };
      return changes;
    });
  },

  removeMember(spaceId: Id, userId: Id): void {
    set((s) => memberEdits(s, spaceId, [[userId, undefined]]) ?? s);
  },

  upsertRole(role: Role): void {
    set((s) => ({ roles: { ...s.roles, [role.id]: role } }));
  },

  removeRole(roleId: Id): void {
    set((s) => (s.roles[roleId] ? { roles: without(s.roles, (id) => id === roleId) } : s));
  },

  /** Set `position` and `parentId` of known channels; unknown ids are skipped. */
  setChannelPositions(positions: readonly { id: Id; position: number; parentId: Id | null }[]): void {
    set((s) => {
      const moved = new Map<Id, Channel>();
      for (const p of positions) {
        // A later entry for the same id wins, building on the earlier one.
        const channel = moved.get(p.id) ?? s.channels[p.id];
        if (!channel) continue;
        moved.set(p.id, { ...channel, position: p.position, parentId: p.parentId });
      }
      return channelEdits(s, moved) ?? s;
    });
  },

  setRelationship(relationship: Relationship): void {
    set((s) => ({ relationships: { ...s.relationships, [relationship.userId]: relationship } }));
  },

  removeRelationship(userId: Id): void {
    set((s) => (s.relationships[userId] ? { relationships: without(s.relationships, (id) => id === userId) } : s));
  },

  setMyPresence(presence: OwnPresence): void {
    set({ myPresence: presence });
  },

  /** Merge a partial record of me into `me` and my entry in `users`; signed out, nothing. */
  mergeMe(partial: Partial<User>): void {
    set((s) => {
      if (!s.me) return {};
      const me = { ...s.me, ...partial, id: s.me.id };
      editEntries(s.users, [[me.id, { ...(s.users[me.id] ?? s.me), ...partial, id: me.id }]]);
      return { me, usersVersion: versionOf(s.users) };
    });
  },

  /** An answered `User` of mine replaces `me` and my entry in `users`. */
  replaceMe(user: User): void {
    set((s) => {
      if (!s.me || s.me.id !== user.id) return {};
      editEntries(s.users, [[user.id, user]]);
      return { me: user, usersVersion: versionOf(s.users) };
    });
  },

  setConnection(connection: ConnectionState): void {
    if (get().connection !== connection) set({ connection });
  },

  setReadState(readState: ReadState): void {
    set((s) =>
      editEntries(s.readStates, [[readState.channelId, readState]]) ? { readStatesVersion: versionOf(s.readStates) } : s,
    );
  },

  /** Move a channel's newest message forward; older or equal ids change nothing. */
  bumpChannel(channelId: Id, messageId: Id): void {
    set((s) => {
      const channel = s.channels[channelId];
      if (!channel) return s;
      if (channel.lastMessageId && compareIds(messageId, channel.lastMessageId) <= 0) return s;
      return channelEdits(s, [[channelId, { ...channel, lastMessageId: messageId }]]) ?? s;
    });
  },

  /** Set a user's typing expiry in a channel, or delete it with null. */
  setTyping(channelId: Id, userId: Id, expiresAt: number | null): void {
    set((s) => {
      const current = s.typing[channelId] ?? {};
      if (expiresAt === null) {
        if (!(userId in current)) return s;
        const rest = without(current, (id) => id === userId);
        return {
          typing: Object.keys(rest).length ? { ...s.typing, [channelId]: rest } : without(s.typing, (id) => id === channelId),
        };
      }
      return { typing: { ...s.typing, [channelId]: { ...current, [userId]: expiresAt } } };
    });
  },
  /**
   * Drops every typing entry whose time is strictly past `now`, in one write:
   * a crowd that stopped typing together (a raid) is one change for the page,
   * not one per person, each copying the rest.
   */
  dropExpiredTyping(now: number): void {
    set((s) => {
      let changed = false;
      const typing: AppState['typing'] = {};
      for (const [channelId, users] of Object.entries(s.typing)) {
        const left = without(users, (_id, expiresAt) => expiresAt < now);
        const kept = Object.keys(left).length;
        const dropped = kept !== Object.keys(users).length;
        changed ||= dropped;
        if (kept) typing[channelId] = dropped ? left : users;
      }
      return changed ? { typing } : s;
    });
  },
};
