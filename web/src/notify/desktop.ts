// Desktop notifications: what the page asks the shell (or the browser) to
// show, the callbacks of each shown tag, and the shell's answers.
import type { Note } from '../native/commands';
import { invokeCommand, isNative, listenShellEvent } from '../native';
import type { User } from '../stores/records';
import { notifySettingsStore } from './settings';

export interface NoteRequest {
  title: string;
  lines: string[];
  tag: string;
  attribution?: string;
  avatar?: User;
  /** The reply box's hint; present means the notification offers a reply box. */
  reply?: string;
  buttons?: [string, string][];
  open: () => void;
  actions?: Record<string, () => void>;
}

interface Callbacks {
  open: () => void;
  actions?: Record<string, () => void>;
  at: number;
}

const MAX_CALLBACKS = 30;
export const SECOND_START_WINDOW_MS = 900_000;
/**
 * A tag shown again sooner than this after its last show waits for the rest
 * of the spacing, and only the newest request of that wait is shown: a burst
 * of messages in one conversation updates its notification (and asks for the
 * user's attention) a few times, not once per message.
 */
export const NOTE_SPACING_MS = 2000;

/** Tag → callbacks, oldest first; re-showing a tag moves it to the end. */
const callbacks = new Map<string, Callbacks>();
/** Conversation → the last four lines of its notification. */
const conversationLines = new Map<string, string[]>();
/** Tags shown in this session, so sign-out can close every one of them. */
const shownTags = new Set<string>();
/** Tag → when it was last shown, for the tags shown within the spacing. */
const lastShownAt = new Map<string, number>();
/** Tag → the newest request waiting for the spacing to pass. */
const waiting = new Map<string, { request: NoteRequest; avatarPng: AvatarPng; timer: ReturnType<typeof setTimeout> }>();

function stopWaiting(tag: string): void {
  const entry = waiting.get(tag);
  if (!entry) return;
  clearTimeout(entry.timer);
  waiting.delete(tag);
}

/** Whether `tag` may show at `now`; if not, `request` waits (replacing an earlier waiting one) and shows later. */
function mayShowNow(request: NoteRequest, avatarPng: AvatarPng, now: number): boolean {
  for (const [tag, at] of lastShownAt) if (now - at >= NOTE_SPACING_MS) lastShownAt.delete(tag);
  const last = lastShownAt.get(request.tag);
  if (last === undefined) {
    lastShownAt.set(request.tag, now);
    return true;
  }
  const entry = waiting.get(request.tag);
  if (entry) {
    entry.request = request;
    entry.avatarPng = avatarPng;
    return false;
  }
  const timer = setTimeout(
    () => {
      const next = waiting.get(request.tag);
      waiting.delete(request.tag);
      lastShownAt.delete(request.tag);
      if (next) void desktopNotify(next.request, next.avatarPng);
    },
    last + NOTE_SPACING_MS - now,
  );
  waiting.set(request.tag, { request, avatarPng, timer });
  return false;
}

export function rememberCallbacks(
  tag: string,
  open: () => void,
  actions: Record<string, () => void> | undefined,
  now: number,
): void {
  callbacks.delete(tag);
  callbacks.set(tag, { open, actions, at: now });
  while (callbacks.size > MAX_CALLBACKS) callbacks.delete(callbacks.keys().next().value!);
}

function takeCallbacks(tag: string): Callbacks | undefined {
  const entry = callbacks.get(tag);
  callbacks.delete(tag);
  return entry;
}

/** Adds a line to a conversation's notification; returns the last four. */
export function addConversationLine(channelId: string, line: string): string[] {
  const lines = [...(conversationLines.get(channelId) ?? []), line].slice(-4);
  conversationLines.set(channelId, lines);
  return lines;
}

export function hasConversationLines(channelId: string): boolean {
  return conversationLines.has(channelId);
}

export function conversationsWithLines(): string[] {
  return [...conversationLines.keys()];
}

