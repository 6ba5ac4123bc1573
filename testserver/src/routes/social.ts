import type { App, Ctx } from '../app.js';
import { visibleChannel } from '../access.js';
import { ApiError, invalid, missingPermissions, notFound } from '../errors.js';
import { broadcastPresence } from '../events.js';
import { userParam, type Router } from '../http.js';
import type { ChannelRec, RelType, UserRec } from '../state.js';
import { id, list, validate, usernameRule } from '../validate.js';
import { channelView, publicUser } from '../views.js';
import { me } from './users.js';
import { newChannel } from './spaces.js';

export const GROUP_DM_MAX = 10;

function relEvent(app: App, to: UserRec, other: UserRec, type: RelType): void {
  app.hub.toUser(to.id, 'RELATIONSHIP_ADDED', { user: publicUser(other), relationship: { userId: other.id, type } });
}

function setRel(app: App, a: UserRec, b: UserRec, type: RelType | null): void {
  if (type === null) {
    if (a.relationships.delete(b.id)) app.hub.toUser(a.id, 'RELATIONSHIP_REMOVED', { userId: b.id });
    return;
  }
  a.relationships.set(b.id, type);
  relEvent(app, a, b, type);
}

function target(ctx: Ctx): UserRec {
  const uid = userParam(ctx);
  const u = ctx.app.world.users.get(uid);
  if (!u || uid === ctx.userId) throw notFound('user');
  return u;
}

function sendRequest(ctx: Ctx) {
  const app = ctx.app;
  const mine = me(ctx);
  const b = validate(ctx.body, { username: usernameRule });
  const uid = app.world.usersByName.get(b.username);
  const other = uid ? app.world.users.get(uid) : undefined;
  if (!other) throw invalid('username', 'No one goes by that username');
  if (other.id === mine.id) throw invalid('username', "That's you");
  const current = mine.relationships.get(other.id);
  if (current === 'friend') throw invalid('username', "You're already friends");
  if (current === 'outgoing') throw invalid('username', 'You already sent a request');
  if (current === 'blocked') throw invalid('username', 'Unblock them first');
  // Someone who blocked me looks like anyone else: the request just never arrives.
  if (other.relationships.get(mine.id) === 'blocked') {
    setRel(app, mine, other, 'outgoing');
    return { userId: other.id, type: 'outgoing' };
  }
  if (current === 'incoming') return accept(app, mine, other);
  setRel(app, mine, other, 'outgoing');
  setRel(app, other, mine, 'incoming');
  return { userId: other.id, type: 'outgoing' };
}

function accept(app: App, mine: UserRec, other: UserRec) {
  setRel(app, mine, other, 'friend');
  setRel(app, other, mine, 'friend');
  broadcastPresence(app, mine.id);
  broadcastPresence(app, other.id);
  return { userId: other.id, type: 'friend' };
}

function acceptRequest(ctx: Ctx) {
  const mine = me(ctx);
  const other = target(ctx);
  if (mine.relationships.get(other.id) !== 'incoming') throw new ApiError(404, 'NOT_FOUND', 'No friend request from this user');
  accept(ctx.app, mine, other);
  return undefined;
}

function removeRelationship(ctx: Ctx) {
  const mine = me(ctx);
  const other = target(ctx);
  const current = mine.relationships.get(other.id);
  if (!current) return undefined;
  setRel(ctx.app, mine, other, null);
  // Ending a friendship or a request ends it for both; unblocking changes only my side.
  if (current !== 'blocked' && other.relationships.get(mine.id) !== 'blocked') setRel(ctx.app, other, mine, null);
  return undefined;
}

function block(ctx: Ctx) {
  const mine = me(ctx);
  const other = target(ctx);
  if (mine.relationships.get(other.id) === 'blocked') return undefined;
  if (other.relationships.get(mine.id) !== 'blocked') setRel(ctx.app, other, mine, null);
  setRel(ctx.app, mine, other, 'blocked');
  return undefined;
}

