import type { IncomingMessage } from 'node:http';
import type { Duplex } from 'node:stream';
import { WebSocketServer, type WebSocket, type RawData } from 'ws';
import type { App } from './app.js';
import { ApiError } from './errors.js';
import { broadcastPresence, channelViewers } from './events.js';
import { allowedOrigin } from './http.js';
import type { Session } from './hub.js';
import { isId } from './ids.js';
import { P, has } from './permissions.js';
import { readyToSend } from './ready.js';
import { applyFlags, streamReaction, streamReport } from './voice.js';
import type { Activity, CustomStatus, Status } from './state.js';

export const Close = {
  UNKNOWN: 4000,
  AUTH_FAILED: 4004,
  RATE_LIMITED: 4008,
  SESSION_TIMEOUT: 4009,
  INVALID_VERSION: 4012,
  SESSION_REVOKED: 4014,
} as const;

/** Frames a socket may send per minute before it is closed with RATE_LIMITED. */
const FRAMES_PER_MINUTE = 240;
const MAX_FRAME_BYTES = 64 * 1024;
const STATUSES: Status[] = ['online', 'idle', 'dnd', 'invisible'];

interface Conn {
  ws: WebSocket;
  session: Session | null;
  lastBeat: number;
  frames: number;
  windowStart: number;
  timer: NodeJS.Timeout;
}

function errorFrame(ws: WebSocket, code: string, message: string): void {
  if (ws.readyState === 1) ws.send(JSON.stringify({ op: 'error', code, message }));
}

function parsePresence(
  v: unknown,
): { status: Status; customStatus: CustomStatus | null; activities: Activity[]; afk: boolean } | null {
  if (typeof v !== 'object' || v === null) return null;
  const p = v as Record<string, unknown>;
  if (!STATUSES.includes(p.status as Status)) return null;
  let customStatus: CustomStatus | null = null;
  if (p.customStatus && typeof p.customStatus === 'object') {
    const cs = p.customStatus as Record<string, unknown>;
    const text = typeof cs.text === 'string' ? cs.text.slice(0, 128) : '';
    const emoji = typeof cs.emoji === 'string' ? cs.emoji.slice(0, 64) : null;
    if (text || emoji) customStatus = { emoji, text };
  }
  const activities: Activity[] = [];
  if (Array.isArray(p.activities)) {
    for (const a of p.activities.slice(0, 5)) {
      if (!a || typeof a !== 'object') continue;
      const x = a as Record<string, unknown>;
      if (typeof x.type !== 'string' || typeof x.name !== 'string') continue;
      const act: Activity = { type: x.type.slice(0, 16), name: x.name.slice(0, 128) };
      if (typeof x.details === 'string') act.details = x.details.slice(0, 128);
      if (typeof x.state === 'string') act.state = x.state.slice(0, 128);
      if (typeof x.startedAt === 'number' && Number.isFinite(x.startedAt)) act.startedAt = x.startedAt;
      activities.push(act);
    }
  }
  return { status: p.status as Status, customStatus, activities, afk: p.afk === true };
}

/** The gateway: identify, resume, heartbeats and the client's few operations. */
export class Gateway {
  readonly wss = new WebSocketServer({ noServer: true, maxPayload: MAX_FRAME_BYTES });
  private readonly conns = new Set<Conn>();
  /** Pending "went offline" checks by user id. */
  private readonly offlineTimers = new Map<string, NodeJS.Timeout>();

  constructor(private readonly app: App) {
    this.wss.on('connection', (ws) => this.onConnection(ws));
  }

  handleUpgrade(req: IncomingMessage, socket: Duplex, head: Buffer): void {
    const origin = req.headers.origin;
    // Browsers always send an Origin; a page from elsewhere must not ride on a user's tokens.
    if (typeof origin === 'string' && !allowedOrigin(origin)) {
      socket.end('HTTP/1.1 403 Forbidden\r\nConnection: close\r\n\r\n');
      return;
    }
    this.wss.handleUpgrade(req, socket, head, (ws) => this.wss.emit('connection', ws, req));
  }

