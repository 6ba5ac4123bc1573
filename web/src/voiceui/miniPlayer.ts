// The call mini player's rules: when it shows, what it shows, and which
// corner it sits in (kept across restarts).
import { looseKeys } from '../persist/keys';
import type { Id } from '../stores/records';
import type { SpeakingData, VoiceStateData } from '../voice/voiceStateStore';

export type Corner = 'br' | 'bl' | 'tr' | 'tl';
const CORNERS: readonly Corner[] = ['br', 'bl', 'tr', 'tl'];

/** The stored corner; anything unreadable is the default bottom right. */
export function readCorner(): Corner {
  try {
    const v = localStorage.getItem(looseKeys.miniCorner);
    return CORNERS.includes(v as Corner) ? (v as Corner) : 'br';
  } catch {
    return 'br';
  }
}

export function saveCorner(corner: Corner): void {
  try {
    localStorage.setItem(looseKeys.miniCorner, corner);
  } catch {
    // Storage off: the corner holds for this page only.
  }
}

/** The corner nearest a point (the player's centre) in a window of the given size. */
export function nearestCorner(x: number, y: number, width: number, height: number): Corner {
  return `${y < height / 2 ? 't' : 'b'}${x < width / 2 ? 'l' : 'r'}` as Corner;
}

export type MiniContent = { kind: 'share'; userId: Id } | { kind: 'cameras'; userIds: Id[] } | null;

/**
 * What the player shows: the watched share (the focused one when it is watched and
 * present, else the first watched one), else up to four cameras, speaking people first
 * and my own last; null when there is nothing. The speaking flags come apart from the
 * voice state (they are a store of their own, written tens of times a second): only the
 * cameras' order reads them.
 */
export function miniContent(
  s: Pick<VoiceStateData, 'streams' | 'watching' | 'focused' | 'cameras'>,
  speaking: SpeakingData['speaking'],
  me: Id | null,
): MiniContent {
  const present = new Set(s.streams.map((x) => x.userId));
  const watched = s.streams.map((x) => x.userId).filter((u) => s.watching[u] && u !== me);
  if (s.focused && present.has(s.focused) && (s.watching[s.focused] || s.focused === me))
    return { kind: 'share', userId: s.focused };
  if (watched.length) return { kind: 'share', userId: watched[0] };
  const cams = Object.keys(s.cameras).filter((u) => s.cameras[u]);
  if (!cams.length) return null;
  // The sort is stable: speakers, then the others, each in the cameras' order.
  const rank = (u: Id) => (u === me ? 2 : speaking[u] ? 0 : 1);
  return { kind: 'cameras', userIds: cams.sort((a, b) => rank(a) - rank(b)).slice(0, 4) };
}
