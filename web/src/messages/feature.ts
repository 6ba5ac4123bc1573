// The message cache and the outbox as one feature of the registry: the
// dispatch table's message events, the session's outbox steps, and the actions
// others ask of it. The one place that knows how this feature is wired; the
// modules it gathers do not.
import type { MessagesFeature } from '../features/contracts';
import type { FeatureLifecycle } from '../features/contracts';
import { clearCache, findMessage, invalidateAll, onCreated, onDeleted, onReaction, onUpdated } from './cache';
import { closeOutbox, deleteUnsent, flushOutbox, restoreOutbox, sendMessage, setOutboxConnected, unsentCount } from './outbox';
import { messagesInMemory, outboxSize } from './store';

export const messagesFeature: MessagesFeature & FeatureLifecycle = {
  onCreated,
  onUpdated,
  onDeleted,
  onReaction,
  invalidateAll,
  clearAll() {
    clearCache();
    // Sign-out keeps the account's stored entries; a chosen "Log out" deleted them before it got here.
    closeOutbox(false);
  },
  restoreOutbox,
  setOutboxConnected,
  flushOutbox,
  findMessage,
  sendMessage,
  unsentCount,
  deleteUnsent,
  memoryCounts: () => ({ messages: messagesInMemory(), outbox: outboxSize() }),
};
