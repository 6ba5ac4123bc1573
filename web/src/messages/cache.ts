// The message cache: one contiguous window of messages per channel, loaded
// page by page and kept current by the gateway's message events.
import { errorText, unreadableAnswer } from '../api/errors';
import { callSafely, feature } from '../features/registry';
import { compareIds } from '../stores/ids';
import { checkedMessagePage } from '../stores/recordShapes';
import type { Id, Message, User } from '../stores/records';
import { settleByMessage } from './entries';
import { io } from './io';
import { applyReaction, withOneGroupPerEmoji } from './reactions';
import { channelOf, patchChannel, useMessages } from './store';
import type { ChannelMessages, LoadKind } from './types';

export const PAGE = 50;
export const WINDOW_LIMIT = 600;
/**
 * Channels kept at once. Beyond it the ones not viewed for longest are
 * dropped (and load again when viewed), so a long session stays bounded:
 * at most 50 × 600 messages.
 */
export const CHANNEL_LIMIT = 50;

interface PageAnswer {
  messages: Message[];
  users: User[];
}

// The last load started for a channel wins: each load takes the next number
// and an answer whose number is no longer the channel's is dropped.
const generation = new Map<Id, number>();
const inFlight = new Map<string, { gen: number; promise: Promise<void> }>();
// Message events that arrived while a load was in flight: applied at once and
// again after the page is merged, so a page read before them cannot undo them.
const eventsDuringLoad = new Map<Id, Array<() => void>>();
const viewedAt = new Map<Id, number>();
let viewClock = 0;

function startLoad(channelId: Id): number {
  const gen = (generation.get(channelId) ?? 0) + 1;
  generation.set(channelId, gen);
  if (!eventsDuringLoad.has(channelId)) eventsDuringLoad.set(channelId, []);
  viewedAt.set(channelId, ++viewClock);
  return gen;
}

function isCurrent(channelId: Id, gen: number): boolean {
  return generation.get(channelId) === gen;
}

function takeEvents(channelId: Id): Array<() => void> {
  const events = eventsDuringLoad.get(channelId) ?? [];
  eventsDuringLoad.delete(channelId);
  return events;
}

/** Apply an event now, and again after the page in flight for its channel lands. */
function applyEvent(channelId: Id, apply: () => void): void {
  eventsDuringLoad.get(channelId)?.push(apply);
  apply();
}

function sortById(list: Message[]): Message[] {
  return list.sort((a, b) => compareIds(a.id, b.id));
}

/** Window and page by id (the page's copy wins), ascending. */
function mergeById(window: readonly Message[], page: readonly Message[]): Message[] {
  const byId = new Map<Id, Message>();
  for (const m of window) byId.set(m.id, m);
  for (const m of page) byId.set(m.id, m);
  return sortById([...byId.values()]);
}

function indexOfId(list: readonly Message[], id: Id): number {
  let lo = 0;
  let hi = list.length;
  while (lo < hi) {
    const mid = (lo + hi) >> 1;
    if (compareIds(list[mid].id, id) < 0) lo = mid + 1;
    else hi = mid;
  }
  return lo;
}

function holds(c: ChannelMessages, id: Id): number {
  const at = indexOfId(c.messages, id);
  return at < c.messages.length && c.messages[at].id === id ? at : -1;
}

function forget(channelId: Id): void {
  generation.set(channelId, (generation.get(channelId) ?? 0) + 1);
  eventsDuringLoad.delete(channelId);
  viewedAt.delete(channelId);
}

/** Drop the channels not viewed for longest beyond the limit; never one with a load running. */
function evictBeyondLimit(): void {
  const byChannel = useMessages.getState().byChannel;
  const ids = Object.keys(byChannel);
  if (ids.length <= CHANNEL_LIMIT) return;
  const idle = ids.filter((id) => byChannel[id].loading === null).sort((a, b) => (viewedAt.get(a) ?? 0) - (viewedAt.get(b) ?? 0));
  const drop = new Set(idle.slice(0, ids.length - CHANNEL_LIMIT));
  if (!drop.size) return;
  for (const id of drop) forget(id);
  useMessages.setState((s) => {
    const next: Record<Id, ChannelMessages> = {};
    for (const [id, c] of Object.entries(s.byChannel)) if (!drop.has(id)) next[id] = c;
    return { byChannel: next };
  });
}

/** How long a fetched page may wait for its preparation before it is shown as fetched. */
export const PREPARE_LIMIT_MS = 1500;

/**
 * A fetched page as the encryption feature prepares it before the cache holds
 * it (its sealed messages opened, so each row is drawn once, with its text);
 * the page as fetched when there is no such step, it fails, or it is still
 * busy after PREPARE_LIMIT_MS (a slow key look-up must not hold the history
 * back; its rows then open as they are drawn).
 */
