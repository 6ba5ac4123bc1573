import type { App } from './app.js';
import type { ChannelRec, SpaceRec } from './state.js';
import { channelView, presenceView, privateUser, publicUser } from './views.js';

/** Who may see a channel: its recipients, or the Space members whose rights include seeing it. */
export function channelViewers(app: App, channel: ChannelRec): string[] {
  const w = app.world;
  if (channel.recipientIds) return [...channel.recipientIds];
  const space = channel.spaceId ? w.spaces.get(channel.spaceId) : undefined;
  if (!space) return [];
  const out: string[] = [];
  const rolePerms = w.rolePermsOf(space.id);
  for (const userId of space.members.keys()) {
    // Only users with a session need the check; the others have nothing to send to.
    if (!app.hub.byUser.has(userId)) continue;
    if (w.channelPermissions(userId, channel, w.permissionContext(userId, space, rolePerms)) !== 0n) out.push(userId);
  }
  return out;
}

export function toChannel(app: App, channel: ChannelRec, t: string, d: unknown): void {
  app.hub.toUsers(channelViewers(app, channel), t, d);
}

export function toSpace(app: App, space: SpaceRec, t: string, d: unknown): void {
  app.hub.toUsers(space.members.keys(), t, d);
}

function visibleSets(app: App, space: SpaceRec): Map<string, Set<string>> {
  const w = app.world;
  const channels = w.spaceChannels(space.id);
  const out = new Map<string, Set<string>>();
  const rolePerms = w.rolePermsOf(space.id);
  for (const userId of space.members.keys()) {
    if (!app.hub.byUser.has(userId)) continue;
    const ctx = w.permissionContext(userId, space, rolePerms);
    out.set(userId, new Set(channels.filter((c) => w.channelPermissions(userId, c, ctx) !== 0n).map((c) => c.id)));
  }
  return out;
}

/**
 * Runs a change that may alter who sees which channel of a Space (roles, overwrites, member
 * roles) and tells each member about channels that appeared or disappeared for them.
 * Channels whose record changed are announced by the caller.
 */
export function withVisibility<T>(app: App, space: SpaceRec, change: () => T): T {
  const before = visibleSets(app, space);
  const result = change();
  const after = visibleSets(app, space);
  for (const [userId, now] of after) {
    const was = before.get(userId) ?? new Set<string>();
    for (const id of now) {
      if (!was.has(id)) {
        const c = app.world.channels.get(id);
        if (c) app.hub.toUser(userId, 'CHANNEL_CREATED', { channel: channelView(c) });
      }
    }
    for (const id of was) if (!now.has(id)) app.hub.toUser(userId, 'CHANNEL_DELETED', { channelId: id });
  }
  return result;
}

/** USER_UPDATED: the full record to the user, the public one to everyone who knows them. */
export function broadcastUser(app: App, userId: string): void {
  const u = app.world.users.get(userId);
  if (!u) return;
  app.hub.toUser(userId, 'USER_UPDATED', privateUser(u));
  app.hub.toUsers(app.world.audienceOf(userId), 'USER_UPDATED', publicUser(u));
}

/** PRESENCE_UPDATED, as each viewer may see it (invisible reads offline to others). */
export function broadcastPresence(app: App, userId: string): void {
  const u = app.world.users.get(userId);
  if (!u) return;
  const connected = app.hub.isOnline(userId);
  app.hub.toUser(userId, 'PRESENCE_UPDATED', presenceView(userId, u.presence, userId, connected));
  // Everyone else sees the same record, so it is serialised once.
  app.hub.toUsers(app.world.audienceOf(userId), 'PRESENCE_UPDATED', presenceView(userId, u.presence, '', connected));
}
