// Direct calls as the client knows them: the server's call records by
// channel, the rules read from them (which calls ring me, how long a call
// lasted, the toast when my call ends unanswered or declined) and the call
// pane's height, kept across restarts.
import { create } from 'zustand';
import { looseKeys } from '../persist/keys';
import { isolatedName } from '../format/format';
import type { Call, Id } from '../stores/records';

export const callStore = create<{ byChannel: Record<Id, Call> }>(() => ({ byChannel: {} }));

/** The toast when a call I started ends without anyone: null for every other end. */
export function endedCallToast(ended: Call | undefined, me: Id | null, reason: unknown, name: string): string | null {
  if (!ended || !me || ended.startedBy !== me) return null;
  if (reason === 'declined') return `${isolatedName(name)} can't talk right now`;
  if (reason === 'unanswered') return `No answer from ${isolatedName(name)}`;
  return null;
}

export const callActions = {
  reset(calls: readonly Call[]): void {
    const byChannel: Record<Id, Call> = {};
    for (const c of calls) if (c && typeof c.channelId === 'string') byChannel[c.channelId] = c;
    callStore.setState({ byChannel });
  },
  /** Stores or deletes one channel's call; answers the entry it replaced. */
  apply(channelId: Id, call: Call | null): Call | undefined {
    const before = callStore.getState().byChannel[channelId];
    const byChannel = { ...callStore.getState().byChannel };
    if (call) byChannel[channelId] = call;
    else delete byChannel[channelId];
    callStore.setState({ byChannel });
    return before;
  },
};

/** The channels whose call rings me, leaving out the channel I am in (that call is not incoming). */
export function incomingCalls(byChannel: Readonly<Record<Id, Call>>, me: Id | null, leaveOut: Id | null): Call[] {
  if (!me) return [];
  return Object.values(byChannel).filter((c) => c.channelId !== leaveOut && c.ringing.includes(me));
}

/**
 * A duration as a clock ("H:MM:SS" from an hour, else "M:SS") or in words ("a second",
 * "<s> seconds", "a minute", "<m> minutes", "<h> hour(s)" plus " <rest> min").
 */
export function callDuration(ms: number, form: 'clock' | 'words'): string {
  const s = Math.max(0, Math.round(ms / 1000));
  if (form === 'clock') {
    const h = Math.floor(s / 3600);
    const m = Math.floor((s % 3600) / 60);
    const sec = String(s % 60).padStart(2, '0');
    return h > 0 ? `${h}:${String(m).padStart(2, '0')}:${sec}` : `${m}:${sec}`;
  }
  if (s < 60) return s <= 1 ? 'a second' : `${s} seconds`;
  const m = Math.round(s / 60);
  if (m < 60) return m === 1 ? 'a minute' : `${m} minutes`;
  const h = Math.floor(m / 60);
  const rest = m % 60;
  return `${h} ${h === 1 ? 'hour' : 'hours'}${rest ? ` ${rest} min` : ''}`;
}

export const PANE_MIN_PX = 180;
export const PANE_GAP_PX = 220;

/** A pane height kept between 180 px and the window height − 220 px, rounded. */
export const clampPaneHeight = (px: number, windowHeight: number): number =>
  Math.round(Math.min(Math.max(px, PANE_MIN_PX), Math.max(PANE_MIN_PX, windowHeight - PANE_GAP_PX)));

function storedHeight(): number | null {
  try {
    const v = Number(localStorage.getItem(looseKeys.dmCallHeight));
    return Number.isFinite(v) && v > 0 ? v : null;
  } catch {
    return null;
  }
}

export const callPaneStore = create<{ expanded: boolean; height: number | null }>(() => ({
  expanded: false,
  height: storedHeight(),
}));

export function setCallPaneHeight(px: number | null): void {
  callPaneStore.setState({ height: px });
  try {
    if (px === null) localStorage.removeItem(looseKeys.dmCallHeight);
    else localStorage.setItem(looseKeys.dmCallHeight, String(Math.round(px)));
  } catch {
    // Storage off: the height holds for this page only.
  }
}