async function prepared(channelId: Id, page: Message[]): Promise<Message[]> {
  const transform = feature('encryption')?.transformPage;
  if (!transform) return page;
  let timer: ReturnType<typeof setTimeout> | undefined;
  const late = new Promise<null>((resolve) => {
    timer = setTimeout(() => resolve(null), PREPARE_LIMIT_MS);
  });
  try {
    const done = await Promise.race([transform(channelId, page), late]);
    if (done) return sortById([...done]);
    console.warn('[messages] a page is kept as fetched: preparing it took too long');
    return page;
  } catch {
    console.warn('[messages] a page is kept as fetched: preparing it failed');
    return page;
  } finally {
    clearTimeout(timer);
  }
}

/** Which end of a page longer than asked is kept: the one next to where the page was asked from. */
type PageEnd = 'newest' | 'oldest' | { around: Id };

/**
 * Asks the server for a page; the encryption feature hears of it first, so its
 * look-ups run beside the request. The answer comes back checked: entries the
 * screens cannot draw (a wrong-typed field, another channel's message, an id
 * twice) are left out, and a page longer than a window is cut to WINDOW_LIMIT
 * at `end`, so no answer holds more of a channel than the cache keeps. An answer that is no page
 * at all fails the load with a clear text, and the channel keeps what it held.
 */
async function fetchPage(channelId: Id, query: string, end: PageEnd): Promise<PageAnswer> {
  callSafely(
    () => feature('encryption')?.pageRequested?.(channelId),
    () => console.warn('[messages] the encryption feature failed to hear of a page'),
  );
  const checked = checkedMessagePage(channelId, await io().get<unknown>(`/channels/${channelId}/messages?${query}`));
  if (checked === null) throw unreadableAnswer();
  if (checked.dropped.length) console.warn('[messages] left out of a page:', checked.dropped.slice(0, 10).join(', '));
  const messages = sortById((checked.messages as Message[]).map(withOneGroupPerEmoji));
  return { messages: cutPage(messages, end), users: checked.users as User[] };
}

function cutPage(sorted: Message[], end: PageEnd): Message[] {
  const keep = WINDOW_LIMIT;
  if (sorted.length <= keep) return sorted;
  if (end === 'newest') return sorted.slice(sorted.length - keep);
  if (end === 'oldest') return sorted.slice(0, keep);
  const from = Math.min(Math.max(0, indexOfId(sorted, end.around) - keep / 2), sorted.length - keep);
  return sorted.slice(from, from + keep);
}

function settleFromPage(messages: readonly Message[]): void {
  for (const m of messages) if (m.nonce) settleByMessage(m);
}

function trimLater(channelId: Id, kind: 'before' | 'after'): void {
  io().later(() => {
    const c = useMessages.getState().byChannel[channelId];
    if (!c || c.messages.length <= WINDOW_LIMIT) return;
    if (kind === 'before') patchChannel(channelId, { messages: c.messages.slice(0, WINDOW_LIMIT), hasMoreAfter: true });
    else patchChannel(channelId, { messages: c.messages.slice(c.messages.length - WINDOW_LIMIT), hasMoreBefore: true });
  });
}

function loadPage(channelId: Id, kind: LoadKind): Promise<void> {
  const before = channelOf(channelId);
  let query = `limit=${PAGE}`;
  if (kind === 'before') query += `&before=${before.messages[0].id}`;
  if (kind === 'after') query += `&after=${before.messages[before.messages.length - 1].id}`;
  const key = `${channelId}:${query}`;
  const running = inFlight.get(key);
  if (running && isCurrent(channelId, running.gen)) return running.promise;

  const gen = startLoad(channelId);
  patchChannel(channelId, { loading: kind, error: null });
  const promise = (async () => {
    try {
      const answer = await fetchPage(channelId, query, kind === 'after' ? 'oldest' : 'newest');
      if (!isCurrent(channelId, gen)) return;
      // Live events meanwhile are still collected: they apply again after this page.
      const page = await prepared(channelId, answer.messages);
      if (!isCurrent(channelId, gen)) return;
      const events = takeEvents(channelId);
      if (answer.users.length) io().upsertUsers(answer.users);
      const full = page.length >= PAGE;
      const now = channelOf(channelId);
      if (kind === 'initial') {
        // The newest page: messages that arrived live after it was read stay.
        const last = page[page.length - 1]?.id;
        const newer = last === undefined ? [] : now.messages.filter((m) => compareIds(m.id, last) > 0);
        patchChannel(channelId, {
          messages: newer.length ? mergeById(page, newer) : page,
          hasMoreBefore: full,
          hasMoreAfter: false,
          loading: null,
        });
      } else if (kind === 'before') {
        patchChannel(channelId, { messages: mergeById(now.messages, page), hasMoreBefore: full, loading: null });
      } else {
        patchChannel(channelId, { messages: mergeById(now.messages, page), hasMoreAfter: full, loading: null });
      }
      for (const apply of events) apply();
      settleFromPage(page);
      if (kind === 'initial') evictBeyondLimit();
      else trimLater(channelId, kind);
    } catch (error) {
      if (!isCurrent(channelId, gen)) return;
      takeEvents(channelId);
      patchChannel(channelId, { loading: null, error: errorText(error) });
    } finally {
      if (inFlight.get(key)?.gen === gen) inFlight.delete(key);
    }
  })();
  inFlight.set(key, { gen, promise });
  return promise;
}

