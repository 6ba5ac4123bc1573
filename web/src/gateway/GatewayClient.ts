import { ApiError, apiErrorText, slowDownText } from '../api/errors';
import { REQUEST_TIME_LIMIT_MS } from '../api/request';
import { perfMark } from '../debug/marks';
import {
  CloseReasons,
  GatewayCloseCodes,
  type ClientInfo,
  type DispatchFrame,
  type GatewayHandler,
  type GatewayState,
  type OutgoingFrame,
} from './protocol';

/** The part of a WebSocket this client uses; the browser's WebSocket fits. */
export interface GatewaySocket {
  readonly readyState: number;
  send(data: string): void;
  onopen: ((ev: unknown) => void) | null;
  close(code?: number, reason?: string): void;
  onmessage: ((ev: { data: unknown }) => void) | null;
  onclose: ((ev: { code: number; reason: string }) => void) | null;
  onerror: ((ev: unknown) => void) | null;
}

const SOCKET_OPEN = 1;

export interface GatewayTimers {
  setTimeout(fn: () => void, ms: number): unknown;
  clearTimeout(id: unknown): void;
  setInterval(fn: () => void, ms: number): unknown;
  clearInterval(id: unknown): void;
}

/** Where the browser's `online` / `offline` events come from. */
export interface NetworkEvents {
  addEventListener(type: 'online' | 'offline', fn: () => void): void;
}

export interface GatewayDeps {
  createSocket(url: string): GatewaySocket;
  /** The gateway address, read at every connection (the server may change). */
  url(): string;
  /** An access token, refreshed when it is close to expiry. */
  token(): Promise<string>;
  /** A fresh access token, always asking the server. */
  refresh(): Promise<string>;
  /**
   * Forget a pending refresh older than the refresh time limit, so that the
   * next hello starts a fresh one instead of waiting on it.
   */
  dropStaleRefresh?(): void;
  client(): ClientInfo;
  timers: GatewayTimers;
  /** Monotonic clock in ms (latency, event rate). */
  monotonicNow(): number;
  /** Wall clock in ms since 1970 (heartbeat payload). */
  wallNow(): number;
  /** Uniform in [0, 1). */
  random(): number;
  isOnline(): boolean;
  network?: NetworkEvents;
  warn(...args: unknown[]): void;
  /**
   * Told when the connection is lost only because the server was slow to
   * answer (the hello's token refresh ran past its time limit: the server is
   * there), and when that is no longer so.
   */
  onSlowServer?(slow: boolean): void;
  /**
   * Told the error's text when the connection is lost because the server
   * answered a token refresh (the hello's, or the one after a 4004/4014 close)
   * with a server error (5xx: it is there and says what went wrong) or with an
   * answer this client can't read, and null when that is no longer so. A
   * refresh rate-limited with a wait is told as the wait left, once a second,
   * until the next try.
   */
  onServerError?(text: string | null): void;
  /**
   * Told true when a reconnect waits out the wait a rate-limited token refresh
   * asked for (a retry or the network coming back is refused until it ends:
   * the server asked for it), and false when that wait is over or given up.
   */
  onRateLimited?(waiting: boolean): void;
  /**
   * Told when the server takes the current socket (a session is being
   * started: it is there), and when that socket is gone.
   */
  onServerReached?(reached: boolean): void;
}

export interface GatewayStats {
  latencyMs: number | null;
  eventsPerSec: number;
  reconnects: number;
}

/**
 * How long the session's answer (READY, RESUMED or invalid_session) may take
 * once identify or resume is sent: the same bound as any request. A server
 * that took the socket and answers heartbeats but never says READY would
 * otherwise hold the start-up screen at "Connecting…" for ever; past this
 * the connection is tried again, told as a slow server (it is there). The
 * hello gets the same bound once the socket is open: a socket the server
 * took but never greets would otherwise wait until the engine gives up.
 */
export const SESSION_ANSWER_LIMIT_MS = REQUEST_TIME_LIMIT_MS;
const SESSION_ANSWER_CEILING_MS = 16 * SESSION_ANSWER_LIMIT_MS;

/** `first`, doubled for each of `times`, never past `ceiling`: the one growth of every wait here. */
function doubled(first: number, times: number, ceiling: number): number {
  return Math.min(ceiling, first * 2 ** Math.min(Math.max(times, 0), 30));
}

