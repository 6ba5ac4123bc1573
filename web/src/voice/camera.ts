// The camera side of the voice engine: starting, publishing and stopping my
// camera, subscribing to everyone else's, and binding camera tracks to the
// video elements that screens register per user. A toggle while the camera is
// still starting cancels that start: otherwise a double press would publish a
// second camera that nothing holds, which keeps the device on for good.
import type { Id } from '../stores/records';
import type { MediaRoom, RemotePublication, RemoteParticipantLike, RemoteTrackLike } from './engine';
import type { VoiceStateData } from './voiceStateStore';

export const CAMERA_SOURCE = 'camera';
const CAMERA_MAX_BITRATE = 1_700_000;
const CAMERA_FPS = 30;

/** What the camera needs of the engine that holds it. */
export interface CameraHost {
  /** The current media room (null outside voice). */
  room(): MediaRoom | null;
  myId(): Id | null;
  cameraDeviceId(): string;
  openCamera(constraints: MediaStreamConstraints): Promise<MediaStream>;
  cameraErrorText(error: unknown): string;
  set(patch: Partial<VoiceStateData>): void;
  sendFlags(): void;
  toast: { error(text: string): void };
  log(msg: string, e?: unknown): void;
}

interface Start {
  cancelled: boolean;
}

/** A local camera track shown in an element (mirroring is the screen's business). */
function showLocal(el: HTMLVideoElement, track: MediaStreamTrack): void {
  el.srcObject = new MediaStream([track]);
  void el.play?.()?.catch(() => {});
}

export class CameraControl {
  /** My camera track while it is published or being published. */
  track: MediaStreamTrack | null = null;
  private starting: Start | null = null;
  /** Remote camera tracks by user id. */
  private readonly remote = new Map<Id, RemoteTrackLike>();
  /** Elements registered by screens, by user id. */
  readonly els = new Map<Id, HTMLVideoElement>();

  constructor(private readonly host: CameraHost) {}

  async toggle(): Promise<void> {
    const room = this.host.room();
    if (!room) return;
    if (this.starting) {
      this.starting.cancelled = true;
      this.starting = null;
      return;
    }
    if (this.track) return this.stop();
    const start: Start = { cancelled: false };
    this.starting = start;
    const deviceId = this.host.cameraDeviceId();
    let stream: MediaStream;
    try {
      stream = await this.host.openCamera({
        audio: false,
        video: {
          ...(deviceId && deviceId !== 'default' ? { deviceId: { ideal: deviceId } } : {}),
          width: { ideal: 1280 },
          height: { ideal: 720 },
          frameRate: { ideal: CAMERA_FPS },
        },
      });
    } catch (e) {
      if (this.starting === start) this.starting = null;
      if (!start.cancelled) this.host.toast.error(this.host.cameraErrorText(e));
      return;
    }
    if (this.starting === start) this.starting = null;
    const track = stream.getVideoTracks()[0];
    if (start.cancelled || this.host.room() !== room || !track) {
      for (const t of stream.getTracks()) t.stop();
      return;
    }
    this.track = track;
    // The camera unplugged or taken by the system: shown on, it would stay a frozen frame for everyone.
    track.addEventListener('ended', () => {
      if (this.track === track) void this.stop();
    });
    try {
      await room.localParticipant.publishTrack(track, {
        source: CAMERA_SOURCE,
        simulcast: true,
        videoEncoding: { maxBitrate: CAMERA_MAX_BITRATE, maxFramerate: CAMERA_FPS },
      });
    } catch (e) {
      this.host.log('[voice] camera publish failed', e);
      if (this.track === track) this.forget(room, track);
      else track.stop();
      this.host.toast.error("Couldn't share your camera");
      return;
    }
    // Stopped (or the room changed) while the publish was on its way: take it back.
    if (this.track !== track || this.host.room() !== room) {
      void room.localParticipant.unpublishTrack?.(track, true)?.catch(() => {});
      track.stop();
      return;
    }
    const me = this.host.myId();
    const el = me ? this.els.get(me) : undefined;
    if (el) showLocal(el, track);
    this.host.set({ cameraOn: true });
    this.refresh();
    this.host.sendFlags();
  }

