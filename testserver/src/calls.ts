// Direct calls: the voice room of a one-to-one or group conversation. The
// first join starts a call (a call message in the conversation and a `Call`
// record ringing the other members); joining, declining, ringing again, the
// ring timeout and the last leave change it, and every change goes to the
// members as CALL_UPDATED {channelId, call, reason}.
import type { App } from './app.js';
import { echoSeesCallEnd, echoSeesRing, stopEchoBot } from './echoBot.js';
import { invalid, notFound } from './errors.js';
import { toChannel } from './events.js';
import { insertMessage } from './routes/messages.js';
import { messageRecord, type ChannelRec } from './state.js';

export interface CallView {
  channelId: string;
  startedBy: string;
  ringing: string[];
  messageId: string;
}

interface CallRec extends CallView {
  timer: NodeJS.Timeout | null;
}

const registry = new WeakMap<App, Map<string, CallRec>>();
const callsOf = (app: App): Map<string, CallRec> => {
  let m = registry.get(app);
  if (!m) registry.set(app, (m = new Map()));
  return m;
};

const view = (c: CallRec): CallView => ({
  channelId: c.channelId,
  startedBy: c.startedBy,
  ringing: [...c.ringing],
  messageId: c.messageId,
});

/** The calls of the conversations a user is in (READY `calls`). */
export function callsFor(app: App, userId: string): CallView[] {
  return [...callsOf(app).values()].filter((c) => app.world.channels.get(c.channelId)?.recipientIds?.includes(userId)).map(view);
}

/** Whether the conversation's call is ringing someone. */
export const callRings = (app: App, channelId: string): boolean => !!callsOf(app).get(channelId)?.ringing.length;

const seatedIn = (app: App, channelId: string): string[] =>
  [...app.seats.values()].filter((s) => s.state.channelId === channelId).map((s) => s.state.userId);

/** Whether `userId` blocked `other`. */
const blocks = (app: App, userId: string, other: string): boolean =>
  app.world.users.get(userId)?.relationships.get(other) === 'blocked';

function announce(app: App, channel: ChannelRec, call: CallRec | null, reason: string): void {
  app.hub.toUsers(channel.recipientIds ?? [], 'CALL_UPDATED', {
    channelId: channel.id,
    call: call ? view(call) : null,
    reason,
  });
  if (call) echoSeesRing(app, channel, call.ringing, (u) => callsOf(app).get(channel.id) === call && call.ringing.includes(u));
  else echoSeesCallEnd(app, channel.id);
}

function armRingTimeout(app: App, call: CallRec): void {
  if (call.timer) clearTimeout(call.timer);
  call.timer = null;
  if (!call.ringing.length) return;
  call.timer = setTimeout(() => {
    call.timer = null;
    if (callsOf(app).get(call.channelId) !== call) return;
    const channel = app.world.channels.get(call.channelId);
    if (!channel) return;
    call.ringing = [];
    // Nobody but the caller came: the call ends unanswered.
    if (seatedIn(app, channel.id).length <= 1) endCall(app, channel, 'unanswered');
    else announce(app, channel, call, 'ring_timeout');
  }, app.opts.ringTimeoutMs);
  call.timer.unref();
}

/** Someone took a seat in a conversation's voice room: start the call, or join it. */
export function callSeatTaken(app: App, channel: ChannelRec, userId: string): void {
  if (!channel.recipientIds) return;
  const calls = callsOf(app);
  const call = calls.get(channel.id);
  if (call) {
    const msg = app.world.messages.get(call.messageId);
    const c = msg?.call as { participantIds: string[] } | undefined;
    if (c && !c.participantIds.includes(userId)) c.participantIds.push(userId);
    if (call.ringing.includes(userId)) call.ringing = call.ringing.filter((u) => u !== userId);
    if (!call.ringing.length) armRingTimeout(app, call);
    announce(app, channel, call, 'joined');
    return;
  }
  const now = app.clock.now();
  const msg = messageRecord({
    id: app.world.newId(now),
    channelId: channel.id,
    authorId: userId,
    content: '',
    createdAt: app.clock.iso(now),
    call: { participantIds: [userId] },
  });
  insertMessage(app, channel, msg);
  const seated = new Set(seatedIn(app, channel.id));
  const next: CallRec = {
    channelId: channel.id,
    startedBy: userId,
    ringing: channel.recipientIds.filter((u) => u !== userId && !seated.has(u) && !blocks(app, u, userId)),
    messageId: msg.id,
    timer: null,
  };
  calls.set(channel.id, next);
  armRingTimeout(app, next);
  announce(app, channel, next, 'started');
}

/** Someone left a conversation's voice room: the last one out ends the call. */
export function callSeatLeft(app: App, channelId: string): void {
  const channel = app.world.channels.get(channelId);
  if (!channel?.recipientIds || !callsOf(app).has(channelId)) return;
  if (seatedIn(app, channelId).length === 0) endCall(app, channel, 'ended');
}

function endCall(app: App, channel: ChannelRec, reason: string): void {
  const calls = callsOf(app);
  const call = calls.get(channel.id);
  if (!call) return;
  if (call.timer) clearTimeout(call.timer);
  calls.delete(channel.id);
  const msg = app.world.messages.get(call.messageId);
  if (msg?.call) {
    msg.call = { ...(msg.call as object), endedAt: app.clock.iso(app.clock.now()) };
    toChannel(app, channel, 'MESSAGE_UPDATED', msg);
  }
  announce(app, channel, null, reason);
}

function liveCall(app: App, channel: ChannelRec): CallRec {
  const call = callsOf(app).get(channel.id);
  if (!call) throw notFound('call');
  return call;
}

/** A ringing member says no; when that was the last ring and nobody else is there, the call ends `declined`. */
export function declineCall(app: App, channel: ChannelRec, userId: string): void {
  const call = liveCall(app, channel);
  if (!call.ringing.includes(userId)) return;
  call.ringing = call.ringing.filter((u) => u !== userId);
  if (!call.ringing.length && seatedIn(app, channel.id).every((u) => u === call.startedBy)) {
    endCall(app, channel, 'declined');
    return;
  }
  armRingTimeout(app, call);
  announce(app, channel, call, 'declined');
}

/** Someone in the call rings members again (the given ones, else everyone not there), restarting the timeout. */
export function ringAgain(app: App, channel: ChannelRec, userId: string, userIds: string[] | undefined): void {
  const call = liveCall(app, channel);
  if (!seatedIn(app, channel.id).includes(userId)) throw invalid('userIds', "You're not in this call");
  const seated = new Set(seatedIn(app, channel.id));
  const members = channel.recipientIds ?? [];
  const wanted = (userIds ?? members).filter(
    (u) => members.includes(u) && u !== userId && !seated.has(u) && !blocks(app, u, userId),
  );
  call.ringing = [...new Set([...call.ringing, ...wanted])];
  armRingTimeout(app, call);
  announce(app, channel, call, 'ring');
}

/** Stops every ring timer (server shutdown). */
export function stopCalls(app: App): void {
  for (const c of callsOf(app).values()) if (c.timer) clearTimeout(c.timer);
  stopEchoBot(app);
}
