import { describe, expect, it } from 'vitest';
import { BLOCK, KEEP, MAX_BACKLOG, MAX_PREFILL, PREFILL, PcmRing } from './pcmRing';

const QUANTUM = 128;

/** `frames` stereo frames whose left sample is the frame's number (mod 32768), right its negative. */
function block(frames: number, start = 0): ArrayBuffer {
  const s = new Int16Array(frames * 2);
  for (let i = 0; i < frames; i++) {
    s[2 * i] = (start + i) % 32768;
    s[2 * i + 1] = -((start + i) % 32768);
  }
  return s.buffer;
}

function quantum(ring: PcmRing) {
  const left = new Float32Array(QUANTUM);
  const right = new Float32Array(QUANTUM);
  const played = ring.render(left, right);
  return { played, first: Math.round(left[0]! * 32768), right: Math.round(right[0]! * 32768) };
}

describe('PcmRing', () => {
  it('stays silent until 60 ms are queued, then plays the frames in order on both channels', () => {
    const ring = new PcmRing();
    ring.push(block(960)); // one 20 ms block
    ring.push(block(960, 960));
    expect(quantum(ring).played).toBe(false);
    ring.push(block(960, 1920));
    expect(ring.available).toBe(PREFILL);
    expect(quantum(ring)).toEqual({ played: true, first: 0, right: 0 });
    expect(quantum(ring)).toEqual({ played: true, first: QUANTUM, right: -QUANTUM });
  });

  it('a 500 ms burst keeps only the newest 80 ms', () => {
    const ring = new PcmRing();
    ring.push(block(24_000));
    expect(quantum(ring)).toEqual({ played: true, first: 24_000 - KEEP, right: -(24_000 - KEEP) });
    expect(ring.available).toBe(KEEP - QUANTUM);
  });

  /** Plays until the ring runs dry; how many quanta played. */
  function drain(ring: PcmRing): number {
    let quanta = 0;
    while (quantum(ring).played) quanta++;
    return quanta;
  }

  it('running dry goes silent and waits one block longer than before', () => {
    const ring = new PcmRing();
    ring.push(block(PREFILL));
    expect(drain(ring)).toBe(Math.floor(PREFILL / QUANTUM));
    expect(ring.underruns).toBe(1);
    const left = PREFILL % QUANTUM; // the frames too few for a quantum stay queued
    ring.push(block(PREFILL - left, 10_000)); // 60 ms again is no longer enough
    expect(quantum(ring).played).toBe(false);
    ring.push(block(BLOCK, 20_000));
    expect(ring.available).toBe(PREFILL + BLOCK);
    expect(quantum(ring)).toEqual({ played: true, first: PREFILL - left, right: -(PREFILL - left) });
  });

  it('the wait stops growing at 140 ms, and a pile-up then keeps the grown wait', () => {
    const ring = new PcmRing();
    for (let dry = 1; dry <= 8; dry++) {
      ring.push(block(ring.prefillFrames));
      drain(ring);
      expect(ring.prefillFrames).toBe(Math.min(PREFILL + dry * BLOCK, MAX_PREFILL));
    }
    // With the longest wait, a backlog the first limit would trim is kept...
    ring.push(block(MAX_BACKLOG + BLOCK));
    quantum(ring);
    expect(ring.available).toBeGreaterThan(MAX_BACKLOG);
    // ...and a longer one is trimmed to the newest KEEP frames plus the growth.
    ring.push(block(24_000, 1000));
    quantum(ring);
    expect(ring.available).toBe(KEEP + MAX_PREFILL - PREFILL - QUANTUM);
  });

  it('a mono output gets the left channel; an odd byte count drops the partial frame', () => {
    const ring = new PcmRing();
    const bytes = new Uint8Array(PREFILL * 4 + 3);
    new Int16Array(bytes.buffer, 0, 2).set([1000, -1000]);
    ring.push(bytes.buffer);
    expect(ring.available).toBe(PREFILL);
    const mono = new Float32Array(QUANTUM);
    expect(ring.render(mono, undefined)).toBe(true);
    expect(Math.round(mono[0]! * 32768)).toBe(1000);
  });
});
