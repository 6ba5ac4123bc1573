// The two call sounds that repeat: the ring of a call that rings me, and the
// ringback while I wait alone in a call that rings others. Which loops run
// follows from the calls, my voice state and my presence alone.
import type { Call, Id } from '../stores/records';
import { incomingCalls } from './callStore';

export const RING_EVERY_MS = 2600;
export const RINGBACK_EVERY_MS = 2400;

export interface RingInputs {
  byChannel: Readonly<Record<Id, Call>>;
  me: Id | null;
  status: 'idle' | 'connecting' | 'connected' | 'reconnecting';
  /** My voice channel (ignored while idle). */
  channelId: Id | null;
  /** How many people are in my voice channel, me included. */
  inMyChannel: number;
  presence: string | null;
  /**
   * Whether the call records are the server's current word: false from the moment the gateway
   * is lost until READY or RESUMED is applied. Meanwhile a call may have ended unseen.
   */
  current: boolean;
}

/**
 * Ring: a call rings me (not the one I am in), I am not on do-not-disturb, and the records are
 * current (a ring the client can no longer vouch for stops; it comes back with the gateway if the
 * call still rings). Ringback: alone in a connected call that rings others.
 */
export function planRingLoops(i: RingInputs): { ring: boolean; ringback: boolean } {
  const mine = i.status === 'idle' ? null : i.channelId;
  const ring = i.current && incomingCalls(i.byChannel, i.me, mine).length > 0 && i.presence !== 'dnd';
  const myCall = mine ? i.byChannel[mine] : undefined;
  const ringback = !ring && i.status === 'connected' && !!myCall && myCall.ringing.length > 0 && i.inMyChannel <= 1;
  return { ring, ringback };
}

/** Where the sounds go: the named sound, and whether it plays even with interface sounds off. */
export type CallSoundPort = (name: 'ring' | 'ringback', evenWhenSoundsOff: boolean) => void;

/** At most one loop of each kind; the first sound of a loop plays at once. */
export class RingLoops {
  private ring: ReturnType<typeof setInterval> | null = null;
  private ringback: ReturnType<typeof setInterval> | null = null;

  constructor(private readonly play: CallSoundPort) {}

  update(want: { ring: boolean; ringback: boolean }): void {
    this.ring = this.toggle(this.ring, want.ring, () => this.play('ring', true), RING_EVERY_MS);
    this.ringback = this.toggle(this.ringback, want.ringback, () => this.play('ringback', false), RINGBACK_EVERY_MS);
  }

  private toggle(
    timer: ReturnType<typeof setInterval> | null,
    on: boolean,
    sound: () => void,
    every: number,
  ): ReturnType<typeof setInterval> | null {
    if (on && !timer) {
      sound();
      return setInterval(sound, every);
    }
    if (!on && timer) clearInterval(timer);
    return on ? timer : null;
  }

  stop(): void {
    this.update({ ring: false, ringback: false });
  }
}
