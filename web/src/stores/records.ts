// The records the chat server sends, field by field. Records are replaced
// whole when they arrive again (upsert by id).

/** A decimal string of 1–20 digits; ordered with `compareIds`, never as a number. */
export type Id = string;
/** ISO-8601 text. */
export type IsoTime = string;
/** A permission mask as sent: a decimal string of up to 20 digits. */
export type PermissionText = string;
/** "#" followed by six hexadecimal digits. */
export type Colour = string;

export type AvatarDecoration = 'orbit' | 'aurora' | 'rainbow' | 'flame' | 'neon' | 'sparkle' | 'pulse' | 'headset';

export interface User {
  id: Id;
  username: string;
  displayName: string;
  avatarUrl: string | null;
  avatarAnimatedUrl?: string | null;
  avatarColor: Colour;
  avatarDecoration?: AvatarDecoration | null;
  bannerUrl?: string | null;
  bannerAnimatedUrl?: string | null;
  bannerColor?: Colour | null;
  backgroundUrl?: string | null;
  backgroundAnimatedUrl?: string | null;
  themeColors?: [Colour, Colour] | null;
  bio?: string;
  pronouns?: string;
  joinSoundUrl?: string | null;
  /** Absent counts as true. */
  allowPokes?: boolean;
  /** ISO text or milliseconds: only ever formatted as a date. */
  createdAt?: IsoTime | number;
  /** Signed-in user only. */
  email?: string;
  emailVerified?: boolean;
  needsSetup?: boolean;
}

export interface SpaceIconSpec {
  kind: 'initials' | 'emoji' | 'image';
  emoji?: string;
  url?: string;
}

export interface Space {
  id: Id;
  name: string;
  ownerId: Id;
  icon: SpaceIconSpec | null;
  color: Colour | null;
  description: string | null;
}

export type ChannelType = 'text' | 'voice' | 'category' | 'dm' | 'group_dm';

export interface PermissionOverwrite {
  /** Role id or user id. */
  id: Id;
  kind: 'role' | 'member';
  allow: PermissionText;
  deny: PermissionText;
}

export interface Channel {
  id: Id;
  /** Absent for direct conversations. */
  spaceId?: Id;
  type: ChannelType;
  name: string | null;
  topic?: string | null;
  position: number;
  parentId?: Id | null;
  lastMessageId?: Id | null;
  /** Direct conversations only, the signed-in user included. */
  recipientIds?: Id[];
  /** An absent list counts as empty. */
  overwrites?: PermissionOverwrite[];
  e2e?: boolean;
}

export interface Member {
  spaceId: Id;
  userId: Id;
  nickname: string | null;
  /** The everyone role is implied, not listed. */
  roleIds: Id[];
}

export interface Role {
  id: Id;
  spaceId: Id;
  name: string;
  color: Colour | null;
  hoist: boolean;
  position: number;
  permissions: PermissionText;
  isDefault: boolean;
}

export interface Attachment {
  id: Id;
  filename: string;
  contentType: string;
  size: number;
  url: string;
  width?: number | null;
  height?: number | null;
}

export interface Embed {
  url: string;
  kind: string;
  provider?: 'youtube' | 'twitch' | 'tiktok';
  siteName?: string;
  title?: string;
  description?: string;
  author?: string;
  image?: { url: string; width?: number; height?: number };
  color?: Colour;
  youtubeId?: string;
  startSeconds?: number;
}

export interface Reaction {
  emoji: string;
  count: number;
  userIds: Id[];
}

export interface PollOption {
  id: string;
  text: string;
  emoji: string | null;
  voterIds: Id[];
}

export interface Poll {
  question: string;
  options: PollOption[];
  multi: boolean;
  endsAt: IsoTime | null;
  closed: boolean;
}

/** The sealed body of an encrypted message. */
export interface E2eEnvelope {
  v: 1;
  iv: string;
  ct: string;
  sk: string;
  rk: string;
}

