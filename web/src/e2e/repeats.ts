// Which message of a conversation each sealed envelope belongs to. A server
// can post a sealed message again under a new id: the copy opens like the
// original, and only its IV (random per sealing, checked by the cipher) gives
// it away. Of the ids that opened one IV, the oldest keeps the text, however
// the history arrived; every later id repeats it. An edit re-seals under a new
// IV and the same id, so it is never a repeat of itself.
import { compareIds } from '../stores/ids';
import type { Id } from '../stores/records';

/** Envelopes remembered at most; the least recently opened goes first. */
export const ENVELOPES_KEPT = 5000;

export interface Claim {
  /** The message that keeps the text: this one, or an older one that opened the same IV. */
  original: Id;
  /** A newer message that held the IV until now and from here on repeats `original`. */
  displaced: Id | null;
}

export class EnvelopeOwners {
  private readonly owners = new Map<string, Id>();

  constructor(private readonly kept = ENVELOPES_KEPT) {}

  /** Notes that `messageId` opened the envelope sealed with `iv` in `channelId`. */
  claim(channelId: Id, iv: string, messageId: Id): Claim {
    const key = `${channelId}|${iv}`;
    const held = this.owners.get(key);
    const original = held === undefined || compareIds(messageId, held) < 0 ? messageId : held;
    this.owners.delete(key);
    this.owners.set(key, original);
    if (this.owners.size > this.kept) this.owners.delete(this.owners.keys().next().value!);
    return { original, displaced: held !== undefined && held !== original ? held : null };
  }

  /** The message that opened the envelope so far, if any. */
  holder(channelId: Id, iv: string): Id | undefined {
    return this.owners.get(`${channelId}|${iv}`);
  }

  /** Messages no longer held anywhere: their envelopes are theirs no more. */
  forget(messageIds: ReadonlySet<Id>): void {
    for (const [key, id] of this.owners) if (messageIds.has(id)) this.owners.delete(key);
  }

  clear(): void {
    this.owners.clear();
  }
}
