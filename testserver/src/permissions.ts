/** Permission bits and their resolution; the server enforces what the client only displays. */
export const P = {
  VIEW_CHANNEL: 1n << 0n,
  SEND_MESSAGES: 1n << 1n,
  READ_HISTORY: 1n << 2n,
  ATTACH_FILES: 1n << 3n,
  ADD_REACTIONS: 1n << 4n,
  MENTION_EVERYONE: 1n << 5n,
  MANAGE_MESSAGES: 1n << 6n,
  PIN_MESSAGES: 1n << 7n,
  MANAGE_CHANNELS: 1n << 8n,
  MANAGE_ROLES: 1n << 9n,
  MANAGE_SPACE: 1n << 10n,
  CREATE_INVITE: 1n << 11n,
  KICK_MEMBERS: 1n << 12n,
  BAN_MEMBERS: 1n << 13n,
  CHANGE_NICKNAME: 1n << 14n,
  MANAGE_NICKNAMES: 1n << 15n,
  MANAGE_EXPRESSIONS: 1n << 16n,
  CREATE_EXPRESSIONS: 1n << 17n,
  CONNECT: 1n << 20n,
  SPEAK: 1n << 21n,
  STREAM: 1n << 22n,
  MUTE_MEMBERS: 1n << 23n,
  DEAFEN_MEMBERS: 1n << 24n,
  MOVE_MEMBERS: 1n << 25n,
  USE_VOICE_ACTIVITY: 1n << 26n,
  USE_SOUNDBOARD: 1n << 27n,
  ADMINISTRATOR: 1n << 40n,
} as const;

export type PermName = keyof typeof P;

export const ALL_PERMISSIONS = Object.values(P).reduce((a, b) => a | b, 0n);

export const DM_PERMISSIONS =
  P.VIEW_CHANNEL |
  P.SEND_MESSAGES |
  P.READ_HISTORY |
  P.ATTACH_FILES |
  P.ADD_REACTIONS |
  P.CONNECT |
  P.SPEAK |
  P.STREAM |
  P.USE_VOICE_ACTIVITY |
  P.USE_SOUNDBOARD;

/** What the everyone role of a new Space may do. */
export const DEFAULT_EVERYONE =
  P.VIEW_CHANNEL |
  P.SEND_MESSAGES |
  P.READ_HISTORY |
  P.ATTACH_FILES |
  P.ADD_REACTIONS |
  P.CREATE_INVITE |
  P.CHANGE_NICKNAME |
  P.CREATE_EXPRESSIONS |
  P.CONNECT |
  P.SPEAK |
  P.STREAM |
  P.USE_VOICE_ACTIVITY |
  P.USE_SOUNDBOARD;

/** Parses a mask text; anything that is not a decimal 64-bit number is null. */
export function parseMask(v: unknown): bigint | null {
  if (typeof v !== 'string' || !/^\d{1,20}$/.test(v)) return null;
  const n = BigInt(v);
  return n < 1n << 64n ? n : null;
}

export const has = (mask: bigint, bits: bigint) => (mask & bits) === bits;

export interface Overwrite {
  id: string;
  kind: 'role' | 'member';
  allow: string;
  deny: string;
}

export interface PermissionContext {
  userId: string;
  ownerId: string;
  spaceId: string;
  memberRoleIds: string[] | null; // null: not a member
  rolePerms: Map<string, bigint>; // role id -> mask, everyone role included
}

export function basePermissions(ctx: PermissionContext): bigint {
  if (ctx.userId === ctx.ownerId) return ALL_PERMISSIONS;
  if (!ctx.memberRoleIds) return 0n;
  let mask = ctx.rolePerms.get(ctx.spaceId) ?? 0n;
  for (const r of ctx.memberRoleIds) mask |= ctx.rolePerms.get(r) ?? 0n;
  return has(mask, P.ADMINISTRATOR) ? ALL_PERMISSIONS : mask;
}

export function channelPermissions(ctx: PermissionContext, overwrites: readonly Overwrite[]): bigint {
  const base = basePermissions(ctx);
  if (has(base, P.ADMINISTRATOR) || base === ALL_PERMISSIONS) return ALL_PERMISSIONS;
  if (!ctx.memberRoleIds) return 0n;
  let mask = base;
  const everyone = overwrites.find((o) => o.kind === 'role' && o.id === ctx.spaceId);
  if (everyone) mask = (mask & ~BigInt(everyone.deny)) | BigInt(everyone.allow);
  let allow = 0n;
  let deny = 0n;
  for (const o of overwrites) {
    if (o.kind === 'role' && ctx.memberRoleIds.includes(o.id)) {
      allow |= BigInt(o.allow);
      deny |= BigInt(o.deny);
    }
  }
  mask = (mask & ~deny) | allow;
  const own = overwrites.find((o) => o.kind === 'member' && o.id === ctx.userId);
  if (own) mask = (mask & ~BigInt(own.deny)) | BigInt(own.allow);
  return has(mask, P.VIEW_CHANNEL) ? mask : 0n;
}

export function permissionNames(mask: bigint): PermName[] {
  return (Object.keys(P) as PermName[]).filter((k) => has(mask, P[k]));
}
