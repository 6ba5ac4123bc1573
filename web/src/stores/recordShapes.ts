// What the payload of a common dispatch event, or a page of channel history,
// must hold before the stores take it. The screens read these records as their
// types say (a name is text, a list is a list, a time is a date), so one
// record with a missing or wrong-typed field that reached a store would throw
// while drawing and take the whole page with it. Such an event or entry is
// dropped instead; fields the stores and screens do not read are not checked.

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
/** A time the formatters can draw: text that reads as a date ("yesterday" makes them throw). */
const isDate = (v: unknown): boolean => isText(v) && !Number.isNaN(Date.parse(v));
const dateOrNull = (v: unknown): boolean => v === null || isDate(v);
/** An optional field: absent, or as `test` says. */
const optional =
  (test: (v: unknown) => boolean) =>
  (v: unknown): boolean =>
    v === undefined || test(v);

type FieldTest = (v: unknown) => boolean;
/** Field name → test, listed once: the checks run for every event of a busy stream. */
type FieldRules = readonly (readonly [string, FieldTest])[];
const fields = (tests: Record<string, FieldTest>): FieldRules => Object.entries(tests);

function firstBadField(d: unknown, rules: FieldRules, where = ''): string | null {
  if (!isObject(d)) return where === '' ? 'payload' : where;
  for (const [field, test] of rules) {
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

const userRules = fields({
  id: isText,
  username: isText,
  displayName: isText,
  avatarUrl: optional(textOrNull),
  avatarAnimatedUrl: optional(textOrNull),
  avatarColor: optional(textOrNull),
  avatarDecoration: optional(textOrNull),
  bannerUrl: optional(textOrNull),
  bannerColor: optional(textOrNull),
  bio: optional(textOrNull),
  pronouns: optional(textOrNull),
  themeColors: optional((v) => v === null || (isTextList(v) && (v as unknown[]).length === 2)),
});

const memberRules = fields({
  spaceId: isText,
  userId: isText,
  nickname: optional(textOrNull),
  roleIds: isTextList,
});

const channelRules = fields({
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
});

const messageRules = fields({
  id: isText,
  channelId: isText,
  authorId: isText,
  content: isText,
  createdAt: isDate,
  editedAt: dateOrNull,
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
});

const spaceIconRules = fields({ kind: isText, emoji: optional(textOrNull), url: optional(textOrNull) });

const spaceRules = fields({
  id: isText,
  name: isText,
  ownerId: optional(isText),
  icon: optional((v) => v === null || firstBadField(v, spaceIconRules) === null),
  color: optional(textOrNull),
  description: optional(textOrNull),
});

const roleRules = fields({
  id: isText,
  spaceId: isText,
  name: isText,
  color: optional(textOrNull),
  position: optional(isNumber),
});

function checkUser(d: unknown, where = ''): string | null {
  return firstBadField(d, userRules, where);
}

/** A user record the data store can hold: an answer that stands for my own account, before it replaces it. */
export const isUserRecord = (d: unknown): boolean => checkUser(d) === null;

/** Any of a user's fields, each as a whole record has it, and the image addresses a profile image answer sets. */
const userFieldRules: FieldRules = [
  ...userRules.map(([field, test]) => [field, optional(test)] as const),
  ...fields({
    bannerAnimatedUrl: optional(textOrNull),
    backgroundUrl: optional(textOrNull),
    backgroundAnimatedUrl: optional(textOrNull),
  }),
];

/**
 * Fields of my account that an answer merges into it (a profile image set or
 * removed): an object whose every field present is as a whole record has it.
 * What the answer leaves out keeps its value.
 */
export const isUserFields = (d: unknown): boolean => firstBadField(d, userFieldRules) === null;

function checkChannel(d: unknown, where = ''): string | null {
  return firstBadField(d, channelRules, where);
}

const attachmentRules = fields({ id: isText, filename: isText, url: isText, size: isNumber });
const reactionRules = fields({ emoji: isText, count: isNumber, userIds: isTextList });
const stickerRules = fields({ id: isText, name: isText, url: isText });
const embedRules = fields({ url: isText });
const pollRules = fields({ question: isText, options: isObjectList });

function checkMessage(d: unknown): string | null {
  return firstBadField(d, messageRules) ?? checkMessageParts(d as Json);
}

/** A message record the cache can hold: the answer of a send, before it is drawn. */
export const isMessageRecord = (d: unknown): boolean => checkMessage(d) === null;
/** An uploaded file's record, before a message names it. */
export const isAttachmentRecord = (d: unknown): boolean => firstBadField(d, attachmentRules) === null;

function checkMessageParts(d: Json): string | null {
  return (
    firstBadEntry(d.attachments, attachmentRules, 'attachments') ??
    firstBadEntry(d.reactions, reactionRules, 'reactions') ??
    firstBadEntry(d.stickers, stickerRules, 'stickers') ??
    firstBadEntry(d.embeds, embedRules, 'embeds') ??
    (d.poll === null ? null : firstBadField(d.poll, pollRules, 'poll'))
  );
}

const flag = optional((v) => typeof v === 'boolean');
const voiceStateRules = fields({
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
const memberLeftRules = fields({ spaceId: isText, userId: isText });
// Without its id, the Space's removal would match every record with no Space:
// all conversations.
const spaceDeletedRules = fields({ spaceId: isText });
const presenceRules = fields({
  userId: isText,
  status: (v) => isText(v) && presenceStatuses.has(v),
  customStatus: optional((v) => v === null || (isObject(v) && isText(v.text))),
  activities: optional(isObjectList),
});
const typingRules = fields({ channelId: isText, userId: isText });
const reactionEventRules = fields({ channelId: isText, messageId: isText, userId: isText, emoji: isText });
const voiceLeftRules = fields({ userId: isText, channelId: optional(textOrNull) });
const relationshipRules = fields({ userId: isText, type: isText });
const callRules = fields({ channelId: isText, startedBy: isText, ringing: isTextList, messageId: isText });

/** A call record the call store can take: the ring loops and the incoming card read every one of these fields. */
export const isCallRecord = (call: unknown): boolean => firstBadField(call, callRules) === null;

/**
 * A call's change: its conversation, and the record of that same conversation or
 * none. A record filed under another conversation would ring on after its own
 * call ended, since the end clears only the conversation it names.
 */
function checkCallUpdate(d: Json): string | null {
  if (!isText(d.channelId)) return 'channelId';
  if (d.call === null || d.call === undefined) return null;
  return firstBadField(d.call, callRules, 'call') ?? ((d.call as Json).channelId === d.channelId ? null : 'call.channelId');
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

/** A list of records that may be left out: absent, or a list whose every entry `rules` take. */
function optionalEntries(list: unknown, rules: FieldRules, where: string): string | null {
  return list === undefined ? null : firstBadEntry(list, rules, where);
}

function checkSpaceBundle(d: Json): string | null {
  return (
    firstBadField(d.space, spaceRules, 'space') ??
    optionalEntries(d.channels, channelRules, 'channels') ??
    optionalEntries(d.roles, roleRules, 'roles') ??
    (d.member === undefined || d.member === null ? null : firstBadField(d.member, memberRules, 'member')) ??
    checkUsers(d.users, 'users')
  );
}

/** The checked events; the others go to their handlers as they came. */
export const eventShapes: Readonly<Record<string, ShapeCheck>> = {
  MESSAGE_CREATED: checkMessage,
  MESSAGE_UPDATED: checkMessage,
  USER_UPDATED: (d) => checkUser(d),
  MEMBER_JOINED: (d) => checkUser(d.user, 'user') ?? firstBadField(d.member, memberRules, 'member'),
  MEMBER_UPDATED: (d) => firstBadField(d, memberRules),
  MEMBER_LEFT: (d) => firstBadField(d, memberLeftRules),
  SPACE_CREATED: checkSpaceBundle,
  SPACE_UPDATED: (d) => firstBadField(d, spaceRules),
  SPACE_DELETED: (d) => firstBadField(d, spaceDeletedRules),
  ROLE_CREATED: (d) => firstBadField(d, roleRules),
  ROLE_UPDATED: (d) => firstBadField(d, roleRules),
  CHANNEL_CREATED: (d) => checkChannel(d.channel, 'channel') ?? checkUsers(d.users, 'users'),
  CHANNEL_UPDATED: (d) => checkChannel(d),
  PRESENCE_UPDATED: (d) => firstBadField(d, presenceRules),
  REACTION_ADDED: (d) => firstBadField(d, reactionEventRules),
  REACTION_REMOVED: (d) => firstBadField(d, reactionEventRules),
  TYPING_STARTED: (d) => firstBadField(d, typingRules),
  VOICE_USER_JOINED: (d) => firstBadField(d, voiceStateRules),
  VOICE_STATE_UPDATED: (d) => firstBadField(d, voiceStateRules),
  VOICE_USER_LEFT: (d) => firstBadField(d, voiceLeftRules),
  CALL_UPDATED: checkCallUpdate,
  RELATIONSHIP_ADDED: (d) => checkUser(d.user, 'user') ?? firstBadField(d.relationship, relationshipRules, 'relationship'),
};

const readStateRules = fields({ channelId: isText, lastReadMessageId: optional(textOrNull), mentionCount: optional(isNumber) });

/** READY's lists of records, each with what its entries must hold. */
const readyLists: readonly (readonly [string, FieldRules])[] = [
  ['users', userRules],
  ['presences', presenceRules],
  ['spaces', spaceRules],
  ['channels', channelRules],
  ['roles', roleRules],
  ['selfMembers', memberRules],
  ['relationships', relationshipRules],
  ['readStates', readStateRules],
  ['voiceStates', voiceStateRules],
];

/**
 * READY with the records the stores cannot take left out of its lists (a list
 * that is not one counts as empty), and the first bad field of each record
 * left out. One bad Space or channel costs that record, not the whole
 * session; a READY whose own user is not one (`user`) cannot be applied: null.
 */
export function checkedReady(d: Json): { ready: Json; dropped: string[] } | null {
  if (checkUser(d.user) !== null) return null;
  const ready: Json = { ...d };
  const dropped: string[] = [];
  for (const [list, rules] of readyLists) ready[list] = keptEntries(d[list], rules, list, dropped);
  return { ready, dropped };
}

/**
 * The entries of `list` that `rules` take; the first bad field of each one left
 * out goes to `dropped` (the list's own name when it is there but not a list).
 */
function keptEntries(list: unknown, rules: FieldRules, where: string, dropped: string[]): unknown[] {
  if (!Array.isArray(list)) {
    if (list !== undefined) dropped.push(where);
    return [];
  }
  return list.filter((entry, i) => {
    const bad = firstBadField(entry, rules, `${where}.${i}`);
    if (bad !== null) dropped.push(bad);
    return bad === null;
  });
}

interface ChannelPosition {
  id: string;
  position: number;
  parentId: string | null;
}
const channelPositionRules = fields({ id: isText, position: isNumber, parentId: textOrNull });

/**
 * CHANNELS_REORDERED's entries the data store can take, and the first bad field
 * of each one left out: one bad entry must not cost the others their move.
 */
export function checkedChannelPositions(d: Json): { positions: ChannelPosition[]; dropped: string[] } {
  const dropped: string[] = [];
  const positions = keptEntries(d.positions, channelPositionRules, 'positions', dropped) as ChannelPosition[];
  return { positions, dropped };
}

/**
 * A page of a channel's history (`GET /channels/{id}/messages`) with what the
 * cache cannot take left out, each with its first bad field in `dropped`: the
 * messages `checkedMessageList` leaves out, and users the checks refuse. Null
 * when the answer is not a page at all: holding none of its messages would
 * draw the channel as empty.
 */
export function checkedMessagePage(
  channelId: string,
  answer: unknown,
): { messages: unknown[]; users: unknown[]; dropped: string[] } | null {
  if (!isObject(answer) || !Array.isArray(answer.messages)) return null;
  const dropped: string[] = [];
  const messages = keptMessages(channelId, answer.messages, 'messages', dropped);
  return { messages, users: keptEntries(answer.users ?? [], userRules, 'users', dropped), dropped };
}

/**
 * A list of one channel's messages (its pins) with what the screens cannot draw
 * left out, as a page's; null when the answer is not a list.
 */
export function checkedMessageList(channelId: string, answer: unknown): { messages: unknown[]; dropped: string[] } | null {
  if (!Array.isArray(answer)) return null;
  const dropped: string[] = [];
  return { messages: keptMessages(channelId, answer, '', dropped), dropped };
}

/**
 * The entries the message checks take, of `channelId` (another channel's would
 * be drawn here), each id once (the first copy stays); the first bad field of
 * each one left out goes to `dropped`.
 */
function keptMessages(channelId: string, list: unknown[], where: string, dropped: string[]): unknown[] {
  const seen = new Set<string>();
  return list.filter((entry, i) => {
    const at = where === '' ? String(i) : `${where}.${i}`;
    const bad = checkMessage(entry);
    if (bad !== null) {
      dropped.push(bad === 'payload' ? at : `${at}.${bad}`);
      return false;
    }
    const { id, channelId: its } = entry as Json;
    const why = its !== channelId ? 'channelId' : seen.has(id as string) ? 'id' : null;
    if (why !== null) dropped.push(`${at}.${why}`);
    else seen.add(id as string);
    return why === null;
  });
}
