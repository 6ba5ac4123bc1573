// The timeline's row model: what the list draws, in order, for one channel's
// window of messages and its unsent entries. Pure, so the grouping, day and
// unread rules are checked without a browser.
import { isolatedName } from '../format/format';
import type { OutboxEntry } from '../messages';
import { compareIds } from '../stores/ids';
import type { Id, Message } from '../stores/records';

/** Consecutive messages of one author closer than this are drawn as one group. */
export const GROUP_GAP_MS = 7 * 60 * 1000;

export type Row =
  | { kind: 'loading'; key: 'top-loading' }
  | { kind: 'intro'; key: 'intro' }
  | { kind: 'day'; key: string; at: string }
  | { kind: 'new'; key: 'new-divider' }
  | { kind: 'msg'; key: Id; message: Message; grouped: boolean }
  | { kind: 'pending'; key: string; entry: OutboxEntry; grouped: boolean }
  | { kind: 'end'; key: 'end' };

export interface RowInput {
  messages: readonly Message[];
  pending: readonly OutboxEntry[];
  hasMoreBefore: boolean;
  hasMoreAfter: boolean;
  /** The channel's read marker when the list was created; null: none. */
  readMarker: Id | null;
  me: Id | null;
}

function dayKey(iso: string): string {
  const d = new Date(iso);
  return `day-${d.getFullYear()}-${d.getMonth() + 1}-${d.getDate()}`;
}

function groupsWith(prev: Message, next: Message): boolean {
  if (next.reference || next.call || prev.call || prev.authorId !== next.authorId) return false;
  const gap = Date.parse(next.createdAt) - Date.parse(prev.createdAt);
  return gap >= 0 && gap < GROUP_GAP_MS;
}

export function buildRows({ messages, pending, hasMoreBefore, hasMoreAfter, readMarker, me }: RowInput): Row[] {
  const rows: Row[] = [];
  rows.push(hasMoreBefore ? { kind: 'loading', key: 'top-loading' } : { kind: 'intro', key: 'intro' });
  // Where the unread messages start is only known once the window reaches
  // back to the read marker (or to the channel's start): until then they may
  // begin before the window, and a divider at its top would point at the wrong place.
  const markerReached =
    !hasMoreBefore || (messages.length > 0 && readMarker !== null && compareIds(messages[0].id, readMarker) <= 0);
  let newPlaced = !markerReached;
  let prev: Message | null = null;
  let prevDay = '';
  for (const message of messages) {
    let broken = false;
    const day = dayKey(message.createdAt);
    if (day !== prevDay) {
      rows.push({ kind: 'day', key: day, at: message.createdAt });
      prevDay = day;
      broken = true;
    }
    if (!newPlaced && readMarker !== null && message.authorId !== me && compareIds(message.id, readMarker) > 0) {
      rows.push({ kind: 'new', key: 'new-divider' });
      newPlaced = true;
      broken = true;
    }
    rows.push({ kind: 'msg', key: message.id, message, grouped: !broken && prev !== null && groupsWith(prev, message) });
    prev = message;
  }
  if (!hasMoreAfter) {
    let beforeIsMine = prev !== null && !prev.call && prev.authorId === me;
    for (const entry of pending) {
      rows.push({ kind: 'pending', key: `p-${entry.nonce}`, entry, grouped: beforeIsMine && !entry.replyToId });
      beforeIsMine = true;
    }
  }
  rows.push({ kind: 'end', key: 'end' });
  return rows;
}

export interface UnreadSummary {
  count: number;
  /** Unread messages may lie before the window. */
  more: boolean;
  since: string;
}

export function unreadSummary(
  messages: readonly Message[],
  hasMoreBefore: boolean,
  readMarker: Id | null,
  me: Id | null,
): UnreadSummary | null {
  if (readMarker === null || messages.length === 0) return null;
  const unread = messages.filter((m) => m.authorId !== me && compareIds(m.id, readMarker) > 0);
  if (unread.length === 0) return null;
  return {
    count: unread.length,
    more: hasMoreBefore && compareIds(messages[0].id, readMarker) > 0,
    since: unread[0].createdAt,
  };
}

/** "3 new messages since 14:05", "1 new message since …", "1+ new messages since …". */
export function unreadText(summary: UnreadSummary, time: string): string {
  const plural = summary.count !== 1 || summary.more;
  return `${summary.count}${summary.more ? '+' : ''} new message${plural ? 's' : ''} since ${time}`;
}

/** The first message changed while the last stayed: older messages were put in front. */
export function isPrepend(before: { first: Id | null; last: Id | null }, after: { first: Id | null; last: Id | null }): boolean {
  return before.first !== null && after.first !== before.first && after.last === before.last;
}

/**
 * Whether a message the window no longer holds lies beyond one of its open
 * edges: the window slid away from it while the reader went on (it still
 * exists), rather than it being deleted from inside the window.
 */
export function slidOutOfWindow(
  id: Id,
  held: { messages: readonly { id: Id }[]; hasMoreBefore: boolean; hasMoreAfter: boolean },
): boolean {
  const first = held.messages[0];
  const last = held.messages[held.messages.length - 1];
  if (!first || !last) return false;
  return (held.hasMoreBefore && compareIds(id, first.id) < 0) || (held.hasMoreAfter && compareIds(id, last.id) > 0);
}

/** Names of the users typing (me left out), as the typing line reads them. */
export function typingText(typing: readonly string[]): string {
  const names = typing.map(isolatedName);
  if (names.length === 0) return '';
  if (names.length === 1) return `${names[0]} is typing…`;
  if (names.length === 2) return `${names[0]} and ${names[1]} are typing…`;
  if (names.length === 3) return `${names[0]}, ${names[1]} and ${names[2]} are typing…`;
  return 'Several people are typing…';
}
