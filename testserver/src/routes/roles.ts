import type { Ctx } from '../app.js';
import { memberSpace, requireAbove, requireHolds, requireSpacePerm } from '../access.js';
import { ApiError, invalid, missingPermissions, notFound } from '../errors.js';
import { toChannel, toSpace, withVisibility } from '../events.js';
import { param, userParam, type Router } from '../http.js';
import { P, parseMask } from '../permissions.js';
import type { RoleRec, SpaceRec } from '../state.js';
import { bool, colour, id, list, mask, nullable, opt, str, validate } from '../validate.js';
import { channelView, memberView, roleView } from '../views.js';

export const ROLES_PER_SPACE = 100;

function roleOf(ctx: Ctx, space: SpaceRec): RoleRec {
  const r = ctx.app.world.roles.get(param(ctx, 'roleId'));
  if (!r || r.spaceId !== space.id) throw notFound('role');
  return r;
}

const roleBody = {
  name: opt(str({ min: 1, max: 32, trim: true })),
  color: opt(nullable(colour)),
  hoist: opt(bool),
  permissions: opt(mask),
};

function createRole(ctx: Ctx) {
  const space = memberSpace(ctx);
  requireSpacePerm(ctx, space, P.MANAGE_ROLES);
  const b = validate(ctx.body ?? {}, roleBody);
  const w = ctx.app.world;
  const roles = w.spaceRoles(space.id);
  if (roles.length >= ROLES_PER_SPACE)
    throw new ApiError(400, 'LIMIT_REACHED', `A Space can have at most ${ROLES_PER_SPACE} roles`);
  const perms = parseMask(b.permissions ?? '0')!;
  requireHolds(ctx, space, perms);
  // A new role starts at the bottom, just above everyone; the others move up one.
  const shifted = roles.filter((r) => r.id !== space.id);
  for (const r of shifted) r.position++;
  const role: RoleRec = {
    id: w.newId(),
    spaceId: space.id,
    name: b.name ?? 'new role',
    color: b.color ?? null,
    hoist: b.hoist ?? false,
    position: 1,
    permissions: perms,
  };
  w.roles.set(role.id, role);
  toSpace(ctx.app, space, 'ROLE_CREATED', roleView(role));
  for (const r of shifted) toSpace(ctx.app, space, 'ROLE_UPDATED', roleView(r));
  return roleView(role);
}

function updateRole(ctx: Ctx) {
  const space = memberSpace(ctx);
  requireSpacePerm(ctx, space, P.MANAGE_ROLES);
  const role = roleOf(ctx, space);
  const isEveryone = role.id === space.id;
  if (!isEveryone) requireAbove(ctx, space, role.position);
  const b = validate(ctx.body, roleBody);
  if (isEveryone && (b.name !== undefined || b.color !== undefined || b.hoist !== undefined)) {
    throw new ApiError(400, 'VALIDATION', 'Only the permissions of @everyone can change', {
      name: 'Only the permissions of @everyone can change',
    });
  }
  if (b.permissions !== undefined) {
    const next = parseMask(b.permissions)!;
    requireHolds(ctx, space, next & ~role.permissions);
    withVisibility(ctx.app, space, () => {
      role.permissions = next;
    });
  }
  if (b.name !== undefined) role.name = b.name;
  if (b.color !== undefined) role.color = b.color;
  if (b.hoist !== undefined) role.hoist = b.hoist;
  toSpace(ctx.app, space, 'ROLE_UPDATED', roleView(role));
  return roleView(role);
}

function deleteRole(ctx: Ctx) {
  const space = memberSpace(ctx);
  requireSpacePerm(ctx, space, P.MANAGE_ROLES);
  const role = roleOf(ctx, space);
  if (role.id === space.id) throw new ApiError(400, 'VALIDATION', 'The @everyone role cannot be deleted', {});
  requireAbove(ctx, space, role.position);
  const w = ctx.app.world;
  const touchedMembers: string[] = [];
  const touchedChannels = w
    .spaceChannels(space.id)
    .filter((c) => c.overwrites.some((o) => o.kind === 'role' && o.id === role.id));
  const lowered = w.spaceRoles(space.id).filter((r) => r.position > role.position);
  withVisibility(ctx.app, space, () => {
    w.roles.delete(role.id);
    for (const m of space.members.values()) {
      if (m.roleIds.includes(role.id)) {
        m.roleIds = m.roleIds.filter((r) => r !== role.id);
        touchedMembers.push(m.userId);
      }
    }
    for (const c of touchedChannels) c.overwrites = c.overwrites.filter((o) => !(o.kind === 'role' && o.id === role.id));
    for (const r of lowered) r.position--;
  });
  for (const u of touchedMembers) toSpace(ctx.app, space, 'MEMBER_UPDATED', memberView(space.id, space.members.get(u)!));
  for (const c of touchedChannels) toChannel(ctx.app, c, 'CHANNEL_UPDATED', channelView(c));
  toSpace(ctx.app, space, 'ROLE_DELETED', { roleId: role.id });
  for (const r of lowered) toSpace(ctx.app, space, 'ROLE_UPDATED', roleView(r));
  return undefined;
}

