// Permission masks are 64-bit: ADMINISTRATOR is bit 40, which the 32-bit
// `|` and `&` on numbers would silently drop, so every mask is a bigint.

const bit = (n: number): bigint => 1n << BigInt(n);

export const Permissions = {
  VIEW_CHANNEL: bit(0),
  SEND_MESSAGES: bit(1),
  READ_HISTORY: bit(2),
  ATTACH_FILES: bit(3),
  ADD_REACTIONS: bit(4),
  MENTION_EVERYONE: bit(5),
  MANAGE_MESSAGES: bit(6),
  PIN_MESSAGES: bit(7),
  MANAGE_CHANNELS: bit(8),
  MANAGE_ROLES: bit(9),
  MANAGE_SPACE: bit(10),
  CREATE_INVITE: bit(11),
  KICK_MEMBERS: bit(12),
  BAN_MEMBERS: bit(13),
  CHANGE_NICKNAME: bit(14),
  MANAGE_NICKNAMES: bit(15),
  MANAGE_EXPRESSIONS: bit(16),
  CREATE_EXPRESSIONS: bit(17),
  CONNECT: bit(20),
  SPEAK: bit(21),
  STREAM: bit(22),
  MUTE_MEMBERS: bit(23),
  DEAFEN_MEMBERS: bit(24),
  MOVE_MEMBERS: bit(25),
  USE_VOICE_ACTIVITY: bit(26),
  USE_SOUNDBOARD: bit(27),
  ADMINISTRATOR: bit(40),
} as const;

export type PermissionName = keyof typeof Permissions;

export const allPermissions: bigint = Object.values(Permissions).reduce((all, b) => all | b, 0n);

/** Fixed rights in every direct conversation. */
export const dmPermissions: bigint =
  Permissions.VIEW_CHANNEL |
  Permissions.SEND_MESSAGES |
  Permissions.READ_HISTORY |
  Permissions.ATTACH_FILES |
  Permissions.ADD_REACTIONS |
  Permissions.CONNECT |
  Permissions.SPEAK |
  Permissions.STREAM |
  Permissions.USE_VOICE_ACTIVITY |
  Permissions.USE_SOUNDBOARD;

const MAX_MASK = (1n << 64n) - 1n;

/**
 * A wire mask (decimal string of 1–20 digits) as bits. Anything else — null,
 * signs, spaces, hex, exponents, more than 20 digits, or a value beyond 64
 * bits — grants nothing (0n). A mask that is already a bigint or a safe
 * non-negative integer is taken as it is.
 */
export function toPermissionBits(value: string | bigint | number | null | undefined): bigint {
  let mask: bigint;
  if (typeof value === 'bigint') mask = value;
  else if (typeof value === 'number') {
    if (!Number.isSafeInteger(value) || value < 0) return 0n;
    mask = BigInt(value);
  } else if (typeof value === 'string' && /^[0-9]{1,20}$/.test(value)) mask = BigInt(value);
  else return 0n;
  return mask < 0n || mask > MAX_MASK ? 0n : mask;
}

/** True when every bit of `bits` is set in `mask`. */
export function hasPermission(mask: bigint, bits: bigint): boolean {
  return (mask & bits) === bits;
}

/** Mask as wire text, e.g. for a role editor's PATCH body. */
export function permissionText(mask: bigint): string {
  return mask.toString(10);
}
