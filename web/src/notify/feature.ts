// The notifications feature: the dispatch's entry points, the per-Space
// levels, and what signing out clears.
import type { NotificationsFeature } from '../features/contracts';
import { feature, requireFeature } from '../features/registry';
import { markRead } from '../actions/messages';
import { openDm } from '../actions/people';
import { invokeCommand, isNative } from '../native';
import { Permissions, hasPermission } from '../perm/bits';
import { channelPermissions } from '../perm/resolve';
import { prepareSharedAudioContext } from '../sounds/audioContext';
import { playChime, type ChimeKind } from '../sounds/chimes';
import { appStore, type AppState } from '../stores/appStore';
import type { Call, Channel, Message, User } from '../stores/records';
import { createElement } from 'react';
import { AlarmClock, Gamepad2 } from 'lucide-react';
import { layoutActions } from '../navigation/layoutStore';
import { toast } from '../overlays/toast';
import { displayNameOf, groupName, isUnread, mentionCountOf } from '../stores/selectors';
import { currentChannelId } from '../navigation/types';
import { changesFrom } from '../stores/recordEdits';
import {
  addConversationLine,
  clearChatNotification,
  clearDesktopNotifications,
  conversationsWithLines,
  desktopNotify,
  hasConversationLines,
  listenNotificationEvents,
} from './desktop';
import { PICTURE_FONT } from './badgePictures';
import { peekActions, TEST_PEEK_CHANNEL } from './peek';
import { isolatedName } from '../format/format';
import { mentionsEveryone } from '../format/mentions';
import { onceAway } from './whenAway';
import { cutText } from '../format/format';
import { preview } from './preview';
import { createChimeGate, decideIncoming, isDirect, linesForNotification, type IncomingFacts } from './rules';
import { notifySettingsStore, spaceLevelOf } from './settings';

let serverOffsetMs = 0;
const chimeGate = createChimeGate();
const avatarCache = new Map<string, Promise<number[] | null>>();

export function chime(kind: ChimeKind): void {
  const log = (globalThis as { __notifyLog?: unknown }).__notifyLog;
  if (Array.isArray(log)) log.push(kind);
  const { sounds, volume } = notifySettingsStore.getState();
  if (sounds && chimeGate.allow(Date.now())) playChime(kind, volume);
}

/** The shell's answer to "is the window in front?" while it is being asked. */
let focusQuestion: Promise<boolean> | null = null;

async function askShellFocused(): Promise<boolean> {
  try {
    const [focused, minimized, visible] = await Promise.all([
      invokeCommand('window:is_focused'),
      invokeCommand('window:is_minimized'),
      invokeCommand('window:is_visible'),
    ]);
    return Boolean(focused) && !minimized && Boolean(visible);
  } catch {
    // Fall back to the browser's rule.
    return document.visibilityState === 'visible' && document.hasFocus();
  }
}

export async function appFocused(): Promise<boolean> {
  if (isNative) {
    // The engine hides the page while the window is hidden or minimized: then
    // the answer is known without three round trips to the shell, which cost a
    // background notification up to 50 ms under load.
    if (document.visibilityState === 'hidden') return false;
    // Messages that arrive while the question is out share its answer: a flood
    // of mentions asks the shell a few times, not three times a message (every
    // answer is a task of the page's, behind the flood's own frames).
    focusQuestion ??= askShellFocused().finally(() => (focusQuestion = null));
    return focusQuestion;
  }
  return document.visibilityState === 'visible' && document.hasFocus();
}

function initials(user: User): string {
  const words = displayNameOf(user)
    .split(/[\s_.-]+/)
    .filter(Boolean);
  return words.length
    ? words
        .slice(0, 2)
        .map((w) => Array.from(w)[0].toUpperCase())
        .join('')
    : '?';
}

/** A 96×96 PNG of the user's avatar (or initials on their colour), cached per picture. */
export function avatarPng(user: User): Promise<number[] | null> {
  const key = `${user.id}:${user.avatarUrl ?? user.avatarColor ?? ''}`;
  let cached = avatarCache.get(key);
  if (!cached) {
    cached = drawAvatar(user).catch(() => null);
    avatarCache.set(key, cached);
  }
  return cached;
}

