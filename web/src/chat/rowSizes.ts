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

export function rememberRowSizes(channelId: Id, keys: readonly string[], snapshot: CacheSnapshot): void {
  remembered.delete(channelId);
  remembered.set(channelId, { keys, snapshot });
  if (remembered.size > REMEMBERED_CHANNELS) remembered.delete(remembered.keys().next().value as Id);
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
}
