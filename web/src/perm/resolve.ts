// The signed-in user's effective rights in a Space and its channels. The
// server enforces them again; the page uses them to show or hide actions.
import type { AppState } from '../stores/appStore';
import type { Id, Member, PermissionOverwrite, Role } from '../stores/records';
import { Permissions, allPermissions, dmPermissions, hasPermission, toPermissionBits } from './bits';

export interface PermissionContext {
  /** Me. */
  userId: Id;
  ownerId: Id;
  spaceId: Id;
  /** My member record in that Space, or null. */
  member: Member | null;
  /** Every role of that Space. */
  roles: Role[];
}

export function basePermissions(ctx: PermissionContext): bigint {
  if (ctx.userId === ctx.ownerId) return allPermissions;
  if (!ctx.member) return 0n;
  const byId = new Map(ctx.roles.map((r) => [r.id, r]));
  let mask = toPermissionBits(byId.get(ctx.spaceId)?.permissions);
  for (const roleId of ctx.member.roleIds) mask |= toPermissionBits(byId.get(roleId)?.permissions);
  return hasPermission(mask, Permissions.ADMINISTRATOR) ? allPermissions : mask;
}

/**
 * Rights in one Space channel. Order: everyone overwrite, then all my roles'
 * overwrites together (an allow on any role beats a deny on another), then my
 * member overwrite; a channel I cannot see grants nothing.
 */
export function channelPermissions(ctx: PermissionContext, overwrites: readonly PermissionOverwrite[] = []): bigint {
  const base = basePermissions(ctx);
  if (hasPermission(base, Permissions.ADMINISTRATOR) || base === allPermissions) return allPermissions;
  if (!ctx.member) return 0n;

  let mask = base;
  const everyone = overwrites.find((o) => o.kind === 'role' && o.id === ctx.spaceId);
  if (everyone) mask = (mask & ~toPermissionBits(everyone.deny)) | toPermissionBits(everyone.allow);

  const mine = new Set(ctx.member.roleIds);
  let allow = 0n;
  let deny = 0n;
  for (const o of overwrites) {
    if (o.kind !== 'role' || !mine.has(o.id)) continue;
    allow |= toPermissionBits(o.allow);
    deny |= toPermissionBits(o.deny);
  }
  mask = (mask & ~deny) | allow;

  const personal = overwrites.find((o) => o.kind === 'member' && o.id === ctx.userId);
  if (personal) mask = (mask & ~toPermissionBits(personal.deny)) | toPermissionBits(personal.allow);

  return hasPermission(mask, Permissions.VIEW_CHANNEL) ? mask : 0n;
}

/** The largest position among the listed roles the member holds; 0 without a member. */
export function highestRolePosition(member: Member | null | undefined, roles: readonly Role[]): number {
  if (!member) return 0;
  const held = new Set(member.roleIds);
  let highest = 0;
  for (const role of roles) if (held.has(role.id) && role.position > highest) highest = role.position;
  return highest;
}

export function permissionContext(state: AppState, spaceId: Id): PermissionContext | null {
  const me = state.me;
  const space = state.spaces[spaceId];
  if (!me || !space) return null;
  return {
    userId: me.id,
    ownerId: space.ownerId,
    spaceId,
    member: state.selfMembers[spaceId] ?? null,
    roles: Object.values(state.roles).filter((r) => r.spaceId === spaceId),
  };
}

export function spacePermissionsFor(state: AppState, spaceId: Id): bigint {
  const ctx = permissionContext(state, spaceId);
  return ctx ? basePermissions(ctx) : 0n;
}

export function channelPermissionsFor(state: AppState, channelId: Id): bigint {
  const channel = state.channels[channelId];
  if (!channel) return 0n;
  if (channel.recipientIds) return dmPermissions;
  if (!channel.spaceId) return 0n;
  const ctx = permissionContext(state, channel.spaceId);
  if (!ctx) return 0n;
  return channelPermissions(ctx, channel.overwrites ?? []);
}
