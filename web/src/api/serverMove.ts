// Following a server that announces a new canonical address.
import { currentPageLocation, normalizeServerUrl, refreshTokenKey } from './address';
import type { SecretStore, TokenManager } from './tokenManager';
import { fetchServerDescription } from './serverMeta';
import { secrets, tokenManager } from './session';

/**
 * The canonical address `base` announces in `GET /meta`, without trailing "/",
 * or null when the answer is not 2xx or names none. Network failures,
 * time-outs and unparsable bodies reject.
 */
export async function fetchServerMetaUrl(base: string): Promise<string | null> {
  const url: unknown = (await fetchServerDescription(base))?.url;
  return typeof url === 'string' ? url.replace(/\/+$/, '') : null;
}

export interface ServerMoveEnv {
  tokens: TokenManager;
  secrets: SecretStore;
  /** A plain browser page served over https (it moves by navigating). */
  browserOverHttps: boolean;
  /** Replace the page's address, keeping path, query and fragment. */
  navigate: (url: string) => void;
  fetchMetaUrl?: (base: string) => Promise<string | null>;
}

/**
 * Follow a server move once at start-up. True only when the page is
 * navigating away; in the desktop shell the session moves with the address
 * and start-up continues (false).
 */
export async function checkServerMoveWith(env: ServerMoveEnv): Promise<boolean> {
  const current = env.tokens.serverUrl;
  if (!current.startsWith('https://')) return false;
  const fetchMeta = env.fetchMetaUrl ?? fetchServerMetaUrl;
  try {
    const raw = await fetchMeta(current);
    // Addresses are kept as origins, so the announced one is compared as one.
    const announced = raw === null ? null : normalizeServerUrl(raw);
    if (announced === null || !announced.startsWith('https://') || announced === current) return false;
    if (env.browserOverHttps) {
      env.navigate(announced);
      return true;
    }
    // Only move to an address that vouches for itself.
    const confirmed = await fetchMeta(announced);
    if (confirmed === null || normalizeServerUrl(confirmed) !== announced) return false;
    const oldKey = refreshTokenKey(current);
    const token = await env.secrets.get(oldKey);
    const newKey = refreshTokenKey(announced);
    if (token) await env.secrets.set(newKey, token);
    env.tokens.setServerUrl(announced);
    if (token && oldKey !== newKey) {
      try {
        await env.secrets.delete(oldKey);
      } catch {
        // The new entry is in place; a leftover old one does no harm.
      }
    }
    return false;
  } catch {
    return false;
  }
}

export function checkServerMove(): Promise<boolean> {
  const page = currentPageLocation();
  return checkServerMoveWith({
    tokens: tokenManager,
    secrets,
    browserOverHttps: !page.native && page.protocol === 'https:',
    navigate: (url) => {
      const { pathname, search, hash } = window.location;
      window.location.replace(`${url}${pathname}${search}${hash}`);
    },
  });
}