async function drawAvatar(user: User): Promise<number[] | null> {
  const image = user.avatarUrl
    ? await new Promise<HTMLImageElement | null>((resolve) => {
        const img = new Image();
        img.crossOrigin = 'anonymous';
        img.onload = () => resolve(img);
        img.onerror = () => resolve(null);
        img.src = user.avatarUrl!;
      })
    : null;
  return avatarPicture(image, user.avatarColor ?? '#5b6070', initials(user));
}

function avatarPicture(image: HTMLImageElement | null, colour: string, text: string): number[] | null {
  const c = document.createElement('canvas');
  c.width = 96;
  c.height = 96;
  const g = c.getContext('2d');
  if (!g) return null;
  if (image) {
    g.drawImage(image, 0, 0, 96, 96);
  } else {
    g.fillStyle = colour;
    g.fillRect(0, 0, 96, 96);
    g.fillStyle = '#fff';
    g.font = `bold 38px ${PICTURE_FONT}`;
    g.textAlign = 'center';
    g.textBaseline = 'middle';
    g.fillText(text, 48, 50);
  }
  // Encoded at once (a few ms at 96×96): the asynchronous encoder and reading
  // its blob back are two more waits for a turn of a busy page.
  const url = c.toDataURL('image/png');
  const bytes = atob(url.slice(url.indexOf(',') + 1));
  return bytes ? Array.from(bytes, (ch) => ch.charCodeAt(0)) : null;
}

/**
 * The engine sets its 2-D canvas up on the first drawing (40–350 ms measured
 * in the shell) and its audio on the first chime (about 0.5 s): the first
 * notification waited for both. Desktop notifications come only while the
 * window is not in front, so both are set up once the page is away (see
 * `onceAway`), where the pause goes unseen. Returns the undo.
 */
function warmUpWhenAway(): () => void {
  return onceAway(() => {
    avatarPicture(null, '#5b6070', '?');
    if (notifySettingsStore.getState().sounds) prepareSharedAudioContext();
  });
}

export function openChatById(channelId: string): void {
  const channel = appStore.getState().channels[channelId];
  if (channel) openChat(channel);
}

function openChat(channel: Channel): void {
  const nav = requireFeature('navigation');
  if (channel.spaceId) nav.openChannel(channel.spaceId, channel.id);
  else nav.go({ kind: 'dm', channelId: channel.id });
}

export function markChatRead(channelId: string): void {
  const channel = appStore.getState().channels[channelId];
  if (channel?.lastMessageId) markRead(channelId, channel.lastMessageId);
  clearChatNotification(channelId);
}

export function quickReply(channelId: string, text: string): void {
  const trimmed = text.trim();
  if (!trimmed || !appStore.getState().channels[channelId]) return;
  requireFeature('messages').sendMessage(channelId, trimmed, [], null);
  markChatRead(channelId);
}

function authorMayMentionEveryone(state: AppState, channel: Channel, authorId: string): boolean {
  if (!channel.spaceId) return false;
  const space = state.spaces[channel.spaceId];
  if (!space) return false;
  const ctx = {
    userId: authorId,
    ownerId: space.ownerId,
    spaceId: channel.spaceId,
    member: state.members[channel.spaceId]?.byUser[authorId] ?? null,
    roles: Object.values(state.roles).filter((r) => r.spaceId === channel.spaceId),
  };
  return hasPermission(channelPermissions(ctx, channel.overwrites ?? []), Permissions.MENTION_EVERYONE);
}

function whereOf(state: AppState, channel: Channel): string | null {
  if (channel.recipientIds) return channel.recipientIds.length > 2 ? groupName(state, channel) : null;
  // Each name is isolated: an override in the channel's name would otherwise
  // reverse the Space's name after it.
  return `#${isolatedName(channel.name ?? '')} · ${isolatedName(state.spaces[channel.spaceId ?? '']?.name ?? '')}`;
}

