// The screen-share side of the voice engine: capture with the user's stream
// settings, publish with encodings made for screen content (simulcast layers
// below the top one), and stop. One start at a time: a second start while a
// capture is still being picked does nothing, and a capture that returns
// after the room changed is stopped (with its application audio) rather than
// going live in a channel the user did not pick it for.
import type { Id } from '../stores/records';
import type { MediaRoom } from './engine';
import type { StreamDefaults } from './voiceSettings';
import type { StreamEntry, VoiceStateData } from './voiceStateStore';

export const SCREEN_SOURCE = 'screen_share';
export const SCREEN_AUDIO_SOURCE = 'screen_share_audio';

/** Screen-share bit rate for a height (0: source, counted as 1440) and frame rate. */
export function shareBitrate(height: number, fps: number): number {
  const h = height === 0 ? 1440 : height;
  let base = h >= 1440 ? 8_000_000 : h >= 1080 ? 5_000_000 : 2_800_000;
  if (fps >= 60) base *= 1.5;
  else if (fps <= 15) base *= 0.6;
  return Math.round(base);
}

export interface ShareLayer {
  width: number;
  height: number;
  maxBitrate: number;
  maxFramerate: number;
}

/**
 * Simulcast layers below the top one, from the captured size (else the setting's
 * height, 0 counting as 1080, and a 16:9 width).
 */
export function shareLayers(
  captured: { width?: number; height?: number },
  settings: Pick<StreamDefaults, 'height' | 'fps'>,
): ShareLayer[] {
  const height = captured.height || settings.height || 1080;
  const width = captured.width || Math.round((height * 16) / 9);
  const layer = (h: number, maxBitrate: number, maxFramerate: number): ShareLayer => ({
    width: Math.round((width * h) / height / 2) * 2,
    height: h,
    maxBitrate,
    maxFramerate,
  });
  if (height <= 400) return [];
  const low = layer(360, 500_000, Math.min(20, settings.fps));
  if (height <= 800) return [low];
  return [low, layer(720, settings.fps >= 60 ? 2_800_000 : 1_800_000, settings.fps)];
}

/** The display-capture request for the settings (audio only when the browser captures it). */
export function displayMediaOptions(settings: StreamDefaults, appAudio: boolean): DisplayMediaStreamOptions {
  const video: MediaTrackConstraints = { frameRate: { ideal: settings.fps, max: settings.fps } };
  if (settings.height) {
    video.height = { max: settings.height };
    video.width = { max: Math.round((settings.height * 16) / 9) };
  }
  const browserAudio = settings.audio && !appAudio && settings.audioFrom?.kind !== 'none';
  return {
    video,
    audio: browserAudio ? { echoCancellation: false, noiseSuppression: false, autoGainControl: false } : false,
    systemAudio: settings.audio ? 'include' : 'exclude',
    selfBrowserSurface: 'exclude',
    surfaceSwitching: 'include',
    monitorTypeSurfaces: 'include',
  } as DisplayMediaStreamOptions;
}

/** The shell's application-audio capture, when the shell offers one (a port others fill). */
export interface AppAudioPort {
  /** `onEnded` hears the text to show when the capture ends by itself (the sound server went away). */
  start(source: { kind: 'system' | 'app'; name?: string }, onEnded?: (reason: string) => void): Promise<MediaStreamTrack>;
  stop(): void;
}

export interface ShareHost {
  room(): MediaRoom | null;
  myId(): Id | null;
  getDisplayMedia(options: DisplayMediaStreamOptions): Promise<MediaStream>;
  /** Present only in the desktop shell once application audio exists. */
  appAudio: AppAudioPort | null;
  errorText(e: unknown): string;
  set(patch: Partial<VoiceStateData>): void;
  get(): VoiceStateData;
  sendFlags(): void;
  playSound(name: string): void;
  toast: { error(text: string): void };
  log(msg: string, e?: unknown): void;
}

export class ShareControl {
  share: { video: MediaStreamTrack; audio: MediaStreamTrack | null } | null = null;
  private starting = false;
  /** Elements registered by screens for a user's share, by user id. */
  readonly els = new Map<Id, HTMLVideoElement>();

  constructor(private readonly host: ShareHost) {}

  async start(settings: StreamDefaults): Promise<void> {
    const room = this.host.room();
    if (!room || this.share || this.starting) return;
    this.starting = true;
    try {
      await this.capture(room, settings);
    } finally {
      this.starting = false;
    }
  }

