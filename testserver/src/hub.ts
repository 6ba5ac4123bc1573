import { randomBytes } from 'node:crypto';
import type { WebSocket } from 'ws';

/** One gateway session: lives across sockets until it expires, so a client can resume it. */
export interface Session {
  id: string;
  userId: string;
  familyId: string;
  seq: number;
  /** Recent frames, oldest first, for replay on resume. */
  buffer: { s: number; frame: string }[];
  /** Characters of the frames in `buffer`. */
  bufferChars: number;
  socket: WebSocket | null;
  /** When the last socket went away (server clock is not used: this is real time). */
  detachedAt: number;
}

export interface HubOptions {
  /** How long a session without a socket can still be resumed. */
  resumeWindowMs: number;
  /** Frames kept per session for replay. */
  bufferLimit: number;
}

/** Sessions one device session (one sign-in) may hold: windows, tabs and reconnects that did not resume. */
export const SESSIONS_PER_DEVICE = 16;
/** Characters of replay frames one session keeps, whatever their number: a few large messages must not pin megabytes. */
export const BUFFER_CHARS = 1024 * 1024;

/**
 * Every dispatch goes through here: the payload is serialised once, then each session of each
 * recipient gets its own sequence number. Sessions without a socket keep buffering until they
 * expire, so a resume replays exactly what was missed.
 */
export class Hub {
  readonly sessions = new Map<string, Session>();
  readonly byUser = new Map<string, Set<Session>>();
  /** Counts every frame handed to a socket (for the load benchmark and the control API). */
  delivered = 0;
  /** Users whose heartbeats are not acknowledged; `*` stands for everyone. */
  readonly muteAcks = new Set<string>();
  private readonly sweeper: NodeJS.Timeout;

  constructor(
    private readonly opts: HubOptions,
    private readonly onExpire: (s: Session) => void = () => {},
  ) {
    this.sweeper = setInterval(() => this.sweep(), Math.min(5000, opts.resumeWindowMs));
    this.sweeper.unref();
  }

  /**
   * A new session, within `SESSIONS_PER_DEVICE` for its device session: the oldest one without a
   * socket makes way; when every one has a socket, null (live sessions are never pushed out).
   */
  create(userId: string, familyId: string): Session | null {
    const same = [...(this.byUser.get(userId) ?? [])].filter((x) => x.familyId === familyId);
    if (same.length >= SESSIONS_PER_DEVICE) {
      const idle = same.filter((x) => !x.socket).sort((a, b) => a.detachedAt - b.detachedAt);
      if (same.length - idle.length >= SESSIONS_PER_DEVICE) return null;
      for (const x of idle.slice(0, same.length - SESSIONS_PER_DEVICE + 1)) this.drop(x);
    }
    const s: Session = {
      id: randomBytes(16).toString('hex'),
      userId,
      familyId,
      seq: 0,
      buffer: [],
      bufferChars: 0,
      socket: null,
      detachedAt: 0,
    };
    this.sessions.set(s.id, s);
    let set = this.byUser.get(userId);
    if (!set) this.byUser.set(userId, (set = new Set()));
    set.add(s);
    return s;
  }

  /** Told of every session that ends (expired or revoked), after it is gone. */
  /**
   * Told of every session that ends: `forgotten` when the gateway lost it while its
   * client still runs (the client identifies afresh), `ended` otherwise.
   */
  onDrop: (s: Session, cause: 'ended' | 'forgotten') => void = () => {};

  drop(s: Session, cause: 'ended' | 'forgotten' = 'ended'): void {
    if (!this.sessions.delete(s.id)) return;
    const set = this.byUser.get(s.userId);
    set?.delete(s);
    if (set && !set.size) this.byUser.delete(s.userId);
    this.onDrop(s, cause);
  }

  /** True while the user has at least one open socket. */
  isConnected(userId: string): boolean {
    for (const s of this.byUser.get(userId) ?? []) if (s.socket) return true;
    return false;
  }

