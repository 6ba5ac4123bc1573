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

/** Whether the server would show the same thing for both records (`afk` absent counts as false). */
export function samePresence(a: OwnPresence, b: OwnPresence): boolean {
  return (
    a.status === b.status &&
    (a.afk === true) === (b.afk === true) &&
    JSON.stringify(a.customStatus ?? null) === JSON.stringify(b.customStatus ?? null) &&
    JSON.stringify(a.activities ?? []) === JSON.stringify(b.activities ?? [])
  );
}

export function createPresenceSender(deps: PresenceSenderDeps) {
  let timer: unknown = null;
  // What the server was last told (a presence_update written, or the record an
  // identify carried); null when unknown (signed out, or nothing told yet).
  let lastTold: OwnPresence | null = null;
  // The record the pending frame will carry. Until it goes out, the server may
  // echo an earlier frame back (PRESENCE_UPDATED for me replaces the store's
  // status, custom status and activities); changes made since must survive it,
  // so later patches build on this record rather than on the store.
  let pending: OwnPresence | null = null;
  // A record dropped while disconnected. When the session is resumed the
  // server may replay or announce its own record of me before RESUMED, and
  // applying that replaces the store's; the change is still what was chosen.
  let unsent: OwnPresence | null = null;
  return {
    setPresence(patch: PresencePatch): void {
      const next = { ...(pending ?? deps.read()), ...patch };
      pending = next;
      deps.write(next);
      if (timer !== null) deps.clearTimeout(timer);
      timer = deps.setTimeout(() => {
        timer = null;
        pending = null;
        // Dropped while disconnected: the next identify carries the presence,
        // and after a resume `resendIfChanged` sends it.
        if (deps.send({ op: 'presence_update', presence: next })) {
          lastTold = next;
          unsent = null;
        } else unsent = next;
      }, PRESENCE_SEND_DELAY_MS);
    },
    /** An identify carried this record. */
    noteTold(presence: OwnPresence): void {
      lastTold = presence;
      unsent = null;
    },
    /**
     * READY brought the server's record of my presence: unless the identify
     * carried one (which the server then holds, `afk` included), that is what
     * the server was last told.
     */
    noteReady(presence: OwnPresence): void {
      if (lastTold === null) lastTold = presence;
    },
    /**
     * After a resume: a change made while the connection was down was dropped,
     * and a resume carries no presence, so send the record when it differs
     * from what the server was last told. A change still waiting goes out by
     * its own timer.
     */
    resendIfChanged(): void {
      if (timer !== null || lastTold === null) return;
      const current = unsent ?? deps.read();
      if (unsent !== null && !samePresence(unsent, deps.read())) deps.write(unsent);
      unsent = null;
      if (samePresence(current, lastTold)) return;
      if (deps.send({ op: 'presence_update', presence: current })) lastTold = current;
    },
    /** Drop a pending send and what the server was told (sign-out). */
    cancel(): void {
      if (timer !== null) deps.clearTimeout(timer);
      timer = null;
      pending = null;
      lastTold = null;
      unsent = null;
    },
  };
}
