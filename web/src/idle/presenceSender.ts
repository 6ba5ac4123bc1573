// Own presence changes apply locally at once and reach the server as one
// `presence_update`, 150 ms after the last change.
import type { OwnPresence } from '../stores';

export const PRESENCE_SEND_DELAY_MS = 150;

export type PresencePatch = Partial<Pick<OwnPresence, 'status' | 'customStatus' | 'activities' | 'afk'>>;

export interface PresenceSenderDeps {
  read(): OwnPresence;
  write(next: OwnPresence): void;
  send(frame: { op: 'presence_update'; presence: OwnPresence }): boolean;
  setTimeout(fn: () => void, ms: number): unknown;
  clearTimeout(id: unknown): void;
}

export function createPresenceSender(deps: PresenceSenderDeps) {
  let timer: unknown = null;
  // The record the pending frame will carry. Until it goes out, the server may
  // echo an earlier frame back (PRESENCE_UPDATED for me replaces the store's
  // status, custom status and activities); changes made since must survive it,
  // so later patches build on this record rather than on the store.
  let pending: OwnPresence | null = null;
  return {
    setPresence(patch: PresencePatch): void {
      const next = { ...(pending ?? deps.read()), ...patch };
      pending = next;
      deps.write(next);
      if (timer !== null) deps.clearTimeout(timer);
      timer = deps.setTimeout(() => {
        timer = null;
        pending = null;
        // Dropped while disconnected; the next identify carries the presence.
        deps.send({ op: 'presence_update', presence: next });
      }, PRESENCE_SEND_DELAY_MS);
    },
    /** Drop a pending send (sign-out). */
    cancel(): void {
      if (timer !== null) deps.clearTimeout(timer);
      timer = null;
      pending = null;
    },
  };
}
