import type { Ctx } from '../app.js';
import { memberSpace, requireAbove, requireChannelPerm, requireHolds, requireSpacePerm, visibleChannel } from '../access.js';
import { ApiError, invalid, missingPermissions } from '../errors.js';
import { toChannel, withVisibility, channelViewers } from '../events.js';
import type { Router } from '../http.js';
import { P } from '../permissions.js';
import type { ChannelRec } from '../state.js';
import { id, int, list, nullable, oneOf, opt, shape, str, validate, mask } from '../validate.js';
import { channelView } from '../views.js';
import { newChannel } from './spaces.js';

export const CHANNELS_PER_SPACE = 500;

function createChannel(ctx: Ctx) {
  const space = memberSpace(ctx);
  requireSpacePerm(ctx, space, P.MANAGE_CHANNELS);
  const b = validate(ctx.body, {
    name: str({ min: 1, max: 64, trim: true }),
    type: oneOf(['text', 'voice', 'category'] as const),
    parentId: opt(nullable(id), null),
    topic: opt(str({ max: 1024 })),
  });
  const w = ctx.app.world;
  const siblings = w.spaceChannels(space.id);
  if (siblings.length >= CHANNELS_PER_SPACE) {
    throw new ApiError(400, 'LIMIT_REACHED', `A Space can have at most ${CHANNELS_PER_SPACE} channels`);
  }
  if (b.parentId) {
    if (b.type === 'category') throw invalid('parentId', 'A category cannot be inside another category');
    const parent = w.channels.get(b.parentId);
    if (!parent || parent.spaceId !== space.id || parent.type !== 'category') throw invalid('parentId', 'Unknown category');
  }
  const sameGroup = siblings.filter((c) =>
    b.type === 'category' ? c.type === 'category' : c.type !== 'category' && c.parentId === b.parentId,
  );
  const position = Math.min(
    10000,
    sameGroup.reduce((m, c) => Math.max(m, c.position + 1), 0),
  );
  const ch = newChannel(ctx.app, {
    type: b.type,
    spaceId: space.id,
    name: b.name,
    topic: b.topic ?? null,
    parentId: b.parentId,
    position,
  });
  toChannel(ctx.app, ch, 'CHANNEL_CREATED', { channel: channelView(ch) });
  return channelView(ch);
}

function updateChannel(ctx: Ctx) {
  const { channel, perms } = visibleChannel(ctx);
  const b = validate(ctx.body, {
    name: opt(str({ min: 1, max: 64, trim: true })),
    topic: opt(nullable(str({ max: 1024 }))),
  });
  if (channel.type === 'dm') throw new ApiError(400, 'VALIDATION', 'A direct conversation has no name or topic', {});
  if (channel.type !== 'group_dm') requireChannelPerm(perms, P.MANAGE_CHANNELS);
  if (b.name !== undefined) channel.name = b.name;
  if (b.topic !== undefined) channel.topic = b.topic || null;
  toChannel(ctx.app, channel, 'CHANNEL_UPDATED', channelView(channel));
  return channelView(channel);
}

function deleteChannel(ctx: Ctx) {
  const { channel, perms } = visibleChannel(ctx);
  if (!channel.spaceId) throw new ApiError(400, 'VALIDATION', 'Close a direct conversation instead', {});
  requireChannelPerm(perms, P.MANAGE_CHANNELS);
  const w = ctx.app.world;
  const viewers = channelViewers(ctx.app, channel);
  if (channel.type === 'category') {
    for (const c of w.spaceChannels(channel.spaceId)) {
      if (c.parentId === channel.id) {
        c.parentId = null;
        toChannel(ctx.app, c, 'CHANNEL_UPDATED', channelView(c));
      }
    }
  }
  for (const m of channel.messageIds) w.messages.delete(m);
  w.channels.delete(channel.id);
  for (const u of w.spaces.get(channel.spaceId)?.members.keys() ?? []) w.users.get(u)?.readStates.delete(channel.id);
  ctx.app.hub.toUsers(viewers, 'CHANNEL_DELETED', { channelId: channel.id });
  return undefined;
}

