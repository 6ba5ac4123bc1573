// Message actions: edit, delete, pin, react, read markers and typing.
import { apiRequest } from '../api/client';
import type { Feature } from '../features/contracts';
import { settingsStore } from '../settings/settingsStore';
import { appActions, appStore } from '../stores/appStore';
import type { Id } from '../stores/records';
import { toastFailure } from './helpers';
import { requireFeature } from '../features/registry';

export async function editMessage(channelId: Id, messageId: Id, content: string): Promise<boolean> {
  try {
    await apiRequest('PATCH', `/channels/${channelId}/messages/${messageId}`, { content });
    return true;
  } catch (error) {
    toastFailure(error, "Couldn't edit message");
    return false;
  }
}

export async function deleteMessage(channelId: Id, messageId: Id): Promise<void> {
  try {
    await apiRequest('DELETE', `/channels/${channelId}/messages/${messageId}`);
  } catch (error) {
    toastFailure(error, "Couldn't delete message");
  }
}

export async function setPinned(channelId: Id, messageId: Id, pinned: boolean): Promise<void> {
  try {
    await apiRequest(pinned ? 'PUT' : 'DELETE', `/channels/${channelId}/pins/${messageId}`);
  } catch (error) {
    toastFailure(error, pinned ? "Couldn't pin" : "Couldn't unpin");
  }
}

/** Add or remove my reaction at once; the opposite change undoes it when the server refuses. */
export async function toggleReaction(channelId: Id, messageId: Id, emoji: string): Promise<void> {
  const me = appStore.getState().me;
  if (!me) return;
  const cache = requireFeature('messages');
  const message = cache.findMessage(channelId, messageId);
  const mine = !!message?.reactions.some((r) => r.emoji === emoji && r.userIds.includes(me.id));
  cache.onReaction(channelId, messageId, me.id, emoji, !mine);
  try {
    await apiRequest(
      mine ? 'DELETE' : 'PUT',
      `/channels/${channelId}/messages/${messageId}/reactions/${encodeURIComponent(emoji)}/@me`,
    );
  } catch (error) {
    cache.onReaction(channelId, messageId, me.id, emoji, mine);
    toastFailure(error);
  }
}

export const ACK_QUIET_MS = 600;
const ackTimers = new Map<Id, ReturnType<typeof setTimeout>>();

type ReadListener = (channelId: Id) => void;
const readListeners = new Set<ReadListener>();

/**
 * Hears every read a person asked for (Escape, a "Mark as read", a
 * notification's button), also one that found the channel read already: the
 * open timeline marks its channel read as it follows the bottom, so a
 * person's read often changes no marker and only says "I have caught up".
 */
export function onReadByPerson(listener: ReadListener): () => void {
  readListeners.add(listener);
  return () => readListeners.delete(listener);
}

/**
 * Mark a channel read up to a message: badges clear at once, the server hears
 * about the latest message 600 ms after the last call for that channel.
 * `following`: the timeline marking what it shows at its bottom, not a
 * person's request.
 */
export function markRead(channelId: Id, messageId: Id, following = false): void {
  if (!following) for (const listener of readListeners) listener(channelId);
  const current = appStore.getState().readStates[channelId];
  if (current && current.lastReadMessageId === messageId && current.mentionCount === 0) return;
  appActions.setReadState({ channelId, lastReadMessageId: messageId, mentionCount: 0 });
  const pending = ackTimers.get(channelId);
  if (pending !== undefined) clearTimeout(pending);
  ackTimers.set(
    channelId,
    setTimeout(() => {
      ackTimers.delete(channelId);
      apiRequest('POST', `/channels/${channelId}/ack`, { messageId }).catch(() => {
        // The next read sends a newer marker anyway.
      });
    }, ACK_QUIET_MS),
  );
}

/** Sign-out: drop acknowledgements that have not gone out. */
export function cancelPendingAcks(): void {
  for (const timer of ackTimers.values()) clearTimeout(timer);
  ackTimers.clear();
}

export const TYPING_THROTTLE_MS = 6000;
let typingChannel: Id | null = null;
let typingAt = 0;

/** Tell others I am typing: at most once per 6 s per channel, a new channel at once. */
export function signalTyping(channelId: Id): void {
  if (!settingsStore.getState().sendTyping) return;
  const now = Date.now();
  if (channelId === typingChannel && now - typingAt < TYPING_THROTTLE_MS) return;
  typingChannel = channelId;
  typingAt = now;
  requireFeature('gateway').send({ op: 'typing', channelId });
}

/** After sending a message, the next keystroke signals again. */
export function resetTypingThrottle(): void {
  typingAt = 0;
}

// An acknowledgement left over from the last account would go out with no
// session and report a second sign-out; the typing throttle is per account too.
export const readMarkersFeature: Feature<'readMarkers'> = {
  clearOnSignOut() {
    cancelPendingAcks();
    resetTypingThrottle();
  },
};