  /** Unpublishes and stops my camera, if one runs; a start under way is cancelled. */
  async stop(): Promise<void> {
    if (this.starting) {
      this.starting.cancelled = true;
      this.starting = null;
    }
    const track = this.track;
    if (!track) return;
    const room = this.host.room();
    this.forget(room, track);
    this.host.set({ cameraOn: false });
    this.refresh();
    this.host.sendFlags();
  }

  /** Room teardown: the camera ends without telling anyone (the room goes with it). */
  teardown(): void {
    if (this.starting) this.starting.cancelled = true;
    this.starting = null;
    if (this.track) this.forget(this.host.room(), this.track);
    for (const [userId, track] of this.remote) {
      const el = this.els.get(userId);
      if (el) track.detach(el);
    }
    this.remote.clear();
    this.host.set({ cameraOn: false, cameras: {} });
  }

  private forget(room: MediaRoom | null, track: MediaStreamTrack): void {
    this.track = null;
    void room?.localParticipant.unpublishTrack?.(track, true)?.catch(() => {});
    track.stop();
    const me = this.host.myId();
    const el = me ? this.els.get(me) : undefined;
    if (el && (el.srcObject as MediaStream | null)?.getTracks?.().includes(track)) el.srcObject = null;
  }

  // --- remote cameras ---

  /** Listens to a new room's camera events; `current` says whether that room is still the engine's. */
  attachRoom(room: MediaRoom, current: () => boolean): void {
    room.on('trackPublished', (pub: RemotePublication) => {
      if (!current()) return;
      if (pub.source === CAMERA_SOURCE) pub.setSubscribed(true);
      this.refresh();
    });
    room.on('trackUnpublished', () => current() && this.refresh());
    room.on('participantDisconnected', () => current() && this.refresh());
    room.on('trackSubscribed', (track: RemoteTrackLike, _pub: unknown, p: RemoteParticipantLike) => {
      if (!current() || track.kind !== 'video' || track.source !== CAMERA_SOURCE) return;
      this.remote.set(p.identity, track);
      const el = this.els.get(p.identity);
      if (el) track.attach(el);
      this.refresh();
    });
    room.on('trackUnsubscribed', (track: RemoteTrackLike, _pub: unknown, p?: RemoteParticipantLike) => {
      if (!current() || track.kind !== 'video' || track.source !== CAMERA_SOURCE) return;
      const userId = p?.identity ?? [...this.remote].find(([, t]) => t === track)?.[0];
      if (!userId || this.remote.get(userId) !== track) return;
      this.remote.delete(userId);
      const el = this.els.get(userId);
      if (el) track.detach(el);
    });
  }

  /** A room just connected: subscribe to the cameras already there. */
  onConnected(room: MediaRoom): void {
    for (const p of room.remoteParticipants.values())
      for (const pub of p.trackPublications.values()) if (pub.source === CAMERA_SOURCE) pub.setSubscribed(true);
    this.refresh();
  }

  /** `cameras`: each remote participant with a camera publication, and me while mine is on. */
  refresh(): void {
    const room = this.host.room();
    const cameras: Record<Id, boolean> = {};
    if (room)
      for (const p of room.remoteParticipants.values())
        if ([...p.trackPublications.values()].some((pub) => pub.source === CAMERA_SOURCE)) cameras[p.identity] = true;
    const me = this.host.myId();
    if (me && this.track) cameras[me] = true;
    this.host.set({ cameras });
  }

  /** Shows a user's camera (mine or another's) in `el`; the returned function undoes it. */
  attach(userId: Id, el: HTMLVideoElement): () => void {
    this.els.set(userId, el);
    const mine = userId === this.host.myId();
    const remote = mine ? undefined : this.remote.get(userId);
    if (mine && this.track) showLocal(el, this.track);
    else remote?.attach(el);
    return () => {
      if (this.els.get(userId) === el) this.els.delete(userId);
      if (mine) el.srcObject = null;
      else this.remote.get(userId)?.detach(el);
    };
  }
}