/**
 * The limit after `late` sessions in a row ran out of it: doubled each time (up to four minutes), so
 * a READY that is only large on a slow link gets through on a later try instead of being cut for ever.
 */
export function sessionAnswerLimit(late: number): number {
  return doubled(SESSION_ANSWER_LIMIT_MS, late, SESSION_ANSWER_CEILING_MS);
}

/** Why a connection was lost, as far as the start-up screen tells it apart from an unreachable server. */
interface ServerAnswered {
  /** The server took the connection or request but no answer came in time. */
  slow?: boolean;
  /** The server answered the token refresh with this server error. */
  serverError?: string | null;
}

/**
 * What a failed token refresh says of the server: it took the request but was
 * slow, or it answered with an error of its own or with no tokens (its text).
 * A refused refresh token signs out instead; no answer at all says nothing.
 */
function answeredBy(err: unknown): ServerAnswered {
  if (!(err instanceof ApiError)) return {};
  if (err.code === 'TIMEOUT') return { slow: true };
  if (err.status >= 500 || err.code === 'UNREADABLE') return { serverError: apiErrorText(err) };
  return {};
}

const MIN_HEARTBEAT_MS = 1000;
const FIRST_BEAT_CAP_MS = 5000;
const FIRST_RETRY_MS = 250;
const RETRY_CEILING_MS = 30000;

/**
 * The longest rate-limit wait kept: nothing brings the next try sooner while it
 * runs, so a server asking for hours (or a wrong figure) would leave the page
 * without its connection until restarted.
 */
export const RATE_LIMIT_WAIT_CEILING_MS = 5 * 60_000;

/** How long a refused token refresh asks us to wait (`RATE_LIMITED` with `retryAfterMs`, at most the ceiling), else 0. */
function retryAfterOf(error: unknown): number {
  if (!(error instanceof ApiError) || error.code !== 'RATE_LIMITED') return 0;
  const wait = error.retryAfterMs;
  return typeof wait === 'number' && wait > 0 ? Math.min(wait, RATE_LIMIT_WAIT_CEILING_MS) : 0;
}

/** The ceiling of the random wait before reconnect number `attempt` (1-based). */
export function backoffCeiling(attempt: number): number {
  return doubled(1000, attempt - 1, RETRY_CEILING_MS);
}

export class GatewayClient {
  private ws: GatewaySocket | null = null;
  private seq = 0;
  private sessionId: string | null = null;
  private firstBeatTimer: unknown = null;
  private beatInterval: unknown = null;
  private reconnectTimer: unknown = null;
  /** Runs out when the hello, or the session's answer to identify or resume, is late (SESSION_ANSWER_LIMIT_MS). */
  private answerTimer: unknown = null;
  /** Sessions in a row whose answer ran out of its limit: each next one waits longer. */
  private lateAnswers = 0;
  private awaitingAck = false;
  private lastBeatAt = 0;
  private attempts = 0;
  /** The next scheduled reconnect waits at least this long (a rate-limited refresh). */
  private retryNotBeforeMs = 0;
  /** While a rate-limited refresh's wait runs: when it ends (monotonic ms), and the timer telling the wait left. */
  private rateLimit: { until: number; ticker: unknown } | null = null;
  private stopped = true;
  private eventCounter = 0;
  private rateWindowStart: number;
  private currentState: GatewayState = 'idle';
  /** The last connection was lost only because the server was slow to answer. */
  private slowServer = false;
  /** The last connection was lost because the server answered the token refresh with this error. */
  private serverError: string | null = null;
  /** The server took the current socket. */
  private serverReached = false;
  /**
   * The page refused the last session (its READY could not be read): its
   * socket is closed, and nothing reconnects by itself until a retry
   * (`reconnectNow`, `reconnectAfresh`) or `start`, which identify afresh.
   */
  private sessionRefused = false;
  /**
   * The server closed with 4004/4014 and the refresh after it failed: the
   * access token held is one the server refused, so the next hello asks for
   * a fresh one instead of sending it again.
   */
  private accessRefused = false;
  readonly stats: GatewayStats = { latencyMs: null, eventsPerSec: 0, reconnects: 0 };

