// Row heights a channel's timeline measured, kept when the list unmounts so a
// later visit lays its rows out at once: without them every row starts at an
// estimate and the list scrolls again and again while it measures them, which
// made a switch back to a channel take several frames.
import type { CacheSnapshot } from 'virtua';
import type { Id } from '../stores/records';

/** Channels whose heights are kept, the longest unvisited dropped first. */
export const REMEMBERED_CHANNELS = 30;

/** A row never measured, when not even an estimate was kept (the list's own default). */
const UNMEASURED_ROW_PX = 40;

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
 * only where the same row sat at the same place (counted from where `keys[0]`
 * sat, so the newest rows alone line up too); the others (-1) are measured
 * afresh. Undefined when nothing of this channel is remembered.
 */
export function recallRowSizes(channelId: Id, keys: readonly string[]): CacheSnapshot | undefined {
  const r = remembered.get(channelId);
  if (!r) return undefined;
  const [sizes, estimate] = r.snapshot;
  const from = Math.max(0, r.keys.indexOf(keys[0]));
  return [keys.map((key, i) => (r.keys[from + i] === key && sizes[from + i] !== undefined ? sizes[from + i] : -1)), estimate];
}

/**
 * Where the newest rows that fill `px` start, by their remembered heights
 * (the remembered estimate for the others); null when nothing of this channel
 * is remembered or every row is needed.
 */
export function newestFilling(channelId: Id, keys: readonly string[], px: number): number | null {
  const r = remembered.get(channelId);
  if (!r) return null;
  const [sizes, estimate] = r.snapshot;
  const at = new Map(r.keys.map((key, i) => [key, i]));
  let filled = 0;
  for (let i = keys.length - 1; i > 0; i--) {
    const was = at.get(keys[i]);
    const size = was !== undefined ? sizes[was] : undefined;
    filled += size !== undefined && size >= 0 ? size : (estimate ?? UNMEASURED_ROW_PX);
    if (filled >= px) return i;
  }
  return null;
}

export function forgetRowSizesForTests(): void {
  remembered.clear();
}
