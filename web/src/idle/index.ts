// Own presence and auto-away, bound to the data store, the gateway and the shell.
import { gateway } from '../gateway';
import { invokeCommand, isNative } from '../native';
import type { Feature } from '../features/contracts';
import { feature } from '../features/registry';
import { appActions, appStore } from '../stores';
import { createAutoAway } from './autoAway';
import { createIdleSource } from './idleTime';
import { pageInputClock } from './inputClock';
import { createPresenceSender } from './presenceSender';

export { pageInputClock } from './inputClock';
export type { PresencePatch } from './presenceSender';

const presence = createPresenceSender({
  read: () => appStore.getState().myPresence,
  write: (next) => appActions.setMyPresence(next),
  send: (frame) => gateway.send(frame),
  setTimeout: (fn, ms) => window.setTimeout(fn, ms),
  clearTimeout: (id) => window.clearTimeout(id as number),
});

/** Change the own presence locally at once; the server hears it 150 ms after the last change. */
export const setPresence = presence.setPresence;

/** Forget a presence change that has not gone out yet (sign-out). */
export const cancelPendingPresence = presence.cancel;

/** An identify carried this presence. */
export const notePresenceTold = presence.noteTold;

/** READY was applied with this own presence. */
export const notePresenceAtReady = presence.noteReady;

/** After a resume: send the own presence when it differs from what the server was last told. */
export const resendPresenceIfChanged = presence.resendIfChanged;

/** Idle seconds: system-wide on the desktop, else (or when the shell fails) the page's own clock. */
export const idleSeconds = createIdleSource({
  isNative,
  invoke: (cmd) => invokeCommand(cmd),
  pageIdleSeconds: () => pageInputClock.idleSeconds(),
});

const autoAway = createAutoAway({
  isConnected: () => appStore.getState().connection === 'connected',
  voiceStatus: () => feature('voice')?.myStatus() ?? 'idle',
  activities: () => appStore.getState().myPresence.activities ?? [],
  afk: () => appStore.getState().myPresence.afk === true,
  idleSeconds,
  setPresence,
  onInput: (listener) => pageInputClock.onInput(listener),
  setInterval: (fn, ms) => window.setInterval(fn, ms),
});

/** Start auto-away once per page (after the first READY). */
export function startAutoAway(): void {
  autoAway.start();
}

export const autoAwayFeature: Feature<'autoAway'> = { startAfterReady: startAutoAway };
