// The `pcm-player` audio worklet: plays the application sound the shell
// streams (each message one transferred ArrayBuffer of s16le stereo PCM)
// through the jitter buffer. Loaded with audioWorklet.addModule as its own
// file; it runs on the audio rendering thread.
import { PcmRing } from './pcmRing';

declare abstract class AudioWorkletProcessor {
  readonly port: MessagePort;
  abstract process(inputs: Float32Array[][], outputs: Float32Array[][]): boolean;
}
declare function registerProcessor(name: string, processor: new () => AudioWorkletProcessor): void;

class PcmPlayer extends AudioWorkletProcessor {
  private readonly ring = new PcmRing();

  constructor() {
    super();
    this.port.onmessage = (e: MessageEvent<ArrayBuffer | 'stats'>) => {
      if (e.data instanceof ArrayBuffer) this.ring.push(e.data);
      // Asked by benchmarks and diagnostics: how often playback ran dry and re-primed.
      else if (e.data === 'stats') this.port.postMessage({ underruns: this.ring.underruns });
    };
  }

  process(_inputs: Float32Array[][], outputs: Float32Array[][]): boolean {
    const [left, right] = outputs[0] ?? [];
    if (left) this.ring.render(left, right);
    return true;
  }
}

registerProcessor('pcm-player', PcmPlayer);
