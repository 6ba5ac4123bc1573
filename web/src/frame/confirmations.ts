// The confirmations in front of destructive actions. Each does nothing when
// the Space or channel is no longer in the data store.
import { closeDm, deleteChannel, deleteSpace, kickMember, leaveSpace, withErrorToast } from '../actions';
import { apiRequest } from '../api/client';
import { layoutActions } from '../navigation/layoutStore';
import { feature } from '../features/registry';
import { isolatedName } from '../format/format';
import { logOut } from '../session/sessionStore';
import { appStore } from '../stores/appStore';
import { displayNameOf, groupName } from '../stores/selectors';
import type { Id } from '../stores/records';

export function confirmLeaveSpace(spaceId: Id): void {
  const space = appStore.getState().spaces[spaceId];
  if (!space) return;
  layoutActions.setModal({
    kind: 'confirm',
    title: `Leave ${isolatedName(space.name)}?`,
    body: "You won't be able to rejoin unless someone invites you again.",
    confirmLabel: 'Leave Space',
    danger: true,
    onConfirm: () => leaveSpace(spaceId),
  });
}

export function confirmDeleteSpace(spaceId: Id): void {
  const space = appStore.getState().spaces[spaceId];
  if (!space) return;
  layoutActions.setModal({
    kind: 'confirm',
    title: `Delete ${isolatedName(space.name)}?`,
    body: 'This permanently deletes the Space, every channel and all messages for everyone. This cannot be undone.',
    confirmLabel: 'Delete Space',
    danger: true,
    onConfirm: () => deleteSpace(spaceId),
  });
}

export function confirmDeleteChannel(channelId: Id): void {
  const channel = appStore.getState().channels[channelId];
  if (!channel) return;
  const name = isolatedName(channel.name ?? '');
  if (channel.type === 'category') {
    layoutActions.setModal({
      kind: 'confirm',
      title: `Delete ${name}?`,
      body: 'Channels inside it will be kept and moved out of the category.',
      confirmLabel: 'Delete category',
      danger: true,
      onConfirm: () => deleteChannel(channelId),
    });
    return;
  }
  layoutActions.setModal({
    kind: 'confirm',
    title: channel.type === 'text' ? `Delete #${name}?` : `Delete ${name}?`,
    body: 'All messages in this channel will be permanently deleted. This cannot be undone.',
    confirmLabel: 'Delete channel',
    danger: true,
    onConfirm: () => deleteChannel(channelId),
  });
}

/**
 * Kicking a member asks first. A refused kick is said in an error toast and
 * the dialog closes: trying again would be refused the same way.
 */
export function confirmKick(spaceId: Id, userId: Id): void {
  const state = appStore.getState();
  if (!state.spaces[spaceId]) return;
  const name = isolatedName(displayNameOf(state.users[userId], state.members[spaceId]?.byUser[userId]));
  layoutActions.setModal({
    kind: 'confirm',
    title: `Kick ${name}?`,
    body: 'They can rejoin with a new invite.',
    confirmLabel: 'Kick',
    danger: true,
    onConfirm: () => withErrorToast(kickMember(spaceId, userId)),
  });
}

/**
 * Leaving a group conversation cannot be undone by the one who leaves, so it
 * asks first. The request's failure reaches the dialog (which stays open with
 * the error) instead of a detached toast.
 */
export function confirmLeaveGroup(channelId: Id): void {
  const state = appStore.getState();
  const channel = state.channels[channelId];
  if (!channel) return;
  layoutActions.setModal({
    kind: 'confirm',
    title: `Leave ${isolatedName(groupName(state, channel))}?`,
    body: "You won't see this group's messages any more unless someone adds you again.",
    confirmLabel: 'Leave group',
    danger: true,
    onConfirm: () => apiRequest('DELETE', `/dms/${channelId}`),
  });
}

/** "Close DM" for a one-to-one conversation (nothing is lost), "Leave group" asks first. */
export function closeOrLeave(channelId: Id): void {
  const channel = appStore.getState().channels[channelId];
  if (!channel) return;
  if (channel.type === 'group_dm') confirmLeaveGroup(channelId);
  else void closeDm(channelId);
}

/** "Log out" deletes this account's unsent messages, so with any waiting it asks first. */
export function confirmLogOut(): void {
  const messages = feature('messages');
  const unsent = messages?.unsentCount() ?? 0;
  if (unsent === 0) {
    void logOut();
    return;
  }
  layoutActions.setModal({
    kind: 'confirm',
    title: 'Log out?',
    body: `${unsent} unsent messages will be deleted`,
    confirmLabel: 'Log out',
    danger: true,
    onConfirm: () => {
      messages?.deleteUnsent();
      return logOut();
    },
  });
}
