// Wires the gateway into the page: installs its handler, the sign-out hook for
// refused refresh tokens, the typing sweep and the auto-away starter.
import { setGatewayPort } from '../actions/ports';
import { tokenManager } from '../api';
import { gateway, setGatewayHandler, type GatewayHandler } from '../gateway';
import { startAutoAway } from '../idle';
import { appActions, appStore } from '../stores';
import { handleDispatch, sweepTyping } from './dispatch';
import { owner, registerStarter } from './owners';
import { signOutLocally } from './sessionStore';

export {
  currentChannelId,
  dispatchEventNames,
  firstTextChannel,
  fixView,
  handleDispatch,
  hasSeenReady,
  HOME_ONLINE,
  TYPING_LIFETIME_MS,
} from './dispatch';
export {
  authenticate,
  bootSession,
  logOut,
  peekRememberedPassword,
  sessionStore,
  signOutLocally,
  takeRememberedPassword,
  type AuthKind,
  type SessionPhase,
  type SignOutReason,
} from './sessionStore';
export * from './owners';
export { gateway };

export const gatewayHandler: GatewayHandler = {
  onDispatch: handleDispatch,
  onState(state) {
    appActions.setConnection(state);
    try {
      owner('messages')?.setOutboxConnected(state === 'connected');
    } catch (err) {
      console.warn('[gateway] outbox state', err);
    }
  },
  onReset() {},
  getPresence() {
    const s = appStore.getState();
    return s.ready ? s.myPresence : undefined;
  },
  onSessionApplied() {
    // After READY/RESUMED is in the stores, so resent messages land in a hydrated cache.
    try {
      owner('messages')?.flushOutbox();
    } catch (err) {
      console.warn('[gateway] outbox flush', err);
    }
  },
};

setGatewayHandler(gatewayHandler);
// The REST actions send typing signals through the gateway.
setGatewayPort({ send: (frame) => gateway.send(frame) });
tokenManager.onLoggedOut = () => void signOutLocally('sessionEnded');
registerStarter('autoAway', startAutoAway);

export const TYPING_SWEEP_MS = 1000;
if (typeof window !== 'undefined') window.setInterval(() => sweepTyping(), TYPING_SWEEP_MS);
