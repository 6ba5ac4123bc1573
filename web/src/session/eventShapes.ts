// What the payload of a common dispatch event must hold before the stores take
// it. The screens read these records as their types say (a name is text, a
// list is a list), so one record with a missing or wrong-typed field that
// reached a store would throw while drawing and take the whole page with it.
// Such an event is dropped instead; fields the stores and screens do not read
// are not checked.

type Json = Record<string, unknown>;
/** Names the first field that is not as the protocol says, or null when the payload is fine. */
export type ShapeCheck = (d: Json) => string | null;

const isObject = (v: unknown): v is Json => typeof v === 'object' && v !== null && !Array.isArray(v);
const isText = (v: unknown): v is string => typeof v === 'string';
const isNumber = (v: unknown): v is number => typeof v === 'number' && Number.isFinite(v);
const isTextList = (v: unknown): boolean => Array.isArray(v) && v.every(isText);
const isObjectList = (v: unknown): boolean => Array.isArray(v) && v.every(isObject);
const textOrNull = (v: unknown): boolean => v === null || isText(v);
const objectOrNull = (v: unknown): boolean => v === null || isObject(v);
/** An optional field: absent, or as `test` says. */
const optional =
  (test: (v: unknown) => boolean) =>
  (v: unknown): boolean =>
    v === undefined || test(v);

type FieldRules = Record<string, (v: unknown) => boolean>;

function firstBadField(d: unknown, rules: FieldRules, where = ''): string | null {
  if (!isObject(d)) return where === '' ? 'payload' : where;
  for (const [field, test] of Object.entries(rules)) {
    if (!test(d[field])) return `${where === '' ? '' : `${where}.`}${field}`;
  }
  return null;
}

function firstBadEntry(list: unknown, rules: FieldRules, where: string): string | null {
  if (!Array.isArray(list)) return where;
  for (let i = 0; i < list.length; i++) {
    const bad = firstBadField(list[i], rules, `${where}.${i}`);
    if (bad) return bad;
  }
  return null;
}

const channelTypes = new Set(['text', 'voice', 'category', 'dm', 'group_dm']);
const presenceStatuses = new Set(['online', 'idle', 'dnd', 'invisible', 'offline']);

const userRules: FieldRules = {
  id: isText,
  username: isText,
  displayName: isText,
  avatarUrl: optional(textOrNull),
  avatarAnimatedUrl: optional(textOrNull),
  avatarColor: optional(textOrNull),
  avatarDecoration: optional(objectOrNull),
  bannerUrl: optional(textOrNull),
  bannerColor: optional(textOrNull),
  bio: optional(textOrNull),
  pronouns: optional(textOrNull),
  themeColors: optional((v) => v === null || (isTextList(v) && (v as unknown[]).length === 2)),
};

const memberRules: FieldRules = {
  spaceId: isText,
  userId: isText,
  nickname: optional(textOrNull),
  roleIds: isTextList,
};

const channelRules: FieldRules = {
  id: isText,
  type: (v) => isText(v) && channelTypes.has(v),
  name: optional(textOrNull),
  topic: optional(textOrNull),
  position: optional(isNumber),
  spaceId: optional(isText),
  parentId: optional(textOrNull),
  lastMessageId: optional(textOrNull),
  recipientIds: optional(isTextList),
  overwrites: optional(isObjectList),
  e2e: optional((v) => typeof v === 'boolean'),
};

const messageRules: FieldRules = {
  id: isText,
  channelId: isText,
  authorId: isText,
  content: isText,
  createdAt: isText,
  editedAt: textOrNull,
  nonce: optional(textOrNull),
  reference: objectOrNull,
  mentions: isTextList,
  attachments: isObjectList,
  embeds: isObjectList,
  reactions: isObjectList,
  stickers: isObjectList,
  pinned: (v) => typeof v === 'boolean',
  poll: objectOrNull,
  game: objectOrNull,
  coin: optional(textOrNull),
  voice: objectOrNull,
  call: objectOrNull,
  e2e: objectOrNull,
};

function checkUser(d: unknown, where = ''): string | null {
  return firstBadField(d, userRules, where);
}

function checkChannel(d: unknown, where = ''): string | null {
  return firstBadField(d, channelRules, where);
}

function checkMessage(d: Json): string | null {
  return (
    firstBadField(d, messageRules) ??
    firstBadEntry(d.attachments, { id: isText, filename: isText, url: isText, size: isNumber }, 'attachments') ??
    firstBadEntry(d.reactions, { emoji: isText, count: isNumber, userIds: isTextList }, 'reactions') ??
    firstBadEntry(d.stickers, { id: isText, name: isText, url: isText }, 'stickers') ??
    firstBadEntry(d.embeds, { url: isText }, 'embeds') ??
    (d.poll === null ? null : firstBadField(d.poll, { question: isText, options: isObjectList }, 'poll'))
  );
}

function checkVoiceState(d: Json): string | null {
  const flag = optional((v) => typeof v === 'boolean');
  return firstBadField(d, {
    userId: isText,
    channelId: isText,
    spaceId: optional(isText),
    selfMute: flag,
    selfDeaf: flag,
    serverMute: flag,
    serverDeaf: flag,
    streaming: flag,
    watching: optional(isTextList),
  });
}

function checkUsers(list: unknown, where: string): string | null {
  if (list === undefined) return null;
  if (!Array.isArray(list)) return where;
  for (let i = 0; i < list.length; i++) {
    const bad = checkUser(list[i], `${where}.${i}`);
    if (bad) return bad;
  }
  return null;
}

/** The checked events; the others go to their handlers as they came. */
export const eventShapes: Readonly<Record<string, ShapeCheck>> = {
  MESSAGE_CREATED: checkMessage,
  MESSAGE_UPDATED: checkMessage,
  USER_UPDATED: (d) => checkUser(d),
  MEMBER_JOINED: (d) => checkUser(d.user, 'user') ?? firstBadField(d.member, memberRules, 'member'),
  MEMBER_UPDATED: (d) => firstBadField(d, memberRules),
  MEMBER_LEFT: (d) => firstBadField(d, { spaceId: isText, userId: isText }),
  CHANNEL_CREATED: (d) => checkChannel(d.channel, 'channel') ?? checkUsers(d.users, 'users'),
  CHANNEL_UPDATED: (d) => checkChannel(d),
  PRESENCE_UPDATED: (d) =>
    firstBadField(d, {
      userId: isText,
      status: (v) => isText(v) && presenceStatuses.has(v),
      customStatus: optional((v) => v === null || (isObject(v) && isText(v.text))),
      activities: optional(isObjectList),
    }),
  TYPING_STARTED: (d) => firstBadField(d, { channelId: isText, userId: isText }),
  VOICE_USER_JOINED: checkVoiceState,
  VOICE_STATE_UPDATED: checkVoiceState,
  VOICE_USER_LEFT: (d) => firstBadField(d, { userId: isText, channelId: optional(textOrNull) }),
  RELATIONSHIP_ADDED: (d) =>
    checkUser(d.user, 'user') ?? firstBadField(d.relationship, { userId: isText, type: isText }, 'relationship'),
};
