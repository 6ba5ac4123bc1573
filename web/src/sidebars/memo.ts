// One-entry memos for values derived from the data store's records.
//
// zustand runs every mounted selector on every `set`, and most writes (a
// presence, a typing flag) leave the records a sidebar reads untouched. The
// store replaces a record whenever it changes it (`presences` excepted, which
// these memos never read), so "same record objects as last time" is a
// complete test for "same answer as last time": a selector built on these
// costs a few identity checks on an unrelated `set`. When a record was
// replaced by a write that changed a few entries, the values built from every
// channel redo only the Spaces and conversations those entries belong to
// (`stores/recordEdits.ts`).

/**
 * Wraps `compute` so that a call whose arguments are all identical (Object.is)
 * to the previous call's returns the previous answer. `compute` also gets that
 * previous answer, to hand back unchanged parts of it and keep them stable,
 * and the arguments it was computed from, to redo only what changed between
 * those and the new ones (see `editedKeys`).
 */
export function memoOnInputs<A extends readonly unknown[], R>(
  compute: (args: A, previous: R | undefined, previousArgs: A | undefined) => R,
): (...args: A) => R {
  let lastArgs: A | null = null;
  let last: R | undefined;
  return (...args: A): R => {
    if (lastArgs && lastArgs.length === args.length && args.every((a, i) => Object.is(a, lastArgs![i]))) return last as R;
    last = compute(args, last, lastArgs ?? undefined);
    lastArgs = args;
    return last;
  };
}

/** `next` unless it holds the same items as `previous` in the same order. */
export function sameOrNext<T>(previous: readonly T[] | undefined, next: readonly T[]): readonly T[] {
  if (!previous || previous.length !== next.length) return next;
  for (let i = 0; i < next.length; i++) if (!Object.is(previous[i], next[i])) return next;
  return previous;
}