  private onConnection(ws: WebSocket): void {
    const interval = this.app.opts.heartbeatIntervalMs;
    const conn: Conn = {
      ws,
      session: null,
      lastBeat: Date.now(),
      frames: 0,
      windowStart: Date.now(),
      // A socket that neither identifies nor beats within two intervals is dead.
      timer: setInterval(
        () => {
          if (Date.now() - conn.lastBeat > interval * 2 + 5000) ws.close(Close.SESSION_TIMEOUT, 'session timeout');
        },
        Math.min(interval, 10_000),
      ),
    };
    conn.timer.unref();
    this.conns.add(conn);
    const control = this.app.control;
    if (control.helloWithheld > 0) {
      // Taken and never answered: no hello, and no close for the silence either.
      control.helloWithheld -= 1;
      clearInterval(conn.timer);
    } else ws.send(JSON.stringify({ op: 'hello', heartbeatIntervalMs: interval }));
    ws.on('message', (data, isBinary) => {
      try {
        this.onFrame(conn, data, isBinary);
      } catch (e) {
        // One bad frame must not take the server down with it.
        process.stderr.write(`[testserver] gateway frame failed: ${(e as Error)?.stack ?? e}\n`);
        errorFrame(ws, 'INTERNAL', 'The server could not handle that frame');
      }
    });
    ws.on('close', () => this.onClose(conn));
    ws.on('error', () => {});
  }

  private onFrame(conn: Conn, data: RawData, isBinary: boolean): void {
    const now = Date.now();
    if (now - conn.windowStart > 60_000) {
      conn.windowStart = now;
      conn.frames = 0;
    }
    if (++conn.frames > FRAMES_PER_MINUTE) {
      conn.ws.close(Close.RATE_LIMITED, 'rate limited');
      return;
    }
    if (isBinary) return errorFrame(conn.ws, 'DECODE', 'Frames must be JSON text');
    let frame: Record<string, unknown>;
    try {
      frame = JSON.parse(data.toString());
    } catch {
      return errorFrame(conn.ws, 'DECODE', 'Frame is not valid JSON');
    }
    if (typeof frame !== 'object' || frame === null) return errorFrame(conn.ws, 'DECODE', 'Frame must be an object');
    switch (frame.op) {
      case 'heartbeat':
        conn.lastBeat = now;
        if (!this.ackMuted(conn)) conn.ws.send('{"op":"heartbeat_ack"}');
        return;
      case 'identify':
        return this.identify(conn, frame);
      case 'resume':
        return this.resume(conn, frame);
    }
    if (!conn.session) return errorFrame(conn.ws, 'NOT_IDENTIFIED', 'Identify first');
    switch (frame.op) {
      case 'typing':
        return this.typing(conn.session, frame.channelId);
      case 'presence_update':
        return this.presence(conn.session, frame.presence);
      case 'voice_flags':
        return applyFlags(this.app, conn.session, frame.flags);
      case 'stream_report':
        return streamReport(this.app, conn.session, frame);
      case 'stream_reaction':
        return streamReaction(this.app, conn.session, frame);
      default:
        return errorFrame(conn.ws, 'UNKNOWN_OP', `Unknown op ${String(frame.op)}`);
    }
  }

  private ackMuted(conn: Conn): boolean {
    const m = this.app.hub.muteAcks;
    return m.has('*') || (!!conn.session && m.has(conn.session.userId));
  }

  private auth(conn: Conn, token: unknown): { userId: string; familyId: string } | null {
    try {
      return this.app.tokens.check(typeof token === 'string' ? token : undefined);
    } catch (e) {
      if (!(e instanceof ApiError)) throw e;
      conn.ws.close(Close.AUTH_FAILED, e.code === 'TOKEN_EXPIRED' ? 'token expired' : 'authentication failed');
      return null;
    }
  }

  private identify(conn: Conn, frame: Record<string, unknown>): void {
    if (conn.session) return errorFrame(conn.ws, 'ALREADY_IDENTIFIED', 'This socket already has a session');
    const client = frame.client as Record<string, unknown> | undefined;
    if (
      client !== undefined &&
      (typeof client !== 'object' || client === null || (client.version !== undefined && typeof client.version !== 'string'))
    ) {
      conn.ws.close(Close.INVALID_VERSION, 'invalid client version');
      return;
    }
    const who = this.auth(conn, frame.token);
    if (!who || !this.app.world.users.has(who.userId)) return;
    const hub = this.app.hub;
    const session = hub.create(who.userId, who.familyId);
    if (!session) {
      conn.ws.close(Close.RATE_LIMITED, 'too many sessions');
      return;
    }
    const wasOnline = this.seenOnline(who.userId);
    this.attach(conn, session);
    const user = this.app.world.users.get(who.userId)!;
    const p = parsePresence(frame.presence);
    const before = JSON.stringify(user.presence);
    if (p) user.presence = p;
    else if (!wasOnline) user.presence.afk = false;
    const ready = readyToSend(this.app, who.userId, session.id);
    if (ready) hub.emit(session, 'READY', JSON.stringify(ready));
    if (!wasOnline || JSON.stringify(user.presence) !== before) broadcastPresence(this.app, who.userId);
  }

