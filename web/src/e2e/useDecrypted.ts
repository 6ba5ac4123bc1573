// What a message shows: its own content, its decrypted body, or why not.
import { useEffect } from 'react';
import type { SealedPlain } from '../messages/encryption';
import type { Message } from '../stores/records';
import { decryptMessage, sealedHereBody, useE2E } from './engine';

export type DecryptedState = 'plain' | 'ok' | 'failed' | 'repeat' | 'locked' | 'pending';

export function useDecrypted(message: Message): { state: DecryptedState; body: SealedPlain | null } {
  // One subscription: the body once there is one, else the status, all a row
  // without a body needs (every change of status drops the bodies).
  const seen = useE2E((s) => s.decrypted[message.id] ?? s.status);
  const envelope = message.e2e;
  useEffect(() => {
    if (envelope) void decryptMessage(message);
    // Started again when the envelope (an edit) or the status changes, or when
    // the body was dropped while this row still shows it (it left the cache).
    // eslint-disable-next-line react-hooks/exhaustive-deps -- the message object changes on every cache write; its envelope is what matters
  }, [envelope?.ct, envelope?.iv, typeof seen === 'string' ? seen : 'held']);
  if (!envelope) return { state: 'plain', body: null };
  if (typeof seen !== 'string') {
    if (seen.ok) return { state: 'ok', body: seen.body };
    return { state: seen.repeats ? 'repeat' : 'failed', body: null };
  }
  const status = seen;
  // My own message just sealed here reads at once, not after a "Decrypting…" frame.
  const here = status === 'ready' ? sealedHereBody(message) : null;
  if (here) return { state: 'ok', body: here };
  if (status === 'locked' || status === 'none') return { state: 'locked', body: null };
  return { state: 'pending', body: null };
}
