import { createHash, randomBytes, randomInt, scrypt, timingSafeEqual } from 'node:crypto';
import type { IncomingHttpHeaders } from 'node:http';
import type { Clock } from './clock.js';
import { ApiError, unauthorized } from './errors.js';

// ---- Passwords ----------------------------------------------------------------

const SCRYPT_N = 16384;
const SCRYPT_R = 8;
const SCRYPT_P = 1;
const KEYLEN = 32;

function scryptAsync(password: string, salt: Buffer): Promise<Buffer> {
  return new Promise((resolve, reject) =>
    scrypt(password, salt, KEYLEN, { N: SCRYPT_N, r: SCRYPT_R, p: SCRYPT_P }, (err, key) => (err ? reject(err) : resolve(key))),
  );
}

export async function hashPassword(password: string): Promise<string> {
  const salt = randomBytes(16);
  const key = await scryptAsync(password, salt);
  return `scrypt$${SCRYPT_N}$${SCRYPT_R}$${SCRYPT_P}$${salt.toString('base64')}$${key.toString('base64')}`;
}

/** A hash of a throw-away password, compared against when the account does not exist (equal timing). */
let dummyHash: Promise<string> | null = null;

export async function verifyPassword(password: string, stored: string | null): Promise<boolean> {
  const hash = stored ?? (await (dummyHash ??= hashPassword(randomBytes(12).toString('hex'))));
  const [scheme, , , , saltB64, keyB64] = hash.split('$');
  if (scheme !== 'scrypt' || !saltB64 || !keyB64) return false;
  const key = await scryptAsync(password, Buffer.from(saltB64, 'base64'));
  const expected = Buffer.from(keyB64, 'base64');
  return key.length === expected.length && timingSafeEqual(key, expected) && stored !== null;
}

// ---- Tokens -------------------------------------------------------------------

/** Tokens are kept only as their SHA-256, so a dump of the state holds no usable secret. */
const digest = (token: string) => createHash('sha256').update(token).digest('hex');

export interface TokenResponse {
  accessToken: string;
  accessTokenExpiresAt: number;
  refreshToken: string;
}

interface AccessEntry {
  userId: string;
  familyId: string;
  expiresAt: number;
}
interface RefreshEntry {
  userId: string;
  familyId: string;
  expiresAt: number;
  rotatedAt: number | null;
}
interface Family {
  userId: string;
  deviceName: string;
  createdAt: number;
}

export interface AuthOptions {
  accessTtlMs: number;
  refreshGraceMs: number;
  refreshTtlMs: number;
}

/**
 * Access and refresh tokens. A refresh rotates: the answer carries a new refresh token, and the
 * old one keeps working for `refreshGraceMs` (two tabs refreshing at once both succeed). Using a
 * rotated token after that is treated as theft: the whole device session (family) is revoked.
 */
export class TokenStore {
  private readonly access = new Map<string, AccessEntry>();
  private readonly refresh = new Map<string, RefreshEntry>();
  readonly families = new Map<string, Family>();
  /** Called with the family ids whose tokens were revoked, so the gateway can drop their sockets. */
  onRevoke: (familyIds: string[]) => void = () => {};

  constructor(
    private readonly clock: Clock,
    readonly opts: AuthOptions,
  ) {}

  issue(userId: string, deviceName = '', familyId?: string): TokenResponse {
    const now = this.clock.now();
    const fam = familyId ?? randomBytes(12).toString('hex');
    if (!this.families.has(fam)) this.families.set(fam, { userId, deviceName, createdAt: now });
    const accessToken = randomBytes(32).toString('base64url');
    const refreshToken = randomBytes(48).toString('base64url');
    const accessTokenExpiresAt = now + this.opts.accessTtlMs;
    this.access.set(digest(accessToken), { userId, familyId: fam, expiresAt: accessTokenExpiresAt });
    this.refresh.set(digest(refreshToken), { userId, familyId: fam, expiresAt: now + this.opts.refreshTtlMs, rotatedAt: null });
    return { accessToken, accessTokenExpiresAt, refreshToken };
  }

  rotate(refreshToken: string): TokenResponse {
    const key = digest(refreshToken);
    const entry = this.refresh.get(key);
    const now = this.clock.now();
    if (!entry || entry.expiresAt <= now || !this.families.has(entry.familyId)) {
      throw unauthorized('Your session has ended. Sign in again.');
    }
    if (entry.rotatedAt !== null && now - entry.rotatedAt > this.opts.refreshGraceMs) {
      this.revokeFamilies([entry.familyId]);
      throw unauthorized('Your session has ended. Sign in again.');
    }
    if (entry.rotatedAt === null) entry.rotatedAt = now;
    return this.issue(entry.userId, undefined, entry.familyId);
  }

