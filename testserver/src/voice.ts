import type { IncomingMessage } from 'node:http';
import { DisconnectReason } from '@livekit/protocol';
import type { App } from './app.js';
import { callSeatLeft, callSeatTaken } from './calls.js';
import { echoSeesSeats } from './echoBot.js';
import { channelViewers } from './events.js';
import type { Session } from './hub.js';
import type { MediaGrant } from './media/tokens.js';
import { P, has } from './permissions.js';
import type { ChannelRec } from './state.js';

export interface VoiceState {
  userId: string;
  channelId: string;
  spaceId?: string;
  joinedAt: number;
  selfMute: boolean;
  selfDeaf: boolean;
  serverMute: boolean;
  serverDeaf: boolean;
  streaming: boolean;
  video: boolean;
  watching: string[];
  callSince?: number;
}

/** A user's one seat in voice, tied to the gateway session that took it. */
export interface Seat {
  state: VoiceState;
  sessionId: string;
}

export const seatOf = (app: App, userId: string): Seat | undefined => app.seats.get(userId);

/** Everyone who sees either channel hears of the change. */
function announce(app: App, t: string, d: unknown, ...channelIds: (string | undefined)[]): void {
  const to = new Set<string>();
  for (const id of channelIds) {
    const c = id ? app.world.channels.get(id) : undefined;
    if (c) for (const u of channelViewers(app, c)) to.add(u);
  }
  app.hub.toUsers(to, t, d);
}

/** The media address as the caller reached this server (the page may use another host name for it). */
export function mediaUrl(app: App, req: IncomingMessage | null): string {
  const host = req?.headers.host ?? `127.0.0.1:${app.opts.port}`;
  return `ws://${host}/media`;
}

export function mediaToken(app: App, userId: string, channel: ChannelRec): string {
  const perms = app.world.channelPermissions(userId, channel);
  const sources = [
    ...(has(perms, P.SPEAK) ? ['microphone'] : []),
    ...(has(perms, P.STREAM) ? ['camera', 'screen_share', 'screen_share_audio'] : []),
  ];
  const grant: MediaGrant = {
    room: channel.id,
    roomJoin: true,
    canPublish: sources.length > 0,
    canSubscribe: true,
    canPublishSources: sources,
  };
  const user = app.world.users.get(userId);
  return app.media.token(userId, user?.displayName ?? user?.username ?? userId, grant);
}

/** Takes or retakes the user's seat in a channel; `joinedAt` is new only when the seat enters a channel. */
export function takeSeat(
  app: App,
  userId: string,
  channel: ChannelRec,
  session: Pick<Session, 'id'>,
  flags: { selfMute: boolean; selfDeaf: boolean },
): VoiceState {
  const prev = app.seats.get(userId);
  const same = prev?.state.channelId === channel.id;
  const state: VoiceState = {
    userId,
    channelId: channel.id,
    ...(channel.spaceId ? { spaceId: channel.spaceId } : {}),
    joinedAt: same ? prev!.state.joinedAt : app.clock.now(),
    selfMute: flags.selfMute,
    selfDeaf: flags.selfDeaf,
    serverMute: prev?.state.serverMute ?? false,
    serverDeaf: prev?.state.serverDeaf ?? false,
    streaming: false,
    video: false,
    watching: [],
  };
  if (channel.recipientIds) {
    const others = [...app.seats.values()].filter((s) => s.state.channelId === channel.id && s.state.userId !== userId);
    state.callSince = others.reduce((m, s) => Math.min(m, s.state.callSince ?? s.state.joinedAt), state.joinedAt);
  }
  app.seats.set(userId, { state, sessionId: session.id });
  // Another device that held the seat in another room loses its media there.
  if (prev && !same && prev.sessionId !== session.id) {
    const p = app.media.participant(prev.state.channelId, userId);
    if (p) app.media.remove(p, DisconnectReason.DUPLICATE_IDENTITY);
  }
  announce(app, prev ? 'VOICE_STATE_UPDATED' : 'VOICE_USER_JOINED', state, channel.id, same ? undefined : prev?.state.channelId);
  if (!same) {
    if (prev) callSeatLeft(app, prev.state.channelId);
    callSeatTaken(app, channel, userId);
    if (prev) echoSeesSeats(app, prev.state.channelId);
    echoSeesSeats(app, channel.id);
  }
  return state;
}

/** Frees the user's seat and (unless `media` is `keep`) their media connection, told `media` as the reason. */
export function freeSeat(app: App, userId: string, media: DisconnectReason | null | 'keep' = null): boolean {
  const seat = app.seats.get(userId);
  if (!seat) return false;
  app.seats.delete(userId);
  const p = media === 'keep' ? undefined : app.media.participant(seat.state.channelId, userId);
  if (p) app.media.remove(p, media as DisconnectReason | null);
  announce(app, 'VOICE_USER_LEFT', { userId, channelId: seat.state.channelId }, seat.state.channelId);
  callSeatLeft(app, seat.state.channelId);
  echoSeesSeats(app, seat.state.channelId);
  return true;
}

export function updateSeat(app: App, userId: string, change: Partial<VoiceState>, alsoChannelId?: string): VoiceState | null {
  const seat = app.seats.get(userId);
  if (!seat) return null;
  const next = { ...seat.state, ...change };
  if (JSON.stringify(next) === JSON.stringify(seat.state)) return seat.state;
  seat.state = next;
  announce(app, 'VOICE_STATE_UPDATED', next, next.channelId, alsoChannelId);
  return next;
}

