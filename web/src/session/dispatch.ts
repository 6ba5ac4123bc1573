// Applies the server's dispatch events to the stores and engines that own
// their effects, one at a time in arrival order.
import { create } from 'zustand';
import type { DispatchFrame } from '../gateway/protocol';
import { emitMessageEvent } from '../gateway/messageBus';
import { loadServerMeta } from '../actions/serverMeta';
import { toast } from '../overlays/toast';
import { perfMark } from '../debug/marks';
import {
  appActions,
  appStore,
  batchUntilFrame,
  compareIds,
  firstTextChannel,
  hydrateReady,
  type Channel,
  type Id,
  type Message,
  type ReadState,
  type ReadyPayload,
} from '../stores';
import { callSafely, feature, forgetReadyForTests, noteReady, startFeaturesOnce } from '../features/registry';
import { currentChannelId, type View } from '../navigation/types';
import { checkedChannelPositions, checkedReady, eventShapes, isCallRecord } from '../stores/recordShapes';

export const TYPING_LIFETIME_MS = 8000;

export const HOME_ONLINE: View = { kind: 'home', tab: 'online', channelId: null };

function viewedChannelId(): Id | null {
  const nav = feature('navigation');
  return nav ? currentChannelId(nav.getView()) : null;
}

function myId(): Id | null {
  return appStore.getState().me?.id ?? null;
}

/** Runs one feature's part of an event; a fault there must not stop the rest. */
function safely(label: string, run: () => unknown): void {
  callSafely(run, (err) => console.warn('[gateway]', label, err));
}

/** Move the view off a Space, channel or conversation that no longer exists. */
export function fixView(): void {
  const nav = feature('navigation');
  if (!nav) return;
  const view = nav.getView();
  const state = appStore.getState();
  if (view.kind === 'space') {
    if (!state.spaces[view.spaceId]) {
      nav.go(HOME_ONLINE);
      return;
    }
    if (view.channelId === null || !state.channels[view.channelId]) {
      const first = firstTextChannel(state, view.spaceId);
      if (first !== view.channelId) nav.go({ kind: 'space', spaceId: view.spaceId, channelId: first });
    }
    return;
  }
  if (view.kind === 'dm' && !state.channels[view.channelId]) nav.go(HOME_ONLINE);
}

/** The log line's "(bad field: …)" for records left out of an event: the first five, and how many more. */
function badFields(dropped: readonly string[]): string {
  const more = dropped.length > 5 ? ` and ${dropped.length - 5} more` : '';
  return `(bad field: ${dropped.slice(0, 5).join(', ')}${more})`;
}

/**
 * Whether the last READY was refused because its own user was not one. Before
 * any READY was applied the page has nothing to draw, and the start-up screen
 * says why instead of waiting for ever.
 */
export const readyRefusedStore = create<{ refused: boolean }>(() => ({ refused: false }));

/** Applies READY; false when it is refused (its own user is not one) and nothing of it was applied. */
function applyReady(payload: Record<string, unknown>): boolean {
  perfMark('ready-received');
  const checked = checkedReady(payload);
  readyRefusedStore.setState({ refused: checked === null });
  if (checked === null) {
    console.warn('[gateway] dropped READY (bad field: user)');
    return false;
  }
  if (checked.dropped.length > 0) console.warn('[gateway] READY without records', badFields(checked.dropped));
  const d = checked.ready as unknown as ReadyPayload;
  const repeated = noteReady();
  hydrateReady(d);
  const serverTime = typeof d.serverTime === 'number' ? d.serverTime : Date.now();
  // A malformed call would stop every ring loop and incoming card from following the others.
  const calls = (Array.isArray(d.calls) ? d.calls : []).filter(isCallRecord);
  safely('notify clock', () => feature('notifications')?.setServerClock(serverTime));
  safely('voice states', () => feature('voice')?.resetStates(d.voiceStates ?? []));
  safely('expressions', () => feature('expressions')?.reset(d.expressions ?? []));
  safely('watch', () => feature('watch')?.reset(d.watchSessions ?? [], serverTime));
  safely('calls', () => feature('calls')?.reset(calls));
  safely('music', () => feature('music')?.reset(d.musicSessions ?? [], serverTime));
  safely('reminders', () => feature('reminders')?.reset(d.reminders ?? [], d.scheduled ?? [], d.savedIds ?? []));
  safely('e2e', () => feature('encryption')?.init());
  for (const call of calls) safely('incoming call', () => feature('notifications')?.onIncomingCall(call));
  safely('voice rejoin', () => feature('voice')?.onGatewayReady());
  safely('server meta', () => loadServerMeta());
  startFeaturesOnce();
  if (repeated) safely('message cache', () => feature('messages')?.invalidateAll(viewedChannelId()));
  fixView();
  perfMark('ready-applied');
  return true;
}

