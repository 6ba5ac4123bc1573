// The `voice-rnnoise` processor: RNNoise on the audio rendering thread, its
// 480-sample frames run over the 128-sample render quanta at the least
// constant delay (FrameBlocks), ending when the chain drops it. Silent until
// its binary has loaded.
import { FrameBlocks } from './frameBlocks';
import { END_MESSAGE, endOnMessage } from './processorEnd';
import { RNNOISE_FRAME, loadRnnoise, type Denoiser } from './rnnoise';

declare class AudioWorkletProcessor {
  readonly port: MessagePort;
}
declare function registerProcessor(name: string, ctor: unknown): void;

export interface RnnoiseProcessorOptions {
  wasmBinary: ArrayBuffer;
}

/** Samples in a render quantum. */
const QUANTUM = 128;

class VoiceRnnoise extends AudioWorkletProcessor {
  private denoiser: Denoiser | null = null;
  private blocks: FrameBlocks | null = null;
  private ended = false;

  constructor(options: { processorOptions: RnnoiseProcessorOptions }) {
    super();
    this.port.addEventListener('message', (e: MessageEvent) => {
      if (e.data === END_MESSAGE) this.free();
    });
    loadRnnoise(options.processorOptions.wasmBinary).then(
      (denoiser) => {
        if (this.ended) return denoiser.destroy();
        this.denoiser = denoiser;
        this.blocks = new FrameBlocks(RNNOISE_FRAME, QUANTUM, (frame) => void denoiser.processFrame(frame));
      },
      (e: unknown) => console.error('[voice] RNNoise did not load', e),
    );
  }

  process(inputs: Float32Array[][], outputs: Float32Array[][]): boolean {
    const input = inputs[0]?.[0];
    const out = outputs[0] ?? [];
    if (!input || !this.blocks || !out[0]) return true;
    this.blocks.process(input, out[0]);
    for (let c = 1; c < out.length; c++) out[c].set(out[0]);
    return true;
  }

  private free(): void {
    this.ended = true;
    this.denoiser?.destroy();
    this.denoiser = null;
    this.blocks = null;
  }
}

registerProcessor('voice-rnnoise', endOnMessage(VoiceRnnoise));
