// The encrypted conversations a person is likely to open next are prepared
// once the page is idle after this device's keys became usable (a set-up, an
// unlock, a READY): opening one then waits for its messages alone, not for the
// key directory's answer and the derivation as well.
import { whenIdle } from '../ui/afterNextPaint';
import { prepareRecentConversations, useE2E } from './engine';

/** Returns the undo. */
export function prepareAheadWhenReady(): () => void {
  let cancel: (() => void) | null = null;
  const stop = useE2E.subscribe((state, before) => {
    // Every activation of keys writes new `myKeys`; a repeated READY activates again (lists held then cost no look-up).
    if (state.status !== 'ready' || state.myKeys === before.myKeys) return;
    cancel?.();
    cancel = whenIdle(() => {
      cancel = null;
      prepareRecentConversations();
    });
  });
  return () => {
    stop();
    cancel?.();
  };
}
