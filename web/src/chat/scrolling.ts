// Thresholds of the timeline's scrolling, and which page to load next.
import type { ChannelMessages } from '../messages';

/** Within this distance of the bottom the list follows new messages. */
export const FOLLOW_PX = 48;
/** Nearer than this to either end, the next page loads. */
export const LOAD_PX = 800;
/** Further than this from the bottom, "Jump to present" shows. */
export const JUMP_PX = 1200;
/**
 * Rendered beyond the viewport: at the bottom all of it above the view, since
 * nothing lies below; away from the bottom half of it on each side (the list
 * keeps its buffer on both sides once a scroll ends), so reading back keeps
 * about as many rows as the bottom does.
 */
export const BUFFER_PX = 600;

export function bufferPx(awayFromBottom: boolean): number {
  return awayFromBottom ? BUFFER_PX / 2 : BUFFER_PX;
}
export const LOAD_CHECK_MS = 50;
export const BAR_CHECK_MS = 60;
export const HIGHLIGHT_MS = 2200;
/** Longest a smooth scroll holds back page loads, should its end never be reported. */
export const GLIDE_LIMIT_MS = 1500;

export function follows(distance: number): boolean {
  return distance <= FOLLOW_PX;
}

/** The scroller's offset and content height when the list last put it at the bottom or saw it scroll. */
export interface SeenScroll {
  top: number;
  height: number;
}

/**
 * Whether someone other than the list moved the scroller towards older
 * messages since `seen`: it sits more than the follow distance above where it
 * was while no row changed size (the content height is the same). A viewport
 * that grew (a bar closing, the window growing) pulls the offset down with it
 * before any scroll event is sent, so the offset is compared with the highest
 * one the viewport now allows, not with the old one.
 */
export function movedUpSince(seen: SeenScroll, now: { top: number; height: number; viewport: number }): boolean {
  if (now.height !== seen.height) return false;
  return now.top < Math.min(seen.top, now.height - now.viewport) - FOLLOW_PX;
}

/**
 * Whether a scroll event found the scroller at an offset the list already
 * knows: where the previous scroll event found it, or where the list itself
 * last put it (`known`; null for none yet). Such an event is no one's scroll
 * away from the bottom, however far from it the content has grown meanwhile.
 * Offsets read back from the scroller may round a fraction of a pixel.
 */
export function knownOffset(offset: number, known: readonly (number | null)[]): boolean {
  return known.some((k) => k !== null && Math.abs(offset - k) < 1);
}

export interface FailedLoads {
  before: boolean;
  after: boolean;
}

/**
 * The page to load at this position, older first; none while a load runs. With
 * `skipFailed` (the timed check) a direction whose last load failed waits for a
 * scroll, "Try again" or a reconnect, so a down server is not asked every 50 ms.
 */
export function pageToLoad(
  offset: number,
  distance: number,
  c: Pick<ChannelMessages, 'hasMoreBefore' | 'hasMoreAfter' | 'loading' | 'messages'>,
  failed: FailedLoads,
  skipFailed: boolean,
): 'before' | 'after' | null {
  if (c.loading !== null || c.messages.length === 0) return null;
  if (offset < LOAD_PX && c.hasMoreBefore && !(skipFailed && failed.before)) return 'before';
  if (distance < LOAD_PX && c.hasMoreAfter && !(skipFailed && failed.after)) return 'after';
  return null;
}
