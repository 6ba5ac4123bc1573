// Typing entries expire on their own: a timer sweeps them when the earliest is
// due. It is armed only while someone is typing, so a page where no one types
// holds no timer and is not woken while it idles.
import { appStore, type AppState } from '../stores';
import { sweepTyping } from './dispatch';

/** The earliest expiry among the typing entries, or null when no one is typing. */
export function earliestTypingExpiry(typing: AppState['typing']): number | null {
  let earliest: number | null = null;
  for (const users of Object.values(typing)) {
    for (const expiresAt of Object.values(users)) {
      if (earliest === null || expiresAt < earliest) earliest = expiresAt;
    }
  }
  return earliest;
}

/**
 * Sweeps expired typing entries as they fall due, re-arming for the next one
 * whenever the entries change. Returns the function that stops it.
 */
export function sweepTypingWhenDue(): () => void {
  let timer: ReturnType<typeof setTimeout> | null = null;
  let dueAt: number | null = null;
  const arm = (): void => {
    const next = earliestTypingExpiry(appStore.getState().typing);
    if (next === dueAt) return;
    if (timer !== null) clearTimeout(timer);
    timer = null;
    dueAt = next;
    if (next === null) return;
    // An entry is expired once its time is strictly past (see sweepTyping).
    timer = setTimeout(
      () => {
        timer = null;
        dueAt = null;
        sweepTyping();
        arm();
      },
      Math.max(0, next - Date.now() + 1),
    );
  };
  const unsubscribe = appStore.subscribe((state, previous) => {
    if (state.typing !== previous.typing) arm();
  });
  arm();
  return () => {
    unsubscribe();
    if (timer !== null) clearTimeout(timer);
    timer = null;
    dueAt = null;
  };
}
