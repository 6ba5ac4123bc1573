// What the client knows about voice: everyone's server voice states and the
// client's own live voice status. The voice engine writes the live part; the
// dispatch feeds the server's states through `voiceStateActions`.
import { create } from 'zustand';
import type { Id, VoiceState } from '../stores/records';

export type VoiceStatus = 'idle' | 'connecting' | 'connected' | 'reconnecting';
export type VoiceQuality = 'unknown' | 'excellent' | 'good' | 'poor' | 'lost';
export type StreamQuality = 'auto' | 'source' | '720p' | 'saver';
export const STREAM_QUALITIES: readonly StreamQuality[] = ['auto', 'source', '720p', 'saver'];

export interface StreamEntry {
  userId: Id;
  hasAudio: boolean;
  width?: number;
  height?: number;
}

export interface Reaction {
  id: number;
  streamerId: Id;
  userId: Id;
  emoji: string;
  at: number;
}

export interface ViewerReport {
  quality: StreamQuality;
  fps: number;
  kbps: number;
  loss: number;
  height: number;
  at: number;
}

export interface VoiceStateData {
  states: Record<Id, VoiceState>;
  status: VoiceStatus;
  channelId: Id | null;
  selfMute: boolean;
  selfDeaf: boolean;
  ping: number | null;
  quality: VoiceQuality;
  streams: StreamEntry[];
  watching: Record<Id, boolean>;
  focused: Id | null;
  sharing: boolean;
  cameraOn: boolean;
  cameras: Record<Id, boolean>;
  micError: string | null;
  pttActive: boolean;
  soundFx: Record<Id, { emoji: string; until: number }>;
  reactions: Reaction[];
  viewerReports: Record<Id, ViewerReport>;
  streamQuality: Record<Id, StreamQuality>;
}

export const initialVoiceState: VoiceStateData = {
  states: {},
  status: 'idle',
  channelId: null,
  selfMute: false,
  selfDeaf: false,
  ping: null,
  quality: 'unknown',
  streams: [],
  watching: {},
  focused: null,
  sharing: false,
  cameraOn: false,
  cameras: {},
  micError: null,
  pttActive: false,
  soundFx: {},
  reactions: [],
  viewerReports: {},
  streamQuality: {},
};

export const voiceStateStore = create<VoiceStateData>(() => ({ ...initialVoiceState }));

export interface SpeakingData {
  speaking: Record<Id, boolean>;
}

/**
 * Who is speaking in my call, by user: a store of its own. On a busy call the flags flip tens
 * of times a second, and a write to `voiceStateStore` runs the selector of every voice screen
 * subscribed to it (each tile, avatar and sidebar row); here only the rings (`speakingMarks`),
 * the mini player's order of cameras and a moving avatar listen.
 */
export const speakingStore = create<SpeakingData>(() => ({ speaking: {} }));

/**
 * What a leave resets, in one update; `states`, `selfMute` and `selfDeaf` survive (the
 * speaking flags go with `clearSpeaking`).
 */
export const leftVoice = (): Partial<VoiceStateData> => ({
  status: 'idle',
  channelId: null,
  ping: null,
  quality: 'unknown',
  streams: [],
  watching: {},
  focused: null,
  sharing: false,
  cameraOn: false,
  cameras: {},
  pttActive: false,
});

const REACTION_LIFE_MS = 2600;
const REACTIONS_KEPT = 30;
let reactionCounter = 0;

export const voiceStateActions = {
  reset(states: VoiceState[]): void {
    const map: Record<Id, VoiceState> = {};
    for (const s of states) map[s.userId] = s;
    voiceStateStore.setState({ states: map });
  },
  upsert(state: VoiceState): void {
    voiceStateStore.setState((s) => ({ states: { ...s.states, [state.userId]: state } }));
  },
  remove(userId: Id): void {
    if (!voiceStateStore.getState().states[userId]) return;
    voiceStateStore.setState((s) => {
      const states = { ...s.states };
      delete states[userId];
      return { states };
    });
  },
  setSpeaking(userId: Id, on: boolean): void {
    voiceStateActions.setSpeakingMany({ [userId]: on });
  },
  /**
   * Several speaking flags in one write (a meter tick's whole reading): every subscriber
   * of the speaking store runs its selector once per write, however many flags changed.
   */
  setSpeakingMany(flags: Record<Id, boolean>): void {
    const current = speakingStore.getState().speaking;
    let next: Record<Id, boolean> | null = null;
    for (const userId in flags) {
      const on = flags[userId];
      if ((current[userId] ?? false) === on) continue;
      next ??= { ...current };
      next[userId] = on;
    }
    if (next) speakingStore.setState({ speaking: next });
  },
  /** Nobody speaks: a call joined, moved or left starts without rings. */
  clearSpeaking(): void {
    if (Object.keys(speakingStore.getState().speaking).length) speakingStore.setState({ speaking: {} });
  },
  addReaction(streamerId: Id, userId: Id, emoji: string, now = Date.now()): void {
    // A peer's reaction is drawn only as a short text.
    if (typeof emoji !== 'string' || emoji.length === 0 || [...emoji].length > 16) return;
    const young = voiceStateStore
      .getState()
      .reactions.filter((r) => now - r.at < REACTION_LIFE_MS)
      .slice(-REACTIONS_KEPT);
    voiceStateStore.setState({ reactions: [...young, { id: ++reactionCounter, streamerId, userId, emoji, at: now }] });
    setTimeout(() => {
      const t = Date.now();
      voiceStateStore.setState((s) => ({ reactions: s.reactions.filter((r) => t - r.at < REACTION_LIFE_MS) }));
    }, REACTION_LIFE_MS + 50);
  },
  /**
   * A peer's report as it came: a number that is not finite, or outside what
   * it counts (a negative rate or size, a loss beyond 0–100 %), is kept as
   * unknown (NaN), so a hostile viewer's nonsense is neither shown nor rated;
   * an unknown quality becomes auto.
   */
  addViewerReport(report: { userId: Id } & Omit<ViewerReport, 'at'>, now = Date.now()): void {
    const { userId } = report;
    if (typeof userId !== 'string') return;
    const num = (v: unknown, max = Number.MAX_VALUE) =>
      typeof v === 'number' && Number.isFinite(v) && v >= 0 && v <= max ? v : NaN;
    const quality: StreamQuality = STREAM_QUALITIES.includes(report.quality) ? report.quality : 'auto';
    const entry: ViewerReport = {
      quality,
      fps: num(report.fps),
      kbps: num(report.kbps),
      loss: num(report.loss, 100),
      height: num(report.height),
      at: now,
    };
    voiceStateStore.setState((s) => ({ viewerReports: { ...s.viewerReports, [userId]: entry } }));
  },
};

/** Each channel's list, kept while `states` is the same object (every write replaces it). */
const listsByStates = new WeakMap<Record<Id, VoiceState>, Map<Id, readonly VoiceState[]>>();

/**
 * The voice states of one channel, earliest joiner first. The same array comes back until
 * `states` changes: the screens read this in selectors that run on every write to the store
 * (a ping, a camera, a viewer's report), and a list built and compared again each time was
 * most of that work.
 */
export function channelVoiceStates(state: Pick<VoiceStateData, 'states'>, channelId: Id): readonly VoiceState[] {
  let lists = listsByStates.get(state.states);
  if (!lists) listsByStates.set(state.states, (lists = new Map()));
  let list = lists.get(channelId);
  if (!list) {
    list = Object.values(state.states)
      .filter((s) => s.channelId === channelId)
      .sort((a, b) => a.joinedAt - b.joinedAt);
    lists.set(channelId, list);
  }
  return list;
}
