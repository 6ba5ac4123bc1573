// Mouth-to-ear for bench/voice/mouth-to-ear.ts: a click train (a 40 ms burst
// of 1 kHz every `CLICK_PERIOD_S`) is sent through the media server from one
// page to another, or through a plain peer-connection pair inside one page.
// Each side notes when a burst begins, the sender on the generated sound
// before it enters its track, the receiver on the received track as it plays,
// both on the machine's wall clock (pages in separate browsers share it), with
// the same detector, so what the detector itself costs falls out of the
// difference between the two paths.
import { Track, type Room } from 'livekit-client';
import { apiRequest } from '../../api';
import { gateway } from '../../session';
import { createLivekitRoom } from '../livekitRoom';

export const CLICK_PERIOD_S = 0.5;
const BURST_S = 0.04;
/** A burst begins when the level crosses this after at least `QUIET_MS` below it. */
const ONSET_DB = -30;
const QUIET_MS = 200;

const wallNow = () => performance.timeOrigin + performance.now();

/** Notes the wall time of each burst's start in what `node` carries; `stop` ends it and returns them. */
function onsetWatch(ctx: AudioContext, node: AudioNode): { stop(): number[] } {
  const analyser = ctx.createAnalyser();
  analyser.fftSize = 128;
  node.connect(analyser);
  const buf = new Float32Array(analyser.fftSize);
  const onsets: number[] = [];
  let quietSince = wallNow();
  const tick = setInterval(() => {
    analyser.getFloatTimeDomainData(buf);
    // The newest sample above the level: the window spans ~2.7 ms, so the newest loud sample marks the onset best.
    let loud = false;
    for (const v of buf) if (20 * Math.log10(Math.abs(v) + 1e-9) > ONSET_DB) loud = true;
    const now = wallNow();
    if (!loud) {
      if (quietSince === 0) quietSince = now;
      return;
    }
    if (quietSince !== 0 && now - quietSince >= QUIET_MS) onsets.push(now);
    quietSince = 0;
  }, 1);
  return {
    stop() {
      clearInterval(tick);
      node.disconnect(analyser);
      return onsets;
    },
  };
}

/** The click train as a track, with the sender-side watch on the sound that feeds it. */
function clickTrain(): { track: MediaStreamTrack; stop(): Promise<number[]> } {
  const ctx = new AudioContext({ sampleRate: 48000, latencyHint: 'interactive' });
  const tone = ctx.createOscillator();
  tone.frequency.value = 1000;
  const gain = ctx.createGain();
  gain.gain.value = 0;
  const dest = ctx.createMediaStreamDestination();
  tone.connect(gain).connect(dest);
  tone.start();
  let next = ctx.currentTime + 0.2;
  const schedule = () => {
    while (next < ctx.currentTime + 1) {
      gain.gain.setValueAtTime(0.5, next);
      gain.gain.setValueAtTime(0, next + BURST_S);
      next += CLICK_PERIOD_S;
    }
  };
  schedule();
  const scheduler = setInterval(schedule, 200);
  const watch = onsetWatch(ctx, gain);
  return {
    track: dest.stream.getAudioTracks()[0],
    async stop() {
      clearInterval(scheduler);
      const onsets = watch.stop();
      await ctx.close();
      return onsets;
    },
  };
}

/** Plays `track` in a hidden element (a remote track carries no sound to a context otherwise) and watches it. */
function hear(track: MediaStreamTrack): { stop(): Promise<number[]> } {
  const el = document.createElement('audio');
  el.hidden = true;
  el.srcObject = new MediaStream([track]);
  document.body.appendChild(el);
  void el.play().catch(() => {});
  const ctx = new AudioContext({ latencyHint: 'interactive' });
  const watch = onsetWatch(ctx, ctx.createMediaStreamSource(new MediaStream([track])));
  return {
    async stop() {
      const onsets = watch.stop();
      await ctx.close();
      el.remove();
      return onsets;
    },
  };
}

const pause = (ms: number) => new Promise((r) => setTimeout(r, ms));

async function seatAndRoom(channelId: string, autoSubscribe: boolean): Promise<Room> {
  const seat = await apiRequest<{ url: string; token: string }>('POST', '/voice/join', {
    channelId,
    sessionId: gateway.currentSessionId,
  });
  const room = createLivekitRoom() as unknown as Room;
  await room.connect(seat.url, seat.token, { autoSubscribe });
  return room;
}

async function leaveRoom(room: Room): Promise<void> {
  await room.disconnect();
  await apiRequest('POST', '/voice/leave');
}

