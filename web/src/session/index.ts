// The session: the gateway's handler, the dispatch table and the sign-in life
// cycle. `wireSession` connects them to the page; the entry module's
// composition calls it once (tests call it for what they need).
import { registerFeature } from '../features/registry';
import { tokenManager } from '../api';
import { gateway, detachedHandler } from '../gateway';
import { gatewayHandler } from './gatewayHandler';
import { signOutLocally } from './sessionStore';
import { sweepTypingWhenDue } from './typingSweep';

export { dispatchEventNames, fixView, handleDispatch, HOME_ONLINE, TYPING_LIFETIME_MS } from './dispatch';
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
export { gatewayHandler } from './gatewayHandler';
export { gateway };

/**
 * Connects the session to the page: the gateway applies frames through the
 * session's handler, the REST actions send typing signals through the
 * gateway, a refused refresh token signs the page out, and expired typing
 * entries are swept as they fall due. Returns a function that undoes all of it.
 */
export function wireSession(): () => void {
  gateway.setHandler(gatewayHandler);
  const unregister = registerFeature('gateway', { send: (frame) => gateway.send(frame) });
  tokenManager.onLoggedOut = () => void signOutLocally('sessionEnded');
  const stopSweeping = sweepTypingWhenDue();
  return () => {
    stopSweeping();
    tokenManager.onLoggedOut = () => {};
    unregister();
    gateway.setHandler(detachedHandler);
  };
}