function reorderRoles(ctx: Ctx) {
  const space = memberSpace(ctx);
  requireSpacePerm(ctx, space, P.MANAGE_ROLES);
  const b = validate(ctx.body, { roleIds: list(id, 1, 100) });
  const w = ctx.app.world;
  const roles = w.spaceRoles(space.id).filter((r) => r.id !== space.id);
  const known = new Set(roles.map((r) => r.id));
  const listed = new Set(b.roleIds);
  if (listed.size !== b.roleIds.length || listed.size !== known.size || b.roleIds.some((r) => !known.has(r))) {
    throw invalid('roleIds', 'List every role except @everyone exactly once');
  }
  const top = w.topPosition(ctx.userId, space);
  const changed: RoleRec[] = [];
  const n = b.roleIds.length;
  b.roleIds.forEach((rid, i) => {
    const r = w.roles.get(rid)!;
    const pos = n - i;
    if (r.position !== pos) {
      // A role at or above my highest cannot move, and nothing can be moved up to it.
      if (r.position >= top || pos >= top) throw missingPermissions('You can only move roles below your highest role');
      changed.push(r);
    }
  });
  withVisibility(ctx.app, space, () => {
    b.roleIds.forEach((rid, i) => (w.roles.get(rid)!.position = n - i));
  });
  for (const r of changed) toSpace(ctx.app, space, 'ROLE_UPDATED', roleView(r));
  return undefined;
}

function setMemberRoles(ctx: Ctx) {
  const space = memberSpace(ctx);
  requireSpacePerm(ctx, space, P.MANAGE_ROLES);
  const target = userParam(ctx);
  const m = space.members.get(target);
  if (!m) throw notFound('member');
  const b = validate(ctx.body, { roleIds: list(id, 0, 100) });
  const w = ctx.app.world;
  const next = [...new Set(b.roleIds)];
  const fields: Record<string, string> = {};
  next.forEach((rid, i) => {
    const r = w.roles.get(rid);
    if (!r || r.spaceId !== space.id || r.id === space.id) fields[`roleIds.${i}`] = 'Unknown role';
  });
  if (Object.keys(fields).length) throw new ApiError(400, 'VALIDATION', Object.values(fields)[0], fields);
  if (target !== ctx.userId && (target === space.ownerId || w.topPosition(target, space) >= w.topPosition(ctx.userId, space))) {
    throw missingPermissions('You can only change the roles of members whose highest role is below yours');
  }
  const added = next.filter((r) => !m.roleIds.includes(r));
  const removed = m.roleIds.filter((r) => !next.includes(r));
  const top = w.topPosition(ctx.userId, space);
  let granted = 0n;
  for (const rid of [...added, ...removed]) {
    const r = w.roles.get(rid);
    if (r && r.position >= top) throw missingPermissions('You can only give or take roles below your highest role');
  }
  for (const rid of added) granted |= w.roles.get(rid)!.permissions;
  requireHolds(ctx, space, granted);
  withVisibility(ctx.app, space, () => {
    m.roleIds = next;
  });
  toSpace(ctx.app, space, 'MEMBER_UPDATED', memberView(space.id, m));
  return memberView(space.id, m);
}

export function registerRoles(r: Router): void {
  r.post('/spaces/:id/roles', createRole);
  r.put('/spaces/:id/roles/order', reorderRoles);
  r.patch('/spaces/:id/roles/:roleId', updateRole);
  r.delete('/spaces/:id/roles/:roleId', deleteRole);
  r.put('/spaces/:id/members/:userId/roles', setMemberRoles);
}
