// Sealed messages are opened as they reach the message cache, not when their
// rows mount: the decryptions then run while the timeline draws its rows, and
// a row that mounts after its body is open never shows "Decrypting…".
import { useMessages } from '../messages/store';
import type { Message } from '../stores/records';
import { decryptMessage, useE2E } from './engine';

/** Returns the undo. */
export function decryptOnArrival(): () => void {
  return useMessages.subscribe((state, before) => {
    if (useE2E.getState().status !== 'ready') return;
    for (const [channelId, now] of Object.entries(state.byChannel)) {
      const was = before.byChannel[channelId];
      if (now === was || now.messages === was?.messages) continue;
      const known = new Set<Message>(was?.messages ?? []);
      for (const m of now.messages) {
        if (m.e2e && !known.has(m)) void decryptMessage(m);
      }
    }
  });
}
