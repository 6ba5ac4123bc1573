// Application sound straight into a media track: where the engine has
// insertable streams (a track generator of kind audio) and WebCodecs'
// AudioData, the blocks from the shell are written into the generator as they
// arrive (BLOCKS_PER_WRITE at a time). No audio context runs and no worklet port carries the blocks: the
// context's rendering wakes and the memory that grew with the data posted to
// the port are gone, and a block reaches the track without the worklet's
// prefill wait. The track's consumer (the share's sender) paces what it
// sends; the page holds nothing back.
import { RATE } from './pcmRing';

/** A block later than its place in the stream by more than this starts the stream's clock again. */
export const LATE_MS = 100;

/**
 * Writes the track's sink may have unfinished before further blocks are
 * dropped: 200 ms of sound, as the worklet's backlog cap. The sink normally
 * takes each block at once; one that stalls must not queue the stream
 * without bound.
 */
export const MAX_PENDING_WRITES = 10;

/**
 * Blocks written together as one AudioData. Each write leaves the engine
 * memory (about 9 KB) that only its next full collection returns, which in a
 * quiet page comes every few minutes: two blocks a write halve the renderer's
 * growth between collections, for 20 ms more delay.
 */
export const BLOCKS_PER_WRITE = 2;

/**
 * Timestamps for the blocks of one stream: contiguous while they keep pace,
 * so the track sees one unbroken stream; a block that arrives more than
 * LATE_MS after its place (the program paused, the page stalled) starts
 * again at its arrival, and that counts as a gap.
 */
export class BlockStamper {
  private startMs = Number.NaN;
  private frames = 0;
  /** Times the stream started again after falling behind. */
  gaps = 0;

  /** The timestamp in microseconds of a block of `frames` frames that arrived at `nowMs`. */
  stamp(frames: number, nowMs: number): number {
    const dueMs = this.startMs + (this.frames * 1000) / RATE;
    if (Number.isNaN(dueMs) || nowMs - dueMs > LATE_MS) {
      if (!Number.isNaN(dueMs)) this.gaps += 1;
      this.startMs = nowMs;
      this.frames = 0;
    }
    const at = this.startMs + (this.frames * 1000) / RATE;
    this.frames += frames;
    return Math.round(at * 1000);
  }
}

/** What the page needs from the engine for the track path (absent in older engines). */
type TrackGenerator = MediaStreamTrack & { readonly writable: WritableStream<AudioData> };
type GeneratorConstructor = new (init: { kind: 'audio' }) => TrackGenerator;

function generatorConstructor(): GeneratorConstructor | null {
  const g = (globalThis as { MediaStreamTrackGenerator?: GeneratorConstructor }).MediaStreamTrackGenerator;
  return typeof g === 'function' && typeof globalThis.AudioData === 'function' ? g : null;
}

export type TrackPlayback = {
  /** Writes one block of s16le stereo PCM into the track. */
  push(block: ArrayBuffer): void;
  track: MediaStreamTrack;
  /** Breaks in the stream: it started again after falling behind, or a block was dropped while the sink was behind (benchmarks and diagnostics ask). */
  readonly gaps: number;
  close(): void;
};

/** A stereo track the blocks are written into, or null where the engine cannot make one. */
export function startTrackPlayback(now: () => number = () => performance.now()): TrackPlayback | null {
  const Generator = generatorConstructor();
  if (!Generator) return null;
  let generator: TrackGenerator;
  try {
    generator = new Generator({ kind: 'audio' });
  } catch {
    return null;
  }
  const writer = generator.writable.getWriter();
  const stamper = new BlockStamper();
  let open = true;
  let pending = 0;
  let dropped = 0;
  // Blocks waiting for the rest of their write, and the first one's timestamp.
  let held: ArrayBuffer[] = [];
  let heldStamp = 0;
  const written = () => {
    pending -= 1;
  };
  const write = (blocks: ArrayBuffer[], timestamp: number) => {
    if (pending >= MAX_PENDING_WRITES) {
      // Their time stays a hole in the stream: later blocks keep their places.
      dropped += blocks.length;
      return;
    }
    let bytes = blocks[0]!;
    if (blocks.length > 1) {
      const joined = new Uint8Array(blocks.reduce((n, b) => n + b.byteLength, 0));
      let at = 0;
      for (const b of blocks) {
        joined.set(new Uint8Array(b), at);
        at += b.byteLength;
      }
      bytes = joined.buffer;
    }
    const data = new AudioData({
      format: 's16',
      sampleRate: RATE,
      numberOfChannels: 2,
      numberOfFrames: bytes.byteLength / 4,
      timestamp,
      data: bytes,
    });
    pending += 1;
    // The track's sink takes the data and closes it; a write after the
    // track ended is refused, and there is nothing left to play it into.
    writer.write(data).then(written, () => {
      written();
      data.close();
    });
  };
  return {
    push(block) {
      const frames = Math.floor(block.byteLength / 4);
      if (!open || frames === 0) return;
      const gapsBefore = stamper.gaps;
      const timestamp = stamper.stamp(frames, now());
      // A stream that started again leaves what was held in the past: it is dropped, not played late.
      if (stamper.gaps !== gapsBefore) held = [];
      if (held.length === 0) heldStamp = timestamp;
      held.push(frames * 4 === block.byteLength ? block : block.slice(0, frames * 4));
      if (held.length < BLOCKS_PER_WRITE) return;
      const blocks = held;
      held = [];
      write(blocks, heldStamp);
    },
    track: generator,
    get gaps() {
      return stamper.gaps + dropped;
    },
    close() {
      if (!open) return;
      open = false;
      writer.close().catch(() => {});
      generator.stop();
    },
  };
}
