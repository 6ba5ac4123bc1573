import { Clock } from './clock.js';
import type { FileLink } from './files.js';
import { IdGenerator, compareIds } from './ids.js';
import {
  ALL_PERMISSIONS,
  DM_PERMISSIONS,
  basePermissions,
  channelPermissions,
  type Overwrite,
  type PermissionContext,
} from './permissions.js';

export type Status = 'online' | 'idle' | 'dnd' | 'invisible' | 'offline';
export type RelType = 'friend' | 'incoming' | 'outgoing' | 'blocked';
export type ChannelType = 'text' | 'voice' | 'category' | 'dm' | 'group_dm';

export interface CustomStatus {
  emoji: string | null;
  text: string;
}
export interface Activity {
  type: string;
  name: string;
  details?: string;
  state?: string;
  startedAt?: number;
}
export interface PresenceRec {
  status: Status;
  customStatus: CustomStatus | null;
  activities: Activity[];
  afk: boolean;
}

export interface UserRec {
  id: string;
  username: string;
  displayName: string;
  email: string;
  emailVerified: boolean;
  needsSetup: boolean;
  passwordHash: string;
  avatarUrl: FileLink | null;
  avatarAnimatedUrl: string | null;
  avatarColor: string;
  avatarDecoration: string | null;
  bannerUrl: FileLink | null;
  bannerAnimatedUrl: string | null;
  bannerColor: string | null;
  backgroundUrl: FileLink | null;
  backgroundAnimatedUrl: string | null;
  themeColors: [string, string] | null;
  bio: string;
  pronouns: string;
  joinSoundUrl: string | null;
  allowPokes: boolean;
  createdAt: string;
  /** The Space ids in this user's sidebar order. */
  spaceOrder: string[];
  presence: PresenceRec;
  relationships: Map<string, RelType>;
  readStates: Map<string, { lastReadMessageId: string | null; mentionCount: number }>;
  /** One-to-one conversations this user closed; they come back with the next message. */
  closedDms: Set<string>;
}

export interface SpaceIcon {
  kind: 'initials' | 'emoji' | 'image';
  emoji?: string;
  url?: string;
}

export interface MemberRec {
  userId: string;
  nickname: string | null;
  roleIds: string[];
  joinedAt: string;
}

export interface SpaceRec {
  id: string;
  name: string;
  ownerId: string;
  icon: SpaceIcon;
  color: string;
  description: string;
  members: Map<string, MemberRec>;
}

export interface RoleRec {
  id: string;
  spaceId: string;
  name: string;
  color: string | null;
  hoist: boolean;
  position: number;
  permissions: bigint;
}

export interface ChannelRec {
  id: string;
  spaceId?: string;
  type: ChannelType;
  name: string | null;
  topic: string | null;
  position: number;
  parentId: string | null;
  lastMessageId: string | null;
  recipientIds?: string[];
  overwrites: Overwrite[];
  e2e?: boolean;
  /** Ids of this channel's messages, ascending. */
  messageIds: string[];
  /** Pinned message ids, newest pin last. */
  pins: string[];
}

export interface Reaction {
  emoji: string;
  count: number;
  userIds: string[];
}
export interface Attachment {
  id: string;
  filename: string;
  contentType: string;
  size: number;
  url: FileLink;
  width?: number;
  height?: number;
}

export interface Message {
  id: string;
  channelId: string;
  authorId: string;
  content: string;
  createdAt: string;
  editedAt: string | null;
  nonce: string | null;
  reference: { messageId: string; authorId: string | null; content: string | null } | null;
  mentions: string[];
  attachments: Attachment[];
  embeds: unknown[];
  reactions: Reaction[];
  stickers: unknown[];
  pinned: boolean;
  poll: unknown;
  game: unknown;
  coin: 'heads' | 'tails' | null;
  voice: { durationMs: number; waveform: string } | null;
  call: unknown;
  e2e: unknown;
}

/** A message record: what a new message carries unless the caller says otherwise. */
export function messageRecord(
  fields: Pick<Message, 'id' | 'channelId' | 'authorId' | 'content' | 'createdAt'> & Partial<Message>,
): Message {
  // The fixed fields first, so records keep the field order of the protocol.
  const { id, channelId, authorId, content, createdAt, ...rest } = fields;
  return {
    id,
    channelId,
    authorId,
    content,
    createdAt,
    editedAt: null,
    nonce: null,
    reference: null,
    mentions: [],
    attachments: [],
    embeds: [],
    reactions: [],
    stickers: [],
    pinned: false,
    poll: null,
    game: null,
    coin: null,
    voice: null,
    call: null,
    e2e: null,
    ...rest,
  };
}

export interface StoredFile {
  id: string;
  ownerId: string;
  /** Channel the upload was made for; null for profile images. */
  channelId: string | null;
  filename: string;
  contentType: string;
  data: Buffer;
  width?: number;
  height?: number;
  /** Set once a message uses the attachment. */
  usedBy: string | null;
}

