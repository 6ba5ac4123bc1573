// The other person of a conversation as the encryption screens show them.
import { useEffect } from 'react';
import { displayNameOf } from '../../stores/selectors';
import { appStore } from '../../stores/appStore';
import type { Id } from '../../stores/records';
import type { E2eKey } from '../crypto';
import { otherIn, peerKeys, useE2E } from '../engine';

export function usePeer(channelId: Id | null): { peerId: Id | null; name: string; theirKey: E2eKey | null } {
  const channel = appStore((s) => (channelId ? s.channels[channelId] : undefined));
  const peerId = otherIn(channel);
  const name = appStore((s) => (peerId ? displayNameOf(s.users[peerId]) : ''));
  const theirKey = useE2E((s) => (peerId ? (s.peers[peerId]?.at(-1) ?? null) : null));
  // A new session asks again for the list shown: it may have changed while no session was open.
  const listSession = useE2E((s) => s.listSession);
  useEffect(() => {
    // A failed look-up is tried again with the next change of person or session.
    if (peerId) peerKeys(peerId).catch(() => undefined);
  }, [peerId, listSession]);
  return { peerId, name, theirKey };
}
