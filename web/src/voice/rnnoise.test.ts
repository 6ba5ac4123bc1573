import { readFileSync } from 'node:fs';
import { createRequire } from 'node:module';
import { afterAll, beforeAll, describe, expect, it, vi } from 'vitest';
import { FrameBlocks } from './frameBlocks';

// The microphone chain's processors as the audio thread runs them: registered
// by their worklet files in a stand-in worklet scope, fed 128-sample quanta.
const RATE = 48000;
const Q = 128;
const BINARIES = ['rnnoise.wasm', 'rnnoise_simd.wasm'];
const PACKAGE_RNNOISE = '@sapphi-red/web-noise-suppressor/rnnoise';

interface Processor {
  process(inputs: Float32Array[][], outputs: Float32Array[][], parameters: Record<string, Float32Array>): boolean;
  port: StandInPort;
}
type ProcessorClass = new (options: unknown) => Processor;

/** The processor's end of its port; `tell` is a message from its node. */
class StandInPort {
  onmessage: ((e: MessageEvent) => void) | null = null;
  private readonly listeners: ((e: MessageEvent) => void)[] = [];
  addEventListener(_type: 'message', l: (e: MessageEvent) => void) {
    this.listeners.push(l);
  }
  start() {}
  close() {}
  postMessage() {}
  tell(data: unknown) {
    for (const l of [...this.listeners, this.onmessage]) l?.({ data } as MessageEvent);
  }
}

const registered = new Map<string, ProcessorClass>();
const scope = globalThis as unknown as Record<string, unknown>;
const require = createRequire(import.meta.url);
const binary = (file: string) => {
  const b = readFileSync(require.resolve(`@sapphi-red/web-noise-suppressor/${file}`));
  return b.buffer.slice(b.byteOffset, b.byteOffset + b.byteLength);
};

beforeAll(async () => {
  scope.sampleRate = RATE;
  scope.AudioWorkletProcessor = class {
    port = new StandInPort();
  };
  scope.registerProcessor = (name: string, ctor: ProcessorClass) => void registered.set(name, ctor);
  // The package's own processor, for what the chain ran before: its generated loader takes
  // Node's path for the binary it is handed, and that path reads __dirname.
  scope.__dirname = '/';
  await import('./rnnoise.worklet');
  await import('./gate.worklet');
  await import('@sapphi-red/web-noise-suppressor/rnnoiseWorklet.js');
});

afterAll(() => {
  for (const name of ['sampleRate', 'AudioWorkletProcessor', 'registerProcessor', '__dirname']) delete scope[name];
});

/** A processor made as the chain makes it, once its binary has loaded (ours and the package's keep it here). */
async function made(name: string, processorOptions: unknown = {}): Promise<Processor> {
  const p = new (registered.get(name)!)({ processorOptions });
  const state = p as unknown as { blocks?: unknown; processor?: unknown };
  if (name !== 'voice-gate') await vi.waitFor(() => expect(state.blocks ?? state.processor).toBeTruthy(), 15_000);
  return p;
}

/** Runs `input` through `chain` a quantum at a time. */
function render(chain: Processor[], input: Float32Array): Float32Array {
  const out = new Float32Array(input.length);
  for (let at = 0; at + Q <= input.length; at += Q) {
    let block = input.slice(at, at + Q);
    for (const p of chain) {
      const next = new Float32Array(Q);
      p.process([[block]], [[next]], {});
      block = next;
    }
    out.set(block, at);
  }
  return out;
}

/** The bench's input: silence, then a voice-like tone (220 Hz with two harmonics) from `onset`. */
function voice(samples: number, onset: number): Float32Array {
  const data = new Float32Array(samples);
  for (let i = onset; i < samples; i++) {
    const t = i / RATE;
    data[i] =
      0.3 * Math.sin(2 * Math.PI * 220 * t) + 0.15 * Math.sin(2 * Math.PI * 440 * t) + 0.08 * Math.sin(2 * Math.PI * 660 * t);
  }
  return data;
}

