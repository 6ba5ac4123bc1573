// When the page's data stores tell their subscribers of a write.
//
// Writes made inside `batchWrites` reach subscribers as one change. A gateway
// event often makes several writes (a message moves its channel forward,
// clears its author's typing flag, counts a mention, lands in the message
// cache), and every `set` runs every mounted selector; batched, the page pays
// that once per event. Inside a batch `getState` already answers with the
// writes made so far.
//
// A gateway event goes further (`batchUntilFrame`): its change is held until
// the next frame, so the events that arrive within one frame (a busy channel,
// a burst of reactions) reach the page as one change: one render, one layout.
// Nothing shows later for it: the next frame is the first that could draw it.
// Any other write (the person's own send, a page of history, a read marker)
// first lets what is held go, and is heard at once. A hidden page draws no
// frames, so there an event is heard at once, as are events where there is no
// frame to wait for; and a frame that does not come within HOLD_LIMIT_MS (a
// window the system stopped drawing) does not hold anything longer than that.
import type { StoreApi } from 'zustand';

export const HOLD_LIMIT_MS = 100;

interface Held {
  /** Whether writes wait to be heard. */
  waiting(): boolean;
  /** Tells subscribers of the writes that waited, as one change. */
  release(): void;
}

const stores: Held[] = [];
let depth = 0;
let frame: number | null = null;
let timer: ReturnType<typeof setTimeout> | null = null;

/**
 * Makes a store's writes wait inside batches and held frames. Call it from
 * the store's initializer, with its `api`: the store's hook and its
 * `getState`/`setState` are copied from `api` once the initializer returns.
 */
export function batchable<T>(api: StoreApi<T>): void {
  const setNow = api.setState;
  const getNow = api.getState;
  let pending: T | null = null;
  api.getState = () => pending ?? getNow();
  api.setState = ((partial: T | Partial<T> | ((state: T) => T | Partial<T>), replace?: boolean) => {
    if (depth === 0) {
      releaseHeld();
      setNow(partial as T, replace as true);
      return;
    }
    const current = pending ?? getNow();
    const next = typeof partial === 'function' ? (partial as (state: T) => T | Partial<T>)(current) : partial;
    if (Object.is(next, current)) return;
    pending = replace ? (next as T) : Object.assign({}, current, next);
  }) as StoreApi<T>['setState'];
  stores.push({
    waiting: () => pending !== null,
    release() {
      if (pending === null) return;
      const state = pending;
      pending = null;
      setNow(state, true);
    },
  });
}

/** Tells every store's subscribers of what waited, now. */
export function releaseHeld(): void {
  if (frame !== null) cancelAnimationFrame(frame);
  if (timer !== null) clearTimeout(timer);
  frame = null;
  timer = null;
  for (const store of stores) store.release();
}

function framesAreDrawn(): boolean {
  return typeof requestAnimationFrame === 'function' && typeof document !== 'undefined' && document.visibilityState === 'visible';
}

function run(write: () => void, holdForFrame: boolean): void {
  depth++;
  try {
    write();
  } finally {
    if (--depth === 0) {
      if (!holdForFrame || !framesAreDrawn()) releaseHeld();
      else if (stores.some((s) => s.waiting()) && frame === null) {
        frame = requestAnimationFrame(releaseHeld);
        timer = setTimeout(releaseHeld, HOLD_LIMIT_MS);
      }
    }
  }
}

/**
 * Runs `write`; subscribers hear of its writes (and of any held before)
 * once, when the outermost batch ends (also when `write` throws), as one
 * change from the state before it.
 */
export function batchWrites(write: () => void): void {
  run(write, false);
}

/**
 * Runs `write` as `batchWrites` does, but subscribers hear of its writes with
 * the next frame, together with those of every other event of that frame.
 */
export function batchUntilFrame(write: () => void): void {
  run(write, true);
}
