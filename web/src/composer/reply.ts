// The reply bar's rules: a reply goes out only while its message is loaded
// (the bar shows it), and it is cancelled when that message is deleted. A
// message that only left the loaded window (a trim, a jump) is not deleted:
// the reply waits, hidden, until it is back.
import type { ChannelMessages } from '../messages';
import { compareIds } from '../stores/ids';
import type { Id } from '../stores/records';

/** Whether a reply target seen before has been deleted: missing from a window that still spans its id. */
export function replyDeleted(replyId: Id, seenBefore: boolean, window: ChannelMessages): boolean {
  const { messages } = window;
  if (!seenBefore || !messages.length || window.loading) return false;
  if (messages.some((m) => m.id === replyId)) return false;
  const afterFirst = compareIds(messages[0].id, replyId) < 0 || !window.hasMoreBefore;
  const beforeLast = compareIds(replyId, messages[messages.length - 1].id) < 0 || !window.hasMoreAfter;
  return afterFirst && beforeLast;
}