/** Forgets the conversation's lines and removes its notification. */
export function clearChatNotification(channelId: string): void {
  conversationLines.delete(channelId);
  stopWaiting(channelId);
  shownTags.delete(channelId);
  if (isNative) void invokeCommand('notify_clear', { tag: channelId }).catch(() => {});
}

export type AvatarPng = (user: User) => Promise<number[] | null>;

export async function desktopNotify(request: NoteRequest, avatarPng: AvatarPng, now = Date.now()): Promise<void> {
  if (!notifySettingsStore.getState().desktop) return;
  if (!mayShowNow(request, avatarPng, now)) return;
  if (isNative) {
    rememberCallbacks(request.tag, request.open, request.actions, now);
    shownTags.add(request.tag);
    try {
      const note: Note = {
        title: request.title,
        lines: request.lines,
        tag: request.tag,
        attribution: request.attribution ?? null,
        iconPng: request.avatar ? await avatarPng(request.avatar) : null,
        reply: request.reply !== undefined,
        replyHint: request.reply ?? null,
        buttons: request.buttons ?? [],
      };
      await invokeCommand('notify_show', { note });
      await invokeCommand('window:request_user_attention');
    } catch {
      console.warn('[notify] desktop notification failed');
    }
    return;
  }
  const N = (globalThis as { Notification?: typeof Notification }).Notification;
  if (!N || N.permission !== 'granted') return;
  const shown = new N(request.title, {
    body: request.lines.join('\n'),
    tag: request.tag,
    icon: request.avatar?.avatarUrl ?? '/icon.svg',
    silent: true,
  });
  shown.onclick = () => {
    window.focus();
    request.open();
    shown.close();
  };
}

export interface ShellEventHandlers {
  quickReply(channelId: string, text: string): void;
  markChatRead(channelId: string): void;
}

/** Listens to the shell's notification events; returns the undo. */
export function listenNotificationEvents(handlers: ShellEventHandlers, now: () => number = Date.now): () => void {
  if (!isNative) return () => {};
  const tagOf = (p: unknown) => (typeof p === 'string' ? p : '');
  const undo = [
    listenShellEvent('notification-click', (p) => takeCallbacks(tagOf(p))?.open()),
    listenShellEvent('notification-reply', (p) => {
      const { tag, text } = (p ?? {}) as { tag?: unknown; text?: unknown };
      if (typeof tag === 'string' && typeof text === 'string') handlers.quickReply(tag, text);
    }),
    listenShellEvent('notification-read', (p) => handlers.markChatRead(tagOf(p))),
    listenShellEvent('notification-button', (p) => {
      const { tag, id } = (p ?? {}) as { tag?: unknown; id?: unknown };
      if (typeof tag !== 'string') return;
      const entry = takeCallbacks(tag);
      if (!entry) return;
      const action = typeof id === 'string' ? entry.actions?.[id] : undefined;
      (action ?? entry.open)();
    }),
    listenShellEvent('second-instance', () => openNewestOnSecondStart(now())),
  ];
  return () => undo.forEach((u) => u());
}

/** A second start soon after the newest notification opens its target once. */
export function openNewestOnSecondStart(now: number): void {
  const newest = [...callbacks.entries()].at(-1);
  if (!newest || now - newest[1].at > SECOND_START_WINDOW_MS) return;
  callbacks.delete(newest[0]);
  newest[1].open();
}

/** Sign-out: nothing of this account stays on screen or answers later. */
export function clearDesktopNotifications(): void {
  const tags = [...shownTags];
  shownTags.clear();
  callbacks.clear();
  for (const tag of [...waiting.keys()]) stopWaiting(tag);
  lastShownAt.clear();
  conversationLines.clear();
  if (isNative) for (const tag of tags) void invokeCommand('notify_clear', { tag }).catch(() => {});
}

export function callbackTagsForTests(): string[] {
  return [...callbacks.keys()];
}
