import { afterEach, describe, expect, it, vi } from 'vitest';
import { BLOCKS_PER_WRITE, BlockStamper, LATE_MS, MAX_PENDING_WRITES, startTrackPlayback } from './pcmTrack';

const BLOCK_BYTES = 3840; // 960 stereo s16 frames: 20 ms

describe('block timestamps', () => {
  it.each([
    // arrivals (ms) → timestamps (µs) and gaps
    { name: 'blocks on time run on from the first', at: [1000, 1020, 1040], stamps: [1_000_000, 1_020_000, 1_040_000], gaps: 0 },
    {
      name: 'late within the limit and an early burst stay contiguous',
      at: [1000, 1020 + LATE_MS, 1040 + LATE_MS, 1040 + LATE_MS],
      stamps: [1_000_000, 1_020_000, 1_040_000, 1_060_000],
      gaps: 0,
    },
    {
      name: 'a block later than the limit starts again at its arrival',
      at: [1000, 1020, 1040 + LATE_MS + 1, 1081 + LATE_MS],
      stamps: [1_000_000, 1_020_000, 1_141_000, 1_161_000],
      gaps: 1,
    },
    { name: 'a program silent for seconds comes back at its time', at: [1000, 5000], stamps: [1_000_000, 5_000_000], gaps: 1 },
  ])('$name', ({ at, stamps, gaps }) => {
    const stamper = new BlockStamper();
    expect(at.map((t) => stamper.stamp(960, t))).toEqual(stamps);
    expect(stamper.gaps).toBe(gaps);
  });
});

type Written = { init: AudioDataInit; closed: boolean };

/** A track generator and AudioData as the engine has them, recording what the page writes. */
function fakeEngine(write: (data: Written) => Promise<void> = async () => {}) {
  const written: Written[] = [];
  const state = { stopped: false, writerClosed: false };
  class FakeAudioData {
    closed = false;
    constructor(readonly init: AudioDataInit) {
      written.push(this);
    }
    close() {
      this.closed = true;
    }
  }
  class FakeGenerator {
    kind = 'audio';
    writable = {
      getWriter: () => ({
        write: (data: Written) => write(data),
        close: async () => void (state.writerClosed = true),
      }),
    };
    stop() {
      state.stopped = true;
    }
  }
  vi.stubGlobal('AudioData', FakeAudioData);
  vi.stubGlobal('MediaStreamTrackGenerator', FakeGenerator);
  return { written, state };
}

describe('playing into a track generator', () => {
  afterEach(() => vi.unstubAllGlobals());

  it('is not offered where the engine has no generator or no AudioData', () => {
    vi.stubGlobal('MediaStreamTrackGenerator', undefined);
    expect(startTrackPlayback()).toBeNull();
    fakeEngine();
    vi.stubGlobal('AudioData', undefined);
    expect(startTrackPlayback()).toBeNull();
  });

  /** A block whose every byte is `fill`, so a write shows which blocks it carries and in what order. */
  const block = (fill: number, bytes = BLOCK_BYTES) => new Uint8Array(bytes).fill(fill).buffer;
  const carried = (w: Written) => [...new Set(new Uint8Array(w.init.data as ArrayBuffer | Uint8Array))];

  it('writes the blocks as stereo s16 at 48 kHz, several to a write, with running timestamps, and nothing after close', () => {
    const { written, state } = fakeEngine();
    let now = 500;
    const playback = startTrackPlayback(() => now)!;
    const count = 2 * BLOCKS_PER_WRITE + 1; // the last one waits for the rest of its write
    for (let i = 1; i <= count; i++) {
      playback.push(block(i));
      now += 20;
    }
    playback.push(new ArrayBuffer(2)); // not even one frame
    expect(written.map((w) => ({ ...w.init, data: carried(w) }))).toEqual(
      [0, 1].map((n) => ({
        format: 's16',
        sampleRate: 48_000,
        numberOfChannels: 2,
        numberOfFrames: 960 * BLOCKS_PER_WRITE,
        timestamp: 500_000 + n * BLOCKS_PER_WRITE * 20_000,
        data: Array.from({ length: BLOCKS_PER_WRITE }, (_, k) => 1 + n * BLOCKS_PER_WRITE + k),
      })),
    );
    playback.close();
    for (let i = 0; i < BLOCKS_PER_WRITE; i++) playback.push(block(9));
    expect(written).toHaveLength(2);
    expect(state).toEqual({ stopped: true, writerClosed: true });
  });

  it('drops a held block once the stream starts again rather than play it late', () => {
    const { written } = fakeEngine();
    let now = 0;
    const playback = startTrackPlayback(() => now)!;
    for (let i = 1; i < BLOCKS_PER_WRITE; i++) playback.push(block(1));
    now = 5000; // the program was silent
    for (let i = 0; i < BLOCKS_PER_WRITE; i++) playback.push(block(2));
    expect(written.map((w) => [w.init.timestamp, carried(w)])).toEqual([[5_000_000, [2]]]);
  });

  it('drops writes while the sink is behind, leaving their time as a hole, and writes again once it catches up', async () => {
    const finish: Array<() => void> = [];
    const { written } = fakeEngine(() => new Promise<void>((resolve) => finish.push(resolve)));
    let now = 0;
    const playback = startTrackPlayback(() => now)!;
    const pushWrites = (n: number) => {
      for (let i = 0; i < n * BLOCKS_PER_WRITE; i++) {
        playback.push(block(1));
        now += 20;
      }
    };
    pushWrites(MAX_PENDING_WRITES + 3); // the sink takes none of them
    expect(written).toHaveLength(MAX_PENDING_WRITES);
    expect(playback.gaps).toBe(3 * BLOCKS_PER_WRITE);
    finish.splice(0).forEach((f) => f());
    await new Promise((settled) => setTimeout(settled, 0));
    pushWrites(1);
    expect(written).toHaveLength(MAX_PENDING_WRITES + 1);
    // The next write keeps its place after the dropped ones.
    expect(written.at(-1)!.init.timestamp).toBe((MAX_PENDING_WRITES + 3) * BLOCKS_PER_WRITE * 20_000);
  });

  it('closes the data of a write the ended track refused', async () => {
    const { written } = fakeEngine(() => Promise.reject(new Error('ended')));
    const playback = startTrackPlayback()!;
    for (let i = 0; i < BLOCKS_PER_WRITE; i++) playback.push(block(1));
    await vi.waitFor(() => expect(written[0]!.closed).toBe(true));
  });
});
