// A countdown that stops while the user holds what it would take away (a
// peek card being hovered, replied to or typed into) and goes on from where
// it stopped once they let go.
export interface HoldTimer {
  /** Held: the countdown stands still; released: it runs on with what was left. */
  setHeld(held: boolean): void;
  /** Starts again from the full time (a newer message replaced the card). */
  restart(): void;
  stop(): void;
}

export function createHoldTimer(durationMs: number, onExpire: () => void, now: () => number = Date.now): HoldTimer {
  let remaining = durationMs;
  let startedAt = 0;
  let timer: ReturnType<typeof setTimeout> | null = null;
  let held = false;

  const pause = () => {
    if (timer === null) return;
    clearTimeout(timer);
    timer = null;
    remaining = Math.max(0, remaining - (now() - startedAt));
  };
  const run = () => {
    if (timer !== null || held) return;
    startedAt = now();
    timer = setTimeout(() => {
      timer = null;
      onExpire();
    }, remaining);
  };
  run();
  return {
    setHeld(next) {
      if (next === held) return;
      held = next;
      if (held) pause();
      else run();
    },
    restart() {
      pause();
      remaining = durationMs;
      run();
    },
    stop() {
      pause();
      held = true;
    },
  };
}
