// Row heights a channel's timeline measured, kept when the list unmounts so a
// later visit lays its rows out at once: without them every row starts at an
// estimate and the list scrolls again and again while it measures them, which
// made a switch back to a channel take several frames.
import type { CacheSnapshot } from 'virtua';
import type { Id } from '../stores/records';

/** Channels whose heights are kept, the longest unvisited dropped first. */
export const REMEMBERED_CHANNELS = 30;

interface Remembered {
  keys: readonly string[];
  snapshot: CacheSnapshot;
}

const remembered = new Map<Id, Remembered>();
// The estimate of the list left last, for a channel with nothing remembered.
let lastEstimate: number | undefined;

/**
 * The height to expect of a row not measured yet: the mean of the measured
 * ones. The list's own estimate is their median, in a busy channel the height
 * of a one-line message under another of the same author, a third of the
 * mean or less: rows placed by it (a page put in front while reading back)
 * were drawn three for every one its buffer needed, until measured.
 */
function meanOf(sizes: readonly number[]): number | undefined {
  let sum = 0;
  let n = 0;
  for (const size of sizes)
    if (size >= 0) {
      sum += size;
      n++;
    }
  return n ? sum / n : undefined;
}

export function rememberRowSizes(channelId: Id, keys: readonly string[], snapshot: CacheSnapshot): void {
  const [sizes, listEstimate] = snapshot;
  const estimate = meanOf(sizes) ?? listEstimate;
  remembered.delete(channelId);
  remembered.set(channelId, { keys, snapshot: [sizes, estimate] });
  if (estimate !== undefined) lastEstimate = estimate;
  if (remembered.size > REMEMBERED_CHANNELS) remembered.delete(remembered.keys().next().value as Id);
}

/** The height to expect of a row of a channel with nothing remembered: that of the list left last (none yet: undefined). */
export function typicalRowSize(): number | undefined {
  return lastEstimate;
}

/**
 * The remembered heights for the rows now in `keys`: a row keeps its height
 * only where the same row sat at the same place; the others (-1) are measured
 * afresh. Undefined when nothing of this channel is remembered.
 */
export function recallRowSizes(channelId: Id, keys: readonly string[]): CacheSnapshot | undefined {
  const r = remembered.get(channelId);
  if (!r) return undefined;
  const [sizes, estimate] = r.snapshot;
  return [keys.map((key, i) => (r.keys[i] === key && sizes[i] !== undefined ? sizes[i] : -1)), estimate];
}

export function forgetRowSizesForTests(): void {
  remembered.clear();
  lastEstimate = undefined;
}
