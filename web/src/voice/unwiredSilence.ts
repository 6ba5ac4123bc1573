// A processor the chain keeps while it is out of the chain (the isolation filter)
// still holds the last of the sound it heard: samples in its frame buffers and
// the frames its model looks back on. Put back later, it would play them first.
// So once its input is gone it hears silence for a while, as long as its
// buffers and frame memory reach, and then rests (an unwired input renders
// nothing, so a resting processor costs nothing on the audio thread).

import type { ProcessorClass } from './processorEnd';

/** Render quanta of silence an unwired processor hears: half a second at 48 kHz. */
export const UNWIRED_SILENCE_QUANTA = 188;

const QUANTUM = 128;

/** The processor class, hearing `quanta` quanta of silence each time its input goes away. */
export function hearsSilenceWhenUnwired<C extends ProcessorClass>(Base: C, quanta = UNWIRED_SILENCE_QUANTA): C {
  return class extends Base {
    #silenceLeft = 0;
    readonly #silence = [[new Float32Array(QUANTUM)]];
    // What it makes of the silence goes nowhere: its output may still be wired for a quantum.
    readonly #discarded = [[new Float32Array(QUANTUM)]];

    process(inputs: Float32Array[][], outputs: Float32Array[][], parameters: Record<string, Float32Array>): boolean {
      if (inputs[0]?.length) {
        this.#silenceLeft = quanta;
        return super.process(inputs, outputs, parameters);
      }
      if (this.#silenceLeft === 0) return super.process(inputs, outputs, parameters);
      this.#silenceLeft--;
      return super.process(this.#silence, this.#discarded, parameters);
    }
  };
}
