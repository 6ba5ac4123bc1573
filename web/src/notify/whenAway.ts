// Runs a piece of set-up once, where its pause goes unseen: the first time the
// page leaves the front (window blurred or hidden). A page that starts away
// (in the tray at log-in) waits for an idle moment well after start instead of
// doing it at once: the set-up opens engine services (the audio output) that
// would otherwise be held from the first second of every such start.

/** How long after start a page that began away waits before looking for an idle moment. */
export const AWAY_AT_START_DELAY_MS = 15_000;
/** The longest an idle moment is waited for once that delay is over. */
export const IDLE_TIMEOUT_MS = 5_000;

type IdleWindow = Window & {
  requestIdleCallback?: (run: () => void, options?: { timeout: number }) => number;
  cancelIdleCallback?: (id: number) => void;
};

function isAway(): boolean {
  return document.visibilityState === 'hidden' || !document.hasFocus();
}

/** Returns the undo; `run` is called at most once. */
export function onceAway(run: () => void, delayMs: number = AWAY_AT_START_DELAY_MS): () => void {
  const w = window as IdleWindow;
  let timer: ReturnType<typeof setTimeout> | undefined;
  let idle: number | undefined;
  const undo = () => {
    window.removeEventListener('blur', fire);
    document.removeEventListener('visibilitychange', onVisibility);
    clearTimeout(timer);
    if (idle !== undefined) w.cancelIdleCallback?.(idle);
  };
  function fire() {
    undo();
    run();
  }
  function onVisibility() {
    if (document.visibilityState === 'hidden') fire();
  }
  window.addEventListener('blur', fire);
  document.addEventListener('visibilitychange', onVisibility);
  if (isAway()) {
    timer = setTimeout(() => {
      if (w.requestIdleCallback) idle = w.requestIdleCallback(fire, { timeout: IDLE_TIMEOUT_MS });
      else fire();
    }, delayMs);
  }
  return undo;
}
