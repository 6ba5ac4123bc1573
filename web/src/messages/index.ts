// The message cache and the outbox, as the rest of the page uses them.
import {
  ensureLoaded,
  invalidateAll,
  jumpTo,
  loadAfter,
  loadBefore,
  onCreated,
  onDeleted,
  onReaction,
  onUpdated,
  reload,
} from './cache';
import { discard, retry } from './outbox';

export { useMessages, channelOf, messagesInMemory, outboxSize } from './store';
export { applyReaction } from './reactions';
export {
  sendMessage,
  restoreOutbox,
  setOutboxConnected,
  flushOutbox,
  entryStatusText,
  unsentCount,
  deleteUnsent,
  STATUS_TEXT,
} from './outbox';
export { findMessage, CHANNEL_LIMIT, PAGE, WINDOW_LIMIT } from './cache';
export {
  setMessageSealer,
  LOCKED_TEXT,
  ENCRYPTION_OFF_TEXT,
  uploadSizeOf,
  SEAL_OVERHEAD_BYTES,
  type MessageSealer,
  type SealedPlain,
  type SealedFile,
} from './encryption';
export type { ChannelMessages, OutboxEntry, PendingUpload, OutboxStatus, StickerRecord, VoiceClip } from './types';

export const messages = {
  ensureLoaded,
  reload,
  loadBefore,
  loadAfter,
  jumpTo,
  invalidateAll,
  onCreated,
  onUpdated,
  onDeleted,
  onReaction,
};
export const outbox = { retry, discard };
