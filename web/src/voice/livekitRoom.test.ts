import { Room } from 'livekit-client';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { createLivekitRoom } from './livekitRoom';

describe('the media room', () => {
  afterEach(() => vi.unstubAllGlobals());

  it('opens no audio context of its own when asked to start audio', async () => {
    // The hook it replaces must still be the library's: renamed, the library would open its context again.
    expect(typeof (Room.prototype as unknown as { acquireAudioContext?: unknown }).acquireAudioContext).toBe('function');
    const made = vi.fn();
    vi.stubGlobal(
      'AudioContext',
      class {
        state = 'running';
        constructor() {
          made();
        }
        resume = () => Promise.resolve();
        close = () => Promise.resolve();
        addEventListener() {}
      },
    );
    const room = createLivekitRoom();
    await room.startAudio();
    expect(made).not.toHaveBeenCalled();
    expect(room.canPlaybackAudio).toBe(true);
  });
});