/** An initial load when the channel has none yet, failed, or is empty and may have more; never during another load. */
export function ensureLoaded(channelId: Id): Promise<void> | undefined {
  const c = useMessages.getState().byChannel[channelId];
  if (c) viewedAt.set(channelId, ++viewClock);
  if (c && c.loading !== null) return undefined;
  if (!c || c.error !== null || (c.messages.length === 0 && c.hasMoreBefore)) return loadPage(channelId, 'initial');
  return undefined;
}

export function reload(channelId: Id): Promise<void> {
  return loadPage(channelId, 'initial');
}

export function loadBefore(channelId: Id): Promise<void> | undefined {
  const c = channelOf(channelId);
  if (!c.messages.length || c.loading !== null || !c.hasMoreBefore) return undefined;
  return loadPage(channelId, 'before');
}

export function loadAfter(channelId: Id): Promise<void> | undefined {
  const c = channelOf(channelId);
  if (!c.messages.length || c.loading !== null || !c.hasMoreAfter) return undefined;
  return loadPage(channelId, 'after');
}

/** Make the window contain `messageId`; supersedes any load running for the channel. */
export async function jumpTo(channelId: Id, messageId: Id): Promise<void> {
  if (holds(channelOf(channelId), messageId) !== -1) return;
  const gen = startLoad(channelId);
  patchChannel(channelId, { loading: 'initial', error: null });
  try {
    const answer = await fetchPage(channelId, `limit=${PAGE}&around=${messageId}`, { around: messageId });
    if (!isCurrent(channelId, gen)) return;
    const page = await prepared(channelId, answer.messages);
    if (!isCurrent(channelId, gen)) return;
    const events = takeEvents(channelId);
    if (answer.users.length) io().upsertUsers(answer.users);
    const last = io().lastMessageId(channelId);
    const atPresent = page.length === 0 || last === null || compareIds(page[page.length - 1].id, last) >= 0;
    patchChannel(channelId, { messages: page, hasMoreBefore: true, hasMoreAfter: !atPresent, loading: null });
    for (const apply of events) apply();
    settleFromPage(page);
    evictBeyondLimit();
  } catch (error) {
    if (!isCurrent(channelId, gen)) return;
    takeEvents(channelId);
    patchChannel(channelId, { loading: null, error: errorText(error) });
  }
}

/** Forget every channel but `keepChannelId`, then reload that one (null: keep none, load nothing). */
export function invalidateAll(keepChannelId: Id | null): void {
  const byChannel = useMessages.getState().byChannel;
  for (const id of Object.keys(byChannel)) if (id !== keepChannelId) forget(id);
  const kept = keepChannelId !== null ? byChannel[keepChannelId] : undefined;
  useMessages.setState({ byChannel: kept && keepChannelId !== null ? { [keepChannelId]: kept } : {} });
  if (keepChannelId !== null) void reload(keepChannelId);
}

/** Sign-out: no channels; answers still in flight are dropped. */
export function clearCache(): void {
  for (const id of new Set([...generation.keys(), ...Object.keys(useMessages.getState().byChannel)])) forget(id);
  inFlight.clear();
  earlyEdits.clear();
  recentDeletes.clear();
  useMessages.setState({ byChannel: {} });
}

function createdInWindow(message: Message): void {
  const c = useMessages.getState().byChannel[message.channelId];
  if (!c || c.hasMoreAfter) return;
  if (c.messages.length === 0 && c.hasMoreBefore && c.loading === null) return;
  const at = indexOfId(c.messages, message.id);
  const messages = c.messages.slice();
  if (at < messages.length && messages[at].id === message.id) {
    // The copy held may already carry an edit (my POST's answer, then the
    // edit, then the gateway's create): the create's older text must not win.
    if (isOlderEdit(message, messages[at])) return;
    messages[at] = message;
  } else messages.splice(at, 0, message);
  if (messages.length > WINDOW_LIMIT) {
    patchChannel(message.channelId, { messages: messages.slice(messages.length - WINDOW_LIMIT), hasMoreBefore: true });
  } else {
    patchChannel(message.channelId, { messages });
  }
}

