import { afterEach, describe, expect, it, vi } from 'vitest';
import { BlockStamper, LATE_MS, MAX_PENDING_FRAMES, startTrackPlayback } from './pcmTrack';

const BLOCK_BYTES = 3840; // 960 stereo s16 frames: 20 ms
const MESSAGE_BYTES = 2 * BLOCK_BYTES; // what the shell usually sends at once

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

  /** A message whose every byte is `fill`, so a write shows which message it carries. */
  const message = (fill: number, bytes = MESSAGE_BYTES) => new Uint8Array(bytes).fill(fill).buffer;
  const carried = (w: Written) => [...new Set(new Uint8Array(w.init.data as ArrayBuffer | Uint8Array))];

  it('writes each message whole as stereo s16 at 48 kHz with running timestamps, and nothing after close', () => {
    const { written, state } = fakeEngine();
    let now = 500;
    const playback = startTrackPlayback(() => now)!;
    // Two blocks, one block (a mix that left early), a torn frame cut off, and not even one frame.
    const sizes = [MESSAGE_BYTES, BLOCK_BYTES, MESSAGE_BYTES + 2, 2];
    sizes.forEach((bytes, i) => {
      playback.push(message(i + 1, bytes));
      now += 20;
    });
    expect(written.map((w) => ({ ...w.init, data: carried(w), bytes: (w.init.data as ArrayBuffer).byteLength }))).toEqual(
      [
        { frames: 1920, timestamp: 500_000 },
        { frames: 960, timestamp: 540_000 },
        { frames: 1920, timestamp: 560_000 },
      ].map(({ frames, timestamp }, i) => ({
        format: 's16',
        sampleRate: 48_000,
        numberOfChannels: 2,
        numberOfFrames: frames,
        timestamp,
        data: [i + 1],
        bytes: frames * 4,
      })),
    );
    playback.close();
    playback.push(message(9));
    expect(written).toHaveLength(3);
    expect(state).toEqual({ stopped: true, writerClosed: true });
  });

  it('writes the last sound before a pause at once, and the sound after it at its own time', () => {
    const { written } = fakeEngine();
    let now = 0;
    const playback = startTrackPlayback(() => now)!;
    // A sound that stops on a single block: nothing follows it for seconds.
    playback.push(message(1));
    playback.push(message(2, BLOCK_BYTES));
    expect(written.map((w) => [w.init.timestamp, carried(w)])).toEqual([
      [0, [1]],
      [40_000, [2]],
    ]);
    now = 5000; // the program was silent
    playback.push(message(3));
    expect(written.at(-1)!.init.timestamp).toBe(5_000_000);
    expect(playback.gaps).toBe(1);
  });

  it('drops messages while the sink is behind, leaving their time as a hole, and writes again once it catches up', async () => {
    const finish: Array<() => void> = [];
    const { written } = fakeEngine(() => new Promise<void>((resolve) => finish.push(resolve)));
    let now = 0;
    const playback = startTrackPlayback(() => now)!;
    const push = (n: number) => {
      for (let i = 0; i < n; i++) {
        playback.push(message(1));
        now += 40;
      }
    };
    const held = MAX_PENDING_FRAMES / (MESSAGE_BYTES / 4); // messages the sink may have unfinished
    push(held + 3); // the sink takes none of them
    expect(written).toHaveLength(held);
    expect(playback.gaps).toBe(3);
    finish.splice(0).forEach((f) => f());
    await new Promise((settled) => setTimeout(settled, 0));
    push(1);
    expect(written).toHaveLength(held + 1);
    // The next write keeps its place after the dropped ones.
    expect(written.at(-1)!.init.timestamp).toBe((held + 3) * 40_000);
  });

  it('closes the data of a write the ended track refused', async () => {
    const { written } = fakeEngine(() => Promise.reject(new Error('ended')));
    const playback = startTrackPlayback()!;
    playback.push(message(1));
    await vi.waitFor(() => expect(written[0]!.closed).toBe(true));
  });
});