  /** Seeded users shown online without a socket, so a demo world looks alive. */
  readonly alwaysOnline = new Set<string>();

  /** Online as others see it: an open socket, or a seeded user kept online. */
  isOnline(userId: string): boolean {
    return this.alwaysOnline.has(userId) || this.isConnected(userId);
  }

  connectedUserIds(): string[] {
    return [...this.byUser.keys()].filter((u) => this.isConnected(u));
  }

  /** Sends one event to every session of each listed user. */
  toUsers(userIds: Iterable<string>, t: string, d: unknown): void {
    const json = JSON.stringify(d ?? null);
    for (const u of new Set(userIds)) {
      const set = this.byUser.get(u);
      if (set) for (const s of set) this.emit(s, t, json);
    }
  }

  toUser(userId: string, t: string, d: unknown): void {
    this.toUsers([userId], t, d);
  }

  /** For payloads that differ per recipient (presence as each viewer sees it). */
  toEach(userIds: Iterable<string>, t: string, payloadFor: (userId: string) => unknown): void {
    for (const u of new Set(userIds)) if (this.byUser.has(u)) this.toUsers([u], t, payloadFor(u));
  }

  toAll(t: string, d: unknown): void {
    this.toUsers([...this.byUser.keys()], t, d);
  }

  emit(s: Session, t: string, json: string): void {
    const seq = ++s.seq;
    const frame = `{"op":"dispatch","t":${JSON.stringify(t)},"s":${seq},"d":${json}}`;
    // READY is never replayed (a resume starts after it), and it is the largest frame by far.
    if (t !== 'READY') {
      s.buffer.push({ s: seq, frame });
      s.bufferChars += frame.length;
      // Trimmed in batches: at most twice the limit is held, and the shift happens once per `limit` frames.
      let drop = s.buffer.length >= this.opts.bufferLimit * 2 ? s.buffer.length - this.opts.bufferLimit : 0;
      let chars = s.bufferChars;
      for (let i = 0; i < drop; i++) chars -= s.buffer[i].frame.length;
      // The character bound is exact; the newest frame is always kept.
      while (chars > BUFFER_CHARS && drop < s.buffer.length - 1) chars -= s.buffer[drop++].frame.length;
      if (drop) {
        s.buffer.splice(0, drop);
        s.bufferChars = chars;
      }
    }
    if (s.socket && s.socket.readyState === 1) {
      s.socket.send(frame);
      this.delivered++;
    }
  }

  /** Frames after `seq`, or null when some of them are no longer kept. */
  replayAfter(s: Session, seq: number): string[] | null {
    if (seq > s.seq || seq < 0) return null;
    if (seq === s.seq) return [];
    const first = s.buffer[0];
    if (seq < 1 || !first || first.s > seq + 1) return null;
    return s.buffer.filter((f) => f.s > seq).map((f) => f.frame);
  }

  /** Closes every socket of the given users (all users for `null`). */
  closeUsers(userIds: string[] | null, code: number, reason: string): number {
    let n = 0;
    for (const s of this.sessions.values()) {
      if ((userIds === null || userIds.includes(s.userId)) && s.socket) {
        s.socket.close(code, reason);
        n++;
      }
    }
    return n;
  }

  closeFamilies(familyIds: string[], code: number, reason: string): void {
    const set = new Set(familyIds);
    for (const s of [...this.sessions.values()]) {
      if (!set.has(s.familyId)) continue;
      s.socket?.close(code, reason);
      this.drop(s);
    }
  }

  private sweep(): void {
    const now = Date.now();
    for (const s of [...this.sessions.values()]) {
      if (!s.socket && now - s.detachedAt > this.opts.resumeWindowMs) {
        this.drop(s);
        this.onExpire(s);
      }
    }
  }

  /** Forget every session: a resume after this is answered `invalid_session`. */
  dropAll(): void {
    for (const s of [...this.sessions.values()]) this.drop(s);
  }

  stop(): void {
    clearInterval(this.sweeper);
  }
}