  constructor(
    private handler: GatewayHandler,
    private readonly deps: GatewayDeps,
  ) {
    this.rateWindowStart = deps.monotonicNow();
    // A refused session waits for the person's retry, whatever the network does meanwhile.
    deps.network?.addEventListener('online', () => {
      if (!this.stopped && !this.sessionRefused && this.currentState !== 'connected') this.reconnectNow();
    });
    deps.network?.addEventListener('offline', () => {
      if (!this.stopped && !this.sessionRefused) this.setState('offline');
    });
  }

  /** Who applies what the connection brings; the page's session attaches its handler at start-up. */
  setHandler(handler: GatewayHandler): void {
    this.handler = handler;
  }

  get state(): GatewayState {
    return this.currentState;
  }

  /** The session id while connected; the voice engine sends it when joining. */
  get currentSessionId(): string | null {
    return this.currentState === 'connected' ? this.sessionId : null;
  }

  /** Sequence number of the last dispatch received. */
  get lastSeq(): number {
    return this.seq;
  }

  get reconnectAttempts(): number {
    return this.attempts;
  }

  start(): void {
    // A second start while running must not open a second socket.
    if (!this.stopped && (this.ws || this.reconnectTimer !== null)) return;
    this.stopped = false;
    this.connect();
  }

  stop(): void {
    this.stopped = true;
    this.sessionId = null;
    this.seq = 0;
    this.sessionRefused = false;
    this.accessRefused = false;
    this.cancelReconnect();
    this.stopHeartbeat();
    this.clearAnswerTimer();
    const ws = this.ws;
    this.ws = null;
    if (ws) this.detachAndClose(ws, 1000, CloseReasons.stop);
    this.setServerReached(false);
    this.setState('idle');
  }

  /** Writes the frame while the socket is open and the session is live; otherwise drops it (a refused session has no socket). */
  send(frame: OutgoingFrame): boolean {
    const ws = this.ws;
    if (!ws || ws.readyState !== SOCKET_OPEN || this.currentState !== 'connected') return false;
    ws.send(JSON.stringify(frame));
    return true;
  }

  reconnectNow(): void {
    if (this.stopped) return;
    // The server asked for this wait: a retry (or the network coming back) before it ends is refused again.
    if (this.rateLimit && this.reconnectTimer !== null) return;
    this.attempts = 0;
    this.retryNotBeforeMs = 0;
    this.cancelReconnect();
    // A hello waiting on a refresh that hangs would wait again on a new socket.
    this.deps.dropStaleRefresh?.();
    if (this.ws) this.closeCurrent(GatewayCloseCodes.UNKNOWN, CloseReasons.manual);
    else this.connect();
  }

  /**
   * Reconnects now with a new session (identify, so a new READY) instead of a
   * resume: a READY the page could not apply is never sent again by a resume.
   */
  reconnectAfresh(): void {
    this.sessionId = null;
    this.seq = 0;
    this.reconnectNow();
  }

  // ---- connecting ----

  private connect(): void {
    if (this.stopped) return;
    this.cancelReconnect();
    if (this.ws) {
      // Never keep two sockets: the older one is dropped without its close rules.
      const old = this.ws;
      this.ws = null;
      this.stopHeartbeat();
      this.clearAnswerTimer();
      this.detachAndClose(old, GatewayCloseCodes.UNKNOWN, CloseReasons.manual);
      this.setServerReached(false);
    }
    this.sessionRefused = false;
    this.setState(this.sessionId !== null || this.attempts > 0 ? 'reconnecting' : 'connecting');
    let ws: GatewaySocket;
    try {
      ws = this.deps.createSocket(this.deps.url());
    } catch (err) {
      this.deps.warn('[gateway] cannot open socket', err);
      this.scheduleReconnect();
      return;
    }
    this.ws = ws;
    ws.onmessage = (ev) => {
      if (typeof ev.data !== 'string') return;
      let frame: unknown;
      try {
        frame = JSON.parse(ev.data);
      } catch {
        return;
      }
      if (frame && typeof frame === 'object') this.onFrame(ws, frame as Record<string, unknown>);
    };
    ws.onclose = (ev) => this.onSocketClosed(ws, ev.code, ev.reason);
    ws.onopen = () => {
      if (ws !== this.ws) return;
      this.setServerReached(true);
      this.awaitAnswer(ws, CloseReasons.helloTimeout);
    };
    ws.onerror = () => {
      /* the close event that follows carries the outcome */
    };
  }

