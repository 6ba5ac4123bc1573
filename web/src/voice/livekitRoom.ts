// The media library's room, set up the way the engine uses it: adaptive
// stream, dynacast, manual subscription, and the microphone sent with dtx and
// redundancy. Loaded only when the user first joins voice.
//
// A lost connection is the engine's to recover: the library's own reconnect
// waits at least two seconds for its peer connections (a fixed pause, whatever
// the retry policy says), where the engine's rejoin, a fresh connect with the
// microphone chain already open, brings the sound back in a few hundred
// milliseconds. So the library gives up at once, and it leaves the tracks it
// was publishing running: the microphone chain's track outlives the room and
// the next room publishes it again.
import { Room } from 'livekit-client';
import type { MediaRoom } from './engine';

export function createLivekitRoom(): MediaRoom {
  const room = new Room({
    adaptiveStream: true,
    dynacast: true,
    disconnectOnPageLeave: true,
    webAudioMix: false,
    reconnectPolicy: { nextRetryDelayInMs: () => null },
    stopLocalTrackOnUnpublish: false,
    publishDefaults: { dtx: true, red: true, stopMicTrackOnMute: false, videoCodec: 'h264', backupCodec: false },
  });
  return room as unknown as MediaRoom;
}
