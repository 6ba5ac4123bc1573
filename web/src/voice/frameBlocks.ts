// Runs a process that works on whole frames (RNNoise's 480 samples) over the
// audio thread's render quanta (128 samples) at a constant delay, the least
// one that never runs dry. A frame is processed in the quantum that completes
// it; its samples wait in a ring until their turn to be sent. A quantum ends
// at most `frame - gcd(frame, quantum)` samples after the last complete frame
// (448 for 480 and 128: every multiple of 32 below 480 occurs), so the output
// starts that many samples of silence behind the input and keeps exactly that
// distance.

const gcd = (a: number, b: number): number => (b === 0 ? a : gcd(b, a % b));

/** Samples the output lags the input when `frame`-sample frames run over `quantum`-sample blocks. */
export const frameBlocksDelay = (frame: number, quantum: number) => frame - gcd(frame, quantum);

export class FrameBlocks {
  /** Samples from an input sample to its processed self in the output. */
  readonly delay: number;
  private readonly frame: Float32Array;
  private filled = 0;
  private readonly ring: Float32Array;
  private read = 0;
  private write: number;

  /** `processFrame` changes its frame in place. */
  constructor(
    frameSize: number,
    private readonly quantum: number,
    private readonly processFrame: (frame: Float32Array) => void,
  ) {
    this.delay = frameBlocksDelay(frameSize, quantum);
    this.frame = new Float32Array(frameSize);
    // Holds the delay, a frame and a quantum, with room to spare.
    this.ring = new Float32Array(this.delay + frameSize + 2 * quantum);
    this.write = this.delay;
  }

  /**
   * One quantum: `input` and `output` have `quantum` samples. Copied sample by
   * sample: a view per copy would leave garbage on the audio thread every
   * quantum, and its collections pause the rendering.
   */
  process(input: Float32Array, output: Float32Array): void {
    const size = this.frame.length;
    let taken = 0;
    while (taken < this.quantum) {
      const n = Math.min(size - this.filled, this.quantum - taken);
      for (let i = 0; i < n; i++) this.frame[this.filled + i] = input[taken + i];
      this.filled += n;
      taken += n;
      if (this.filled === size) {
        this.processFrame(this.frame);
        this.toRing(this.frame);
        this.filled = 0;
      }
    }
    this.fromRing(output);
  }

  private toRing(samples: Float32Array): void {
    const ring = this.ring;
    let at = this.write;
    for (let i = 0; i < samples.length; i++) {
      ring[at] = samples[i];
      if (++at === ring.length) at = 0;
    }
    this.write = at;
  }

  private fromRing(out: Float32Array): void {
    const ring = this.ring;
    let at = this.read;
    for (let i = 0; i < out.length; i++) {
      out[i] = ring[at];
      if (++at === ring.length) at = 0;
    }
    this.read = at;
  }
}
