// Offline renders of the microphone's processing for bench/voice: the same
// worklets and binaries as the live chain, in an OfflineAudioContext, so the
// audio thread's cost and the added delay can be set against a plain
// pass-through render of the same input in the same run.
import { micAssets } from '../micAssets';

export type ChainKind = 'pass' | 'gate' | 'rnnoise';

const RATE = 48000;
const ONSET_SEC = 0.5;

const mono = (): AudioWorkletNodeOptions => ({
  numberOfInputs: 1,
  numberOfOutputs: 1,
  outputChannelCount: [1],
  channelCount: 1,
  channelCountMode: 'explicit',
});

/**
 * Renders `seconds` of half a second of silence then a voice-like tone (220 Hz with
 * harmonics) through the chain. `ms` is the render's wall time; `delayMs` is when the
 * output first reaches a tenth of its peak, after the input's onset.
 */
export async function renderChain(kind: ChainKind, seconds: number): Promise<{ ms: number; delayMs: number }> {
  const ctx = new OfflineAudioContext(1, RATE * seconds, RATE);
  const input = ctx.createBuffer(1, RATE * seconds, RATE);
  const data = input.getChannelData(0);
  for (let i = Math.round(ONSET_SEC * RATE); i < data.length; i++) {
    const t = i / RATE;
    data[i] =
      0.3 * Math.sin(2 * Math.PI * 220 * t) + 0.15 * Math.sin(2 * Math.PI * 440 * t) + 0.08 * Math.sin(2 * Math.PI * 660 * t);
  }
  const source = ctx.createBufferSource();
  source.buffer = input;
  let last: AudioNode = source;
  if (kind === 'rnnoise') {
    const wasmBinary = await micAssets.rnnoiseBinary();
    await ctx.audioWorklet.addModule(micAssets.rnnoiseWorklet);
    const denoise = new AudioWorkletNode(ctx, 'voice-rnnoise', { ...mono(), processorOptions: { wasmBinary } });
    last = last.connect(denoise);
  }
  if (kind !== 'pass') {
    await ctx.audioWorklet.addModule(micAssets.gateWorklet);
    last = last.connect(new AudioWorkletNode(ctx, 'voice-gate', mono()));
  }
  last.connect(ctx.destination);
  source.start();
  const t0 = performance.now();
  const out = (await ctx.startRendering()).getChannelData(0);
  const ms = performance.now() - t0;
  let peak = 0;
  for (const v of out) peak = Math.max(peak, Math.abs(v));
  let at = out.findIndex((v) => Math.abs(v) >= peak / 10);
  if (at < 0) at = out.length;
  return { ms, delayMs: ((at - ONSET_SEC * RATE) / RATE) * 1000 };
}
