// Access and refresh tokens for the current server.
//
// The access token lives only in memory; the refresh token lives in secure
// storage under a key derived from the server address, so each server keeps
// its own session. Refreshes are single-flight: a burst of calls with an
// expiring token shares one POST /auth/refresh.
import { ApiError, NETWORK_TEXT, NOT_LOGGED_IN_TEXT, SLOW_TEXT, unreadableAnswer } from './errors';
import { gatewayUrlOf, normalizeServerUrl, refreshTokenKey, SERVER_URL_KEY } from './address';
import { REQUEST_TIME_LIMIT_MS, serverRequest } from './request';
import { withTimeLimit } from './timeLimit';

/** Answer of sign-in, sign-up, verification, password reset and refresh. */
export interface TokenResponse {
  accessToken: string;
  /** Milliseconds since 1970. */
  accessTokenExpiresAt: number;
  refreshToken: string;
}

/** The part of secure storage the token manager uses. */
export interface SecretStore {
  get(key: string): Promise<string | null>;
  set(key: string, value: string): Promise<void>;
  delete(key: string): Promise<void>;
}

/** Tokens are renewed once less than this much of their life remains. */
export const REFRESH_MARGIN_MS = 60_000;

/**
 * A refresh (reading the stored token, then its request) that has not
 * settled after 15 s fails as a network failure; every caller waiting on it
 * then retries by its own rules. The same bound as any request, which the
 * refresh request also has; this one also covers a secure store that does
 * not answer. Once the request is out, the failure says what a request's own
 * limit says (`TIMEOUT`, "slow to answer"): the server took it and is there.
 */
export const REFRESH_TIME_LIMIT_MS = REQUEST_TIME_LIMIT_MS;

export interface TokenManagerOptions {
  serverUrl: string;
  secrets: SecretStore;
  now?: () => number;
  /** Remembers the chosen address across reloads; failures are ignored. */
  persistServerUrl?: (url: string) => void;
}

function persistToLocalStorage(url: string): void {
  window.localStorage.setItem(SERVER_URL_KEY, url);
}

/** A 2xx answer that carries both tokens as texts. */
function isTokenAnswer(answer: unknown): answer is TokenResponse {
  if (answer === null || typeof answer !== 'object') return false;
  const a = answer as Partial<TokenResponse>;
  return typeof a.accessToken === 'string' && typeof a.refreshToken === 'string';
}

export class TokenManager {
  private current: string;
  private readonly secrets: SecretStore;
  private readonly now: () => number;
  private readonly persistServerUrl: (url: string) => void;

  access: { token: string; expiresAt: number } | null = null;
  refreshing: Promise<string> | null = null;
  /** When the refresh in `refreshing` started (`now`). */
  private refreshStartedAt = 0;
  /** Refreshes started so far; each run knows its number. */
  private refreshRuns = 0;
  /** The number of the newest refresh whose answer was kept. */
  private keptRun = 0;
  /**
   * Counts sign-ins, sign-outs and server changes. A refresh remembers the
   * count it started under: one that settles after the session it belonged
   * to has ended (a sign-out that gave up waiting for the server, a new
   * sign-in, another server) must neither store the token it brings back —
   * that would revive a signed-out session at the next start — nor delete
   * or report anything about the session that replaced it.
   */
  private session = 0;
  /**
   * The refresh token this session last read from secure storage at start or
   * wrote there, so the start-up refresh does not ask the store a second time
   * and a refresh does not wait for the store to take the rotated token.
   */
  private known: { server: string; token: string } | null = null;
  /** Set by the session life cycle to its local sign-out. */
  onLoggedOut: () => void = () => {};

  constructor(options: TokenManagerOptions) {
    this.current = options.serverUrl;
    this.secrets = options.secrets;
    this.now = options.now ?? Date.now;
    this.persistServerUrl = options.persistServerUrl ?? persistToLocalStorage;
  }

  get serverUrl(): string {
    return this.current;
  }

  get gatewayUrl(): string {
    return gatewayUrlOf(this.current);
  }

  /**
   * Make `address` the current server. Only its origin is kept; text that is
   * not an http(s) address is refused and changes nothing.
   */
  setServerUrl(address: string): void {
    const origin = normalizeServerUrl(address.replace(/\/+$/, ''));
    if (origin === null) throw new Error('Server address must start with http:// or https://');
    this.current = origin;
    this.endSession();
    try {
      this.persistServerUrl(origin);
    } catch {
      // The address still applies to this page; it just won't survive a reload.
    }
  }

  async hasStoredSession(): Promise<boolean> {
    const server = this.current;
    const session = this.session;
    const stored = await this.storedRefreshToken();
    if (stored !== null && session === this.session && server === this.current) this.known = { server, token: stored };
    return stored !== null;
  }