  private async capture(room: MediaRoom, settings: StreamDefaults): Promise<void> {
    const from = settings.audioFrom;
    const useAppAudio = !!this.host.appAudio && settings.audio && (from?.kind === 'system' || from?.kind === 'app');
    let stream: MediaStream;
    try {
      stream = await this.host.getDisplayMedia(displayMediaOptions(settings, useAppAudio));
    } catch (e) {
      const name = (e as { name?: string } | null)?.name;
      if (name !== 'NotAllowedError' && name !== 'AbortError') this.host.toast.error("Couldn't start screen sharing");
      return;
    }
    if (this.host.room() !== room) return this.drop(stream, false);
    if (useAppAudio && from && from.kind !== 'none') {
      try {
        const track = await this.host.appAudio!.start({ kind: from.kind, name: from.name }, (reason) =>
          this.host.toast.error(`Streaming without sound: ${reason}`),
        );
        stream.addTrack(track);
      } catch (e) {
        this.host.toast.error(`Streaming without sound: ${this.host.errorText(e)}`);
      }
      if (this.host.room() !== room) return this.drop(stream, true);
    }
    await this.publish(stream, settings);
  }

  /** Stops a capture nobody will publish, and the application audio it started. */
  private drop(stream: MediaStream, appAudio: boolean): void {
    for (const t of stream.getTracks()) t.stop();
    if (appAudio) this.host.appAudio?.stop();
  }

  async publish(stream: MediaStream, settings: StreamDefaults, codec = 'h264'): Promise<void> {
    const room = this.host.room();
    if (!room || this.share) {
      for (const t of stream.getTracks()) t.stop();
      return;
    }
    const video = stream.getVideoTracks()[0];
    if (!video) return;
    const audio = stream.getAudioTracks()[0] ?? null;
    video.contentHint = settings.fps >= 60 ? 'motion' : 'detail';
    this.share = { video, audio };
    video.addEventListener('ended', () => {
      if (this.share?.video === video) void this.stop();
    });
    const size = video.getSettings?.() ?? {};
    try {
      await room.localParticipant.publishTrack(video, {
        source: SCREEN_SOURCE,
        videoCodec: codec,
        screenShareEncoding: {
          maxBitrate: shareBitrate(settings.height, settings.fps),
          maxFramerate: settings.fps,
          priority: 'high',
        },
        simulcast: true,
        screenShareSimulcastLayers: shareLayers(size, settings).map((l) => ({
          width: l.width,
          height: l.height,
          encoding: { maxBitrate: l.maxBitrate, maxFramerate: l.maxFramerate },
        })),
        degradationPreference: settings.fps >= 60 ? 'maintain-framerate' : 'maintain-resolution',
      });
      if (audio)
        await room.localParticipant.publishTrack(audio, {
          source: SCREEN_AUDIO_SOURCE,
          dtx: false,
          red: false,
          forceStereo: true,
          audioPreset: { maxBitrate: 128_000 },
        });
    } catch (e) {
      this.host.log('[voice] publish screen failed', e);
      this.host.toast.error("Couldn't start streaming");
      this.stopTracks();
      this.refresh();
      return;
    }
    // Stopped, or the room changed, while the publish was on its way.
    if (this.share?.video !== video || this.host.room() !== room) {
      void room.localParticipant.unpublishTrack?.(video, true)?.catch(() => {});
      if (audio) void room.localParticipant.unpublishTrack?.(audio, true)?.catch(() => {});
      return;
    }
    this.host.set({ sharing: true });
    this.refresh();
    this.host.sendFlags();
    this.host.playSound('streamStart');
    const me = this.host.myId();
    const el = me ? this.els.get(me) : undefined;
    if (el) el.srcObject = new MediaStream([video]);
  }

  async stop(): Promise<void> {
    if (!this.share) return;
    this.stopTracks();
    this.host.set({ sharing: false });
    this.refresh();
    this.host.sendFlags();
    this.host.playSound('streamStop');
  }

  /** Every teardown: the application audio always, then the share's tracks. */
  stopTracks(): void {
    this.host.appAudio?.stop();
    const share = this.share;
    if (!share) return;
    this.share = null;
    const room = this.host.room();
    for (const t of [share.video, share.audio]) {
      if (!t) continue;
      void room?.localParticipant.unpublishTrack?.(t, true)?.catch(() => {});
      t.stop();
    }
    if (this.host.get().sharing) this.host.set({ sharing: false });
  }

  /** Shows my own share in `el` (a preview, muted by the screen); the returned function undoes it. */
  attach(userId: Id, el: HTMLVideoElement): () => void {
    this.els.set(userId, el);
    if (this.share) {
      el.srcObject = new MediaStream([this.share.video]);
      void el.play?.()?.catch(() => {});
    }
    return () => {
      if (this.els.get(userId) === el) this.els.delete(userId);
      el.srcObject = null;
    };
  }

  /** My own entry of the stream list, kept beside the remote ones. */
  refresh(): void {
    const me = this.host.myId();
    const others = this.host.get().streams.filter((s) => s.userId !== me);
    const mine: StreamEntry[] = me && this.share ? [{ userId: me, hasAudio: !!this.share.audio }] : [];
    this.host.set({ streams: [...others, ...mine] });
  }
}
