// Timings for bench/voice/join.ts, taken in the page on the wall clock
// (Date.now(), shared with the benchmark's process): the engine's join against
// a bare media-room connect, the way back after a dropped connection, and the
// speaking-meter tick over many microphones.
import { Track, type Room } from 'livekit-client';
import { apiRequest } from '../../api';
import { gateway } from '../../session';
import { browserAudio } from '../browserAudio';
import { VoiceEngine, type EngineDeps } from '../engine';
import { voiceFeature } from '../feature';
import { createLivekitRoom } from '../livekitRoom';
import { voiceStateStore } from '../voiceStateStore';

const SOUND_DB = -40;

/** Resolves with the wall time when `pred` first holds (checked every 2 ms). */
function when<T>(pred: () => T | null | undefined | false, timeoutMs = 20_000): Promise<{ at: number; value: T }> {
  return new Promise((resolve, reject) => {
    const end = Date.now() + timeoutMs;
    const tick = setInterval(() => {
      const value = pred();
      if (value) {
        clearInterval(tick);
        resolve({ at: Date.now(), value });
      } else if (Date.now() > end) {
        clearInterval(tick);
        reject(new Error('timed out'));
      }
    }, 2);
  });
}

/** The wall time when `track` first carries sound (it must be playing in an element). */
async function firstSound(track: MediaStreamTrack, timeoutMs = 20_000): Promise<number> {
  const ctx = new AudioContext();
  const analyser = ctx.createAnalyser();
  analyser.fftSize = 512;
  ctx.createMediaStreamSource(new MediaStream([track])).connect(analyser);
  const buf = new Float32Array(512);
  try {
    const { at } = await when(() => {
      analyser.getFloatTimeDomainData(buf);
      let sum = 0;
      for (const v of buf) sum += v * v;
      return 10 * Math.log10(sum / buf.length + 1e-12) > SOUND_DB;
    }, timeoutMs);
    return at;
  } finally {
    void ctx.close();
  }
}

const remoteTrack = (userId: string) =>
  (
    document.querySelector<HTMLMediaElement>(`[data-voice-audio] [data-user-id="${userId}"]`)?.srcObject as MediaStream | null
  )?.getAudioTracks()[0];

/** The engine's join: when the status is connected, and when `otherId` is first heard, from the call. */
export async function timeEngineJoin(
  channelId: string,
  otherId: string,
): Promise<{ connectedMs: number; trackMs: number; audioMs: number }> {
  const t0 = Date.now();
  const joined = voiceFeature.join(channelId);
  const connected = when(() => voiceStateStore.getState().status === 'connected');
  const track = await when(() => remoteTrack(otherId));
  const heard = await firstSound(track.value);
  await joined;
  return { connectedMs: (await connected).at - t0, trackMs: track.at - t0, audioMs: heard - t0 };
}

/**
 * The reference: a media room set up as the engine's, connected with a seat asked for
 * beforehand, publishing the plain microphone as the engine publishes its chain's track,
 * and subscribing to everything; `seatMs` is the seat request's time, not counted.
 */
export async function timeBareConnect(
  channelId: string,
  otherId: string,
): Promise<{ seatMs: number; connectedMs: number; audioMs: number }> {
  const s0 = Date.now();
  const seat = await apiRequest<{ url: string; token: string }>('POST', '/voice/join', {
    channelId,
    sessionId: gateway.currentSessionId,
  });
  const seatMs = Date.now() - s0;
  const room = createLivekitRoom() as unknown as Room;
  const heard = new Promise<number>((resolve, reject) => {
    room.on('trackSubscribed', (track, _pub, participant) => {
      if (participant.identity !== otherId || track.kind !== 'audio') return;
      const el = track.attach();
      el.hidden = true;
      document.body.appendChild(el);
      firstSound(track.mediaStreamTrack).then(resolve, reject);
    });
  });
  const mic = await navigator.mediaDevices.getUserMedia({ audio: true });
  const t0 = Date.now();
  await room.connect(seat.url, seat.token, { autoSubscribe: true });
  await room.localParticipant.publishTrack(mic.getAudioTracks()[0], { source: Track.Source.Microphone, dtx: true, red: true });
  const connectedMs = Date.now() - t0;
  const audioMs = (await heard) - t0;
  await room.disconnect();
  for (const t of mic.getTracks()) t.stop();
  for (const el of document.querySelectorAll('body > audio')) el.remove();
  await apiRequest('POST', '/voice/leave');
  return { seatMs, connectedMs, audioMs };
}

/**
 * Arms a watch for the way back after a drop the benchmark causes: resolves with the wall
 * times when the status is connected again and when `otherId` is heard on a new track.
 */
export function watchRecovery(otherId: string): Promise<{ connectedAt: number; audioAt: number }> {
  const before = remoteTrack(otherId);
  let lost = false;
  const connected = when(() => {
    const status = voiceStateStore.getState().status;
    if (status !== 'connected') lost = true;
    return lost && status === 'connected';
  }, 60_000);
  const heard = when(() => {
    const t = remoteTrack(otherId);
    return t && t !== before && t.readyState === 'live' ? t : null;
  }, 60_000).then(({ value }) => firstSound(value, 60_000));
  return Promise.all([connected, heard]).then(([c, a]) => ({ connectedAt: c.at, audioAt: a }));
}

/**
 * The engine's speaking-meter tick over `count` remote microphones (tones from one
 * context, each read through the engine's own meter), in ms per tick over `ticks` ticks.
 */
export async function timeMeterTick(count: number, ticks: number): Promise<number> {
  const audio = browserAudio();
  const engine = new VoiceEngine({ audio, now: () => performance.now() } as unknown as EngineDeps);
  const ctx = new AudioContext();
  const els: HTMLMediaElement[] = [];
  for (let i = 0; i < count; i++) {
    const tone = ctx.createOscillator();
    tone.frequency.value = 200 + 20 * i;
    const dest = ctx.createMediaStreamDestination();
    tone.connect(dest);
    tone.start();
    const track = dest.stream.getAudioTracks()[0];
    const el = document.createElement('audio');
    els.push(el);
    engine.remote.set(`TR_${i}`, {
      el,
      track: { mediaStreamTrack: track } as never,
      userId: `u${i}`,
      source: 'microphone',
      meter: audio.meter(track),
      speakUntil: 0,
      boost: null,
    });
  }
  await new Promise((r) => setTimeout(r, 200));
  const t0 = performance.now();
  for (let i = 0; i < ticks; i++) engine.meterTick();
  const perTick = (performance.now() - t0) / ticks;
  audio.closeMeters();
  await ctx.close();
  return perTick;
}
