// The decrypted bodies follow the message cache. Sealed messages are opened
// as they reach it, not when their rows mount: the decryptions then run while
// the timeline draws its rows, and a row that mounts after its body is open
// never shows "Decrypting…". A fetched page usually arrives opened already
// (the cache's page step, `openFetchedPage`); what is left here is live
// messages and those that step could not open without asking the directory.
// A message that leaves every window (scrolled
// past, trimmed, deleted, its channel evicted) takes its body with it, so a
// long scroll keeps no more bodies than the cache keeps messages.
import { useMessages } from '../messages/store';
import type { Id, Message } from '../stores/records';
import { decryptMessage, forgetDecrypted, useE2E } from './engine';

/** Returns the undo. */
export function decryptOnArrival(): () => void {
  return useMessages.subscribe((state, before) => {
    const left: Id[] = [];
    for (const [channelId, was] of Object.entries(before.byChannel)) {
      const now = state.byChannel[channelId];
      if (now === was || now?.messages === was.messages) continue;
      const kept = new Set<Id>((now?.messages ?? []).map((m) => m.id));
      for (const m of was.messages) if (m.e2e && !kept.has(m.id)) left.push(m.id);
    }
    if (left.length) forgetDecrypted(left);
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
