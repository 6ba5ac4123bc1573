// The media library's room, set up the way the engine uses it: adaptive
// stream, dynacast, manual subscription, and the microphone sent with dtx and
// redundancy. Loaded only when the user first joins voice.
import { Room } from 'livekit-client';
import type { MediaRoom } from './engine';

export function createLivekitRoom(): MediaRoom {
  const room = new Room({
    adaptiveStream: true,
    dynacast: true,
    disconnectOnPageLeave: true,
    webAudioMix: false,
    publishDefaults: { dtx: true, red: true, stopMicTrackOnMute: false, videoCodec: 'h264', backupCodec: false },
  });
  return room as unknown as MediaRoom;
}
