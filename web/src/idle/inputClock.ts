// The page's own input clock: when the user last touched the page. Used for
// idle time in a plain browser and whenever the shell cannot answer.

const INPUT_EVENTS = ['pointerdown', 'pointermove', 'keydown', 'wheel', 'focus'] as const;

type InputListener = () => void;

export interface InputClock {
  lastInputAt(): number;
  /** Seconds since the last input (whole seconds, never negative). */
  idleSeconds(): number;
  /** Called after each input event has moved the clock. */
  onInput(listener: InputListener): () => void;
  dispose(): void;
}

export function createInputClock(target: EventTarget, now: () => number = Date.now): InputClock {
  let last = now();
  const listeners = new Set<InputListener>();
  const handle = () => {
    last = now();
    for (const l of [...listeners]) l();
  };
  const options: AddEventListenerOptions = { capture: true, passive: true };
  for (const type of INPUT_EVENTS) target.addEventListener(type, handle, options);
  return {
    lastInputAt: () => last,
    idleSeconds: () => Math.max(0, Math.floor((now() - last) / 1000)),
    onInput(listener) {
      listeners.add(listener);
      return () => listeners.delete(listener);
    },
    dispose() {
      for (const type of INPUT_EVENTS) target.removeEventListener(type, handle, options);
      listeners.clear();
    },
  };
}

/** The page-wide clock, running from the moment this module loads. */
export const pageInputClock: InputClock =
  typeof window !== 'undefined' ? createInputClock(window) : createInputClock(new EventTarget());
