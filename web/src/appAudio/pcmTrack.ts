// Application sound straight into a media track: where the engine has
// insertable streams (a track generator of kind audio) and WebCodecs'
// AudioData, each message from the shell (whole 20 ms blocks, usually three) is
// written into the generator as one AudioData the moment it arrives. No audio
// context runs and no worklet port carries the blocks: the context's rendering
// wakes and the memory that grew with the data posted to the port are gone,
// and sound reaches the track without the worklet's prefill wait. The track's
// consumer (the share's sender) paces what it sends; the page holds nothing
// back, so the last sound before a pause is written too.
import { RATE } from './pcmRing';

/** A block later than its place in the stream by more than this starts the stream's clock again. */
export const LATE_MS = 100;

/**
 * Sound the track's sink may have unfinished before further messages are
 * dropped: 200 ms, as the worklet's backlog cap. The sink normally takes each
 * write at once; one that stalls must not queue the stream without bound.
 * Each write leaves the engine memory (about 9 KB) that only its next full
 * collection returns, whatever its length: that is why the shell sends its
 * blocks three at a time and the page writes a message whole.
 */
export const MAX_PENDING_FRAMES = RATE / 5;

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
  /** Writes one message of s16le stereo PCM (any whole number of frames) into the track. */
  push(pcm: ArrayBuffer): void;
  track: MediaStreamTrack;
  /**
   * Breaks in the stream: it started again after falling behind, or a message
   * was dropped while the sink was behind (benchmarks and diagnostics ask).
   */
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
  let pendingFrames = 0;
  let dropped = 0;
  return {
    push(pcm) {
      const frames = Math.floor(pcm.byteLength / 4);
      if (!open || frames === 0) return;
      const timestamp = stamper.stamp(frames, now());
      if (pendingFrames >= MAX_PENDING_FRAMES) {
        // Its time stays a hole in the stream: later messages keep their places.
        dropped += 1;
        return;
      }
      const data = new AudioData({
        format: 's16',
        sampleRate: RATE,
        numberOfChannels: 2,
        numberOfFrames: frames,
        timestamp,
        // A copy, even of a whole message: measured, the renderer then grows about 17 MiB a minute between
        // full collections instead of 28 (the engine's memory per write waits for one; likely the fresh
        // buffer's bytes bring it sooner, not proven).
        data: pcm.slice(0, frames * 4),
      });
      pendingFrames += frames;
      const written = () => {
        pendingFrames -= frames;
      };
      // The track's sink takes the data and closes it; a write after the
      // track ended is refused, and there is nothing left to play it into.
      writer.write(data).then(written, () => {
        written();
        data.close();
      });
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
