import type { ChannelRec, MemberRec, PresenceRec, RoleRec, SpaceRec, UserRec, World } from './state.js';

/** A user as others see it. */
export function publicUser(u: UserRec) {
  return {
    id: u.id,
    username: u.username,
    displayName: u.displayName,
    avatarUrl: u.avatarUrl,
    avatarAnimatedUrl: u.avatarAnimatedUrl,
    avatarColor: u.avatarColor,
    avatarDecoration: u.avatarDecoration,
    bannerUrl: u.bannerUrl,
    bannerAnimatedUrl: u.bannerAnimatedUrl,
    bannerColor: u.bannerColor,
    backgroundUrl: u.backgroundUrl,
    backgroundAnimatedUrl: u.backgroundAnimatedUrl,
    themeColors: u.themeColors,
    bio: u.bio,
    pronouns: u.pronouns,
    joinSoundUrl: u.joinSoundUrl,
    allowPokes: u.allowPokes,
    createdAt: u.createdAt,
  };
}

/** The signed-in user's own record. */
export function privateUser(u: UserRec) {
  return { ...publicUser(u), email: u.email, emailVerified: u.emailVerified, needsSetup: u.needsSetup };
}

export function spaceView(s: SpaceRec) {
  return { id: s.id, name: s.name, ownerId: s.ownerId, icon: s.icon, color: s.color, description: s.description };
}

export function roleView(r: RoleRec) {
  return {
    id: r.id,
    spaceId: r.spaceId,
    name: r.name,
    color: r.color,
    hoist: r.hoist,
    position: r.position,
    permissions: r.permissions.toString(),
    isDefault: r.id === r.spaceId,
  };
}

export function memberView(spaceId: string, m: MemberRec) {
  return { spaceId, userId: m.userId, nickname: m.nickname, roleIds: [...m.roleIds], joinedAt: m.joinedAt };
}

export function channelView(c: ChannelRec) {
  const out: Record<string, unknown> = {
    id: c.id,
    type: c.type,
    name: c.name,
    topic: c.topic,
    position: c.position,
    parentId: c.parentId,
    lastMessageId: c.lastMessageId,
  };
  if (c.spaceId) {
    out.spaceId = c.spaceId;
    out.overwrites = c.overwrites.map((o) => ({ ...o }));
  } else {
    out.recipientIds = [...(c.recipientIds ?? [])];
    out.e2e = c.e2e ?? false;
  }
  return out;
}

/** Presence as `viewerId` sees it: invisible reads offline, an away-from-keyboard online user reads idle. */
export function presenceView(userId: string, p: PresenceRec, viewerId: string, connected: boolean) {
  if (viewerId === userId) {
    return { userId, status: p.status, customStatus: p.customStatus, activities: p.activities, afk: p.afk };
  }
  if (!connected || p.status === 'invisible' || p.status === 'offline') {
    return { userId, status: 'offline', customStatus: null, activities: [] };
  }
  const status = p.afk && p.status === 'online' ? 'idle' : p.status;
  return { userId, status, customStatus: p.customStatus, activities: p.activities };
}

export function readStateView(channelId: string, rs: { lastReadMessageId: string | null; mentionCount: number }) {
  return { channelId, lastReadMessageId: rs.lastReadMessageId, mentionCount: rs.mentionCount };
}

/** Channels of a Space the user can see, in position order. */
export function visibleChannels(world: World, userId: string, space: SpaceRec): ChannelRec[] {
  const ctx = world.permissionContext(userId, space);
  return world.spaceChannels(space.id).filter((c) => world.channelPermissions(userId, c, ctx) !== 0n);
}

/** The answer of Space creation and joining, and the payload of SPACE_CREATED. */
export function spaceBundle(world: World, userId: string, space: SpaceRec) {
  const users = [...space.members.keys()].map((id) => world.users.get(id)).filter((u): u is UserRec => !!u);
  return {
    space: spaceView(space),
    channels: visibleChannels(world, userId, space).map(channelView),
    roles: world.spaceRoles(space.id).map(roleView),
    member: memberView(space.id, space.members.get(userId)!),
    users: users.map(publicUser),
  };
}