// Ids of the messages whose MESSAGE_CREATED was applied lately, or whose
// MESSAGE_DELETED came first. A server that sends one again (a retry, a replay
// overlapping what was already seen), or sends it after its deletion, must not
// count it, notify of it or bring back a row deleted since.
const RECENT_CREATES = 1000;
const recentCreates = new Set<Id>();

function firstCreateOf(id: unknown): boolean {
  if (typeof id !== 'string') return true;
  if (recentCreates.has(id)) return false;
  recentCreates.add(id);
  if (recentCreates.size > RECENT_CREATES) recentCreates.delete(recentCreates.values().next().value as Id);
  return true;
}

function applyMessageCreated(m: Message): void {
  if (!firstCreateOf(m.id)) return;
  safely('message cache', () => feature('messages')?.onCreated(m));
  const state = appStore.getState();
  const channel: Channel | undefined = state.channels[m.channelId];
  if (!channel) return;
  const me = myId();
  const current = state.readStates[m.channelId];
  if (me !== null && m.authorId === me) {
    appActions.setReadState({ channelId: m.channelId, lastReadMessageId: m.id, mentionCount: current?.mentionCount ?? 0 });
    return;
  }
  safely('notify', () => feature('notifications')?.onIncomingMessage(m, channel));
  const mentionsMe = me !== null && Array.isArray(m.mentions) && m.mentions.includes(me);
  const conversation = Array.isArray(channel.recipientIds);
  if ((mentionsMe || conversation) && viewedChannelId() !== m.channelId) {
    appActions.setReadState({
      channelId: m.channelId,
      lastReadMessageId: current?.lastReadMessageId ?? null,
      mentionCount: (current?.mentionCount ?? 0) + 1,
    });
  }
}

// eslint-disable-next-line @typescript-eslint/no-explicit-any -- an untyped JSON payload from the gateway
function applyVoiceState(d: any): void {
  const voice = feature('voice');
  if (!voice || !d || typeof d.userId !== 'string') return;
  const previous = voice.getState(d.userId);
  voice.upsertState(d);
  if (d.userId === myId()) {
    voice.onOwnState(d);
    return;
  }
  const mine = voice.myChannelId();
  if (mine === null) return;
  const wasHere = previous?.channelId === mine;
  const isHere = d.channelId === mine;
  if (wasHere !== isHere) voice.onOtherJoinedOrLeft(isHere, d.userId);
}

function inMyVoiceChannel(channelId: unknown): boolean {
  const voice = feature('voice');
  return !!voice && voice.myChannelId() !== null && voice.myChannelId() === channelId;
}

/**
 * A read state that would move the stored marker back: events of one channel
 * can arrive out of order (an ack from another device overtaken by a later
 * one), and the marker never goes back.
 */
function isOlderReadState(next: ReadState): boolean {
  const stored = appStore.getState().readStates[next.channelId]?.lastReadMessageId;
  if (!stored) return false;
  return typeof next.lastReadMessageId !== 'string' || compareIds(next.lastReadMessageId, stored) < 0;
}

/** A channel arriving or changing may give a Space view that had no text channel one to show. */
function upsertChannelAndRepairView(channel: Channel): void {
  appActions.upsertChannel(channel);
  fixView();
}

// eslint-disable-next-line @typescript-eslint/no-explicit-any -- handlers take the frame's untyped JSON payload and read it defensively
type Apply = (d: any) => void;

