// Small actions shared by the sidebars' menus.
import { markRead } from '../actions/messages';
import { firstTextChannel } from '../stores/selectors';
import { appStore } from '../stores/appStore';
import { layoutActions, layoutStore } from '../navigation/layoutStore';
import { toast } from '../overlays/toast';
import type { Channel, Id } from '../stores/records';
import { copyText } from '../frame/platform';
import { isUnread, mentionCountOf } from '../stores/selectors';

/** Acknowledges every listed channel that has a message and is unread or holds mentions. */
export function markChannelsRead(channels: readonly Channel[]): void {
  const state = appStore.getState();
  for (const channel of channels) {
    if (!channel.lastMessageId) continue;
    if (isUnread(state, channel.id) || mentionCountOf(state, channel.id) > 0) markRead(channel.id, channel.lastMessageId);
  }
}

/** Opens a Space on its remembered channel when that still exists there, else its first text channel. */
export function openSpace(spaceId: Id): void {
  const state = appStore.getState();
  const remembered = layoutStore.getState().lastChannelBySpace[spaceId];
  const channel = remembered ? state.channels[remembered] : undefined;
  const target = channel && channel.spaceId === spaceId ? channel.id : firstTextChannel(state, spaceId);
  layoutActions.openChannel(spaceId, target);
}

/** Copies an id and says so. */
export function copyId(id: Id, what: 'Space' | 'channel' | 'user'): void {
  void copyText(id).then((ok) => {
    if (ok) toast.success(`Copied ${what} ID`);
    else toast.error("Couldn't copy to the clipboard");
  });
}