  private resume(conn: Conn, frame: Record<string, unknown>): void {
    if (conn.session) return errorFrame(conn.ws, 'ALREADY_IDENTIFIED', 'This socket already has a session');
    const who = this.auth(conn, frame.token);
    if (!who) return;
    const hub = this.app.hub;
    const session = typeof frame.sessionId === 'string' ? hub.sessions.get(frame.sessionId) : undefined;
    const seq = typeof frame.seq === 'number' && Number.isInteger(frame.seq) ? frame.seq : -1;
    const missed = session && session.userId === who.userId ? hub.replayAfter(session, seq) : null;
    if (!session || !missed) {
      conn.ws.send('{"op":"invalid_session"}');
      return;
    }
    const wasOnline = this.seenOnline(who.userId);
    // A second socket on one session replaces the first.
    if (session.socket && session.socket !== conn.ws) session.socket.close(Close.UNKNOWN, 'session resumed elsewhere');
    session.familyId = who.familyId;
    this.attach(conn, session);
    for (const f of missed) {
      conn.ws.send(f);
      hub.delivered++;
    }
    hub.emit(session, 'RESUMED', '{}');
    if (!wasOnline) broadcastPresence(this.app, who.userId);
  }

  /** Whether others still see the user online (connected, or gone too briefly to be announced offline). */
  private seenOnline(userId: string): boolean {
    return this.app.hub.isOnline(userId) || this.offlineTimers.has(userId);
  }

  private attach(conn: Conn, session: Session): void {
    conn.session = session;
    session.socket = conn.ws;
    const t = this.offlineTimers.get(session.userId);
    if (t) {
      clearTimeout(t);
      this.offlineTimers.delete(session.userId);
    }
  }

  private typing(session: Session, channelId: unknown): void {
    if (!isId(channelId)) return;
    const channel = this.app.world.channels.get(channelId);
    if (!channel) return;
    const perms = this.app.world.channelPermissions(session.userId, channel);
    if (!has(perms, P.VIEW_CHANNEL | P.SEND_MESSAGES)) return;
    const to = channelViewers(this.app, channel).filter((u) => u !== session.userId);
    this.app.hub.toUsers(to, 'TYPING_STARTED', { channelId, userId: session.userId });
  }

  private presence(session: Session, raw: unknown): void {
    const p = parsePresence(raw);
    const user = this.app.world.users.get(session.userId);
    if (!p || !user) {
      const ws = session.socket;
      if (ws) errorFrame(ws, 'INVALID_PRESENCE', 'Presence needs a status of online, idle, dnd or invisible');
      return;
    }
    if (JSON.stringify(p) === JSON.stringify(user.presence)) return;
    user.presence = p;
    broadcastPresence(this.app, session.userId);
  }

  private onClose(conn: Conn): void {
    clearInterval(conn.timer);
    this.conns.delete(conn);
    const s = conn.session;
    if (!s || s.socket !== conn.ws) return;
    s.socket = null;
    s.detachedAt = Date.now();
    const userId = s.userId;
    if (this.app.hub.isOnline(userId) || this.offlineTimers.has(userId)) return;
    // A quick reconnect (resume) should not flash the user offline for everyone.
    const t = setTimeout(() => {
      this.offlineTimers.delete(userId);
      if (!this.app.hub.isOnline(userId)) broadcastPresence(this.app, userId);
    }, 3000);
    t.unref();
    this.offlineTimers.set(userId, t);
  }

  /** Cut every socket at once (the server going down), keeping the listener usable. */
  terminateAll(): void {
    for (const c of this.conns) {
      clearInterval(c.timer);
      c.ws.terminate();
    }
  }

  close(): void {
    for (const c of this.conns) {
      clearInterval(c.timer);
      c.ws.terminate();
    }
    for (const t of this.offlineTimers.values()) clearTimeout(t);
    this.wss.close();
  }
}
