// One-entry memos for values derived from the data store's records.
//
// zustand runs every mounted selector on every `set`, and most writes (a
// presence, a typing flag) leave the records a sidebar reads untouched. A
// record the store replaces when it changes is the same record exactly while
// it holds the same entries; one it writes in place (`channels`,
// `readStates`: see `stores/recordEdits.ts`) is that while its version is the
// same too. So "same records at the same versions as last time" is a complete
// test for "same answer as last time", and a selector built on these costs a
// few checks on an unrelated `set`. When a record was edited in place, the
// values built from every channel redo only the Spaces and conversations the
// changed entries belong to (`changesFrom`).
import { versionOf } from '../stores/recordEdits';

/** The arguments of the previous computation and their records' versions then. */
export interface PreviousInputs<A> {
  args: A;
  versions: readonly number[];
}

/**
 * Wraps `compute` so that a call whose arguments are all identical (Object.is)
 * and at the same version (`versionOf`) as the previous call's returns the
 * previous answer. `compute` also gets that previous answer, to hand back
 * unchanged parts of it and keep them stable, and the inputs it was computed
 * from, to redo only what changed between those and the new ones.
 */
export function memoOnInputs<A extends readonly unknown[], R>(
  compute: (args: A, previous: R | undefined, previousInputs: PreviousInputs<A> | undefined) => R,
): (...args: A) => R {
  let lastInputs: PreviousInputs<A> | undefined;
  let last: R | undefined;
  return (...args: A): R => {
    if (lastInputs) {
      const { args: lastArgs, versions } = lastInputs;
      let same = lastArgs.length === args.length;
      for (let i = 0; same && i < args.length; i++) same = Object.is(args[i], lastArgs[i]) && versionOf(args[i]) === versions[i];
      if (same) return last as R;
    }
    last = compute(args, last, lastInputs);
    lastInputs = { args, versions: args.map(versionOf) };
    return last;
  };
}