/**
 * Edits that came before the create of their message: a server may send a
 * message's events out of order, and an edit of my own message can come back
 * before my POST's answer or its create event. The create then shows the
 * edited copy, not the text the author has replaced. Only messages newer
 * than a channel's held present are kept (an edit of an older message not
 * loaded comes with its page), and only the latest few.
 */
const EARLY_EDITS = 100;
const earlyEdits = new Map<Id, Message>();

function keepEarlyEdit(message: Message, c: ChannelMessages | undefined): void {
  if (!c || c.hasMoreAfter) return;
  const newest = c.messages[c.messages.length - 1];
  if (newest && compareIds(message.id, newest.id) <= 0) return;
  const held = earlyEdits.get(message.id);
  if (held && isOlderEdit(message, held)) return;
  earlyEdits.delete(message.id);
  earlyEdits.set(message.id, message);
  if (earlyEdits.size > EARLY_EDITS) earlyEdits.delete(earlyEdits.keys().next().value as Id);
}

/**
 * Messages deleted lately. The answer of my POST may come after the gateway
 * told of the message and then of its deletion (a moderator removed it, or I
 * deleted it on another device): taken as new, it would bring the deleted row
 * back, and with it the channel's last message. Ids are never used again, so
 * a create of one of these is always late; only the latest are kept.
 */
const RECENT_DELETES = 1000;
const recentDeletes = new Set<Id>();

function noteDeleted(messageId: Id): void {
  recentDeletes.delete(messageId);
  recentDeletes.add(messageId);
  if (recentDeletes.size > RECENT_DELETES) recentDeletes.delete(recentDeletes.values().next().value as Id);
}

/** A new message, from MESSAGE_CREATED or the answer of my POST; inserted by id, since either may come first. */
export function onCreated(answer: Message): void {
  const created = withOneGroupPerEmoji(answer);
  settleByMessage(created);
  if (recentDeletes.has(created.id)) return;
  const early = earlyEdits.get(created.id);
  earlyEdits.delete(created.id);
  const message = early && !isOlderEdit(early, created) ? early : created;
  applyEvent(message.channelId, () => createdInWindow(message));
  io().bumpChannel(message.channelId, message.id);
  io().clearTyping(message.channelId, message.authorId);
}

/**
 * An update carrying an edit older than the copy held: a late or replayed
 * event (or one re-applied after a page that already had the newer text)
 * would bring back text the author has since replaced.
 */
function isOlderEdit(next: Message, held: Message): boolean {
  if (!held.editedAt) return false;
  if (!next.editedAt) return true;
  return Date.parse(next.editedAt) < Date.parse(held.editedAt);
}

export function onUpdated(update: Message): void {
  const message = withOneGroupPerEmoji(update);
  applyEvent(message.channelId, () => {
    const c = channelOf(message.channelId);
    const at = holds(c, message.id);
    if (at === -1) {
      keepEarlyEdit(message, useMessages.getState().byChannel[message.channelId]);
      return;
    }
    if (isOlderEdit(message, c.messages[at])) return;
    const messages = c.messages.slice();
    messages[at] = message;
    patchChannel(message.channelId, { messages });
  });
}

/** Remove a message; loaded replies to it show their quote as deleted. */
export function onDeleted(channelId: Id, messageId: Id): void {
  earlyEdits.delete(messageId);
  noteDeleted(messageId);
  applyEvent(channelId, () => {
    const c = channelOf(channelId);
    if (holds(c, messageId) === -1) return;
    const messages: Message[] = [];
    for (const m of c.messages) {
      if (m.id === messageId) continue;
      messages.push(
        m.reference?.messageId === messageId ? { ...m, reference: { ...m.reference, authorId: null, content: null } } : m,
      );
    }
    patchChannel(channelId, { messages });
  });
}

export function onReaction(channelId: Id, messageId: Id, userId: Id, emoji: string, added: boolean): void {
  applyEvent(channelId, () => {
    const c = channelOf(channelId);
    const at = holds(c, messageId);
    if (at === -1) return;
    const reactions = applyReaction(c.messages[at].reactions, userId, emoji, added);
    if (reactions === c.messages[at].reactions) return;
    const messages = c.messages.slice();
    messages[at] = { ...messages[at], reactions };
    patchChannel(channelId, { messages });
  });
}

export function findMessage(channelId: Id, messageId: Id): Message | undefined {
  const c = channelOf(channelId);
  const at = holds(c, messageId);
  return at === -1 ? undefined : c.messages[at];
}
