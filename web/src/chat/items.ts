// Pure rules of one message row: image boxes, file icons, who reacted, the
// author's role colour and which actions a message offers, and which
// reactions it shows.
import { hasPermission, Permissions } from '../perm/bits';
import type { Id, Member, Message, Reaction, Role } from '../stores/records';

export const BOX_MAX_W = 420;
export const BOX_MAX_H = 320;
const BOX_MIN = 40;

/** The drawn size of an image or video: fitted into 420×320, never below 40 px a side. */
export function fittedBox(width?: number | null, height?: number | null): { width: number; height: number } {
  if (!width || !height || width <= 0 || height <= 0) return { width: BOX_MAX_W, height: 240 };
  const scale = Math.min(1, BOX_MAX_W / width, BOX_MAX_H / height);
  return { width: Math.max(BOX_MIN, Math.round(width * scale)), height: Math.max(BOX_MIN, Math.round(height * scale)) };
}

export type FileKind = 'archive' | 'code' | 'document' | 'file';

const ARCHIVE = new Set(['zip', 'rar', '7z', 'tar', 'gz']);
const CODE = new Set([
  'js', 'ts', 'tsx', 'py', 'rs', 'cs', 'cpp', 'c', 'go', 'java', 'lua', 'json', 'yml', 'yaml', 'sh', 'ps1',
]); // prettier-ignore
const DOCUMENT = new Set(['txt', 'md', 'pdf', 'doc', 'docx']);

export function fileKind(filename: string, contentType: string): FileKind {
  const dot = filename.lastIndexOf('.');
  const ext = dot >= 0 ? filename.slice(dot + 1).toLowerCase() : '';
  if (ARCHIVE.has(ext)) return 'archive';
  if (CODE.has(ext)) return 'code';
  if (contentType.startsWith('text/') || DOCUMENT.has(ext)) return 'document';
  return 'file';
}

export type AttachmentKind = 'image' | 'video' | 'audio' | 'file';

export function attachmentKind(contentType: string): AttachmentKind {
  if (contentType.startsWith('image/')) return 'image';
  if (contentType.startsWith('video/')) return 'video';
  if (contentType.startsWith('audio/')) return 'audio';
  return 'file';
}

/** A custom emoji token (`<:name:id>`, `<a:name:id>`) as ":name:", any other emoji as itself. */
export function emojiLabel(emoji: string): string {
  const custom = /^<a?:([\w~-]+):\d+>$/.exec(emoji);
  return custom ? `:${custom[1]}:` : emoji;
}

/** "Ana, Bo, Cy, Di and 1 more reacted with 👍"; I am "You". */
export function reactionTooltip(userIds: readonly Id[], emoji: string, me: Id | null, nameOf: (id: Id) => string): string {
  const shown = userIds.slice(0, 4).map((id) => (id === me ? 'You' : nameOf(id)));
  const rest = userIds.length - shown.length;
  return `${shown.join(', ')}${rest > 0 ? ` and ${rest} more` : ''} reacted with ${emojiLabel(emoji)}`;
}

/**
 * The reactions a message shows: one whose count is below 1 (a server's
 * zero, negative or fractional count) has no one behind it, so no pill.
 */
export function shownReactions(reactions: readonly Reaction[]): Reaction[] {
  return reactions.filter((r) => r.count >= 1);
}

/** The colour of the member's highest-positioned role that has one; the first found wins a tie. */
export function roleColorOf(member: Member | null | undefined, roles: Readonly<Record<Id, Role>>): string | null {
  if (!member) return null;
  let best: Role | null = null;
  for (const id of member.roleIds) {
    const role = roles[id];
    if (!role?.color) continue;
    if (!best || role.position > best.position) best = role;
  }
  return best?.color ?? null;
}

export interface MessageActions {
  react: boolean;
  reply: boolean;
  edit: boolean;
  pin: boolean;
  delete: boolean;
}

/** What the toolbar and the menu offer for a message, from my channel permissions. */
export function messageActions(message: Message, me: Id | null, perms: bigint, decrypted: boolean): MessageActions {
  const mine = me !== null && message.authorId === me;
  return {
    react: hasPermission(perms, Permissions.ADD_REACTIONS),
    reply: hasPermission(perms, Permissions.SEND_MESSAGES),
    edit: mine && !message.poll && !message.coin && (!message.e2e || decrypted),
    pin: hasPermission(perms, Permissions.PIN_MESSAGES),
    delete: mine || hasPermission(perms, Permissions.MANAGE_MESSAGES),
  };
}

/** The text is exactly the URL of the message's one embed: only the embed is shown. */
export function isEmbedOnly(message: Message, text: string): boolean {
  return message.embeds.length === 1 && text.trim() === message.embeds[0].url;
}
