// JSON records in local storage under "qn." keys. Nothing here throws:
// unreadable storage gives the defaults and unwritable storage skips the write,
// so a full or disabled storage never breaks the page.

import { storageKey } from './keys';

type Kind = 'null' | 'array' | 'object' | 'number' | 'string' | 'boolean' | 'other';

function kindOf(value: unknown): Kind {
  if (value === null) return 'null';
  if (Array.isArray(value)) return 'array';
  switch (typeof value) {
    case 'object':
      return 'object';
    case 'number':
      return 'number';
    case 'string':
      return 'string';
    case 'boolean':
      return 'boolean';
    default:
      return 'other';
  }
}

/** Whether a stored value may stand in for a default of the same key. */
function fitsDefault(stored: unknown, fallback: unknown): boolean {
  const want = kindOf(fallback);
  // A null or undefined default declares no type: its owner checks the value.
  if (want === 'null' || fallback === undefined) return true;
  if (kindOf(stored) !== want) return false;
  // JSON cannot carry NaN, but "1e999" parses to Infinity.
  return want !== 'number' || Number.isFinite(stored as number);
}

function readText(name: string): string | null {
  try {
    return localStorage.getItem(storageKey(name));
  } catch {
    return null;
  }
}

function readJson(name: string): { found: true; value: unknown } | { found: false } {
  const text = readText(name);
  if (text === null) return { found: false };
  try {
    return { found: true, value: JSON.parse(text) as unknown };
  } catch {
    return { found: false };
  }
}

/**
 * The stored record merged over the defaults, key by key: a stored key wins
 * when its value has the default's type; a missing key, a key of another type
 * (or a non-finite number) keeps the default. Keys the defaults do not name
 * are dropped. Anything but a stored object gives the defaults.
 */
export function loadMerged<T extends object>(name: string, defaults: T): T {
  const merged = { ...defaults };
  const read = readJson(name);
  if (!read.found || kindOf(read.value) !== 'object') return merged;
  const stored = read.value as Record<string, unknown>;
  const target = merged as Record<string, unknown>;
  for (const key of Object.keys(defaults)) {
    if (!Object.prototype.hasOwnProperty.call(stored, key)) continue;
    const value = stored[key];
    if (fitsDefault(value, target[key])) target[key] = value;
  }
  return merged;
}

/**
 * The parsed stored value, or the fallback when nothing is stored, the text
 * does not parse, storage fails, or the value is not of the fallback's kind
 * (a list for a list, an object for an object, ...). A null fallback accepts
 * any stored value.
 */
export function loadStored<T>(name: string, fallback: T): T {
  const read = readJson(name);
  if (!read.found || !fitsDefault(read.value, fallback)) return fallback;
  return read.value as T;
}

/** Writes the value as JSON at once; a storage failure is ignored. */
export function saveStored(name: string, value: unknown): void {
  try {
    localStorage.setItem(storageKey(name), JSON.stringify(value));
  } catch {
    // Quota exceeded or storage disabled: the in-memory state still applies.
  }
}

export interface DebouncedSave<T> {
  /** Keeps the value and restarts the quiet-time timer. */
  (value: T): void;
  /** Writes a pending value now (no-op when nothing is pending). */
  flush(): void;
  /** Drops a pending value without writing it. */
  cancel(): void;
}

/**
 * A save function that writes the last value after `delay` ms of quiet.
 * A pending value is written at once when the page is hidden or unloaded,
 * so nothing typed in the last moments is lost.
 */
export function debouncedSaver<T>(name: string, delay = 400): DebouncedSave<T> {
  let timer: ReturnType<typeof setTimeout> | undefined;
  let pending: { value: T } | undefined;

  const flush = () => {
    if (timer !== undefined) clearTimeout(timer);
    timer = undefined;
    if (!pending) return;
    const { value } = pending;
    pending = undefined;
    saveStored(name, value);
  };

  const save = ((value: T) => {
    pending = { value };
    if (timer !== undefined) clearTimeout(timer);
    timer = setTimeout(flush, delay);
  }) as DebouncedSave<T>;

  save.flush = flush;
  save.cancel = () => {
    if (timer !== undefined) clearTimeout(timer);
    timer = undefined;
    pending = undefined;
  };

  flushWhenPageHides(flush);
  return save;
}

/** Runs `flush` when the page is hidden or unloaded. */
function flushWhenPageHides(flush: () => void): void {
  if (typeof window === 'undefined') return;
  window.addEventListener('pagehide', flush);
  window.addEventListener('beforeunload', flush);
  document.addEventListener('visibilitychange', () => {
    if (document.visibilityState === 'hidden') flush();
  });
}

export interface DeferredWrite {
  /** Asks for a write; the first request since the last write starts the timer, later ones join it. */
  (): void;
  /** Runs a requested write now (no-op when none is requested). */
  flush(): void;
  /** Forgets a requested write. */
  cancel(): void;
}

/**
 * Runs `write` at most `delay` ms after it was first asked for, however often
 * it is asked for meanwhile (unlike `debouncedSaver`, a steady stream of
 * requests does not hold the write back), and at once when the page is hidden
 * or unloaded. `write` reads the current state itself when it runs.
 */
export function deferredWrite(write: () => void, delay: number): DeferredWrite {
  let timer: ReturnType<typeof setTimeout> | undefined;
  const cancel = () => {
    if (timer !== undefined) clearTimeout(timer);
    timer = undefined;
  };
  const flush = () => {
    if (timer === undefined) return;
    cancel();
    write();
  };
  const request = (() => {
    if (timer === undefined) timer = setTimeout(flush, delay);
  }) as DeferredWrite;
  request.flush = flush;
  request.cancel = cancel;
  flushWhenPageHides(flush);
  return request;
}