const table: Record<string, Apply> = {
  READY: (d) => applyReady(d),
  RESUMED: () => {},
  USER_UPDATED: (d) => appActions.upsertUsers([d]),
  SPACE_CREATED: (d) => {
    appActions.addSpace(d.space, d.channels ?? [], d.roles ?? [], d.member ?? null, d.users ?? []);
    safely('expressions', () => feature('expressions')?.loadSpacePack(d.space.id));
  },
  // An update that arrives after the Space was deleted (or I left it) must not bring it back.
  SPACE_UPDATED: (d) => {
    if (typeof d.id === 'string' && appStore.getState().spaces[d.id]) appActions.upsertSpace(d);
  },
  SPACE_DELETED: (d) => {
    appActions.removeSpace(d.spaceId);
    safely('expressions', () => feature('expressions')?.dropSpacePack(d.spaceId));
    fixView();
  },
  MEMBER_JOINED: (d) => {
    appActions.upsertUsers([d.user]);
    appActions.upsertMember(d.member);
  },
  MEMBER_UPDATED: (d) => appActions.upsertMember(d),
  MEMBER_LEFT: (d) => appActions.removeMember(d.spaceId, d.userId),
  ROLE_CREATED: (d) => appActions.upsertRole(d),
  ROLE_UPDATED: (d) => appActions.upsertRole(d),
  ROLE_DELETED: (d) => appActions.removeRole(d.roleId),
  CHANNEL_CREATED: (d) => {
    if (Array.isArray(d.users)) appActions.upsertUsers(d.users);
    upsertChannelAndRepairView(d.channel);
  },
  CHANNEL_UPDATED: (d) => upsertChannelAndRepairView(d),
  CHANNEL_DELETED: (d) => {
    appActions.removeChannel(d.channelId);
    fixView();
  },
  CHANNELS_REORDERED: (d) => {
    const { positions, dropped } = checkedChannelPositions(d);
    if (dropped.length > 0) console.warn('[gateway] dropped', 'CHANNELS_REORDERED entries', badFields(dropped));
    appActions.setChannelPositions(positions);
  },
  MESSAGE_CREATED: (d) => applyMessageCreated(d),
  MESSAGE_UPDATED: (d) => feature('messages')?.onUpdated(d),
  MESSAGE_DELETED: (d) => {
    firstCreateOf(d.messageId);
    feature('messages')?.onDeleted(d.channelId, d.messageId);
  },
  REACTION_ADDED: (d) => feature('messages')?.onReaction(d.channelId, d.messageId, d.userId, d.emoji, true),
  REACTION_REMOVED: (d) => feature('messages')?.onReaction(d.channelId, d.messageId, d.userId, d.emoji, false),
  TYPING_STARTED: (d) => appActions.setTyping(d.channelId, d.userId, Date.now() + TYPING_LIFETIME_MS),
  PRESENCE_UPDATED: (d) => {
    if (d.userId === myId()) {
      const { afk } = appStore.getState().myPresence;
      appActions.setMyPresence({
        status: d.status === 'offline' ? 'online' : d.status,
        customStatus: d.customStatus ?? null,
        activities: Array.isArray(d.activities) ? d.activities : [],
        ...(afk === undefined ? {} : { afk }),
      });
    } else {
      appActions.upsertPresences([d]);
    }
  },
  RELATIONSHIP_ADDED: (d) => {
    appActions.upsertUsers([d.user]);
    if (d.relationship?.type === 'incoming') safely('notify', () => feature('notifications')?.onFriendRequest(d.user));
    appActions.setRelationship(d.relationship);
  },
  RELATIONSHIP_REMOVED: (d) => appActions.removeRelationship(d.userId),
  READ_STATE_UPDATED: (d) => {
    if (typeof d.channelId === 'string' && !isOlderReadState(d)) appActions.setReadState(d);
  },
  VOICE_USER_JOINED: (d) => applyVoiceState(d),
  VOICE_STATE_UPDATED: (d) => applyVoiceState(d),
  VOICE_USER_LEFT: (d) => {
    const voice = feature('voice');
    if (!voice) return;
    // The leave of a channel the user has since left for another came late: it says nothing
    // of where they are now, and taken as theirs it would hide them (or end my own call) there.
    const known = voice.getState(d.userId)?.channelId;
    if (typeof d.channelId === 'string' && known !== undefined && known !== d.channelId) return;
    const mine = voice.myChannelId();
    voice.removeState(d.userId);
    if (d.userId === myId()) voice.onOwnState(null);
    else if (mine !== null && d.channelId === mine) voice.onOtherJoinedOrLeft(false, d.userId);
  },
  VOICE_SERVER_UPDATE: (d) => feature('voice')?.onServerUpdate(d),
  EXPRESSIONS_UPDATED: (d) => feature('expressions')?.upsert(d),
  SCRIBBLE_DRAW: (d) => emitMessageEvent(d.messageId, { type: 'draw', ops: Array.isArray(d.ops) ? d.ops : [] }),
  SCRIBBLE_GUESS: (d) => emitMessageEvent(d.messageId, { type: 'guess', userId: d.userId, text: d.text }),
  SOUNDBOARD_PLAYED: (d) => {
    const voice = feature('voice');
    const board = feature('soundboard');
    if (!voice || !board || !inMyVoiceChannel(d.channelId) || voice.myStatus() === 'idle') return;
    board.play(d.url, d.volume, d.userId === myId() ? undefined : d.userId);
    board.showBubble(d.userId, d.emoji);
  },
  WATCH_UPDATED: (d) => feature('watch')?.apply(d.channelId, d.session, d.serverTime),
  MUSIC_UPDATED: (d) => feature('music')?.apply(d.channelId, d.session, d.serverTime),
  SQUAD_PING: (d) => feature('notifications')?.onSquadPing(d),
  POKE: (d) => feature('soundboard')?.onPoke(d),
  CALL_UPDATED: (d) => {
    const calls = feature('calls');
    if (!calls) return;
    const rangBefore = calls.ringsMe(d.channelId);
    calls.apply(d.channelId, d.call ?? null, d.reason);
    if (d.call && !rangBefore) safely('notify', () => feature('notifications')?.onIncomingCall(d.call));
  },
  STREAM_VIEWER_REPORT: (d) => {
    if (inMyVoiceChannel(d.channelId)) feature('voice')!.addViewerReport(d);
  },
  STREAM_REACTION: (d) => {
    if (inMyVoiceChannel(d.channelId)) feature('voice')!.addReaction(d.streamerId, d.userId, d.emoji);
  },
  E2E_KEYS_UPDATED: (d) => feature('encryption')?.onKeysUpdated(d.userId, Array.isArray(d.keys) ? d.keys : []),
  REMINDERS_UPDATED: (d) => {
    feature('reminders')?.setReminders(Array.isArray(d.reminders) ? d.reminders : []);
    if (d.fired) safely('notify', () => feature('notifications')?.onReminder(d.fired));
  },
  SCHEDULED_UPDATED: (d) => {
    // eslint-disable-next-line @typescript-eslint/no-explicit-any -- a gateway payload is untyped JSON; the feature checks its entries
    const scheduled: any[] = Array.isArray(d.scheduled) ? d.scheduled : [];
    feature('reminders')?.setScheduled(scheduled);
    if (d.failed == null) return;
    const entry = scheduled.find((s) => s && s.id === d.failed);
    if (entry && typeof entry.error === 'string' && entry.error !== '') {
      toast.error(`A scheduled message couldn't be sent: ${entry.error}`);
    }
  },
  SAVED_UPDATED: (d) => feature('reminders')?.setSaved(d.messageId, d.saved === true),
};

