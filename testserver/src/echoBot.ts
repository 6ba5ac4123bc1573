// The Echo bot's account, so one person can try voice, camera, sharing and calls alone.
// It sits in its voice channel while anyone is there (the media server plays each person's
// tracks back to them; its camera and live flags follow those copies), answers a ring in its
// conversations after a moment, rings someone when the control API asks, and leaves a call
// once it is alone there or the call has ended.
import type { App } from './app.js';
import { callRings } from './calls.js';
import type { ChannelRec } from './state.js';
import { freeSeat, takeSeat, updateSeat } from './voice.js';

/** How long the bot lets a call ring before it answers. */
export const ECHO_ANSWER_MS = 1500;

/** The session id its seats carry: no gateway session of a person ever has it. */
const ECHO_SESSION = { id: 'echo-bot' };

interface EchoAccount {
  userId: string;
  /** Its voice channel. */
  home: string;
  /** Answer timers by conversation (and `ring:<id>` for a call it is about to make). */
  answering: Map<string, NodeJS.Timeout>;
}

const accounts = new WeakMap<App, EchoAccount>();

/** Makes `userId` the bot of the voice channel `home`. */
export function startEchoBot(app: App, userId: string, home: ChannelRec): void {
  accounts.set(app, { userId, home: home.id, answering: new Map() });
  const user = app.world.users.get(userId);
  app.media.echoIdentity = userId;
  app.media.echoName = user?.displayName ?? user?.username ?? 'Echo';
  app.media.echoRooms.add(home.id);
  app.media.onEchoFlags = (room, flags) => {
    if (app.seats.get(userId)?.state.channelId === room) updateSeat(app, userId, flags);
  };
}

export const echoUserId = (app: App): string | null => accounts.get(app)?.userId ?? null;

const peopleIn = (app: App, channelId: string, bot: string): string[] =>
  [...app.seats.values()].filter((s) => s.state.channelId === channelId && s.state.userId !== bot).map((s) => s.state.userId);

function sit(app: App, bot: EchoAccount, channel: ChannelRec): void {
  takeSeat(app, bot.userId, channel, ECHO_SESSION, { selfMute: false, selfDeaf: false });
  const flags = app.media.echoFlagsIn(channel.id);
  if (flags) updateSeat(app, bot.userId, flags);
}

/**
 * Seats changed in a channel: the bot joins its own channel with the first person and
 * leaves it with the last, and leaves a call where nobody else is left.
 */
export function echoSeesSeats(app: App, channelId: string): void {
  const bot = accounts.get(app);
  if (!bot) return;
  const seat = app.seats.get(bot.userId);
  const people = peopleIn(app, channelId, bot.userId);
  if (channelId === bot.home) {
    const home = app.world.channels.get(bot.home);
    if (people.length && !seat && home) sit(app, bot, home);
    else if (!people.length && seat?.state.channelId === bot.home) freeSeat(app, bot.userId, 'keep');
    return;
  }
  // Alone in a call: gone, unless it rings someone (its own call waits for an answer).
  if (seat?.state.channelId === channelId && !people.length && !callRings(app, channelId)) leaveCall(app, bot);
}

/** A call ended (declined, unanswered): the bot does not stay behind in it. */
export function echoSeesCallEnd(app: App, channelId: string): void {
  const bot = accounts.get(app);
  if (!bot) return;
  const timer = bot.answering.get(channelId);
  if (timer) clearTimeout(timer);
  bot.answering.delete(channelId);
  if (app.seats.get(bot.userId)?.state.channelId === channelId) leaveCall(app, bot);
}

function leaveCall(app: App, bot: EchoAccount): void {
  freeSeat(app, bot.userId, 'keep');
  // Back to its own channel if someone is waiting there.
  echoSeesSeats(app, bot.home);
}

/** A call rings the bot: it answers after a moment, if it still rings then. */
export function echoSeesRing(app: App, channel: ChannelRec, ringing: string[], stillRings: (userId: string) => boolean): void {
  const bot = accounts.get(app);
  if (!bot || !ringing.includes(bot.userId) || bot.answering.has(channel.id)) return;
  const timer = setTimeout(() => {
    bot.answering.delete(channel.id);
    if (stillRings(bot.userId)) sit(app, bot, channel);
  }, ECHO_ANSWER_MS);
  timer.unref();
  bot.answering.set(channel.id, timer);
}

/** The bot calls `userId` in their one-to-one conversation (control API); false when it has none with them. */
export function echoRings(app: App, userId: string): boolean {
  const bot = accounts.get(app);
  if (!bot) return false;
  const id = app.world.dmByPair.get(app.world.dmKey(bot.userId, userId));
  const channel = id ? app.world.channels.get(id) : undefined;
  if (!channel) return false;
  sit(app, bot, channel);
  return true;
}

/**
 * "call me" written to the bot in a one-to-one conversation: it calls the writer after a
 * moment, so a person trying calls alone can be rung without the control API.
 */
export function echoReads(app: App, channel: ChannelRec, authorId: string, content: string): void {
  const bot = accounts.get(app);
  if (!bot || channel.type !== 'dm' || !channel.recipientIds?.includes(bot.userId) || authorId === bot.userId) return;
  if (!/\bcall me\b/i.test(content)) return;
  const key = `ring:${channel.id}`;
  if (bot.answering.has(key)) return;
  const timer = setTimeout(() => {
    bot.answering.delete(key);
    echoRings(app, authorId);
  }, ECHO_ANSWER_MS);
  timer.unref();
  bot.answering.set(key, timer);
}

/** Stops pending answers (server shutdown). */
export function stopEchoBot(app: App): void {
  const bot = accounts.get(app);
  if (!bot) return;
  for (const t of bot.answering.values()) clearTimeout(t);
  bot.answering.clear();
}
