import { DisconnectReason } from '@livekit/protocol';
import type { Ctx } from '../app.js';
import { memberSpace, requireSpacePerm } from '../access.js';
import { ApiError, missingPermissions, notFound } from '../errors.js';
import { param, type Router } from '../http.js';
import { P, has, permissionNames } from '../permissions.js';
import type { ChannelRec } from '../state.js';
import { bool, id, nullable, opt, str, validate } from '../validate.js';
import { freeSeat, mediaToken, mediaUrl, seatOf, takeSeat, updateSeat } from '../voice.js';
import { declineCall, ringAgain } from '../calls.js';
import { list } from '../validate.js';

/** A channel the caller may connect to: a Space voice channel with CONNECT, or a conversation they are in. */
function joinableChannel(ctx: Ctx, channelId: string): ChannelRec {
  const c = ctx.app.world.channels.get(channelId);
  if (!c) throw notFound('channel');
  if (c.recipientIds) {
    if (!c.recipientIds.includes(ctx.userId)) throw notFound('channel');
    return c;
  }
  const perms = ctx.app.world.channelPermissions(ctx.userId, c);
  if (perms === 0n) throw notFound('channel');
  if (c.type !== 'voice')
    throw new ApiError(400, 'VALIDATION', 'That is not a voice channel', { channelId: 'That is not a voice channel' });
  if (!has(perms, P.CONNECT)) throw missingPermissions(`You need ${permissionNames(P.CONNECT).join(', ')} for that`);
  return c;
}

function join(ctx: Ctx) {
  const b = validate(ctx.body, {
    channelId: id,
    sessionId: str({ min: 1, max: 64 }),
    selfMute: opt(bool, false),
    selfDeaf: opt(bool, false),
  });
  const channel = joinableChannel(ctx, b.channelId);
  const session = ctx.app.hub.sessions.get(b.sessionId);
  if (!session || session.userId !== ctx.userId || !session.socket) {
    throw new ApiError(400, 'VALIDATION', 'That gateway session is not connected', {
      sessionId: 'That gateway session is not connected',
    });
  }
  const state = takeSeat(ctx.app, ctx.userId, channel, session, { selfMute: b.selfMute, selfDeaf: b.selfDeaf });
  return { state, url: mediaUrl(ctx.app, ctx.req), token: mediaToken(ctx.app, ctx.userId, channel), channelId: channel.id };
}

function leave(ctx: Ctx) {
  freeSeat(ctx.app, ctx.userId);
  return undefined;
}

/** Server mute, server deafen, move to another voice channel of the Space, or (channelId null) disconnect. */
function patchVoiceState(ctx: Ctx) {
  const space = memberSpace(ctx);
  const b = validate(ctx.body, {
    channelId: opt(nullable(id)),
    serverMute: opt(bool),
    serverDeaf: opt(bool),
  });
  if (b.channelId === undefined && b.serverMute === undefined && b.serverDeaf === undefined) {
    throw new ApiError(400, 'VALIDATION', 'Nothing to change', {});
  }
  const app = ctx.app;
  const userId = param(ctx, 'userId');
  const seat = seatOf(app, userId);
  if (!seat || seat.state.spaceId !== space.id) throw notFound('voice state');
  // Moving people needs MOVE_MEMBERS; moving oneself (or disconnecting oneself) needs only
  // the right to connect to the target, checked below.
  if (b.channelId !== undefined && userId !== ctx.userId) requireSpacePerm(ctx, space, P.MOVE_MEMBERS);
  if (b.serverMute !== undefined) requireSpacePerm(ctx, space, P.MUTE_MEMBERS);
  if (b.serverDeaf !== undefined) requireSpacePerm(ctx, space, P.DEAFEN_MEMBERS);
  if (b.channelId === null) {
    freeSeat(app, userId, DisconnectReason.PARTICIPANT_REMOVED);
    return undefined;
  }
  const change: Record<string, unknown> = {};
  if (b.serverMute !== undefined) change.serverMute = b.serverMute;
  if (b.serverDeaf !== undefined) change.serverDeaf = b.serverDeaf;
  let moveTo: ChannelRec | null = null;
  const from = seat.state.channelId;
  if (b.channelId && b.channelId !== from) {
    const target = app.world.channels.get(b.channelId);
    if (!target || target.spaceId !== space.id || target.type !== 'voice') throw notFound('voice channel');
    if (!has(app.world.channelPermissions(userId, target), P.CONNECT))
      throw missingPermissions('That member cannot connect to that channel');
    moveTo = target;
    change.channelId = target.id;
    change.joinedAt = app.clock.now();
  }
  const state = updateSeat(app, userId, change, moveTo ? from : undefined);
  if (moveTo) {
    // The moved session leaves its media room and gets the address of the new one.
    const old = app.media.participant(from, userId);
    if (old) app.media.remove(old, null);
    const session = app.hub.sessions.get(seat.sessionId);
    if (session) {
      const d = JSON.stringify({ url: mediaUrl(app, ctx.req), token: mediaToken(app, userId, moveTo), channelId: moveTo.id });
      app.hub.emit(session, 'VOICE_SERVER_UPDATE', d);
    }
  }
  return state;
}

/** A conversation the caller is in. */
function myConversation(ctx: Ctx): ChannelRec {
  const c = ctx.app.world.channels.get(param(ctx, 'id'));
  if (!c?.recipientIds?.includes(ctx.userId)) throw notFound('channel');
  return c;
}

function decline(ctx: Ctx) {
  declineCall(ctx.app, myConversation(ctx), ctx.userId);
  return undefined;
}

function ring(ctx: Ctx) {
  const channel = myConversation(ctx);
  const b = validate(ctx.body ?? {}, { userIds: opt(list(id, 0, 10)) });
  ringAgain(ctx.app, channel, ctx.userId, b.userIds);
  return undefined;
}

export function registerVoice(r: Router): void {
  r.post('/voice/join', join);
  r.post('/voice/leave', leave);
  r.patch('/spaces/:id/voice-states/:userId', patchVoiceState);
  r.post('/channels/:id/call/decline', decline);
  r.post('/channels/:id/call/ring', ring);
}
