// What the session does with what the gateway connection brings: dispatches
// go to the table, state changes to the data store, an applied session to the
// outbox, and the presence to carry in identify comes from the data store.
import { callSafely, feature } from '../features/registry';
import type { GatewayHandler } from '../gateway/protocol';
import { notePresenceAtReady, notePresenceTold, resendPresenceIfChanged } from '../idle';
import { appActions, appStore } from '../stores';
import { handleDispatch } from './dispatch';

export const gatewayHandler: GatewayHandler = {
  onDispatch: handleDispatch,
  onState(state) {
    appActions.setConnection(state);
    // The outbox goes out only to a session whose READY was taken (onSessionApplied), never to one refused.
    if (state === 'connected') return;
    callSafely(
      () => feature('messages')?.setOutboxConnected(false),
      (err) => console.warn('[gateway] outbox state', err),
    );
  },
  onReset() {},
  getPresence() {
    const s = appStore.getState();
    if (!s.ready) return undefined;
    notePresenceTold(s.myPresence);
    return s.myPresence;
  },
  onSessionApplied(kind) {
    // A presence change made while the connection was down was dropped, and a
    // resume carries none: tell the server now what it missed.
    callSafely(
      () => (kind === 'READY' ? notePresenceAtReady(appStore.getState().myPresence) : resendPresenceIfChanged()),
      (err) => console.warn('[gateway] presence after', kind, err),
    );
    // After READY/RESUMED is in the stores, so resent messages land in a hydrated cache.
    callSafely(
      () => {
        const messages = feature('messages');
        messages?.setOutboxConnected(true);
        messages?.flushOutbox();
      },
      (err) => console.warn('[gateway] outbox flush', err),
    );
    callSafely(
      () => feature('voice')?.onGatewayBack(),
      (err) => console.warn('[gateway] voice after', kind, err),
    );
    callSafely(
      () => feature('calls')?.onGatewayBack(),
      (err) => console.warn('[gateway] calls after', kind, err),
    );
  },
};
