// The `voice-gate` processor: the gate on the audio rendering thread, driven
// by messages, reporting its level back.
import { GateCore, type GateMessage } from './gate';

declare const sampleRate: number;
declare class AudioWorkletProcessor {
  readonly port: MessagePort;
}
declare function registerProcessor(name: string, ctor: unknown): void;

class VoiceGate extends AudioWorkletProcessor {
  private readonly core = new GateCore(sampleRate);

  constructor() {
    super();
    this.port.onmessage = (e: MessageEvent<GateMessage>) => this.core.message(e.data ?? {});
  }

  process(inputs: Float32Array[][], outputs: Float32Array[][]): boolean {
    const report = this.core.process(inputs[0]?.[0], outputs[0] ?? []);
    if (report) this.port.postMessage(report);
    return true;
  }
}

registerProcessor('voice-gate', VoiceGate);