function reorderChannels(ctx: Ctx) {
  const space = memberSpace(ctx);
  requireSpacePerm(ctx, space, P.MANAGE_CHANNELS);
  const b = validate(ctx.body, {
    positions: list(shape({ id, position: int(0, 10000), parentId: nullable(id) }), 1, 500),
  });
  const w = ctx.app.world;
  // A channel the caller cannot see is, to them, no channel at all: same answer, and it stays put.
  const mine = w.permissionContext(ctx.userId, space);
  const visible = (id: string) => {
    const c = w.channels.get(id);
    return c && c.spaceId === space.id && w.channelPermissions(ctx.userId, c, mine) !== 0n ? c : undefined;
  };
  const fields: Record<string, string> = {};
  b.positions.forEach((p, i) => {
    const c = visible(p.id);
    if (!c) fields[`positions.${i}.id`] = 'Unknown channel';
    else if (p.parentId !== null) {
      const parent = visible(p.parentId);
      if (c.type === 'category') fields[`positions.${i}.parentId`] = 'A category cannot be inside another category';
      else if (!parent || parent.type !== 'category') fields[`positions.${i}.parentId`] = 'Unknown category';
    }
  });
  if (Object.keys(fields).length) throw new ApiError(400, 'VALIDATION', Object.values(fields)[0], fields);
  for (const p of b.positions) {
    const c = w.channels.get(p.id)!;
    c.position = p.position;
    c.parentId = p.parentId;
  }
  // Each member hears only about the channels they can see.
  for (const userId of space.members.keys()) {
    if (!ctx.app.hub.byUser.has(userId)) continue;
    const ctxP = w.permissionContext(userId, space);
    const mine = b.positions.filter((p) => w.channelPermissions(userId, w.channels.get(p.id)!, ctxP) !== 0n);
    if (mine.length) ctx.app.hub.toUser(userId, 'CHANNELS_REORDERED', { positions: mine });
  }
  return undefined;
}

function setOverwrites(ctx: Ctx) {
  const { channel, perms } = visibleChannel(ctx);
  if (!channel.spaceId) throw new ApiError(400, 'VALIDATION', 'Direct conversations have no permission overwrites', {});
  requireChannelPerm(perms, P.MANAGE_ROLES);
  const b = validate(ctx.body, {
    overwrites: list(shape({ id, kind: oneOf(['role', 'member'] as const), allow: mask, deny: mask }), 0, 100),
  });
  const w = ctx.app.world;
  const space = w.spaces.get(channel.spaceId)!;
  const fields: Record<string, string> = {};
  const seen = new Set<string>();
  b.overwrites.forEach((o, i) => {
    const key = `${o.kind}:${o.id}`;
    if (seen.has(key)) fields[`overwrites.${i}.id`] = 'Listed twice';
    seen.add(key);
    if (o.kind === 'role' && w.roles.get(o.id)?.spaceId !== space.id) fields[`overwrites.${i}.id`] = 'Unknown role';
    if (o.kind === 'member' && !space.members.has(o.id)) fields[`overwrites.${i}.id`] = 'Unknown member';
  });
  if (Object.keys(fields).length) throw new ApiError(400, 'VALIDATION', Object.values(fields)[0], fields);
  // Setting a bit either way is handing it out: only bits the caller holds in this channel.
  const before = new Map(channel.overwrites.map((o) => [`${o.kind}:${o.id}`, o]));
  let changed = 0n;
  const touched: { id: string; kind: 'role' | 'member' }[] = [];
  for (const o of b.overwrites) {
    const old = before.get(`${o.kind}:${o.id}`);
    const bits = (BigInt(o.allow) ^ BigInt(old?.allow ?? '0')) | (BigInt(o.deny) ^ BigInt(old?.deny ?? '0'));
    if (bits || !old) touched.push(o);
    changed |= bits;
  }
  for (const [k, old] of before) {
    if (seen.has(k)) continue;
    touched.push(old);
    changed |= BigInt(old.allow) | BigInt(old.deny);
  }
  // The role hierarchy, as for role edits: entries for @everyone, roles below one's highest, oneself
  // and members whose highest role is below it. Entries left as they were are no change.
  for (const o of touched) {
    const message = 'You can only set overwrites for roles and members below your highest role';
    if (o.kind === 'role' && o.id !== space.id) requireAbove(ctx, space, w.roles.get(o.id)?.position ?? 0, message);
    if (
      o.kind === 'member' &&
      o.id !== ctx.userId &&
      (o.id === space.ownerId || w.topPosition(o.id, space) >= w.topPosition(ctx.userId, space))
    ) {
      throw missingPermissions(message);
    }
  }
  requireHolds(ctx, space, changed, perms);
  const viewersBefore = new Set(channelViewers(ctx.app, channel));
  withVisibility(ctx.app, space, () => {
    channel.overwrites = b.overwrites.map((o) => ({ id: o.id, kind: o.kind, allow: o.allow, deny: o.deny }));
  });
  const viewersAfter = channelViewers(ctx.app, channel);
  // Those who saw it before and still do get the update; newcomers got CHANNEL_CREATED above.
  ctx.app.hub.toUsers(
    viewersAfter.filter((u) => viewersBefore.has(u)),
    'CHANNEL_UPDATED',
    channelView(channel),
  );
  return channelView(channel);
}

export function channelPosition(c: ChannelRec) {
  return { id: c.id, position: c.position, parentId: c.parentId };
}

export function registerChannels(r: Router): void {
  r.post('/spaces/:id/channels', createChannel);
  r.get('/channels/:id', (ctx) => channelView(visibleChannel(ctx).channel));
  r.patch('/channels/:id', updateChannel);
  r.delete('/channels/:id', deleteChannel);
  // 500 positions or 100 overwrites, each up to about 90 bytes.
  r.put('/spaces/:id/channels/order', reorderChannels, { jsonLimit: 64 * 1024 });
  r.put('/channels/:id/overwrites', setOverwrites, { jsonLimit: 32 * 1024 });
}