  private onFrame(ws: GatewaySocket, frame: Record<string, unknown>): void {
    if (ws !== this.ws) return;
    switch (frame.op) {
      case 'hello':
        this.onHello(ws, frame.heartbeatIntervalMs);
        return;
      case 'dispatch':
        this.onDispatchFrame(frame as unknown as DispatchFrame);
        return;
      case 'heartbeat_ack':
        this.awaitingAck = false;
        this.stats.latencyMs = Math.round(this.deps.monotonicNow() - this.lastBeatAt);
        return;
      case 'invalid_session':
        // A refused resume is the server up and answering (it forgot the
        // session in a restart): the identify that follows waits as a second
        // attempt would, not as long as the failures before the server came
        // back had grown the wait. Only a resume is refused so: the identify
        // after it cannot bring this answer again.
        if (this.sessionId !== null) this.attempts = Math.min(this.attempts, 1);
        this.sessionId = null;
        this.seq = 0;
        this.handler.onReset();
        this.closeCurrent(GatewayCloseCodes.UNKNOWN, CloseReasons.reidentify);
        return;
      case 'reconnect':
        this.closeCurrent(GatewayCloseCodes.UNKNOWN, CloseReasons.serverRequested);
        return;
      case 'error':
        this.deps.warn('[gateway] error', frame.code, frame.message);
        return;
      default:
        return;
    }
  }

  private onHello(ws: GatewaySocket, interval: unknown): void {
    this.clearAnswerTimer();
    if (typeof interval !== 'number' || !Number.isFinite(interval) || interval < MIN_HEARTBEAT_MS) {
      // A zero or missing interval would beat in a tight loop; refuse the socket instead.
      this.deps.warn('[gateway] refused heartbeat interval', interval);
      this.closeCurrent(GatewayCloseCodes.UNKNOWN, CloseReasons.badHeartbeat);
      return;
    }
    this.startHeartbeat(ws, interval);
    perfMark('gateway-hello');
    (this.accessRefused ? this.deps.refresh() : this.deps.token()).then(
      (token) => {
        if (ws !== this.ws || this.stopped) return;
        this.accessRefused = false;
        perfMark('gateway-token');
        if (this.sessionId !== null) {
          this.writeRaw(ws, { op: 'resume', token, sessionId: this.sessionId, seq: this.seq });
        } else {
          const identify: Record<string, unknown> = { op: 'identify', token, client: this.deps.client() };
          const presence = this.handler.getPresence();
          if (presence !== undefined) identify.presence = presence;
          this.writeRaw(ws, identify);
        }
        this.awaitAnswer(ws, CloseReasons.sessionTimeout);
      },
      (err) => {
        if (ws !== this.ws) return;
        this.deps.warn('[gateway] could not get an access token', err);
        this.retryNotBeforeMs = retryAfterOf(err);
        // Closed without a code; the close rules reconnect unless signing out stopped us.
        this.closeCurrent(undefined, undefined, answeredBy(err));
      },
    );
  }

  /** The server's next answer on `ws` (its hello, or the session's answer) must come in time, or `ws` is closed with `reason`. */
  private awaitAnswer(ws: GatewaySocket, reason: string): void {
    this.clearAnswerTimer();
    this.answerTimer = this.deps.timers.setTimeout(() => {
      this.answerTimer = null;
      if (ws !== this.ws) return;
      this.deps.warn(`[gateway] ${reason} in time`);
      this.lateAnswers++;
      this.closeCurrent(GatewayCloseCodes.UNKNOWN, reason, { slow: true });
    }, sessionAnswerLimit(this.lateAnswers));
  }

  private clearAnswerTimer(): void {
    if (this.answerTimer !== null) this.deps.timers.clearTimeout(this.answerTimer);
    this.answerTimer = null;
  }

