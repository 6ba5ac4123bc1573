// Keeping a derived list's identity while its items are the same, so that
// selectors compared with Object.is (or `useShallow`, which holds on to the
// first of equal answers) see no change.

/** `next` unless it holds the same items as `previous` in the same order. */
export function sameOrNext<T>(previous: readonly T[] | undefined, next: readonly T[]): readonly T[] {
  if (!previous || previous.length !== next.length) return next;
  for (let i = 0; i < next.length; i++) if (!Object.is(previous[i], next[i])) return next;
  return previous;
}
