// Small shared tables that records, forms and pickers check against.
import type { AvatarDecoration } from './records';

export const avatarDecorations: readonly AvatarDecoration[] = [
  'orbit',
  'aurora',
  'rainbow',
  'flame',
  'neon',
  'sparkle',
  'pulse',
  'headset',
];

/** Allowed poll lengths in hours. */
export const pollDurations: readonly number[] = [1, 4, 8, 24, 72, 168];

export const quickReactions: readonly string[] = [
  '\u{1F525}',
  '\u{1F602}',
  '\u{1F62E}',
  '\u{1F44F}',
  '\u{2764}\u{FE0F}',
  '\u{1F480}',
  'GG',
];

/** Global expression packs belong to no Space: id "0" or "0.<something>". */
export function isGlobalPack(packId: string): boolean {
  return packId === '0' || packId.startsWith('0.');
}

/** Shared numbers; lengths count characters, sizes bytes, durations milliseconds. */
export const limits = {
  usernameMin: 2,
  usernameMax: 32,
  displayNameMax: 32,
  passwordMin: 8,
  passwordMax: 256,
  bioMax: 190,
  pronounsMax: 40,
  bannerMaxBytes: 10485760,
  messageMax: 4000,
  attachmentsPerMessage: 10,
  uploadMaxBytes: 52428800,
  avatarMaxBytes: 8388608,
  spaceNameMax: 64,
  channelNameMax: 64,
  topicMax: 1024,
  customStatusMax: 128,
  messagesPageMax: 100,
  spacesPerUser: 100,
  channelsPerSpace: 500,
  groupDmMax: 10,
  emojisPerSpace: 100,
  stickersPerSpace: 40,
  soundsPerSpace: 48,
  emojiMaxBytes: 2097152,
  stickerMaxBytes: 4194304,
  soundMaxBytes: 1048576,
  soundMaxMs: 5200,
  voiceMessageMaxMs: 600000,
  remindersMax: 100,
  scheduledMax: 50,
  joinSoundMaxMs: 4000,
  rolesPerSpace: 100,
  roleNameMax: 32,
  pollQuestionMax: 300,
  pollOptionMax: 55,
  pollOptionsMax: 10,
} as const;

/**
 * Turn a typed channel name into its stored form: trimmed, lower case, white
 * space runs as "-", only letters, digits (any script), "-" and "_" kept,
 * "-" runs collapsed, at most `channelNameMax` characters.
 */
export function channelSlug(name: string): string {
  const slug = name
    .trim()
    .toLowerCase()
    .replace(/\s+/gu, '-')
    .replace(/[^\p{L}\p{Nd}_-]/gu, '')
    .replace(/-{2,}/g, '-');
  return Array.from(slug).slice(0, limits.channelNameMax).join('');
}
