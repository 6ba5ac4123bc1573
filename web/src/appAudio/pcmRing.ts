// The jitter buffer of shared application sound: 16-bit stereo blocks from
// the shell go in, render quanta of float samples come out. It waits for
// PREFILL frames before playing, drops all but the newest KEEP frames when
// more than MAX_BACKLOG pile up (so sound stays close to the picture), and
// waits again after running dry. Each time it runs dry the wait grows by one
// block, up to MAX_PREFILL, and the backlog limits move with it: blocks that
// arrived late once (a busy page, a loaded machine) tend to again, and a
// buffer that re-primes at the same depth keeps running dry.

export const RATE = 48_000;
export const RING_FRAMES = 2 * RATE;
export const PREFILL = 2880; // 60 ms
export const MAX_BACKLOG = 9600; // 200 ms
export const KEEP = 3840; // 80 ms
export const BLOCK = 960; // 20 ms: one block of the shell's mix
export const MAX_PREFILL = PREFILL + 4 * BLOCK; // 140 ms

export class PcmRing {
  private readonly left = new Float32Array(RING_FRAMES);
  private readonly right = new Float32Array(RING_FRAMES);
  private write = 0; // frames written, ever
  private read = 0; // frames read, ever
  private primed = false;
  private prefill = PREFILL;
  /** Times playback ran dry after it had started. */
  underruns = 0;

  /** Appends interleaved s16le stereo PCM. */
  push(block: ArrayBuffer): void {
    const samples = new Int16Array(block, 0, Math.floor(block.byteLength / 2));
    const frames = Math.floor(samples.length / 2);
    for (let i = 0; i < frames; i++) {
      const at = (this.write + i) % RING_FRAMES;
      this.left[at] = samples[2 * i]! / 32768;
      this.right[at] = samples[2 * i + 1]! / 32768;
    }
    this.write += frames;
    // More than the ring holds: the oldest frames are gone already.
    if (this.write - this.read > RING_FRAMES) this.read = this.write - RING_FRAMES;
  }

  /** Frames it waits for before playing (again). */
  get prefillFrames(): number {
    return this.prefill;
  }

  get available(): number {
    return this.write - this.read;
  }

  /** Fills one render quantum; false (and silence) while waiting for audio. */
  render(outLeft: Float32Array, outRight: Float32Array | undefined): boolean {
    const n = outLeft.length;
    if (!this.primed) {
      if (this.available < this.prefill) return this.silence(outLeft, outRight);
      this.primed = true;
    }
    const grown = this.prefill - PREFILL;
    if (this.available > MAX_BACKLOG + grown) this.read = this.write - (KEEP + grown);
    if (this.available < n) {
      this.primed = false;
      this.underruns += 1;
      this.prefill = Math.min(this.prefill + BLOCK, MAX_PREFILL);
      return this.silence(outLeft, outRight);
    }
    for (let i = 0; i < n; i++) {
      const at = (this.read + i) % RING_FRAMES;
      outLeft[i] = this.left[at]!;
      if (outRight) outRight[i] = this.right[at]!;
    }
    this.read += n;
    return true;
  }

  private silence(outLeft: Float32Array, outRight: Float32Array | undefined): false {
    outLeft.fill(0);
    outRight?.fill(0);
    return false;
  }
}