  private onDispatchFrame(frame: DispatchFrame): void {
    if (typeof frame.s === 'number') this.seq = frame.s;
    this.countEvent();
    let applied: 'READY' | 'RESUMED' | null = null;
    if (frame.t === 'READY' || frame.t === 'RESUMED') {
      this.clearAnswerTimer();
      this.lateAnswers = 0;
    }
    if (frame.t === 'READY') {
      const id = frame.d && typeof frame.d.sessionId === 'string' ? frame.d.sessionId : null;
      this.sessionId = id;
      this.attempts = 0;
      this.setState('connected');
      applied = 'READY';
    } else if (frame.t === 'RESUMED') {
      this.attempts = 0;
      this.setState('connected');
      applied = 'RESUMED';
    }
    let taken = true;
    try {
      taken = this.handler.onDispatch(frame) !== false;
    } catch (err) {
      // One faulty event must not take the connection down.
      this.deps.warn('[gateway] dispatch failed', frame.t, err);
    }
    if (applied === 'READY' && !taken) {
      this.refuseSession();
      return;
    }
    if (applied) this.handler.onSessionApplied?.(applied);
  }

  /**
   * The page could not read the current session's READY: the server is not
   * left holding a session the page ignores. Its socket is closed as a
   * normal end and nothing reconnects by itself (the same READY would come
   * again, and again); the page says so and offers Retry and Sign out. A
   * retry identifies afresh, since a resume would bring no new READY. The
   * outbox, told only of sessions applied, keeps waiting.
   */
  private refuseSession(): void {
    const ws = this.ws;
    this.sessionRefused = true;
    this.sessionId = null;
    this.seq = 0;
    this.cancelReconnect();
    this.stopHeartbeat();
    this.clearAnswerTimer();
    this.ws = null;
    if (ws) this.detachAndClose(ws, 1000, CloseReasons.refused);
    this.setServerReached(false);
    this.setState('idle');
  }

  private countEvent(): void {
    this.eventCounter += 1;
    const now = this.deps.monotonicNow();
    const elapsed = now - this.rateWindowStart;
    if (elapsed >= 1000) {
      this.stats.eventsPerSec = Math.round((this.eventCounter * 1000) / elapsed);
      this.eventCounter = 0;
      this.rateWindowStart = now;
    }
  }

  // ---- heartbeat ----

  private startHeartbeat(ws: GatewaySocket, interval: number): void {
    this.stopHeartbeat();
    const firstDelay = this.deps.random() * Math.min(interval, FIRST_BEAT_CAP_MS);
    this.firstBeatTimer = this.deps.timers.setTimeout(() => {
      this.firstBeatTimer = null;
      if (ws !== this.ws) return;
      this.beat(ws);
      this.beatInterval = this.deps.timers.setInterval(() => this.beat(ws), interval);
    }, firstDelay);
  }

  private stopHeartbeat(): void {
    if (this.firstBeatTimer !== null) this.deps.timers.clearTimeout(this.firstBeatTimer);
    if (this.beatInterval !== null) this.deps.timers.clearInterval(this.beatInterval);
    this.firstBeatTimer = null;
    this.beatInterval = null;
    this.awaitingAck = false;
  }

  private beat(ws: GatewaySocket): void {
    if (ws !== this.ws || ws.readyState !== SOCKET_OPEN) return;
    if (this.awaitingAck) {
      this.closeCurrent(GatewayCloseCodes.UNKNOWN, CloseReasons.heartbeatTimeout);
      return;
    }
    this.awaitingAck = true;
    this.lastBeatAt = this.deps.monotonicNow();
    this.writeRaw(ws, { op: 'heartbeat', t: this.deps.wallNow() });
  }

  // ---- closing ----

  /**
   * Closes the current socket and applies the close rules at once. A peer that
   * stopped answering may take long to complete the closing handshake, and the
   * page must not look connected (or wait to reconnect) meanwhile.
   */
  private closeCurrent(code: number | undefined, reason: string | undefined, answered: ServerAnswered = {}): void {
    const ws = this.ws;
    if (!ws) return;
    this.detachAndClose(ws, code, reason);
    this.onSocketClosed(ws, code ?? 1005, reason ?? '', answered);
  }

  private detachAndClose(ws: GatewaySocket, code: number | undefined, reason: string | undefined): void {
    ws.onmessage = null;
    ws.onclose = null;
    ws.onopen = null;
    ws.onerror = null;
    try {
      if (code === undefined) ws.close();
      else ws.close(code, reason);
    } catch {
      /* already closing */
    }
  }

