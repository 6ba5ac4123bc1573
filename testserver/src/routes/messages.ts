import type { App, Ctx } from '../app.js';
import { requireChannelPerm, visibleChannel } from '../access.js';
import { ApiError, invalid, missingPermissions, notFound } from '../errors.js';
import { toChannel } from '../events.js';
import { attachmentView, parseUpload, storeUpload } from '../files.js';
import { param, type Router } from '../http.js';
import { compareIds, isId } from '../ids.js';
import { P, has } from '../permissions.js';
import { messageRecord, type ChannelRec, type Message, type UserRec } from '../state.js';
import { bool, id, int, list, literal, nullable, opt, refine, shape, str, validate, num } from '../validate.js';
import { channelView, publicUser, readStateView } from '../views.js';
import { echoReads } from '../echoBot.js';

export const PAGE_DEFAULT = 50;
export const PAGE_MAX = 100;
const PINS_MAX = 50;
const REACTIONS_MAX = 20;
const POLL_DURATIONS = [1, 4, 8, 24, 72, 168];
/** A full message (4,000 characters, a sealed body, a poll) even with every character escaped. */
const MESSAGE_BODY_LIMIT = 64 * 1024;

/** Index of the first id in the ascending list that is not smaller than `id`. */
function lowerBound(ids: string[], target: string): number {
  let lo = 0;
  let hi = ids.length;
  while (lo < hi) {
    const mid = (lo + hi) >> 1;
    if (compareIds(ids[mid], target) < 0) lo = mid + 1;
    else hi = mid;
  }
  return lo;
}

/** One page of a channel, ascending, by the `before`, `after` or `around` cursor (newest page without). */
export function pageOf(channel: ChannelRec, q: { before?: string; after?: string; around?: string; limit: number }): string[] {
  const ids = channel.messageIds;
  const { limit } = q;
  if (q.before) {
    const end = lowerBound(ids, q.before);
    return ids.slice(Math.max(0, end - limit), end);
  }
  if (q.after) {
    let start = lowerBound(ids, q.after);
    if (ids[start] === q.after) start++;
    return ids.slice(start, start + limit);
  }
  if (q.around) {
    const at = lowerBound(ids, q.around);
    const older = Math.min(at, Math.floor(limit / 2));
    const start = at - older;
    return ids.slice(start, start + limit);
  }
  return ids.slice(Math.max(0, ids.length - limit));
}

function usersOf(app: App, messages: Message[]) {
  const seen = new Map<string, UserRec>();
  for (const m of messages) {
    if (!seen.has(m.authorId)) {
      const u = app.world.users.get(m.authorId);
      if (u) seen.set(u.id, u);
    }
  }
  return [...seen.values()].map(publicUser);
}

function listMessages(ctx: Ctx) {
  const { channel, perms } = visibleChannel(ctx);
  requireChannelPerm(perms, P.READ_HISTORY);
  const q = ctx.query;
  const fields: Record<string, string> = {};
  const cursor: { before?: string; after?: string; around?: string } = {};
  for (const k of ['before', 'after', 'around'] as const) {
    const v = q.get(k);
    if (v !== null) {
      if (!isId(v)) fields[k] = 'invalid id';
      else cursor[k] = v;
    }
  }
  let limit = PAGE_DEFAULT;
  const l = q.get('limit');
  if (l !== null) {
    limit = Number(l);
    if (!/^\d+$/.test(l) || limit < 1 || limit > PAGE_MAX) fields.limit = `Must be a whole number from 1 to ${PAGE_MAX}`;
  }
  if (Object.keys(cursor).length > 1) fields.before = 'Use only one of before, after and around';
  if (Object.keys(fields).length) throw new ApiError(400, 'VALIDATION', Object.values(fields)[0], fields);
  const messages = pageOf(channel, { ...cursor, limit }).map((id) => ctx.app.world.messages.get(id)!);
  return { messages, users: usersOf(ctx.app, messages) };
}

function getMessage(ctx: Ctx, channel: ChannelRec): Message {
  const m = ctx.app.world.messages.get(param(ctx, 'messageId'));
  if (!m || m.channelId !== channel.id) throw notFound('message');
  return m;
}

const MENTION_RE = /<@(\d{1,20})>/g;
const EVERYONE_RE = /(^|\s)@everyone(?![\w-])/;

