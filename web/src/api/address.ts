// Where the chat server lives, and every address derived from it.
//
// The server address is always kept as a bare origin (scheme, host, port):
// it becomes part of the REST root, the gateway URL and the name under which
// the refresh token is stored, so a path, query or user-info typed on the
// sign-in screen must never leak into any of those.
import { looseKeys } from '../persist/keys';
import { isNative } from '../native';

/** The public chat server this build talks to when nothing else is chosen.
 *  A build setting: `VITE_DEFAULT_SERVER=http://127.0.0.1:8080 npm -w web run build`
 *  makes a local trial build. */
export const SHIPPED_DEFAULT_SERVER = 'https://chat.quenlark.dev';

/** Local-storage key of the chosen server address (plain text, not JSON). */
export const SERVER_URL_KEY = looseKeys.serverUrl;

/** The built-in default server of this build, normalised. A malformed build
 *  setting falls back to the shipped address rather than breaking start-up. */
export function builtInDefaultServer(): string {
  const configured = readBuildSetting();
  return (configured && normalizeServerUrl(configured)) || SHIPPED_DEFAULT_SERVER;
}

function readBuildSetting(): string | undefined {
  try {
    const value = import.meta.env?.VITE_DEFAULT_SERVER;
    return typeof value === 'string' && value.trim() !== '' ? value : undefined;
  } catch {
    return undefined;
  }
}

/**
 * Reduce a typed or stored server address to its origin.
 * Returns null unless the text is an absolute http or https URL with a host.
 * `HTTPS://Chat.Example.org:443/app/?x=1` → `https://chat.example.org`.
 */
export function normalizeServerUrl(text: string): string | null {
  const trimmed = text.trim();
  if (!/^https?:\/\/./i.test(trimmed)) return null;
  let url: URL;
  try {
    url = new URL(trimmed);
  } catch {
    return null;
  }
  if ((url.protocol !== 'http:' && url.protocol !== 'https:') || url.hostname === '') return null;
  // `host` already drops the scheme's default port and lower-cases the name;
  // user-info, path, query and fragment are left behind on purpose.
  return `${url.protocol}//${url.host}`;
}

const LOCAL_SERVER = /^https?:\/\/(localhost|127\.0\.0\.1|\[::1\])(:\d+)?\/?$/i;

/** True for http(s) addresses of this machine (localhost, 127.0.0.1, [::1]). */
export function isLocalServerUrl(text: string): boolean {
  return LOCAL_SERVER.test(text);
}

/** What the page can tell about where it runs; passed in so tests need no real window. */
export interface PageLocation {
  /** The page runs inside the desktop shell. */
  native: boolean;
  /** `location.protocol` of the page, e.g. "https:". */
  protocol: string;
  /** `location.origin` of the page. */
  origin: string;
}

export function currentPageLocation(): PageLocation {
  const w = typeof window === 'undefined' ? undefined : window;
  return {
    native: isNative,
    protocol: w?.location?.protocol ?? '',
    origin: w?.location?.origin ?? '',
  };
}

/** A plain browser page served over https talks to its own origin; everything
 *  else (the desktop shell, an http page) uses the built-in default. */
export function defaultServerUrl(page: PageLocation = currentPageLocation(), builtIn = builtInDefaultServer()): string {
  if (!page.native && page.protocol === 'https:') {
    return normalizeServerUrl(page.origin) ?? builtIn;
  }
  return builtIn;
}

/** The start value, read once when the page loads. A stored local address is
 *  honoured only when the default itself is local, so a stray development
 *  address cannot strand a shipped client. */
export function storedServerUrl(
  readStored: () => string | null = readStoredServerUrl,
  fallback: string = defaultServerUrl(),
): string {
  let stored: string | null;
  try {
    stored = readStored();
  } catch {
    return fallback;
  }
  if (stored === null || stored === '') return fallback;
  // Judge the origin, not the text: a path or an alternative spelling of
  // 127.0.0.1 must not slip a local address past the rule.
  const origin = normalizeServerUrl(stored);
  if (origin === null) return fallback;
  if (isLocalServerUrl(origin) && !isLocalServerUrl(fallback)) return fallback;
  return origin;
}

function readStoredServerUrl(): string | null {
  return window.localStorage.getItem(SERVER_URL_KEY);
}

/** `<server>/api/v1`: the root of every REST path. */
export function restRoot(serverUrl: string): string {
  return `${serverUrl}/api/v1`;
}

/** `ws(s)://host[:port]/gateway`. */
export function gatewayUrlOf(serverUrl: string): string {
  return `${serverUrl.replace(/^http/i, 'ws')}/gateway`;
}

/** Health check, outside the REST root. */
export function healthUrlOf(serverUrl: string): string {
  return `${serverUrl}/health`;
}

export function updateDescriptionUrlOf(serverUrl: string): string {
  return `${serverUrl}/updates/latest.json`;
}

export function modelFileUrlOf(serverUrl: string, fileName: string): string {
  return `${serverUrl}/models/dfn/${fileName}`;
}

export function customEmojiUrlOf(serverUrl: string, emojiId: string): string {
  return `${serverUrl}/files/emojis/${emojiId}.webp`;
}

/** Secure-storage key of a server's refresh token: characters outside
 *  [A-Za-z0-9.:-] become "_", cut to 150 so the whole key stays ≤ 164. */
export function refreshTokenKey(serverUrl: string): string {
  return `refresh_token:${serverUrl.replace(/[^a-zA-Z0-9.:-]/g, '_').slice(0, 150)}`;
}
