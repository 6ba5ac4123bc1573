import { describe, expect, it } from 'vitest';
import { UNWIRED_SILENCE_QUANTA, hearsSilenceWhenUnwired } from './unwiredSilence';

const FRAME = 480;

/**
 * Remembers sound the way the isolation filter does: samples wait in a ring until a whole
 * frame is there, and each frame comes out mixed with the frames it looks back on. The ring
 * and the look-back are both longer than the filter's (four frames, and eight).
 */
class FrameFilter {
  readonly port = {} as MessagePort;
  /** What each call to `process` was given: samples, or nothing (an unwired input). */
  readonly heard: ('sound' | 'nothing')[] = [];
  private pending: number[] = [];
  private readonly ready: number[] = [];
  private readonly history: Float32Array[] = [];

  process(inputs: Float32Array[][], outputs: Float32Array[][]): boolean {
    const input = inputs[0]?.[0];
    this.heard.push(input ? 'sound' : 'nothing');
    if (!input) return true;
    this.pending.push(...input);
    while (this.pending.length >= FRAME) {
      const frame = Float32Array.from(this.pending.splice(0, FRAME));
      this.history.unshift(frame);
      this.history.length = Math.min(this.history.length, 8);
      for (let i = 0; i < FRAME; i++) this.ready.push(this.history.reduce((sum, f) => sum + f[i], 0) / 8);
    }
    this.pending = this.pending.slice(-4 * FRAME);
    const out = outputs[0][0];
    if (this.ready.length >= out.length) out.set(this.ready.splice(0, out.length));
    return true;
  }
}

const tone = () => [[Float32Array.from({ length: 128 }, (_, i) => Math.sin(i / 4))]];
const silence = () => [[new Float32Array(128)]];
const unwired = (): Float32Array[][] => [[]];
const output = () => [[new Float32Array(128)]];

/** Talks through `filter`, leaves it unwired for `gap` quanta, then wires it to a silent microphone. */
function talkLeaveReturn(filter: FrameFilter, gap: number) {
  for (let q = 0; q < 200; q++) filter.process(tone(), output());
  for (let q = 0; q < gap; q++) filter.process(unwired(), output());
  let loudest = 0;
  for (let q = 0; q < 200; q++) {
    const out = output();
    filter.process(silence(), out);
    loudest = Math.max(loudest, ...out[0][0].map(Math.abs));
  }
  return loudest;
}

describe('a kept filter, unwired, forgets what it heard', () => {
  const Forgetting = hearsSilenceWhenUnwired(FrameFilter);

  it('put back after a while out of the chain, it plays none of the sound from before', () => {
    expect(talkLeaveReturn(new FrameFilter(), 1000), 'the filter as it comes').toBeGreaterThan(0.01);
    expect(talkLeaveReturn(new Forgetting(), 1000)).toBe(0);
  });

  it('hears silence only for a while after it is unwired, then rests; wired again, it hears the microphone', () => {
    const filter = new Forgetting();
    talkLeaveReturn(filter, 1000);
    const gaps = filter.heard.slice(200, 1200);
    expect(gaps.filter((h) => h === 'sound')).toHaveLength(UNWIRED_SILENCE_QUANTA);
    expect(gaps.slice(UNWIRED_SILENCE_QUANTA).every((h) => h === 'nothing')).toBe(true);
    expect(filter.heard.slice(1200).every((h) => h === 'sound')).toBe(true);
  });

  it('what it makes of the silence goes nowhere, and every time it is unwired it hears it again', () => {
    const filter = new Forgetting();
    for (let q = 0; q < 50; q++) filter.process(tone(), output());
    const out = output();
    for (let q = 0; q < 20; q++) filter.process(unwired(), out);
    expect(out[0][0].every((s) => s === 0)).toBe(true);
    expect(talkLeaveReturn(filter, 1000)).toBe(0);
    expect(talkLeaveReturn(filter, UNWIRED_SILENCE_QUANTA)).toBe(0);
  });
});