/** The gateway's `voice_flags` from the session that holds the seat. */
export function applyFlags(app: App, session: Session, raw: unknown): void {
  const seat = app.seats.get(session.userId);
  if (!seat || seat.sessionId !== session.id || typeof raw !== 'object' || raw === null) return;
  const f = raw as Record<string, unknown>;
  const change: Partial<VoiceState> = {};
  if (typeof f.selfMute === 'boolean') change.selfMute = f.selfMute;
  if (typeof f.selfDeaf === 'boolean') change.selfDeaf = f.selfDeaf;
  if (typeof f.streaming === 'boolean') change.streaming = f.streaming;
  if (typeof f.video === 'boolean') change.video = f.video;
  if (Array.isArray(f.watching)) {
    // Only people streaming in the same channel can be watched; never oneself.
    const channelId = seat.state.channelId;
    const streamer = (id: unknown): id is string => {
      if (typeof id !== 'string' || id === session.userId) return false;
      const other = app.seats.get(id)?.state;
      return !!other && other.channelId === channelId && other.streaming;
    };
    change.watching = [...new Set(f.watching.filter(streamer))].slice(0, 25);
  }
  updateSeat(app, session.userId, change);
}

const QUALITIES = ['auto', 'source', '720p', 'saver'];
const REPORT_INTERVAL_MS = 1000;
const REACTIONS_PER_SECOND = 5;
/** Last report time per viewer→streamer pair, and recent reaction times per user. */
const lastReport = new WeakMap<App, Map<string, number>>();
const recentReactions = new WeakMap<App, Map<string, number[]>>();

const finiteIn = (v: unknown, min: number, max: number): v is number =>
  typeof v === 'number' && Number.isFinite(v) && v >= min && v <= max;

/**
 * A viewer's reception report (`stream_report`) goes to the streamer alone, as
 * STREAM_VIEWER_REPORT: only between two people in the same channel, with every value
 * valid, and at most one a second per pair. Anything else is dropped.
 */
export function streamReport(app: App, session: Session, raw: Record<string, unknown>): void {
  const seat = app.seats.get(session.userId);
  if (!seat || seat.sessionId !== session.id) return;
  const streamerId = raw.streamerId;
  if (typeof streamerId !== 'string' || streamerId === session.userId) return;
  const streamer = app.seats.get(streamerId);
  if (!streamer || streamer.state.channelId !== seat.state.channelId) return;
  const { quality, fps, kbps, loss, height } = raw;
  if (typeof quality !== 'string' || !QUALITIES.includes(quality)) return;
  if (!finiteIn(fps, 0, 1000) || !finiteIn(kbps, 0, 1e7) || !finiteIn(loss, 0, 100) || !finiteIn(height, 0, 10_000)) return;
  const times = lastReport.get(app) ?? new Map<string, number>();
  lastReport.set(app, times);
  const key = `${session.userId}>${streamerId}`;
  const now = Date.now();
  if (now - (times.get(key) ?? 0) < REPORT_INTERVAL_MS) return;
  times.set(key, now);
  app.hub.toUsers([streamerId], 'STREAM_VIEWER_REPORT', {
    channelId: seat.state.channelId,
    userId: session.userId,
    quality,
    fps,
    kbps,
    loss,
    height,
  });
}

/**
 * A reaction to a stream (`stream_reaction`) goes to everyone who sees the channel as
 * STREAM_REACTION: only to someone streaming in the reacting user's channel, an emoji of
 * at most 16 characters, at most five a second per user.
 */
export function streamReaction(app: App, session: Session, raw: Record<string, unknown>): void {
  const seat = app.seats.get(session.userId);
  if (!seat || seat.sessionId !== session.id) return;
  const { streamerId, emoji } = raw;
  if (typeof streamerId !== 'string' || typeof emoji !== 'string' || emoji.length === 0 || [...emoji].length > 16) return;
  const streamer = app.seats.get(streamerId)?.state;
  if (!streamer || streamer.channelId !== seat.state.channelId || !streamer.streaming) return;
  const all = recentReactions.get(app) ?? new Map<string, number[]>();
  recentReactions.set(app, all);
  const now = Date.now();
  const recent = (all.get(session.userId) ?? []).filter((t) => now - t < 1000);
  if (recent.length >= REACTIONS_PER_SECOND) return;
  recent.push(now);
  all.set(session.userId, recent);
  announce(
    app,
    'STREAM_REACTION',
    { channelId: seat.state.channelId, streamerId, userId: session.userId, emoji },
    seat.state.channelId,
  );
}

/**
 * A seat dies with its gateway session. The media connection goes with it when the
 * client is gone; a session the gateway merely lost leaves the media server (a
 * service of its own) alone, and the client reclaims the seat after its next READY.
 */
export function sessionGone(app: App, session: Session, removeMedia = true): void {
  const seat = app.seats.get(session.userId);
  if (seat && seat.sessionId === session.id)
    freeSeat(app, session.userId, removeMedia ? DisconnectReason.PARTICIPANT_REMOVED : 'keep');
}

/** The voice states a user may see (seats in channels visible to them). */
export function visibleVoiceStates(app: App, visibleChannelIds: Set<string>): VoiceState[] {
  return [...app.seats.values()].map((s) => s.state).filter((s) => visibleChannelIds.has(s.channelId));
}
