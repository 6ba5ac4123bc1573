import { describe, expect, it } from 'vitest';
import { KEEP, PREFILL, PcmRing } from './pcmRing';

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

  it('running dry goes silent and waits for 60 ms again', () => {
    const ring = new PcmRing();
    ring.push(block(PREFILL));
    let quanta = 0;
    while (quantum(ring).played) quanta++;
    expect(quanta).toBe(Math.floor(PREFILL / QUANTUM));
    expect(ring.underruns).toBe(1);
    ring.push(block(960, 10_000));
    expect(quantum(ring).played).toBe(false); // 20 ms (plus the remainder) is not enough
    ring.push(block(1920, 10_960));
    expect(quantum(ring).played).toBe(true);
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
