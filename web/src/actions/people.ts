// Friends, blocks and direct conversations.
import { ApiError } from '../api/errors';
import { apiRequest } from '../api/client';
import { isolatedName } from '../format/format';
import { appActions, appStore } from '../stores/appStore';
import type { Channel, Id, Relationship } from '../stores/records';
import { toastFailure, withErrorToast } from './helpers';
import { requireFeature } from '../features/registry';

export function sendFriendRequest(username: string): Promise<Relationship | undefined> {
  return apiRequest<Relationship | undefined>('POST', '/relationships', { username });
}

export async function acceptFriendRequest(userId: Id): Promise<void> {
  await withErrorToast(apiRequest('PUT', `/relationships/${userId}`));
}

/** Remove a friend, cancel or ignore a request, or unblock. */
export async function removeRelationship(userId: Id): Promise<void> {
  await withErrorToast(apiRequest('DELETE', `/relationships/${userId}`));
}

function blockRequest(userId: Id): Promise<unknown> {
  return apiRequest('PUT', `/relationships/${userId}/block`);
}

export async function blockUser(userId: Id): Promise<void> {
  await withErrorToast(blockRequest(userId));
}

export function confirmBlock(userId: Id): void {
  const shown = appStore.getState().users[userId]?.displayName;
  const name = shown ? isolatedName(shown) : 'this person';
  requireFeature('navigation').setModal({
    kind: 'confirm',
    title: `Block ${name}?`,
    body: `${name} won't be able to message you, and you'll no longer be friends. You can unblock them later from Friends → Blocked.`,
    confirmLabel: 'Block',
    danger: true,
    // The request itself, not `blockUser`: the dialog shows a failure and
    // stays open, where the toasting action would let it close as if done.
    onConfirm: () => blockRequest(userId),
  });
}

function existingDm(userId: Id): Channel | undefined {
  return Object.values(appStore.getState().channels).find((c) => c.type === 'dm' && c.recipientIds?.includes(userId));
}

/** The one-to-one conversation with a user, created when there is none. */
export async function ensureDm(userId: Id): Promise<Channel> {
  // Every conversation of mine lists me, so "a DM containing me" would match
  // any of them; a conversation with myself is not a thing to create either.
  if (userId === appStore.getState().me?.id) {
    throw new ApiError({ code: 'INVALID_RECIPIENT', message: "You can't message yourself", status: 0 });
  }
  const existing = existingDm(userId);
  if (existing) return existing;
  const channel = await apiRequest<Channel>('POST', '/dms', { recipientIds: [userId] });
  appActions.upsertChannel(channel);
  return channel;
}

export async function sendDirectMessage(userId: Id, text: string): Promise<Channel> {
  const channel = await ensureDm(userId);
  requireFeature('messages').sendMessage(channel.id, text, [], null);
  return channel;
}

export async function openDm(userId: Id): Promise<void> {
  const navigation = requireFeature('navigation');
  let channel: Channel;
  try {
    channel = await ensureDm(userId);
  } catch (error) {
    toastFailure(error, "Couldn't open DM");
    return;
  }
  navigation.go({ kind: 'dm', channelId: channel.id });
}

export async function closeDm(channelId: Id): Promise<void> {
  await withErrorToast(apiRequest('DELETE', `/dms/${channelId}`));
}