/** Through the media server, sending side: publishes the click train as the engine publishes its microphone. */
export async function m2eSend(channelId: string, seconds: number): Promise<number[]> {
  const room = await seatAndRoom(channelId, false);
  const clicks = clickTrain();
  await room.localParticipant.publishTrack(clicks.track, {
    source: Track.Source.Microphone,
    dtx: true,
    red: true,
    audioPreset: { maxBitrate: 64000 },
    forceStereo: false,
  });
  await pause(seconds * 1000);
  const onsets = await clicks.stop();
  await leaveRoom(room);
  return onsets;
}

/** Through the media server, receiving side: resolves once `senderId`'s track has been heard for `seconds`. */
export async function m2eReceive(channelId: string, senderId: string, seconds: number): Promise<number[]> {
  const room = await seatAndRoom(channelId, true);
  const heard = new Promise<{ stop(): Promise<number[]> }>((resolve) => {
    room.on('trackSubscribed', (track, _pub, participant) => {
      if (participant.identity === senderId && track.kind === 'audio') resolve(hear(track.mediaStreamTrack));
    });
  });
  (window as { __m2eReady?: boolean }).__m2eReady = true;
  const watch = await heard;
  await pause(seconds * 1000);
  const onsets = await watch.stop();
  (window as { __m2eReady?: boolean }).__m2eReady = false;
  await leaveRoom(room);
  return onsets;
}

/** The reference: the same click train through two peer connections in this page. */
export async function m2eDirect(seconds: number): Promise<{ sent: number[]; heard: number[] }> {
  const a = new RTCPeerConnection();
  const b = new RTCPeerConnection();
  a.onicecandidate = (e) => e.candidate && void b.addIceCandidate(e.candidate);
  b.onicecandidate = (e) => e.candidate && void a.addIceCandidate(e.candidate);
  const received = new Promise<MediaStreamTrack>((resolve) => (b.ontrack = (e) => resolve(e.track)));
  const clicks = clickTrain();
  a.addTrack(clicks.track, new MediaStream([clicks.track]));
  await a.setLocalDescription(await a.createOffer());
  await b.setRemoteDescription(a.localDescription!);
  await b.setLocalDescription(await b.createAnswer());
  await a.setRemoteDescription(b.localDescription!);
  const watch = hear(await received);
  await pause(seconds * 1000);
  const heard = await watch.stop();
  const sent = await clicks.stop();
  a.close();
  b.close();
  return { sent, heard };
}

/** Waits until `pc` has gathered its candidates, so its description carries them all. */
function gathered(pc: RTCPeerConnection): Promise<void> {
  if (pc.iceGatheringState === 'complete') return Promise.resolve();
  return new Promise((resolve) =>
    pc.addEventListener('icegatheringstatechange', () => pc.iceGatheringState === 'complete' && resolve()),
  );
}

let pairSender: { pc: RTCPeerConnection; clicks: ReturnType<typeof clickTrain> } | null = null;
let pairReceiver: { pc: RTCPeerConnection; watch: Promise<{ stop(): Promise<number[]> }> } | null = null;

/** A third path, to tell the media server from the rest: the two pages joined directly. Sender: the offer. */
export async function m2ePairOffer(): Promise<string> {
  const pc = new RTCPeerConnection();
  const clicks = clickTrain();
  pc.addTrack(clicks.track, new MediaStream([clicks.track]));
  await pc.setLocalDescription(await pc.createOffer());
  await gathered(pc);
  pairSender = { pc, clicks };
  return pc.localDescription!.sdp;
}

/** Receiver: answers the offer and starts hearing once the track comes. */
export async function m2ePairAnswer(offer: string): Promise<string> {
  const pc = new RTCPeerConnection();
  const watch = new Promise<{ stop(): Promise<number[]> }>((resolve) => (pc.ontrack = (e) => resolve(hear(e.track))));
  await pc.setRemoteDescription({ type: 'offer', sdp: offer });
  await pc.setLocalDescription(await pc.createAnswer());
  await gathered(pc);
  pairReceiver = { pc, watch };
  return pc.localDescription!.sdp;
}

/** Sender: takes the answer, sends for `seconds`, and returns its onsets. */
export async function m2ePairSend(answer: string, seconds: number): Promise<number[]> {
  const { pc, clicks } = pairSender!;
  await pc.setRemoteDescription({ type: 'answer', sdp: answer });
  await pause(seconds * 1000);
  const onsets = await clicks.stop();
  pc.close();
  pairSender = null;
  return onsets;
}

/** Receiver: hears for `seconds` from the track's arrival and returns its onsets. */
export async function m2ePairHear(seconds: number): Promise<number[]> {
  const { pc, watch } = pairReceiver!;
  const w = await watch;
  await pause(seconds * 1000);
  const onsets = await w.stop();
  pc.close();
  pairReceiver = null;
  return onsets;
}
