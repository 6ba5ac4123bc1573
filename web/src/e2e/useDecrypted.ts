// What a message shows: its own content, its decrypted body, or why not.
import { useEffect } from 'react';
import type { SealedPlain } from '../messages/encryption';
import type { Message } from '../stores/records';
import { decryptMessage, sealedHereBody, useE2E } from './engine';

export type DecryptedState = 'plain' | 'ok' | 'failed' | 'repeat' | 'locked' | 'pending';

export function useDecrypted(message: Message): { state: DecryptedState; body: SealedPlain | null } {
  const entry = useE2E((s) => s.decrypted[message.id]);
  const status = useE2E((s) => s.status);
  const envelope = message.e2e;
  const missing = !entry;
  useEffect(() => {
    if (envelope) void decryptMessage(message);
    // Started again when the envelope (an edit) or the status changes, or when
    // the body was dropped while this row still shows it (it left the cache).
    // eslint-disable-next-line react-hooks/exhaustive-deps -- the message object changes on every cache write; its envelope is what matters
  }, [envelope?.ct, envelope?.iv, status, missing]);
  if (!envelope) return { state: 'plain', body: null };
  if (entry?.ok) return { state: 'ok', body: entry.body };
  if (entry) return { state: entry.repeats ? 'repeat' : 'failed', body: null };
  // My own message just sealed here reads at once, not after a "Decrypting…" frame.
  const here = status === 'ready' ? sealedHereBody(message) : null;
  if (here) return { state: 'ok', body: here };
  if (status === 'locked' || status === 'none') return { state: 'locked', body: null };
  return { state: 'pending', body: null };
}
