// Large store records written in place, entry by entry, and what changed
// since a reader last looked.
//
// `channels` and `readStates` change with nearly every message. Copying a
// record of thousands of entries to change one of them made a message cost
// hundreds of times what parsing it does, so the store writes their entries
// in place (`editEntries`): an entry is replaced, never mutated, and every
// write gives the record a new version from one clock that only counts up
// (`versionOf`). A value derived from a whole record is keyed on the record
// and its version, and can ask which entries changed since the version it was
// computed at, with the entry each key held then (`changesSince`), to redo
// only what those entries touch.
//
// The log behind `changesSince` keeps the latest changes only: a reader
// further behind gets null and computes from every entry again.

let clock = 0;

interface Log {
  version: number;
  /** Changes made at or before this version may be missing from the log. */
  floor: number;
  versions: number[];
  keys: string[];
  /** The entry each change replaced; undefined where there was none. */
  before: unknown[];
}

const logs = new WeakMap<object, Log>();

/** How many changes a log keeps at least; it is cut back to this when twice as long. */
const KEEP = 64;

const NO_CHANGES: ReadonlyMap<string, never> = new Map<string, never>();

const hasOwn = (record: object, key: string) => Object.prototype.hasOwnProperty.call(record, key);

function put<T>(record: Record<string, T>, key: string, value: T): void {
  // Assigning "__proto__" would replace the prototype instead of adding an entry.
  if (key === '__proto__') Object.defineProperty(record, key, { value, writable: true, enumerable: true, configurable: true });
  else record[key] = value;
}

/**
 * A record's version: 0 while it was never edited nor tracked, else the
 * clock's value at its last edit. Together with the record's identity it
 * names what the record holds.
 */
export function versionOf(record: unknown): number {
  return (typeof record === 'object' && record !== null && logs.get(record)?.version) || 0;
}

/**
 * Gives a record that just replaced another (READY) a version of its own, so
 * that a version seen before the replacement never matches the record after
 * it. Returns that version.
 */
export function track(record: object): number {
  const version = ++clock;
  logs.set(record, { version, floor: version, versions: [], keys: [], before: [] });
  return version;
}

/**
 * Sets or, with undefined, deletes entries of `record` in place. Keys keep
 * the order spread syntax would give: a replaced entry stays where it was, a
 * new one comes last. Entries given the value they already hold are skipped.
 * Returns whether anything changed; if so the record has a new version.
 */
export function editEntries<T>(record: Record<string, T>, changes: Iterable<readonly [string, T | undefined]>): boolean {
  let log: Log | undefined;
  let version = 0;
  for (const [key, value] of changes) {
    const had = hasOwn(record, key);
    const old = had ? record[key] : undefined;
    if (had ? old === value : value === undefined) continue;
    if (!log) {
      log = logs.get(record);
      if (!log) {
        // Never edited: every change from its first state on is in the log.
        log = { version: 0, floor: 0, versions: [], keys: [], before: [] };
        logs.set(record, log);
      }
      version = ++clock;
    }
    log.versions.push(version);
    log.keys.push(key);
    log.before.push(old);
    if (value === undefined) delete record[key];
    else put(record, key, value);
  }
  if (!log) return false;
  log.version = version;
  if (log.keys.length >= 2 * KEEP) {
    const drop = log.keys.length - KEEP;
    log.floor = log.versions[drop - 1];
    log.versions.splice(0, drop);
    log.keys.splice(0, drop);
    log.before.splice(0, drop);
  }
  return true;
}

/**
 * The keys whose entries changed since `record` was at `version`, each with
 * the entry it held then (undefined: none). Empty when the record is still at
 * that version; null when the log no longer reaches back that far.
 */
export function changesSince<T>(record: Record<string, T>, version: number): ReadonlyMap<string, T | undefined> | null {
  const log = logs.get(record);
  const current = log?.version ?? 0;
  if (version === current) return NO_CHANGES;
  if (!log || version < log.floor || version > current) return null;
  const out = new Map<string, T | undefined>();
  // Newest first, so a key changed several times ends with the entry it held at `version`.
  for (let i = log.keys.length - 1; i >= 0 && log.versions[i] > version; i--)
    out.set(log.keys[i], log.before[i] as T | undefined);
  return out;
}

/** `changesSince` when `record` is the record a value was derived from, else null (a different record). */
export function changesFrom<T>(
  record: Record<string, T>,
  previous: Record<string, T>,
  previousVersion: number,
): ReadonlyMap<string, T | undefined> | null {
  return record === previous ? changesSince(record, previousVersion) : null;
}