const outsideCode = (content: string) => content.replace(/```[\s\S]*?```/g, ' ').replace(/`[^`\n]*`/g, ' ');

/**
 * Messages whose @everyone pings: only an author with the right to mention
 * everyone in that channel reaches them; anyone else's @everyone is plain text.
 */
const everyoneMessages = new WeakSet<Message>();

function pingsEveryone(channel: ChannelRec, perms: bigint, content: string): boolean {
  return Boolean(channel.spaceId) && has(perms, P.MENTION_EVERYONE) && EVERYONE_RE.test(outsideCode(content));
}

const mentionsMe = (m: Message, userId: string) => m.mentions.includes(userId) || everyoneMessages.has(m);

/** Users named by `<@id>` tokens outside code who can see the channel. */
function mentionsOf(app: App, channel: ChannelRec, content: string): string[] {
  const plain = outsideCode(content);
  const out: string[] = [];
  for (const m of plain.matchAll(MENTION_RE)) {
    const uid = m[1];
    if (out.includes(uid) || !app.world.users.has(uid)) continue;
    if (app.world.channelPermissions(uid, channel) === 0n) continue;
    out.push(uid);
  }
  return out;
}

const e2eRule = shape({
  v: literal(1),
  iv: str({ min: 1, max: 64 }),
  ct: str({ min: 1, max: 24000 }),
  sk: opt(str({ max: 64 })),
  rk: opt(str({ max: 64 })),
});

const pollRule = shape({
  question: str({ min: 1, max: 300, trim: true }),
  options: list(shape({ text: str({ min: 1, max: 55, trim: true }), emoji: opt(nullable(str({ max: 80 })), null) }), 2, 10),
  multi: opt(bool, false),
  durationHours: opt(
    nullable(refine(num(1, 168), (v) => (POLL_DURATIONS.includes(v) ? null : 'Pick one of the poll durations'))),
    24,
  ),
});

const createBody = {
  content: opt(str({ max: 4000 }), ''),
  nonce: opt(nullable(str({ max: 64 }))),
  replyToId: opt(nullable(id)),
  replyPing: opt(bool, true),
  attachmentIds: opt(list(id, 0, 10), []),
  stickerIds: opt(list(id, 0, 1), []),
  e2e: opt(nullable(e2eRule)),
  voice: opt(
    nullable(
      shape({
        durationMs: int(300, 600000),
        waveform: str({ max: 200, pattern: /^[A-Za-z0-9+/=]*$/, patternMessage: 'Must be base64' }),
      }),
    ),
  ),
  game: opt(nullable((v: unknown) => v)),
  coinflip: opt(bool, false),
  poll: opt(nullable(pollRule)),
};

function createMessage(ctx: Ctx) {
  const { app } = ctx;
  const { channel, perms } = visibleChannel(ctx);
  if (channel.type === 'category') throw invalid('channelId', 'Messages cannot be sent to a category');
  requireChannelPerm(perms, P.SEND_MESSAGES);
  const b = validate(ctx.body, createBody);
  const w = app.world;

  // A repeated nonce from the same author is the same message: the client retried.
  if (b.nonce) {
    const existing = w.nonces.get(`${ctx.userId}:${b.nonce}`);
    const m = existing ? w.messages.get(existing) : undefined;
    if (m && m.channelId === channel.id) return m;
  }
  if (b.game != null) throw invalid('game', 'Games are not available on this server yet');
  if (b.stickerIds.length) throw invalid('stickerIds.0', 'Unknown sticker');
  if (b.e2e && !channel.e2e) throw invalid('e2e', 'Encryption is not on in this conversation');
  if (channel.type === 'dm') {
    const other = channel.recipientIds!.find((r) => r !== ctx.userId);
    const blocked = other
      ? w.users.get(other)?.relationships.get(ctx.userId) === 'blocked' ||
        w.users.get(ctx.userId)?.relationships.get(other) === 'blocked'
      : false;
    if (blocked) throw missingPermissions("You can't message this user");
  }

  const files = b.attachmentIds.map((fid, i) => {
    const f = w.files.get(fid);
    if (!f || f.ownerId !== ctx.userId || f.channelId !== channel.id || f.usedBy)
      throw invalid(`attachmentIds.${i}`, 'Unknown attachment');
    return f;
  });
  if (files.length) requireChannelPerm(perms, P.ATTACH_FILES);
  if (b.voice && !files.length) throw invalid('voice', 'A voice message needs its audio file');
  const content = b.e2e ? '' : b.content;
  if (!content.trim() && !files.length && !b.coinflip && !b.poll && !b.e2e) throw invalid('content', 'Message cannot be empty');

  let reference: Message['reference'] = null;
  const mentions = b.e2e ? [] : mentionsOf(app, channel, content);
  if (b.replyToId) {
    const target = w.messages.get(b.replyToId);
    if (!target || target.channelId !== channel.id) throw invalid('replyToId', 'Unknown message');
    reference = { messageId: target.id, authorId: target.authorId, content: target.content };
    if (b.replyPing && target.authorId !== ctx.userId && !mentions.includes(target.authorId)) mentions.push(target.authorId);
  }

  const now = app.clock.now();
  const mid = w.newId(now);
  const msg = messageRecord({
    id: mid,
    channelId: channel.id,
    authorId: ctx.userId,
    content,
    createdAt: app.clock.iso(now),
    nonce: b.nonce ?? null,
    reference,
    mentions,
    attachments: files.map((f) => attachmentView(app, f)),
    poll: b.poll
      ? {
          question: b.poll.question,
          options: b.poll.options.map((o, i) => ({ id: String(i + 1), text: o.text, emoji: o.emoji ?? null, voterIds: [] })),
          multi: b.poll.multi,
          endsAt: b.poll.durationHours ? app.clock.iso(now + b.poll.durationHours * 3_600_000) : null,
          closed: false,
        }
      : null,
    coin: b.coinflip ? (app.prng.chance(0.5) ? 'heads' : 'tails') : null,
    voice: b.voice ?? null,
    e2e: b.e2e ?? null,
  });
  for (const f of files) f.usedBy = mid;
  if (!b.e2e && pingsEveryone(channel, perms, content)) everyoneMessages.add(msg);
  insertMessage(app, channel, msg);
  if (b.nonce) w.nonces.set(`${ctx.userId}:${b.nonce}`, mid);
  echoReads(app, channel, ctx.userId, content);
  return msg;
}

/** Every member who can see a Space channel, signed in or not: an @everyone counts for all of them. */
function everyoneWhoSees(app: App, channel: ChannelRec): string[] {
  const space = channel.spaceId ? app.world.spaces.get(channel.spaceId) : undefined;
  if (!space) return [];
  return [...space.members.keys()].filter((uid) => app.world.channelPermissions(uid, channel) !== 0n);
}

/**
 * Stores a new message and tells everyone who sees the channel; keeps the author's read marker and
 * the mention counts of those it pings, and brings back a closed conversation for its recipients.
 */
export function insertMessage(app: App, channel: ChannelRec, msg: Message): void {
  const w = app.world;
  w.messages.set(msg.id, msg);
  channel.messageIds.push(msg.id);
  channel.lastMessageId = msg.id;
  const author = w.users.get(msg.authorId);
  if (author) {
    const rs = author.readStates.get(channel.id);
    author.readStates.set(channel.id, { lastReadMessageId: msg.id, mentionCount: rs?.mentionCount ?? 0 });
  }
  const pinged = channel.recipientIds ?? (everyoneMessages.has(msg) ? everyoneWhoSees(app, channel) : msg.mentions);
  for (const uid of pinged) {
    if (uid === msg.authorId) continue;
    const u = w.users.get(uid);
    if (!u) continue;
    const rs = u.readStates.get(channel.id) ?? { lastReadMessageId: null, mentionCount: 0 };
    rs.mentionCount++;
    u.readStates.set(channel.id, rs);
  }
  if (channel.type === 'dm') {
    for (const uid of channel.recipientIds!) {
      const u = w.users.get(uid);
      if (u?.closedDms.delete(channel.id)) {
        const other = channel
          .recipientIds!.filter((r) => r !== uid)
          .map((r) => w.users.get(r))
          .filter((x): x is UserRec => !!x);
        app.hub.toUser(uid, 'CHANNEL_CREATED', { channel: channelView(channel), users: other.map(publicUser) });
      }
    }
  }
  toChannel(app, channel, 'MESSAGE_CREATED', msg);
}

function editMessage(ctx: Ctx) {
  const { app } = ctx;
  const { channel } = visibleChannel(ctx);
  const m = getMessage(ctx, channel);
  if (m.authorId !== ctx.userId) throw missingPermissions('You can only edit your own messages');
  const b = validate(ctx.body, { content: opt(str({ max: 4000, trim: true }), ''), e2e: opt(nullable(e2eRule)) });
  if (!b.content && !b.e2e) throw invalid('content', 'Message cannot be empty');
  if (b.e2e && !channel.e2e) throw invalid('e2e', 'Encryption is not on in this conversation');
  const history = app.world.edits.get(m.id) ?? [];
  const at = m.editedAt ?? m.createdAt;
  history.push(m.e2e ? { at, e2e: m.e2e } : { at, content: m.content });
  app.world.edits.set(m.id, history);
  if (b.e2e) {
    m.e2e = b.e2e;
    m.content = '';
  } else {
    m.content = b.content;
    m.mentions = mentionsOf(app, channel, b.content);
  }
  m.editedAt = app.clock.iso();
  toChannel(app, channel, 'MESSAGE_UPDATED', m);
  return m;
}

function deleteMessage(ctx: Ctx) {
  const { app } = ctx;
  const { channel, perms } = visibleChannel(ctx);
  const m = getMessage(ctx, channel);
  if (m.authorId !== ctx.userId) requireChannelPerm(perms, P.MANAGE_MESSAGES);
  const w = app.world;
  w.messages.delete(m.id);
  const i = channel.messageIds.indexOf(m.id);
  if (i >= 0) channel.messageIds.splice(i, 1);
  channel.pins = channel.pins.filter((p) => p !== m.id);
  w.edits.delete(m.id);
  if (m.nonce) w.nonces.delete(`${m.authorId}:${m.nonce}`);
  toChannel(app, channel, 'MESSAGE_DELETED', { channelId: channel.id, messageId: m.id });
  // Replies keep pointing at the message but lose its author and text.
  for (const rid of channel.messageIds.slice(Math.max(i, 0))) {
    const r = w.messages.get(rid)!;
    if (r.reference?.messageId === m.id) {
      r.reference = { messageId: m.id, authorId: null, content: null };
      toChannel(app, channel, 'MESSAGE_UPDATED', r);
    }
  }
  return undefined;
}

function listEdits(ctx: Ctx) {
  const { channel, perms } = visibleChannel(ctx);
  requireChannelPerm(perms, P.READ_HISTORY);
  const m = getMessage(ctx, channel);
  return ctx.app.world.edits.get(m.id) ?? [];
}

// ---- Reactions -----------------------------------------------------------------------------

function emojiParam(ctx: Ctx): string {
  const e = ctx.params.emoji;
  const custom = /^<a?:[A-Za-z0-9_]{2,32}:\d{1,20}>$/.test(e);
  if (!custom && (!e || [...e].length > 32 || /\s/.test(e))) throw invalid('emoji', 'Unknown emoji');
  return e;
}

function addReaction(ctx: Ctx) {
  const { channel, perms } = visibleChannel(ctx);
  requireChannelPerm(perms, P.READ_HISTORY);
  const m = getMessage(ctx, channel);
  const emoji = emojiParam(ctx);
  let r = m.reactions.find((x) => x.emoji === emoji);
  if (r?.userIds.includes(ctx.userId)) return undefined;
  if (!r) {
    requireChannelPerm(perms, P.ADD_REACTIONS);
    if (m.reactions.length >= REACTIONS_MAX)
      throw new ApiError(400, 'LIMIT_REACHED', `At most ${REACTIONS_MAX} different reactions per message`);
    m.reactions.push((r = { emoji, count: 0, userIds: [] }));
  }
  r.userIds.push(ctx.userId);
  r.count = r.userIds.length;
  toChannel(ctx.app, channel, 'REACTION_ADDED', { channelId: channel.id, messageId: m.id, userId: ctx.userId, emoji });
  return undefined;
}

function removeReaction(ctx: Ctx) {
  const { channel } = visibleChannel(ctx);
  const m = getMessage(ctx, channel);
  const emoji = emojiParam(ctx);
  const r = m.reactions.find((x) => x.emoji === emoji);
  if (!r || !r.userIds.includes(ctx.userId)) return undefined;
  r.userIds = r.userIds.filter((u) => u !== ctx.userId);
  r.count = r.userIds.length;
  if (!r.count) m.reactions = m.reactions.filter((x) => x !== r);
  toChannel(ctx.app, channel, 'REACTION_REMOVED', { channelId: channel.id, messageId: m.id, userId: ctx.userId, emoji });
  return undefined;
}

// ---- Pins, read markers, uploads -----------------------------------------------------------------

function listPins(ctx: Ctx) {
  const { channel, perms } = visibleChannel(ctx);
  requireChannelPerm(perms, P.READ_HISTORY);
  return [...channel.pins]
    .reverse()
    .map((id) => ctx.app.world.messages.get(id))
    .filter(Boolean);
}

function setPin(ctx: Ctx, pinned: boolean) {
  const { channel, perms } = visibleChannel(ctx);
  if (!(perms & P.PIN_MESSAGES) && !(perms & P.MANAGE_MESSAGES)) requireChannelPerm(perms, P.PIN_MESSAGES);
  const m = getMessage(ctx, channel);
  if (m.pinned === pinned) return undefined;
  if (pinned && channel.pins.length >= PINS_MAX)
    throw new ApiError(400, 'LIMIT_REACHED', `A channel can have at most ${PINS_MAX} pins`);
  m.pinned = pinned;
  channel.pins = pinned ? [...channel.pins, m.id] : channel.pins.filter((p) => p !== m.id);
  toChannel(ctx.app, channel, 'MESSAGE_UPDATED', m);
  return undefined;
}

function ack(ctx: Ctx) {
  const { channel } = visibleChannel(ctx);
  const b = validate(ctx.body, { messageId: id });
  // Only a message of this channel: an id past the newest would mark everything to come as read.
  if (ctx.app.world.messages.get(b.messageId)?.channelId !== channel.id) throw invalid('messageId', 'Unknown message');
  const u = ctx.app.world.users.get(ctx.userId)!;
  // Mentions newer than the marker still count.
  let mentionCount = 0;
  const ids = channel.messageIds;
  for (let i = ids.length - 1; i >= 0 && compareIds(ids[i], b.messageId) > 0; i--) {
    const m = ctx.app.world.messages.get(ids[i])!;
    if (m.authorId !== ctx.userId && (channel.recipientIds || mentionsMe(m, ctx.userId))) mentionCount++;
  }
  const rs = { lastReadMessageId: b.messageId, mentionCount };
  u.readStates.set(channel.id, rs);
  ctx.app.hub.toUser(ctx.userId, 'READ_STATE_UPDATED', readStateView(channel.id, rs));
  return undefined;
}

const UPLOAD_MAX = 50 * 1024 * 1024;

function upload(ctx: Ctx) {
  const { channel, perms } = visibleChannel(ctx);
  requireChannelPerm(perms, P.SEND_MESSAGES | P.ATTACH_FILES);
  const part = parseUpload(ctx, UPLOAD_MAX);
  const f = storeUpload(ctx.app, ctx.userId, channel.id, part);
  return attachmentView(ctx.app, f);
}

export function registerMessages(r: Router): void {
  r.get('/channels/:id/messages', listMessages);
  r.post('/channels/:id/messages', createMessage, { jsonLimit: MESSAGE_BODY_LIMIT });
  r.patch('/channels/:id/messages/:messageId', editMessage, { jsonLimit: MESSAGE_BODY_LIMIT });
  r.delete('/channels/:id/messages/:messageId', deleteMessage);
  r.get('/channels/:id/messages/:messageId/edits', listEdits);
  r.put('/channels/:id/messages/:messageId/reactions/:emoji/@me', addReaction);
  r.delete('/channels/:id/messages/:messageId/reactions/:emoji/@me', removeReaction);
  r.get('/channels/:id/pins', listPins);
  r.put('/channels/:id/pins/:messageId', (ctx) => setPin(ctx, true));
  r.delete('/channels/:id/pins/:messageId', (ctx) => setPin(ctx, false));
  r.post('/channels/:id/ack', ack);
  r.post('/channels/:id/attachments', upload, { rawLimit: UPLOAD_MAX + 65536 });
}