  /**
   * The device session a refresh token belongs to, rotated or not (signing out with it ends that
   * session either way); null for an unknown, expired or revoked one.
   */
  familyOfRefresh(refreshToken: string): string | null {
    const entry = this.refresh.get(digest(refreshToken));
    if (!entry || entry.expiresAt <= this.clock.now() || !this.families.has(entry.familyId)) return null;
    return entry.familyId;
  }

  /** Resolves a bearer token; an expired one gives `TOKEN_EXPIRED` so that the client refreshes. */
  check(token: string | undefined): { userId: string; familyId: string } {
    if (!token) throw unauthorized();
    const entry = this.access.get(digest(token));
    if (!entry || !this.families.has(entry.familyId)) throw unauthorized('Invalid token');
    if (entry.expiresAt <= this.clock.now()) throw new ApiError(401, 'TOKEN_EXPIRED', 'Access token expired');
    return { userId: entry.userId, familyId: entry.familyId };
  }

  fromHeaders(headers: IncomingHttpHeaders): { userId: string; familyId: string } {
    const h = headers.authorization;
    const m = typeof h === 'string' ? /^Bearer\s+(\S+)$/i.exec(h) : null;
    return this.check(m?.[1]);
  }

  revokeFamilies(ids: string[]): void {
    if (!ids.length) return;
    const set = new Set(ids);
    for (const id of ids) this.families.delete(id);
    for (const [k, v] of this.access) if (set.has(v.familyId)) this.access.delete(k);
    for (const [k, v] of this.refresh) if (set.has(v.familyId)) this.refresh.delete(k);
    this.onRevoke(ids);
  }

  /** Ends every device session of a user, except `keepFamily`. */
  revokeUser(userId: string, keepFamily?: string): void {
    const ids = [...this.families].filter(([id, f]) => f.userId === userId && id !== keepFamily).map(([id]) => id);
    this.revokeFamilies(ids);
  }
}

// ---- E-mailed codes -----------------------------------------------------------

export interface SentMail {
  to: string;
  subject: string;
  text: string;
  code: string;
  at: number;
}

export interface PendingCode<T> {
  codeHash: string;
  expiresAt: number;
  attempts: number;
  data: T;
}

export const CODE_TTL_MS = 15 * 60_000;
export const CODE_MAX_ATTEMPTS = 5;

export function newCode(): { code: string; codeHash: string } {
  const code = String(randomInt(0, 1_000_000)).padStart(6, '0');
  return { code, codeHash: digest(code) };
}

/**
 * Checks a code against a pending entry: wrong, expired or used up codes all read the same to the
 * caller. After too many wrong tries the entry is dropped, so a code cannot be guessed.
 */
export function takeCode<T>(map: Map<string, PendingCode<T>>, key: string, code: string, now: number): T | null {
  const p = map.get(key);
  if (!p) return null;
  if (p.expiresAt <= now) {
    map.delete(key);
    return null;
  }
  const a = Buffer.from(p.codeHash);
  const b = Buffer.from(digest(code));
  if (a.length !== b.length || !timingSafeEqual(a, b)) {
    if (++p.attempts >= CODE_MAX_ATTEMPTS) map.delete(key);
    return null;
  }
  map.delete(key);
  return p.data;
}

// ---- Simple fixed-window limiter -------------------------------------------------

export class Limiter {
  private readonly hits = new Map<string, { start: number; count: number }>();
  constructor(
    private readonly clock: Clock,
    private readonly max: number,
    private readonly windowMs: number,
  ) {}

  /** Counts one hit; throws `RATE_LIMITED` when the key is over its budget (`max` or the limiter's). */
  hit(key: string, max = this.max): void {
    const now = this.clock.now();
    const e = this.hits.get(key);
    if (!e || now - e.start >= this.windowMs) {
      if (this.hits.size >= PRUNE_AT) this.prune(now);
      this.hits.set(key, { start: now, count: 1 });
      return;
    }
    if (++e.count > max) {
      throw new ApiError(429, 'RATE_LIMITED', 'Too many attempts. Try again soon.', {}, e.start + this.windowMs - now);
    }
  }

  /** Gives back one hit (an attempt that turned out fine). */
  refund(key: string): void {
    const e = this.hits.get(key);
    if (e && e.count > 0) e.count--;
  }

  reset(key: string): void {
    this.hits.delete(key);
  }

  /** Keys are partly chosen by callers (typed logins): windows that ended are dropped, so the map stays small. */
  private prune(now: number): void {
    for (const [k, e] of this.hits) if (now - e.start >= this.windowMs) this.hits.delete(k);
  }
}

const PRUNE_AT = 10_000;
