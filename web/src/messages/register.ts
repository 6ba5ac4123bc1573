// Plugs the message cache and the outbox into the session (dispatch events,
// gateway state, sign-out) and the REST actions (reactions, sending).
// The one file that knows how features are wired; the modules it imports do not.
import { setMessageCachePort } from '../actions/ports';
import { registerRealtimeOwner } from '../session/owners';
import { clearCache, findMessage, invalidateAll, onCreated, onDeleted, onReaction, onUpdated } from './cache';
import { closeOutbox, flushOutbox, restoreOutbox, sendMessage, setOutboxConnected } from './outbox';

export function registerMessages(): () => void {
  const unregister = [
    registerRealtimeOwner('messages', {
      onCreated,
      onUpdated,
      onDeleted,
      onReaction,
      invalidateAll,
      clearAll() {
        clearCache();
        // Sign-out keeps the account's stored entries; "Log out" deletes them before it gets here.
        closeOutbox(false);
      },
      restoreOutbox,
      setOutboxConnected,
      flushOutbox,
    }),
    setMessageCachePort({ findMessage, onReaction, sendMessage }),
  ];
  return () => unregister.forEach((undo) => undo());
}

/** Registered when this module loads; this undoes it (benchmarks, tests). */
export const unregisterMessages = registerMessages();