export async function onIncomingMessage(message: Message, channel: Channel): Promise<void> {
  const state = appStore.getState();
  const settings = notifySettingsStore.getState();
  const background: IncomingFacts = {
    meId: state.me?.id ?? null,
    myStatus: state.myPresence.status,
    authorBlocked: state.relationships[message.authorId]?.type === 'blocked',
    serverNow: Date.now() + serverOffsetMs,
    focused: false,
    viewingChannel: false,
    dms: settings.dms,
    peek: settings.peek,
    level: spaceLevelOf(channel.spaceId),
    // Resolving the author's rights walks the Space's roles: only for a message that needs it.
    authorMayMentionEveryone:
      !channel.recipientIds && mentionsEveryone(message.content) && authorMayMentionEveryone(state, channel, message.authorId),
  };
  // In the background a message passes every rule it can pass in front, so one
  // that does nothing there does nothing at all: most messages (a Space that
  // notifies only of mentions) stop here without asking where the window is.
  if (decideIncoming(message, channel, background).kind === 'nothing') return;
  const focused = await appFocused();
  const view = feature('navigation')?.getView();
  const outcome = decideIncoming(message, channel, {
    ...background,
    focused,
    viewingChannel: view ? currentChannelId(view) === channel.id : false,
  });
  if (outcome.kind === 'nothing') return;
  chime(outcome.chime);
  const author = state.users[message.authorId];
  if (!author) return; // a user the page does not know yet: the chime is enough
  const name = displayNameOf(author);
  const text = message.e2e
    ? '🔒 Encrypted message'
    : preview(message, {
        username: (id) => state.users[id]?.username,
        channelName: (id) => state.channels[id]?.name ?? undefined,
      });
  const where = whereOf(state, channel);
  const oneToOne = isDirect(channel) && (channel.recipientIds?.length ?? 0) <= 2;
  const group = isDirect(channel) && !oneToOne;
  if (outcome.kind === 'peek') {
    peekActions.show({
      channelId: channel.id,
      spaceId: channel.spaceId ?? null,
      author,
      name,
      where,
      text,
      mention: outcome.mention,
      replyTo: oneToOne ? `@${author.username || name}` : (where ?? name),
    });
    return;
  }
  if (outcome.kind !== 'desktop') return;
  const lines = addConversationLine(channel.id, oneToOne ? text : `${name}: ${text}`);
  const title = group ? groupName(state, channel) : name;
  await desktopNotify(
    {
      title,
      lines: linesForNotification(lines, channel, name),
      attribution: channel.spaceId ? (where ?? undefined) : undefined,
      tag: channel.id,
      avatar: author,
      reply: oneToOne
        ? `Message @${author.username || name}`
        : group
          ? `Message ${groupName(state, channel)}`
          : `Message #${channel.name ?? ''}`,
      open: () => openChat(channel),
    },
    avatarPng,
  );
}

function onFriendRequest(user: User): void {
  const settings = notifySettingsStore.getState();
  if (!settings.friendRequests || appStore.getState().myPresence.status === 'dnd') return;
  chime('message');
  void appFocused().then((focused) => {
    if (focused) return;
    return desktopNotify(
      {
        title: 'New friend request',
        lines: [`${displayNameOf(user)} (@${user.username}) wants to be friends`],
        tag: `friend-${user.id}`,
        avatar: user,
        open: () => requireFeature('navigation').go({ kind: 'home', tab: 'pending', channelId: null }),
      },
      avatarPng,
    );
  });
}

interface SquadPing {
  fromUserId: string;
  game: string;
  voiceChannelId: string | null;
  at: number;
}

function onSquadPing(raw: unknown): void {
  const ping = raw as SquadPing;
  const state = appStore.getState();
  if (state.myPresence.status === 'dnd' || state.relationships[ping.fromUserId]?.type === 'blocked') return;
  const sender = state.users[ping.fromUserId];
  const name = sender ? displayNameOf(sender) : 'Someone';
  const voiceChannel = ping.voiceChannelId ? state.channels[ping.voiceChannelId] : undefined;
  const open = () => {
    if (voiceChannel?.spaceId) {
      requireFeature('navigation').openChannel(voiceChannel.spaceId, voiceChannel.id);
      void feature('voice')?.join(voiceChannel.id);
      return;
    }
    void openDm(ping.fromUserId).catch(() => toast.error("Couldn't open the conversation"));
  };
  chime('squad');
  const toastText = voiceChannel
    ? `${isolatedName(name)} wants to play ${isolatedName(ping.game)} — they're in ${voiceChannel.name ?? ''}`
    : `${isolatedName(name)} wants to play ${isolatedName(ping.game)}`;
  toast.action(toastText, voiceChannel ? 'Join' : 'Reply', open, createElement(Gamepad2, { size: 16 }), 20_000);
  void appFocused().then((focused) => {
    if (focused) return;
    return desktopNotify(
      {
        title: `${name} wants to play ${ping.game}`,
        lines: [voiceChannel ? `They're in ${voiceChannel.name ?? ''}` : 'Answer them in Velko'],
        tag: `squad-${ping.fromUserId}-${ping.at}`,
        avatar: sender,
        buttons: [[voiceChannel ? 'Join' : 'Reply', 'open']],
        open,
      },
      avatarPng,
    );
  });
}