/** Where a sound first reaches a tenth of its peak (the bench's onset measure). */
function onsetOf(signal: Float32Array): number {
  let peak = 0;
  for (const v of signal) peak = Math.max(peak, Math.abs(v));
  return signal.findIndex((v) => Math.abs(v) >= peak / 10);
}

describe('frames over render quanta', () => {
  it('every sample comes out processed, whole frames in order, 448 samples after it went in, at every phase', () => {
    const frames: number[] = [];
    // Marks each sample with its frame's number: a sample sent unprocessed, from the wrong
    // frame or from a stale slot of the ring shows.
    const blocks = new FrameBlocks(480, Q, (frame) => {
      frames.push(frame[0]);
      for (let i = 0; i < frame.length; i++) frame[i] += 10_000 * frames.length;
    });
    expect(blocks.delay).toBe(448);
    // 15 quanta are 4 frames: 12 rounds of that pass every phase of one against the other.
    const input = Float32Array.from({ length: 1920 * 12 }, (_, i) => (i % 5000) + 1);
    const out = new Float32Array(input.length);
    for (let at = 0; at < input.length; at += Q) blocks.process(input.subarray(at, at + Q), out.subarray(at, at + Q));
    expect(out.subarray(0, 448).every((v) => v === 0)).toBe(true);
    const wrong = [];
    for (let t = 448; t < out.length; t++) {
      const s = t - 448;
      if (out[t] !== input[s] + 10_000 * (Math.floor(s / 480) + 1)) wrong.push(t);
    }
    expect(wrong.slice(0, 5)).toEqual([]);
    expect(frames).toEqual(Array.from({ length: input.length / 480 }, (_, k) => ((k * 480) % 5000) + 1));
  });
});

describe('the microphone chain with RNNoise', () => {
  it.each(BINARIES)('%s: sounds as the package processor did, 64 samples sooner', async (file) => {
    const input = voice(RATE, RATE / 4);
    // Noise under the tone and before it, so that RNNoise has something to take away.
    let seed = 1;
    for (let i = 0; i < input.length; i++) input[i] += 0.02 * (((seed = (seed * 16807) % 2147483647) / 2147483647) * 2 - 1);
    const ours = render([await made('voice-rnnoise', { wasmBinary: binary(file) })], input);
    const before = render([await made(PACKAGE_RNNOISE, { maxChannels: 1, wasmBinary: binary(file) })], input);
    // Sample for sample (a zero's sign aside).
    const apart = ours.subarray(0, input.length - 64).findIndex((v, i) => v !== before[i + 64]);
    expect(apart).toBe(-1);
    expect(ours.some((v) => v !== 0)).toBe(true);
  });

  it.each(BINARIES)(
    '%s: a word comes out 1,169 samples (24.35 ms) after it went in, through the gate already open',
    async (file) => {
      const onset = RATE / 2;
      const input = voice(RATE, onset);
      // The gate as a call runs it: opening on voice.
      const chain = [await made('voice-rnnoise', { wasmBinary: binary(file) }), await made('voice-gate')];
      const out = render(chain, input);
      // RNNoise's own delay (480: each frame's output is the frame before it, overlapped), its
      // frames over render quanta (448), the gate's look-ahead (240), and RNNoise bringing the
      // tone's first sample in below a tenth of its peak (1).
      expect(onsetOf(out) - onsetOf(input)).toBe(480 + 448 + 240 + 1);
      expect(((onsetOf(out) - onsetOf(input)) / RATE) * 1000).toBeLessThan(25);
      // Open before the onset: the first 5 ms of the word as loud as once the gate is long open.
      const open = await made('voice-gate');
      open.port.tell({ mode: 'open' });
      const reference = render([await made('voice-rnnoise', { wasmBinary: binary(file) }), open], input);
      const energy = (s: Float32Array, from: number) => s.subarray(from, from + 240).reduce((a, v) => a + v * v, 0);
      const at = onsetOf(reference);
      expect(energy(out, at) / energy(reference, at)).toBeGreaterThan(0.9);
    },
  );
});