export interface InviteRec {
  code: string;
  spaceId: string;
  inviterId: string;
  maxUses: number | null;
  maxAgeSeconds: number | null;
  uses: number;
  createdAt: number;
}

/** The whole in-memory world, with the look-ups every route group shares. */
export class World {
  readonly ids = new IdGenerator();
  readonly users = new Map<string, UserRec>();
  readonly usersByName = new Map<string, string>();
  readonly usersByEmail = new Map<string, string>();
  readonly spaces = new Map<string, SpaceRec>();
  readonly roles = new Map<string, RoleRec>();
  readonly channels = new Map<string, ChannelRec>();
  readonly messages = new Map<string, Message>();
  /** Earlier versions of edited messages, oldest first: the text, or the sealed body of an encrypted one. */
  readonly edits = new Map<string, ({ at: string; content: string } | { at: string; e2e: unknown })[]>();
  /** `${authorId}:${nonce}` -> message id. */
  readonly nonces = new Map<string, string>();
  readonly files = new Map<string, StoredFile>();
  readonly invites = new Map<string, InviteRec>();
  /** Sorted pair of user ids -> one-to-one conversation id. */
  readonly dmByPair = new Map<string, string>();

  constructor(readonly clock: Clock) {}

  newId(ms = this.clock.now()): string {
    return this.ids.next(ms);
  }

  spaceChannels(spaceId: string): ChannelRec[] {
    const out: ChannelRec[] = [];
    for (const c of this.channels.values()) if (c.spaceId === spaceId) out.push(c);
    return out.sort((a, b) => a.position - b.position || compareIds(a.id, b.id));
  }

  spaceRoles(spaceId: string): RoleRec[] {
    const out: RoleRec[] = [];
    for (const r of this.roles.values()) if (r.spaceId === spaceId) out.push(r);
    return out.sort((a, b) => a.position - b.position || compareIds(a.id, b.id));
  }

  userSpaces(userId: string): SpaceRec[] {
    const u = this.users.get(userId);
    if (!u) return [];
    return u.spaceOrder.map((id) => this.spaces.get(id)).filter((s): s is SpaceRec => !!s);
  }

  /** Role id → mask for one Space; pass it to `permissionContext` when checking many members at once. */
  rolePermsOf(spaceId: string): Map<string, bigint> {
    const rolePerms = new Map<string, bigint>();
    for (const r of this.roles.values()) if (r.spaceId === spaceId) rolePerms.set(r.id, r.permissions);
    return rolePerms;
  }

  permissionContext(userId: string, space: SpaceRec, rolePerms = this.rolePermsOf(space.id)): PermissionContext {
    return {
      userId,
      ownerId: space.ownerId,
      spaceId: space.id,
      memberRoleIds: space.members.get(userId)?.roleIds ?? null,
      rolePerms,
    };
  }

  spacePermissions(userId: string, space: SpaceRec): bigint {
    return basePermissions(this.permissionContext(userId, space));
  }

  /** Rights of a user in a channel; 0 when the user may not see it at all. */
  channelPermissions(userId: string, channel: ChannelRec, ctx?: PermissionContext): bigint {
    if (channel.recipientIds) return channel.recipientIds.includes(userId) ? DM_PERMISSIONS : 0n;
    const space = channel.spaceId ? this.spaces.get(channel.spaceId) : undefined;
    if (!space) return 0n;
    return channelPermissions(ctx ?? this.permissionContext(userId, space), channel.overwrites);
  }

  /** Highest role position a member holds (owner: above every role). */
  topPosition(userId: string, space: SpaceRec): number {
    if (space.ownerId === userId) return Number.MAX_SAFE_INTEGER;
    const m = space.members.get(userId);
    if (!m) return 0;
    let top = 0;
    for (const id of m.roleIds) top = Math.max(top, this.roles.get(id)?.position ?? 0);
    return top;
  }

  isAdmin(userId: string, space: SpaceRec): boolean {
    return this.spacePermissions(userId, space) === ALL_PERMISSIONS;
  }

  /** Ids of everyone who may see this user's profile and presence (shares a Space, a conversation or a relationship). */
  audienceOf(userId: string): Set<string> {
    const out = new Set<string>();
    const u = this.users.get(userId);
    if (!u) return out;
    for (const s of this.userSpaces(userId)) for (const m of s.members.keys()) out.add(m);
    for (const [other, type] of u.relationships) if (type !== 'blocked') out.add(other);
    for (const c of this.channels.values()) {
      if (c.recipientIds?.includes(userId)) for (const r of c.recipientIds) out.add(r);
    }
    out.delete(userId);
    return out;
  }

  dmKey(a: string, b: string): string {
    return compareIds(a, b) < 0 ? `${a}:${b}` : `${b}:${a}`;
  }
}
