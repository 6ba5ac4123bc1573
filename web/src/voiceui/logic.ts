// The voice interface's rules that need no screen: texts derived from voice
// states, the call timer, the volume snap and who may be dropped where.
import { isolatedName } from '../format/format';
import type { Id, VoiceState } from '../stores/records';
import type { VoiceQuality, VoiceStatus } from '../voice/voiceStateStore';

/** Drag-and-drop type of a voice user; the data is the user id. */
export const VOICE_USER_DRAG_TYPE = 'application/x-qn-voice-user';

/** "A", "A, B", "A, B, C", "A, B, C and 2 more" (each name isolated), or "Quiet in here". */
export function lobbyTitle(names: readonly string[]): string {
  if (names.length === 0) return 'Quiet in here';
  const shown = names.slice(0, 3).map(isolatedName).join(', ');
  return names.length > 3 ? `${shown} and ${names.length - 3} more` : shown;
}

export function lobbyLine(canConnect: boolean, peopleThere: boolean): string {
  if (!canConnect) return "You don't have permission to join this channel.";
  return peopleThere
    ? 'Hop in — they can hear you as soon as you join.'
    : 'Join and your friends will see you here. Screen sharing works from inside the call.';
}

export const voiceCountText = (n: number): string => (n > 0 ? `${n} in voice` : 'Nobody here yet');

/** "H:MM:SS" from an hour on, else "M:SS"; negative spans count as zero. */
export function formatCallTime(ms: number): string {
  const total = Math.max(0, Math.floor(ms / 1000));
  const h = Math.floor(total / 3600);
  const m = Math.floor((total % 3600) / 60);
  const s = String(total % 60).padStart(2, '0');
  return h > 0 ? `${h}:${String(m).padStart(2, '0')}:${s}` : `${m}:${s}`;
}

/** When the channel's call began: the earliest `callSince`, else the earliest `joinedAt`; null when empty. */
export function callStart(states: readonly VoiceState[]): number | null {
  if (states.length === 0) return null;
  const since = states.map((s) => s.callSince).filter((t): t is number => typeof t === 'number');
  return since.length ? Math.min(...since) : Math.min(...states.map((s) => s.joinedAt));
}

/** The user volume slider lands on exactly 100 % near it. */
export const snapUserVolume = (v: number): number => (Math.abs(v - 1) < 0.04 ? 1 : v);

export interface VoiceUserIcon {
  kind: 'deafened' | 'muted';
  label: string;
  server: boolean;
}

/** One icon at most: deafened wins over muted; a server flag gives the server style. */
export function voiceUserIcon(s: Pick<VoiceState, 'selfMute' | 'selfDeaf' | 'serverMute' | 'serverDeaf'>): VoiceUserIcon | null {
  if (s.selfDeaf || s.serverDeaf)
    return { kind: 'deafened', label: s.serverDeaf ? 'Server deafened' : 'Deafened', server: s.serverDeaf };
  if (s.selfMute || s.serverMute) return { kind: 'muted', label: s.serverMute ? 'Server muted' : 'Muted', server: s.serverMute };
  return null;
}

export function muteLabel(serverMuted: boolean, muted: boolean, deafened: boolean): string {
  if (serverMuted) return 'Muted by a moderator';
  return muted || deafened ? 'Unmute' : 'Mute';
}

export function dockTitle(status: VoiceStatus, quality: VoiceQuality): { title: string; warn: boolean } {
  const weak = quality === 'poor' || quality === 'lost';
  if (status === 'connecting') return { title: 'Connecting…', warn: true };
  if (status === 'reconnecting') return { title: 'Reconnecting…', warn: true };
  return weak ? { title: 'Weak connection', warn: true } : { title: 'Voice connected', warn: false };
}

/** A drop moves the user only when they are in voice elsewhere. */
export function dropMoves(userId: Id, channelId: Id, states: Readonly<Record<Id, VoiceState>>): boolean {
  const s = states[userId];
  return !!s && s.channelId !== channelId;
}