  /**
   * Take a token answer (sign-in and its kin): keep the access token, store
   * the refresh token. An answer without tokens (a web page or a proxy's
   * notice where the server should be) is refused and changes nothing.
   */
  async adopt(answer: TokenResponse): Promise<void> {
    if (!isTokenAnswer(answer)) throw unreadableAnswer();
    this.endSession();
    await this.keep(answer);
  }

  /**
   * Keeps the access token and remembers the refresh token; the returned
   * promise settles once secure storage has taken it. The store runs its
   * writes in order, so a later token (or a sign-out's delete) always lands
   * after this one.
   */
  private keep(answer: TokenResponse): Promise<void> {
    this.access = { token: answer.accessToken, expiresAt: answer.accessTokenExpiresAt };
    this.known = { server: this.current, token: answer.refreshToken };
    return this.secrets.set(refreshTokenKey(this.current), answer.refreshToken);
  }

  /** The access token, refreshed first when less than a minute of it is left. */
  token(): Promise<string> {
    if (this.access && this.access.expiresAt - this.now() > REFRESH_MARGIN_MS) {
      return Promise.resolve(this.access.token);
    }
    return this.refresh();
  }

  /** Renew the access token; concurrent callers share the one request in flight. */
  refresh(): Promise<string> {
    if (this.refreshing) return this.refreshing;
    const run = ++this.refreshRuns;
    const progress = { asked: false };
    const pending = withTimeLimit(this.runRefresh(this.session, run, progress), REFRESH_TIME_LIMIT_MS, () => {
      throw progress.asked
        ? new ApiError({ code: 'TIMEOUT', message: SLOW_TEXT, status: 0 })
        : new ApiError({ code: 'NETWORK', message: NETWORK_TEXT, status: 0 });
    }).finally(() => {
      if (this.refreshing === pending) this.refreshing = null;
    });
    this.refreshing = pending;
    this.refreshStartedAt = this.now();
    return pending;
  }

  /**
   * Lets the next `token` or `refresh` start a new refresh when the pending
   * one is older than the refresh time limit (its timer may not have run, for
   * example in a throttled page). Its callers keep waiting on it; an answer
   * it still brings is kept unless a newer refresh was kept first.
   */
  dropStaleRefresh(): boolean {
    if (!this.refreshing || this.now() - this.refreshStartedAt < REFRESH_TIME_LIMIT_MS) return false;
    this.refreshing = null;
    return true;
  }

  /** `progress.asked` is set once the stored token is read and the request goes to the server. */
  private async runRefresh(session: number, run: number, progress: { asked: boolean }): Promise<string> {
    const server = this.current;
    const ended = () => session !== this.session;
    const notLoggedIn = () => new ApiError({ code: 'UNAUTHORIZED', message: NOT_LOGGED_IN_TEXT, status: 401 });
    try {
      const stored = await this.storedRefreshToken();
      if (!stored || ended()) throw notLoggedIn();
      progress.asked = true;
      const answer = await serverRequest<TokenResponse>(server, 'POST', '/auth/refresh', {
        refreshToken: stored,
      });
      if (ended()) throw notLoggedIn();
      // A 2xx without tokens is the server's fault, not a refused session:
      // keep the stored token so the next call can try again, and say so.
      if (!isTokenAnswer(answer)) throw unreadableAnswer();
      // A refresh that was given up on may answer after a newer one: the
      // newer answer stays.
      if (run < this.keptRun && this.access) return this.access.token;
      this.keptRun = run;
      // The server has rotated the token already: waiting for the store to
      // take the new one would only hold up every call. A failed write is
      // reported; this session goes on with the token it remembers.
      this.keep(answer).catch((err: unknown) => console.warn('[session] the renewed sign-in could not be saved', err));
      return answer.accessToken;
    } catch (error) {
      if (!ended() && error instanceof ApiError && (error.status === 401 || error.status === 403)) {
        await this.forget(true);
      }
      throw error;
    }
  }

  /** The refresh token stored for the current server, or null (signing out when no access token can be had). */
  async storedRefreshToken(): Promise<string | null> {
    if (this.known && this.known.server === this.current) return this.known.token;
    const stored = await this.secrets.get(refreshTokenKey(this.current));
    return typeof stored === 'string' && stored !== '' ? stored : null;
  }

  /** Forget the session on this device; with `report`, tell the session it is signed out. */
  async clear(report = false): Promise<void> {
    this.endSession();
    await this.forget(report);
  }

  /** A refresh still on its way belongs to the session that ends here. */
  private endSession(): void {
    this.session += 1;
    this.refreshing = null;
    this.known = null;
  }

  /** Drop the access token and the stored refresh token of the current server. */
  private async forget(report: boolean): Promise<void> {
    this.access = null;
    this.known = null;
    try {
      await this.secrets.delete(refreshTokenKey(this.current));
    } catch {
      // A token we could not delete will be refused by the server later anyway.
    }
    if (report) this.onLoggedOut();
  }
}
