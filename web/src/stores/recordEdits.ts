// Which entries a store write changed in a record it replaced.
//
// Records are replaced whenever they change (readers compare identities), so
// a value derived from a whole record (every Space's unread marker, the
// conversation order) would be rebuilt from all its entries each time one of
// them changes: for every message, over thousands of channels. A write that
// copies a record and sets a few entries (`withEntries`) notes which; a cache
// holding its answer for the record before that write can then redo only the
// parts those entries touch (`editedKeys`). Anything not noted (READY,
// removals, records put in place by hand) gets the full rebuild.
//
// Only the step from the record it was copied from is kept, and that record is
// known by a number, never held: a noted record keeps no earlier copy alive.

let serial = 0;
const serials = new WeakMap<object, number>();
const edits = new WeakMap<object, { from: number; keys: readonly string[] }>();

function serialOf(record: object): number {
  let n = serials.get(record);
  if (n === undefined) {
    n = ++serial;
    serials.set(record, n);
  }
  return n;
}

/**
 * A copy of `record` with `changes` set: the same object, keys and order as
 * `{ ...record, [key]: value }` would give.
 */
export function withEntries<T>(record: Record<string, T>, changes: readonly (readonly [string, T])[]): Record<string, T> {
  // A loop copies a large record several times faster than spread syntax.
  const out: Record<string, T> = {};
  const keys = Object.keys(record);
  for (let i = 0; i < keys.length; i++) {
    const key = keys[i];
    if (key === '__proto__') put(out, key, record[key]);
    else out[key] = record[key];
  }
  const changed: string[] = [];
  for (const [key, value] of changes) {
    put(out, key, value);
    changed.push(key);
  }
  edits.set(out, { from: serialOf(record), keys: changed });
  return out;
}

function put<T>(out: Record<string, T>, key: string, value: T): void {
  // Assigning "__proto__" would replace the prototype instead of adding an entry.
  if (key === '__proto__') Object.defineProperty(out, key, { value, writable: true, enumerable: true, configurable: true });
  else out[key] = value;
}

/**
 * The keys whose entries may differ between `previous` and `next`: none when
 * they are the same record, the keys set when `next` was made from `previous`
 * by `withEntries`, else null (unknown: compare everything).
 */
export function editedKeys(next: object, previous: object): readonly string[] | null {
  if (next === previous) return [];
  const edit = edits.get(next);
  return edit && edit.from === serials.get(previous) ? edit.keys : null;
}