/** A call that rings me, while the calls feature (which answers and declines) is there. */
function onIncomingCall(call: Call): void {
  const calls = feature('calls');
  const state = appStore.getState();
  const meId = state.me?.id;
  if (!calls || !meId || !call.ringing.includes(meId) || state.myPresence.status === 'dnd') return;
  const channel = state.channels[call.channelId];
  const caller = state.users[call.startedBy];
  const callerName = caller ? displayNameOf(caller) : 'Someone';
  const group = channel?.recipientIds && channel.recipientIds.length > 2 ? ` (${groupName(state, channel)})` : '';
  const goToChat = () => requireFeature('navigation').go({ kind: 'dm', channelId: call.channelId });
  void appFocused().then((focused) => {
    if (focused) return;
    return desktopNotify(
      {
        title: `${callerName} is calling${group}`,
        lines: ['Incoming call'],
        tag: `call-${call.messageId}`,
        avatar: caller,
        buttons: [
          ['Answer', 'answer'],
          ['Decline', 'decline'],
        ],
        open: goToChat,
        actions: {
          answer: () => {
            goToChat();
            void feature('calls')?.acceptCall?.(call.channelId);
          },
          decline: () => void feature('calls')?.declineIncomingCall?.(call.channelId),
        },
      },
      avatarPng,
    );
  });
}

export interface FiredReminder {
  id: string;
  channelId: string | null;
  messageId: string | null;
  note: string | null;
  preview: { authorId: string | null; content: string | null } | null;
}

function asFiredReminder(raw: unknown): FiredReminder | null {
  const r = raw as Partial<FiredReminder> | null;
  if (!r || typeof r.id !== 'string') return null;
  const str = (v: unknown) => (typeof v === 'string' ? v : null);
  const p = r.preview && typeof r.preview === 'object' ? r.preview : null;
  return {
    id: r.id,
    channelId: str(r.channelId),
    messageId: str(r.messageId),
    note: str(r.note),
    preview: p ? { authorId: str(p.authorId), content: str(p.content) } : null,
  };
}

/** The reminder's texts; encrypted content never reaches them, only the note. */
export function reminderTexts(
  state: AppState,
  fired: FiredReminder,
): { toast: string; title: string; line: string; attribution?: string } {
  const channel = fired.channelId ? state.channels[fired.channelId] : undefined;
  const author = fired.preview?.authorId ? state.users[fired.preview.authorId] : undefined;
  const encrypted = Boolean(channel?.e2e);
  let text = fired.note || (encrypted ? '' : fired.preview?.content) || '';
  if (!text && fired.messageId && encrypted) text = 'a message in your encrypted chat';
  const title = fired.note && !fired.messageId ? 'Reminder' : author ? `Reminder — ${displayNameOf(author)}` : 'Reminder';
  const attribution = channel ? (channel.spaceId ? `#${channel.name ?? ''}` : groupName(state, channel)) : undefined;
  return {
    toast: text ? `⏰ ${cutText(text, 119)}` : '⏰ Reminder',
    title,
    line: text || 'You asked to be reminded about this',
    attribution,
  };
}

