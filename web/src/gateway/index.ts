// The page's one gateway connection. The session life cycle installs the
// handler that applies dispatches; until then frames are counted and dropped.
import { tokenManager } from '../api';
import { appVersion, clientPlatform } from '../native';
import { GatewayClient, type GatewayDeps, type GatewaySocket } from './GatewayClient';
import type { GatewayHandler } from './protocol';

export { GatewayClient, backoffCeiling } from './GatewayClient';
export type { GatewayDeps, GatewaySocket, GatewayStats, GatewayTimers } from './GatewayClient';
export * from './protocol';
export { subscribeMessageEvents, emitMessageEvent, type MessageLiveEvent } from './messageBus';

const noHandler: GatewayHandler = {
  onDispatch: () => {},
  onState: () => {},
  onReset: () => {},
  getPresence: () => undefined,
};

let installed: GatewayHandler = noHandler;

/** Installed once by the session module; every callback goes to it. */
export function setGatewayHandler(handler: GatewayHandler): void {
  installed = handler;
}

const browserDeps: GatewayDeps = {
  // The browser socket is structurally wider than what the client uses.
  createSocket: (url) => new WebSocket(url) as unknown as GatewaySocket,
  url: () => tokenManager.gatewayUrl,
  token: () => tokenManager.token(),
  refresh: () => tokenManager.refresh(),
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
};

export const gateway = new GatewayClient(
  {
    onDispatch: (frame) => installed.onDispatch(frame),
    onState: (state) => installed.onState(state),
    onReset: () => installed.onReset(),
    getPresence: () => installed.getPresence(),
    onSessionApplied: (kind) => installed.onSessionApplied?.(kind),
  },
  browserDeps,
);
