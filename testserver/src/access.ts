import type { Ctx } from './app.js';
import { missingPermissions, notFound } from './errors.js';
import { param } from './http.js';
import { ALL_PERMISSIONS, has, permissionNames } from './permissions.js';
import type { ChannelRec, SpaceRec } from './state.js';

/** The Space named by a path parameter, when the caller is a member; 404 otherwise (no leak of its existence). */
export function memberSpace(ctx: Ctx, name = 'id'): SpaceRec {
  const s = ctx.app.world.spaces.get(param(ctx, name));
  if (!s || !s.members.has(ctx.userId)) throw notFound('Space');
  return s;
}

export function requireSpacePerm(ctx: Ctx, space: SpaceRec, bits: bigint): void {
  const mine = ctx.app.world.spacePermissions(ctx.userId, space);
  if (!has(mine, bits)) throw missingPermissions(`You need ${permissionNames(bits & ~mine).join(', ')} for that`);
}

/** A channel the caller can see (a Space channel with `VIEW_CHANNEL`, or a conversation they are in). */
export function visibleChannel(ctx: Ctx, name = 'id'): { channel: ChannelRec; perms: bigint } {
  const c = ctx.app.world.channels.get(param(ctx, name));
  if (!c) throw notFound('channel');
  if (c.recipientIds && !c.recipientIds.includes(ctx.userId)) throw notFound('channel');
  const perms = ctx.app.world.channelPermissions(ctx.userId, c);
  if (perms === 0n) throw notFound('channel');
  return { channel: c, perms };
}

/** Managing a role needs a highest role above it (the owner manages all). */
export function requireAbove(
  ctx: Ctx,
  space: SpaceRec,
  position: number,
  message = 'You can only manage roles below your highest role',
): void {
  if (ctx.app.world.topPosition(ctx.userId, space) <= position) throw missingPermissions(message);
}

export function requireChannelPerm(perms: bigint, bits: bigint): void {
  if (!has(perms, bits)) throw missingPermissions(`You need ${permissionNames(bits & ~perms).join(', ')} for that`);
}

/**
 * Nobody hands out rights they do not hold: every bit in `granted` must be in the caller's own
 * rights (owners and administrators hold them all).
 */
export function requireHolds(ctx: Ctx, space: SpaceRec, granted: bigint, own?: bigint): void {
  const mine = own ?? ctx.app.world.spacePermissions(ctx.userId, space);
  if (mine === ALL_PERMISSIONS) return;
  const lacking = granted & ~mine;
  if (lacking) throw missingPermissions(`You can't grant permissions you don't have (${permissionNames(lacking).join(', ')})`);
}
