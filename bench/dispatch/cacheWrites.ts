// What the message cache writes into the data store for each MESSAGE_CREATED:
// it moves the channel's newest message forward and clears the author's
// typing entry there. Its own window of messages lives outside the store and
// is left out; so are its other events, which the stream does not carry.
import type { MessagesFeature } from '../../web/src/features/contracts';
import { registerFeature } from '../../web/src/features/registry';
import { appActions } from '../../web/src/stores';

const nothing = () => {};

export function registerCacheWrites(): () => void {
  const cache: MessagesFeature = {
    onCreated(m) {
      appActions.bumpChannel(m.channelId, m.id);
      appActions.setTyping(m.channelId, m.authorId, null);
    },
    onUpdated: nothing,
    onDeleted: nothing,
    onReaction: nothing,
    invalidateAll: nothing,
    clearAll: nothing,
    restoreOutbox: nothing,
    setOutboxConnected: nothing,
    flushOutbox: nothing,
    findMessage: () => undefined,
    sendMessage: nothing,
  };
  return registerFeature('messages', cache);
}
