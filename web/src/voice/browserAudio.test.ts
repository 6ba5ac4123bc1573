import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { browserAudio } from './browserAudio';
import {
  holdSharedAudioContext,
  resetSharedAudioContextForTests,
  SHARED_AUDIO_REST_MS,
  sharedAudioContext,
} from '../sounds/audioContext';

/** A context whose state follows suspend and resume at once, with the nodes a meter and a boost make. */
class FakeContext {
  static made: FakeContext[] = [];
  state: AudioContextState = 'running';
  currentTime = 0;
  constructor() {
    FakeContext.made.push(this);
  }
  resume = vi.fn(async () => void (this.state = 'running'));
  suspend = vi.fn(async () => void (this.state = 'suspended'));
  private node = () => ({ connect: (n: unknown) => n ?? {}, disconnect: () => {} });
  createMediaStreamSource = () => this.node();
  createAnalyser = () => ({ ...this.node(), fftSize: 0, getFloatTimeDomainData: () => {} });
  createGain = () => ({ ...this.node(), gain: { value: 1, setTargetAtTime: () => {} } });
  createMediaStreamDestination = () => ({ ...this.node(), stream: {} });
}

const track = {} as MediaStreamTrack;
const state = () => FakeContext.made[0]?.state;
/** Lets the rest timer fire and the suspend's promise settle. */
const wait = async (ms: number) => {
  await vi.advanceTimersByTimeAsync(ms);
};

describe('the shared audio context rests when nothing uses it', () => {
  beforeEach(() => {
    vi.useFakeTimers();
    FakeContext.made = [];
    resetSharedAudioContextForTests();
    vi.stubGlobal('AudioContext', FakeContext);
    vi.stubGlobal('MediaStream', class {});
    vi.spyOn(HTMLMediaElement.prototype, 'play').mockResolvedValue(undefined);
  });
  afterEach(() => {
    resetSharedAudioContextForTests();
    vi.unstubAllGlobals();
    vi.restoreAllMocks();
    vi.useRealTimers();
  });

  it('after a sound: running for the rest period after its last use, then suspended; the next sound resumes it', async () => {
    sharedAudioContext();
    await wait(SHARED_AUDIO_REST_MS - 1000);
    sharedAudioContext();
    await wait(SHARED_AUDIO_REST_MS - 1000);
    expect(state()).toBe('running');
    await wait(1000);
    expect(state()).toBe('suspended');
    sharedAudioContext();
    expect(state()).toBe('running');
    expect(FakeContext.made).toHaveLength(1);
  });

  it('a hold keeps it running however long; it rests once the last hold is released, a double release counted once', async () => {
    const a = holdSharedAudioContext()!;
    const b = holdSharedAudioContext()!;
    await wait(3 * SHARED_AUDIO_REST_MS);
    a.release();
    a.release();
    await wait(3 * SHARED_AUDIO_REST_MS);
    expect(state()).toBe('running');
    b.release();
    await wait(SHARED_AUDIO_REST_MS);
    expect(state()).toBe('suspended');
  });

  // A call's meters and volume boosts run in this context; leaving closes them, and the
  // context must not keep its thread and output stream running for the rest of the session.
  it("a call's meters and boosts hold it while open; after they close (leaving the call) it rests", async () => {
    const audio = browserAudio();
    const meters = [audio.meter(track)!, audio.meter(track)!];
    const boost = audio.boost(document.createElement('audio'), track, 1.5, 'default')!;
    await wait(2 * SHARED_AUDIO_REST_MS);
    expect(state()).toBe('running');
    meters[0].close();
    audio.closeMeters();
    await wait(2 * SHARED_AUDIO_REST_MS);
    expect(state()).toBe('running');
    boost.close();
    await wait(SHARED_AUDIO_REST_MS);
    expect(state()).toBe('suspended');
    expect(FakeContext.made).toHaveLength(1);
  });
});
