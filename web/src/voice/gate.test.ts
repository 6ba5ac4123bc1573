import { describe, expect, it } from 'vitest';
import { GateCore, REPORT_EVERY } from './gate';

const SR = 48000;
const Q = 128;
const tone = (amp: number) => {
  const b = new Float32Array(Q);
  for (let i = 0; i < Q; i++) b[i] = amp * Math.sin((2 * Math.PI * 440 * i) / SR);
  return b;
};
const silence = () => new Float32Array(Q);
const run = (g: GateCore, block: () => Float32Array, quanta: number) => {
  const out = [new Float32Array(Q)];
  for (let i = 0; i < quanta; i++) g.process(block(), out);
  return out[0];
};

describe('voice gate', () => {
  it('delays the signal by the 240-sample look-ahead and copies the first output to the others', () => {
    const g = new GateCore(SR);
    g.message({ mode: 'open' });
    expect(g.lookahead).toBe(240);
    g.gain = 1;
    const impulse = new Float32Array(Q);
    impulse[0] = 1;
    const outs = [new Float32Array(Q), new Float32Array(Q)];
    g.process(impulse, outs);
    expect(outs[0].every((v) => v === 0)).toBe(true);
    g.process(silence(), outs);
    expect(outs[0][240 - Q]).toBeCloseTo(1, 5);
    expect(outs[1]).toEqual(outs[0]);
  });

  it.each([
    { name: 'silent room, -90 dB floor: threshold at -72', auto: true, floor: -90, threshold: -72 },
    { name: 'loud room: threshold capped at -28', auto: true, floor: -20, threshold: -28 },
    { name: 'quiet room: floor + 16', auto: true, floor: -60, threshold: -44 },
    { name: 'manual threshold', auto: false, floor: -60, threshold: -35 },
  ])('threshold in use: $name', ({ auto, floor, threshold }) => {
    const g = new GateCore(SR);
    g.message({ auto, threshold: -35 });
    g.floor = floor;
    // A block quieter than the floor moves it down a little; near-silence keeps it below any cap.
    const out = [new Float32Array(Q)];
    let report = null;
    for (let i = 0; i < REPORT_EVERY; i++) report = g.process(new Float32Array(Q).fill(Math.pow(10, floor / 20)), out);
    expect(report?.threshold).toBeCloseTo(threshold, 0);
  });

  it('a single loud block keeps the gate open for 280 ms; the gain reaches 63 % 2 ms after opening and falls to 37 % 60 ms after closing', () => {
    const g = new GateCore(SR);
    g.message({ auto: false, threshold: -40 });
    g.process(tone(0.5), [new Float32Array(Q)]);
    // 2 ms after opening (96 samples into the first block the gain was rising from 0).
    const rising = new GateCore(SR);
    rising.message({ auto: false, threshold: -40 });
    const one = new Float32Array(96).fill(0.5);
    rising.process(one, [new Float32Array(96)]);
    expect(rising.gain).toBeCloseTo(1 - Math.exp(-1), 2);
    // Held open through silence for 280 ms, then closed.
    const holdQuanta = Math.floor((0.28 * SR) / Q);
    run(g, silence, holdQuanta - 1);
    expect(g.speaking).toBe(true);
    expect(g.gain).toBeGreaterThan(0.99);
    run(g, silence, 2);
    expect(g.speaking).toBe(false);
    const fall = new GateCore(SR);
    fall.gain = 1;
    fall.message({ mode: 'closed' });
    fall.process(new Float32Array(0.06 * SR), [new Float32Array(0.06 * SR)]);
    expect(fall.gain).toBeCloseTo(Math.exp(-1), 2);
  });

  it.each([
    { mode: 'open', input: 'silence', speaking: false, passes: true },
    { mode: 'open', input: 'voice', speaking: true, passes: true },
    { mode: 'closed', input: 'voice', speaking: false, passes: false },
    { mode: 'vad', input: 'voice', speaking: true, passes: true },
    { mode: 'vad', input: 'silence', speaking: false, passes: false },
  ] as const)('mode $mode with $input: speaking $speaking', ({ mode, input, speaking, passes }) => {
    const g = new GateCore(SR);
    g.message({ mode, auto: false, threshold: -40 });
    const signal = input === 'voice' ? () => tone(0.5) : () => tone(0.001);
    const out = run(g, signal, 20);
    expect(g.speaking).toBe(speaking);
    expect(Math.max(...out.map(Math.abs)) > 0.0005).toBe(passes);
  });

  it('reports once every 15 quanta, and writes silence without input', () => {
    const g = new GateCore(SR);
    const reports = [];
    for (let i = 0; i < 45; i++) {
      const r = g.process(tone(0.1), [new Float32Array(Q)]);
      if (r) reports.push(i);
    }
    expect(reports).toEqual([14, 29, 44]);
    const out = [new Float32Array(Q).fill(1)];
    expect(g.process(undefined, out)).toBeNull();
    expect(out[0].every((v) => v === 0)).toBe(true);
  });
});
