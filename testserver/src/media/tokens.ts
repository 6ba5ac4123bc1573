import { createHmac, timingSafeEqual } from 'node:crypto';

/** What a media access token lets its holder do in one room. */
export interface MediaGrant {
  room: string;
  roomJoin: boolean;
  canPublish: boolean;
  canSubscribe: boolean;
  /** Empty: every source. */
  canPublishSources: string[];
}

export interface MediaClaims {
  sub: string;
  name: string;
  video: MediaGrant;
  exp: number;
  nbf?: number;
}

const b64url = (b: Buffer | string): string => Buffer.from(b).toString('base64url');

/** An HS256 JWT: the form the media client library hands over unread. */
export function signMediaToken(secret: string, claims: Omit<MediaClaims, 'exp'>, ttlSeconds: number, nowMs: number): string {
  const head = b64url(JSON.stringify({ alg: 'HS256', typ: 'JWT' }));
  const body = b64url(
    JSON.stringify({ ...claims, exp: Math.floor(nowMs / 1000) + ttlSeconds, nbf: Math.floor(nowMs / 1000) - 5 }),
  );
  const sig = createHmac('sha256', secret).update(`${head}.${body}`).digest('base64url');
  return `${head}.${body}.${sig}`;
}

export class TokenRefused extends Error {}

/** The token's claims; throws `TokenRefused` with a reason a person can read. */
export function verifyMediaToken(secret: string, token: string | null | undefined, nowMs: number): MediaClaims {
  if (!token) throw new TokenRefused('no access token');
  const parts = token.split('.');
  if (parts.length !== 3) throw new TokenRefused('malformed token');
  const want = createHmac('sha256', secret).update(`${parts[0]}.${parts[1]}`).digest();
  const got = Buffer.from(parts[2], 'base64url');
  if (got.length !== want.length || !timingSafeEqual(got, want)) throw new TokenRefused('invalid token signature');
  let claims: MediaClaims;
  try {
    const head = JSON.parse(Buffer.from(parts[0], 'base64url').toString());
    if (head.alg !== 'HS256') throw new Error();
    claims = JSON.parse(Buffer.from(parts[1], 'base64url').toString());
  } catch {
    throw new TokenRefused('malformed token');
  }
  if (typeof claims.exp !== 'number' || claims.exp * 1000 <= nowMs) throw new TokenRefused('token is expired');
  if (typeof claims.sub !== 'string' || !claims.sub || !claims.video?.roomJoin || typeof claims.video.room !== 'string') {
    throw new TokenRefused('token grants no room');
  }
  return claims;
}
