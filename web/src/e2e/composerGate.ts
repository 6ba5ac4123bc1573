// Whether an encrypted conversation's composer gives way to the gate: this
// device has no keys yet, or they are locked, or its state could not be read,
// so nothing typed could be sealed.
import { appStore } from '../stores/appStore';
import type { Id } from '../stores/records';
import { useE2E, type E2eStatus } from './engine';

/** What stands in the composer's place: set-up, unlock, try again, or nothing (the composer). */
export type ComposerGate = 'none' | 'locked' | 'failed' | null;

export function composerGateOf(encrypted: boolean, status: E2eStatus): ComposerGate {
  if (!encrypted) return null;
  return status === 'none' || status === 'locked' || status === 'failed' ? status : null;
}

export function useComposerGate(channelId: Id): ComposerGate {
  const encrypted = appStore((s) => s.channels[channelId]?.e2e === true);
  const status = useE2E((s) => s.status);
  return composerGateOf(encrypted, status);
}
