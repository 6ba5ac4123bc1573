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
//
// The library opens an audio context of its own on every connect (to find out
// whether the page may play sound, and for its web-audio mixing, which is off
// here). Left running it costs a rendering thread in the page and an output
// stream to the sound server for the whole call, and nothing plays through it:
// remote sound plays in media elements, the chain and the meters have their
// own contexts. So once its answer is in, it is suspended.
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
  const connect = room.connect.bind(room);
  room.connect = async (...args) => {
    await connect(...args);
    suspendOwnContext(room);
  };
  // A page that could not play sound yet resumes it here, on the user's gesture.
  const startAudio = room.startAudio;
  room.startAudio = async () => {
    await startAudio();
    suspendOwnContext(room);
  };
  return room as unknown as MediaRoom;
}

/**
 * Suspends the room's own audio context where it runs: the library has read from it whether the
 * page may play sound (`canPlaybackAudio`, which stays), and without web-audio mixing no sound
 * goes through it. A suspended context keeps no output stream open. The library closes it on
 * disconnect.
 */
export function suspendOwnContext(room: object): void {
  const ctx = (room as { audioContext?: AudioContext }).audioContext;
  if (ctx?.state === 'running') void ctx.suspend().catch(() => {});
}
