// Access and refresh tokens for the current server.
//
// The access token lives only in memory; the refresh token lives in secure
// storage under a key derived from the server address, so each server keeps
// its own session. Refreshes are single-flight: a burst of calls with an
// expiring token shares one POST /auth/refresh.
import { ApiError, NOT_LOGGED_IN_TEXT } from './errors';
import { gatewayUrlOf, normalizeServerUrl, refreshTokenKey, SERVER_URL_KEY } from './address';
import { serverRequest } from './request';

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

export class TokenManager {
  private current: string;
  private readonly secrets: SecretStore;
  private readonly now: () => number;
  private readonly persistServerUrl: (url: string) => void;

  access: { token: string; expiresAt: number } | null = null;
  refreshing: Promise<string> | null = null;
  /**
   * Counts sign-ins, sign-outs and server changes. A refresh remembers the
   * count it started under: one that settles after the session it belonged
   * to has ended (a sign-out that gave up waiting for the server, a new
   * sign-in, another server) must neither store the token it brings back —
   * that would revive a signed-out session at the next start — nor delete
   * or report anything about the session that replaced it.
   */
  private session = 0;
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
    const stored = await this.secrets.get(refreshTokenKey(this.current));
    return typeof stored === 'string' && stored !== '';
  }

  /** Take a token answer (sign-in and its kin): keep the access token, store the refresh token. */
  async adopt(answer: TokenResponse): Promise<void> {
    this.endSession();
    await this.keep(answer);
  }

  private async keep(answer: TokenResponse): Promise<void> {
    this.access = { token: answer.accessToken, expiresAt: answer.accessTokenExpiresAt };
    await this.secrets.set(refreshTokenKey(this.current), answer.refreshToken);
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
    const pending = this.runRefresh(this.session).finally(() => {
      if (this.refreshing === pending) this.refreshing = null;
    });
    this.refreshing = pending;
    return pending;
  }

  private async runRefresh(session: number): Promise<string> {
    const server = this.current;
    const ended = () => session !== this.session;
    const notLoggedIn = () => new ApiError({ code: 'UNAUTHORIZED', message: NOT_LOGGED_IN_TEXT, status: 401 });
    try {
      const stored = await this.secrets.get(refreshTokenKey(server));
      if (!stored || ended()) throw notLoggedIn();
      const answer = await serverRequest<TokenResponse>(server, 'POST', '/auth/refresh', {
        refreshToken: stored,
      });
      if (ended()) throw notLoggedIn();
      if (!answer || typeof answer.accessToken !== 'string' || typeof answer.refreshToken !== 'string') {
        // A 2xx without tokens is the server's fault, not a refused session:
        // keep the stored token so the next call can try again.
        throw new ApiError({ code: 'INTERNAL', message: 'Request failed (invalid token answer)', status: 0 });
      }
      await this.keep(answer);
      return answer.accessToken;
    } catch (error) {
      if (!ended() && error instanceof ApiError && (error.status === 401 || error.status === 403)) {
        await this.forget(true);
      }
      throw error;
    }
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
  }

  /** Drop the access token and the stored refresh token of the current server. */
  private async forget(report: boolean): Promise<void> {
    this.access = null;
    try {
      await this.secrets.delete(refreshTokenKey(this.current));
    } catch {
      // A token we could not delete will be refused by the server later anyway.
    }
    if (report) this.onLoggedOut();
  }
}