  private onSocketClosed(ws: GatewaySocket, code: number, _reason: string, answered: ServerAnswered = {}): void {
    if (ws !== this.ws) return;
    this.markServerAnswered(answered);
    this.setServerReached(false);
    this.stopHeartbeat();
    this.clearAnswerTimer();
    this.ws = null;
    ws.onmessage = null;
    ws.onclose = null;
    ws.onopen = null;
    ws.onerror = null;
    if (this.stopped) return;
    // Never look connected without a socket.
    this.setState(this.deps.isOnline() ? 'reconnecting' : 'offline');
    if (code === GatewayCloseCodes.AUTH_FAILED || code === GatewayCloseCodes.SESSION_REVOKED) {
      this.sessionId = null;
      this.accessRefused = true;
      this.deps.refresh().then(
        () => {
          this.accessRefused = false;
          this.reconnectAfterRefresh(0);
        },
        (err) => {
          // A refused refresh token signs the page out, which stops this client
          // (the reconnect below then does nothing). Any other failure — no
          // network, a server error, an answer without tokens, rate limiting —
          // is retried like a lost connection so the signed-in page is never
          // left without a gateway, and says what the server answered.
          this.deps.warn('[gateway] token refresh failed', err);
          this.reconnectAfterRefresh(retryAfterOf(err), answeredBy(err));
        },
      );
      return;
    }
    this.scheduleReconnect();
  }

  private reconnectAfterRefresh(retryAfterMs: number, answered: ServerAnswered = {}): void {
    // start() or reconnectNow() may already have opened a new socket meanwhile.
    if (this.stopped || this.ws || this.reconnectTimer !== null) return;
    this.markServerAnswered(answered);
    this.retryNotBeforeMs = retryAfterMs;
    this.scheduleReconnect();
  }

  private scheduleReconnect(): void {
    if (this.stopped) return;
    this.cancelReconnect();
    this.attempts += 1;
    this.stats.reconnects += 1;
    this.setState(this.deps.isOnline() ? 'reconnecting' : 'offline');
    const backoff = this.attempts === 1 ? FIRST_RETRY_MS : this.deps.random() * backoffCeiling(this.attempts);
    const delay = Math.max(backoff, this.retryNotBeforeMs);
    if (this.retryNotBeforeMs > 0) this.tellRateLimit(this.deps.monotonicNow() + delay);
    this.retryNotBeforeMs = 0;
    this.reconnectTimer = this.deps.timers.setTimeout(() => {
      this.reconnectTimer = null;
      this.connect();
    }, delay);
  }

  /** Says the rate limit's wait left ("Slow down — try again in 4s") each second until `until`. */
  private tellRateLimit(until: number): void {
    const tell = () => {
      const left = until - this.deps.monotonicNow();
      if (left > 0) this.markServerAnswered({ serverError: slowDownText(left) });
    };
    this.rateLimit = { until, ticker: this.deps.timers.setInterval(tell, 1000) };
    this.deps.onRateLimited?.(true);
    tell();
  }

  private cancelReconnect(): void {
    if (this.reconnectTimer !== null) this.deps.timers.clearTimeout(this.reconnectTimer);
    this.reconnectTimer = null;
    if (this.rateLimit) {
      this.deps.timers.clearInterval(this.rateLimit.ticker);
      this.rateLimit = null;
      // The wait is over (or given up with the reconnect): its count no longer says anything.
      this.markServerAnswered({});
      this.deps.onRateLimited?.(false);
    }
  }

  private writeRaw(ws: GatewaySocket, frame: Record<string, unknown>): void {
    try {
      ws.send(JSON.stringify(frame));
    } catch (err) {
      this.deps.warn('[gateway] write failed', err);
    }
  }

  private markServerAnswered({ slow = false, serverError = null }: ServerAnswered): void {
    if (slow !== this.slowServer) {
      this.slowServer = slow;
      this.deps.onSlowServer?.(slow);
    }
    if (serverError !== this.serverError) {
      this.serverError = serverError;
      this.deps.onServerError?.(serverError);
    }
  }

  private setServerReached(reached: boolean): void {
    if (reached === this.serverReached) return;
    this.serverReached = reached;
    this.deps.onServerReached?.(reached);
  }

  private setState(state: GatewayState): void {
    if (state !== 'reconnecting') this.markServerAnswered({});
    if (state === this.currentState) return;
    this.currentState = state;
    this.handler.onState(state);
  }
}
