// What the session does with what the gateway connection brings: dispatches
// go to the table, state changes to the data store and the outbox, and the
// presence to carry in identify comes from the data store.
import { callSafely, feature } from '../features/registry';
import type { GatewayHandler } from '../gateway/protocol';
import { appActions, appStore } from '../stores';
import { handleDispatch } from './dispatch';

export const gatewayHandler: GatewayHandler = {
  onDispatch: handleDispatch,
  onState(state) {
    appActions.setConnection(state);
    callSafely(
      () => feature('messages')?.setOutboxConnected(state === 'connected'),
      (err) => console.warn('[gateway] outbox state', err),
    );
  },
  onReset() {},
  getPresence() {
    const s = appStore.getState();
    return s.ready ? s.myPresence : undefined;
  },
  onSessionApplied() {
    // After READY/RESUMED is in the stores, so resent messages land in a hydrated cache.
    callSafely(
      () => feature('messages')?.flushOutbox(),
      (err) => console.warn('[gateway] outbox flush', err),
    );
  },
};
