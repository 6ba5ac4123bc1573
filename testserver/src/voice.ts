import type { IncomingMessage } from 'node:http';
import { DisconnectReason } from '@livekit/protocol';
import type { App } from './app.js';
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
  session: Session,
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
    change.watching = [...new Set(f.watching.filter((x): x is string => typeof x === 'string' && x !== session.userId))].slice(
      0,
      25,
    );
  }
  updateSeat(app, session.userId, change);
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
