// Keeping a derived list's identity while its items are the same, so that
// selectors compared with Object.is (or `useShallow`, which holds on to the
// first of equal answers) see no change.

/** `next` unless it holds the same items as `previous` in the same order. */
export function sameOrNext<T>(previous: readonly T[] | undefined, next: readonly T[]): readonly T[] {
  if (!previous || previous.length !== next.length) return next;
  for (let i = 0; i < next.length; i++) if (!Object.is(previous[i], next[i])) return next;
  return previous;
}

/**
 * `next` unless it holds what `previous` holds: the same fields with the same values (a nested value
 * such as a colour pair compared by its JSON). A server repeats records it sent before (every page of
 * history carries its authors), and a fresh copy of an unchanged record would redraw every row that
 * reads it.
 */
export function sameRecordOrNext<T extends object>(previous: T | undefined, next: T): T {
  if (!previous || previous === next) return next;
  const keys = Object.keys(next);
  if (keys.length !== Object.keys(previous).length) return next;
  for (const key of keys) {
    const a = (previous as Record<string, unknown>)[key];
    const b = (next as Record<string, unknown>)[key];
    if (Object.is(a, b)) continue;
    if (typeof a !== 'object' || typeof b !== 'object' || a === null || b === null) return next;
    if (JSON.stringify(a) !== JSON.stringify(b)) return next;
  }
  return previous;
}