function onReminder(raw: unknown): void {
  const fired = asFiredReminder(raw);
  if (!fired) return;
  const state = appStore.getState();
  const channel = fired.channelId ? state.channels[fired.channelId] : undefined;
  const texts = reminderTexts(state, fired);
  const action = () => {
    if (!channel) {
      layoutActions.setInboxOpen(true);
      return;
    }
    openChat(channel);
    if (fired.messageId) layoutActions.setHighlight({ channelId: channel.id, messageId: fired.messageId });
  };
  chime('mention');
  toast.action(texts.toast, channel ? 'Jump' : 'Open', action, createElement(AlarmClock, { size: 16 }), 30_000);
  void appFocused().then((focused) => {
    if (focused) return;
    return desktopNotify(
      {
        title: texts.title,
        lines: [texts.line],
        attribution: texts.attribution,
        tag: `reminder-${fired.id}`,
        avatar: fired.preview?.authorId ? state.users[fired.preview.authorId] : undefined,
        open: action,
      },
      avatarPng,
    );
  });
}

/** Plays the three message chimes one after another, each regardless of the spacing. */
export function testNotification(): void {
  const play = (kind: ChimeKind) => {
    chimeGate.reset();
    chime(kind);
  };
  play('dm');
  setTimeout(() => play('mention'), 1100);
  setTimeout(() => play('message'), 2200);
}

/** A sample notification (and peek card while in front) that shows how messages arrive. */
export async function sendTestNotification(): Promise<void> {
  const me = appStore.getState().me;
  if (!me) return;
  chime('dm');
  const lines = ['This is how messages reach you when Velko is in the background 👋', 'Reply right here, or mark it as read.'];
  if (await appFocused()) {
    peekActions.show({
      channelId: TEST_PEEK_CHANNEL,
      spaceId: null,
      author: me,
      name: displayNameOf(me),
      where: null,
      text: lines[0],
      mention: false,
      replyTo: 'a test',
    });
  }
  await desktopNotify(
    {
      title: displayNameOf(me),
      lines,
      tag: 'test-notification',
      avatar: me,
      reply: 'Replies to this test go nowhere',
      open: () => requireFeature('navigation').setModal({ kind: 'settings', section: 'notifications' }),
    },
    avatarPng,
  );
}

/** True in the shell, without the browser's interface, or once the browser grants it. */
export async function requestBrowserPermission(): Promise<boolean> {
  const N = (globalThis as { Notification?: typeof Notification }).Notification;
  if (isNative || !N || N.permission === 'granted') return true;
  return (await N.requestPermission()) === 'granted';
}

/** Reading a conversation anywhere (also on another device) removes its notification. */
function watchReads(): () => void {
  return appStore.subscribe((s, prev) => {
    if (s.readStatesVersion === prev.readStatesVersion) return;
    // A conversation turns read by a write of its own read state: look at the
    // written ones, not at every conversation with lines (hundreds, after a
    // long time in the background, for every message that arrives).
    const written = changesFrom(s.readStates, prev.readStates, prev.readStatesVersion);
    const candidates = written ? [...written.keys()].filter(hasConversationLines) : conversationsWithLines();
    for (const channelId of candidates) {
      if (!isUnread(s, channelId) && mentionCountOf(s, channelId) === 0) clearChatNotification(channelId);
    }
  });
}

let undoListeners: (() => void)[] = [];

export const notificationsFeature: NotificationsFeature & {
  startAfterReady(): void;
  clearOnSignOut(): void;
} = {
  onIncomingMessage,
  onFriendRequest,
  onIncomingCall,
  onSquadPing,
  onReminder,
  spaceLevelOf: (spaceId) => spaceLevelOf(spaceId),
  setSpaceLevel: (spaceId, level) => notifySettingsStore.getState().setSpaceLevel(spaceId, level),
  setServerClock: (serverTime) => {
    serverOffsetMs = serverTime - Date.now();
  },
  testNotification,
  sendTestNotification,
  requestBrowserPermission,
  startAfterReady: () => {
    if (undoListeners.length) return;
    undoListeners = [listenNotificationEvents({ quickReply, markChatRead }), watchReads()];
    if (isNative) undoListeners.push(warmUpWhenAway());
  },
  clearOnSignOut: () => {
    for (const undo of undoListeners) undo();
    undoListeners = [];
    peekActions.clear();
    avatarCache.clear();
    clearDesktopNotifications();
  },
};