function listRelationships(ctx: Ctx) {
  const mine = me(ctx);
  return [...mine.relationships].map(([userId, type]) => ({ userId, type }));
}

// ---- Direct conversations ----------------------------------------------------------------------

function dmPayload(app: App, c: ChannelRec, forUser: string) {
  const users = c
    .recipientIds!.filter((r) => r !== forUser)
    .map((r) => app.world.users.get(r))
    .filter((u): u is UserRec => !!u);
  return { channel: channelView(c), users: users.map(publicUser) };
}

/** Opens (or reopens) the one-to-one conversation of two users. */
export function ensureDm(app: App, a: string, b: string, ms?: number): { channel: ChannelRec; created: boolean } {
  const w = app.world;
  const key = w.dmKey(a, b);
  const existing = w.dmByPair.get(key);
  if (existing) return { channel: w.channels.get(existing)!, created: false };
  const channel = newChannel(app, { type: 'dm', recipientIds: [a, b] }, ms);
  w.dmByPair.set(key, channel.id);
  return { channel, created: true };
}

function createDm(ctx: Ctx) {
  const app = ctx.app;
  const mine = me(ctx);
  const b = validate(ctx.body, { recipientIds: list(id, 1, 9) });
  const others = [...new Set(b.recipientIds)].filter((r) => r !== mine.id);
  if (!others.length) throw invalid('recipientIds', 'Pick someone other than yourself');
  const users = others.map((r, i) => {
    const u = app.world.users.get(r);
    if (!u) throw invalid(`recipientIds.${i}`, 'Unknown user');
    return u;
  });
  for (const u of users) {
    if (mine.relationships.get(u.id) === 'blocked' || u.relationships.get(mine.id) === 'blocked') {
      throw missingPermissions("You can't message this user");
    }
  }
  if (users.length === 1) {
    const { channel, created } = ensureDm(app, mine.id, users[0].id);
    if (created) {
      for (const uid of channel.recipientIds!) app.hub.toUser(uid, 'CHANNEL_CREATED', dmPayload(app, channel, uid));
    } else if (mine.closedDms.delete(channel.id)) {
      app.hub.toUser(mine.id, 'CHANNEL_CREATED', dmPayload(app, channel, mine.id));
    }
    return channelView(channel);
  }
  if (users.length + 1 > GROUP_DM_MAX) throw invalid('recipientIds', `A group has at most ${GROUP_DM_MAX} people`);
  const notFriends = users.findIndex((u) => mine.relationships.get(u.id) !== 'friend');
  if (notFriends >= 0) throw invalid(`recipientIds.${notFriends}`, 'You can only add friends to a group');
  const channel = newChannel(app, { type: 'group_dm', recipientIds: [mine.id, ...users.map((u) => u.id)] });
  for (const uid of channel.recipientIds!) app.hub.toUser(uid, 'CHANNEL_CREATED', dmPayload(app, channel, uid));
  return channelView(channel);
}

function closeDm(ctx: Ctx) {
  const app = ctx.app;
  const { channel } = visibleChannel(ctx);
  if (!channel.recipientIds) throw notFound('conversation');
  const mine = me(ctx);
  if (channel.type === 'dm') {
    mine.closedDms.add(channel.id);
  } else {
    // Leaving a group: the others see the member list shrink.
    channel.recipientIds = channel.recipientIds.filter((r) => r !== mine.id);
    mine.readStates.delete(channel.id);
    app.hub.toUsers(channel.recipientIds, 'CHANNEL_UPDATED', channelView(channel));
    if (!channel.recipientIds.length) app.world.channels.delete(channel.id);
  }
  app.hub.toUser(mine.id, 'CHANNEL_DELETED', { channelId: channel.id });
  return undefined;
}

export function registerSocial(r: Router): void {
  r.get('/relationships', listRelationships);
  r.post('/relationships', sendRequest);
  r.put('/relationships/:userId', acceptRequest);
  r.delete('/relationships/:userId', removeRelationship);
  r.put('/relationships/:userId/block', block);
  r.post('/dms', createDm);
  r.delete('/dms/:id', closeDm);
}