export interface Message {
  id: Id;
  channelId: Id;
  authorId: Id;
  content: string;
  createdAt: IsoTime;
  editedAt: IsoTime | null;
  nonce: string | null;
  reference: { messageId: Id; authorId: Id | null; content: string | null } | null;
  mentions: Id[];
  attachments: Attachment[];
  embeds: Embed[];
  reactions: Reaction[];
  stickers: { id: Id; name: string; url: string }[];
  pinned: boolean;
  poll: Poll | null;
  game: ({ kind: string } & Record<string, unknown>) | null;
  coin: 'heads' | 'tails' | null;
  voice: { durationMs: number; waveform: string } | null;
  call: { endedAt: IsoTime | null; participantIds: Id[] } | null;
  e2e: E2eEnvelope | null;
}

/** A message record with the given fields and every other field empty, in the protocol's field order. */
export function messageRecord(
  fields: Pick<Message, 'id' | 'channelId' | 'authorId' | 'content' | 'createdAt'> & Partial<Message>,
): Message {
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

export interface ReadState {
  channelId: Id;
  lastReadMessageId: Id | null;
  mentionCount: number;
}

export type RelationshipType = 'friend' | 'incoming' | 'outgoing' | 'blocked';

export interface Relationship {
  userId: Id;
  type: RelationshipType;
}

export type PresenceStatus = 'online' | 'idle' | 'dnd' | 'invisible' | 'offline';

export interface CustomStatus {
  emoji: string | null;
  text: string;
}

export interface Activity {
  type: 'playing' | 'listening' | 'watching' | 'competing' | 'custom';
  name: string;
  details?: string | null;
  state?: string | null;
  /** Milliseconds since 1970. */
  startedAt?: number | null;
}

export interface Presence {
  userId: Id;
  status: PresenceStatus;
  customStatus: CustomStatus | null;
  activities: Activity[];
  /** Own presence only. */
  afk?: boolean;
}

/** My own presence as kept in the store. */
export interface OwnPresence {
  status: PresenceStatus;
  customStatus: CustomStatus | null;
  activities: Activity[];
  afk?: boolean;
}

export interface VoiceState {
  userId: Id;
  channelId: Id;
  spaceId?: Id;
  joinedAt: number;
  selfMute: boolean;
  selfDeaf: boolean;
  serverMute: boolean;
  serverDeaf: boolean;
  streaming: boolean;
  watching: Id[];
  callSince?: number;
}

export interface Call {
  channelId: Id;
  startedBy: Id;
  ringing: Id[];
  messageId: Id;
}

export interface ExpressionPack {
  spaceId: Id;
  emojis: { id: Id; name: string; animated: boolean; creatorId: Id }[];
  stickers: { id: Id; name: string; description: string; url: string; creatorId: Id }[];
  sounds: { id: Id; name: string; emoji: string | null; volume: number; url: string; durationMs: number; creatorId: Id }[];
  pack?: { name: string; iconUrl: string | null };
}

export interface InvitePreview {
  space: Space;
  onlineCount: number;
  memberCount: number;
}

export interface Invite {
  code: string;
  [field: string]: unknown;
}

export interface ServerMeta {
  name: string;
  /** Absent counts as true. */
  registrationOpen?: boolean;
  mail?: boolean;
  url?: string;
  gifs?: boolean;
}

export type ConnectionState = 'idle' | 'connecting' | 'reconnecting' | 'connected' | 'offline';

/** The payload of the gateway's READY event. */
export interface ReadyPayload {
  sessionId: string;
  user: User;
  selfPresence: { status: PresenceStatus; customStatus: CustomStatus | null; activities: Activity[] };
  users: User[];
  presences: Presence[];
  spaces: Space[];
  channels: Channel[];
  roles: Role[];
  selfMembers: Member[];
  relationships: Relationship[];
  readStates: ReadState[];
  voiceStates: VoiceState[];
  expressions?: ExpressionPack[];
  calls?: Call[];
  watchSessions?: unknown[];
  musicSessions?: unknown[];
  serverTime?: number;
  reminders?: unknown[];
  scheduled?: unknown[];
  savedIds?: Id[];
}

/** Answer of `POST /spaces`, `POST /invites/{code}` and the SPACE_CREATED event. */
export interface SpaceBundle {
  space: Space;
  channels: Channel[];
  roles: Role[];
  member: Member;
  users: User[];
}