/** The event names this table applies. */
export const dispatchEventNames: readonly string[] = Object.keys(table);

/**
 * Apply one dispatch frame; an event name not in the table is ignored, and an
 * event whose record is not as the protocol says is dropped with a log line.
 * Returns whether it was applied: false for those, and for a refused READY.
 */
export function handleDispatch(frame: DispatchFrame): boolean {
  if (!frame || typeof frame.t !== 'string' || !Object.prototype.hasOwnProperty.call(table, frame.t)) return false;
  const d = frame.d && typeof frame.d === 'object' ? frame.d : {};
  const badField = eventShapes[frame.t]?.(d) ?? null;
  if (badField !== null) {
    console.warn('[gateway] dropped', frame.t, `(bad field: ${badField})`);
    return false;
  }
  let applied = true;
  // One change for the page's subscribers however many writes the event makes,
  // heard with the next frame together with the other events of that frame.
  batchUntilFrame(() => {
    // READY alone is refused whole; any other event is applied as far as its owners can.
    if (frame.t === 'READY') applied = applyReady(d);
    else table[frame.t](d);
  });
  return applied;
}

/** Clear expired typing entries; `sweepTypingWhenDue` runs it as the earliest falls due. */
export function sweepTyping(now: number = Date.now()): void {
  appActions.dropExpiredTyping(now);
}

/** Test helper: forget that READY was seen and which messages arrived. */
export function resetDispatchForTests(): void {
  forgetReadyForTests();
  recentCreates.clear();
  readyRefusedStore.setState({ refused: false });
}
