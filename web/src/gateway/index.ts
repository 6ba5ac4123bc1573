// The page's one gateway connection. The session attaches the handler that
// applies dispatches at start-up; until then frames are counted and dropped.
import { create } from 'zustand';
import { tokenManager } from '../api';
import { appVersion, clientPlatform } from '../native';
import { GatewayClient, type GatewayDeps, type GatewaySocket } from './GatewayClient';
import type { GatewayHandler } from './protocol';

export { GatewayClient, backoffCeiling } from './GatewayClient';
export type { GatewayDeps, GatewaySocket, GatewayStats, GatewayTimers } from './GatewayClient';
export * from './protocol';
export { subscribeMessageEvents, emitMessageEvent, type MessageLiveEvent } from './messageBus';

/** Until the session attaches its handler. */
export const detachedHandler: GatewayHandler = {
  onDispatch: () => {},
  onState: () => {},
  onReset: () => {},
  getPresence: () => undefined,
};

/**
 * Whether the connection was lost only because the server was slow to answer
 * (it is there), or because it answered the token refresh with a server error
 * (its text), and whether the server took the current socket (a session is
 * being started): the start-up screen and the title bar say so rather than
 * that it cannot be reached. While the wait a rate limit asked for runs
 * (`rateLimited`), a retry is refused: they show "Retry now" disabled.
 */
export interface ServerFacts {
  slow: boolean;
  serverError: string | null;
  reached: boolean;
  rateLimited: boolean;
}

export const slowServerStore = create<ServerFacts>(() => ({
  slow: false,
  serverError: null,
  reached: false,
  rateLimited: false,
}));

const browserDeps: GatewayDeps = {
  // The browser socket is structurally wider than what the client uses.
  createSocket: (url) => new WebSocket(url) as unknown as GatewaySocket,
  url: () => tokenManager.gatewayUrl,
  token: () => tokenManager.token(),
  refresh: () => tokenManager.refresh(),
  dropStaleRefresh: () => void tokenManager.dropStaleRefresh(),
  client: () => ({ version: appVersion, platform: clientPlatform }),
  timers: {
    setTimeout: (fn, ms) => window.setTimeout(fn, ms),
    clearTimeout: (id) => window.clearTimeout(id as number),
    setInterval: (fn, ms) => window.setInterval(fn, ms),
    clearInterval: (id) => window.clearInterval(id as number),
  },
  monotonicNow: () => performance.now(),
  wallNow: () => Date.now(),
  random: Math.random,
  isOnline: () => (typeof navigator === 'undefined' ? true : navigator.onLine !== false),
  network: typeof window !== 'undefined' ? window : undefined,
  warn: (...args) => console.warn(...args),
  onSlowServer: (slow) => slowServerStore.setState({ slow }),
  onServerError: (serverError) => slowServerStore.setState({ serverError }),
  onServerReached: (reached) => slowServerStore.setState({ reached }),
  onRateLimited: (rateLimited) => slowServerStore.setState({ rateLimited }),
};

export const gateway = new GatewayClient(detachedHandler, browserDeps);
