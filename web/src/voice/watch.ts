// Watching other people's screen shares: the stream list, the subscription
// rule (a share and its sound are received only while watched), the layer
// asked of the media server per chosen quality, the elements screens register
// to show a share, and the reception reports a viewer sends every 3 s.
import type { Id } from '../stores/records';
import type { MediaRoom, RemoteParticipantLike, RemotePublication, RemoteTrackLike } from './engine';
import { SCREEN_AUDIO_SOURCE, SCREEN_SOURCE } from './share';
import type { StreamEntry, StreamQuality, VoiceStateData } from './voiceStateStore';

/** The media library's layer numbers. */
export const Layer = { LOW: 0, MEDIUM: 1, HIGH: 2 } as const;

/** The layer asked of the media server for a chosen quality. */
export const layerFor = (q: StreamQuality | undefined): number =>
  q === 'saver' ? Layer.LOW : q === '720p' ? Layer.MEDIUM : Layer.HIGH;

const REPORT_EVERY_MS = 3000;

/** A screen-share publication as watching needs it (the library's remote publication fits). */
interface SharePublication extends RemotePublication {
  setVideoQuality?(quality: number): void;
  emitTrackUpdate?(): void;
  dimensions?: { width: number; height: number };
  track?: RemoteTrackLike;
}

/** A statistics sample of one watched stream. */
export interface StatsSample {
  bytes: number;
  lost: number;
  received: number;
  fps: number;
  height: number;
  at: number;
}

export interface StreamReport {
  streamerId: Id;
  quality: StreamQuality;
  fps: number;
  kbps: number;
  loss: number;
  height: number;
}

/** The report between two samples of one stream; the first sample of a stream reports nothing. */
export function reportBetween(prev: StatsSample, now: StatsSample): Omit<StreamReport, 'streamerId' | 'quality'> {
  const elapsed = Math.max(0.5, (now.at - prev.at) / 1000);
  const lost = Math.max(0, now.lost - prev.lost);
  const received = Math.max(0, now.received - prev.received);
  return {
    fps: now.fps,
    kbps: Math.round(((now.bytes - prev.bytes) * 8) / 1000 / elapsed),
    loss: lost + received === 0 ? 0 : (lost / (received + lost)) * 100,
    height: now.height,
  };
}

/** The last inbound video entry of a receiver's statistics. */
export function inboundSample(stats: Iterable<Record<string, unknown>>, at: number): StatsSample | null {
  let last: Record<string, unknown> | null = null;
  for (const s of stats) if (s.type === 'inbound-rtp' && (s.kind ?? s.mediaType) === 'video') last = s;
  if (!last) return null;
  const num = (v: unknown) => (typeof v === 'number' && Number.isFinite(v) ? v : 0);
  return {
    bytes: num(last.bytesReceived),
    lost: num(last.packetsLost),
    received: num(last.packetsReceived),
    fps: num(last.framesPerSecond),
    height: num(last.frameHeight),
    at,
  };
}

export interface WatchHost {
  room(): MediaRoom | null;
  myId(): Id | null;
  get(): VoiceStateData;
  set(patch: Partial<VoiceStateData>): void;
  sendFlags(): void;
  sendReport(report: StreamReport): void;
  playSound(name: string): void;
  now(): number;
}

export class WatchControl {
  /** Remote share video tracks by user id, while subscribed. */
  private readonly remote = new Map<Id, RemoteTrackLike>();
  /** Elements registered by screens for a user's share (my own share's element lives in the share control). */
  readonly els = new Map<Id, HTMLVideoElement>();
  private readonly lastReport = new Map<Id, StatsSample>();
  /** The next refresh only records the list (the one right after connecting). */
  private baseline = true;

  constructor(private readonly host: WatchHost) {}

  private publications(userId: Id): SharePublication[] {
    const p = this.host.room()?.remoteParticipants.get(userId);
    return p ? ([...p.trackPublications.values()] as SharePublication[]) : [];
  }

  /** A share and its sound are wanted only while watched; a wanted share gets its layer. */
  applyRule(userId: Id, pub: SharePublication): void {
    if (pub.source !== SCREEN_SOURCE && pub.source !== SCREEN_AUDIO_SOURCE) return;
    const wanted = !!this.host.get().watching[userId];
    pub.setSubscribed(wanted);
    if (wanted && pub.source === SCREEN_SOURCE) this.applyQuality(userId);
  }

  private applyQuality(userId: Id): void {
    if (!this.host.get().watching[userId]) return;
    const layer = layerFor(this.host.get().streamQuality[userId]);
    for (const pub of this.publications(userId)) if (pub.source === SCREEN_SOURCE) pub.setVideoQuality?.(layer);
  }

  attachRoom(room: MediaRoom, current: () => boolean): void {
    this.baseline = true;
    room.on('trackPublished', (pub: SharePublication, p: RemoteParticipantLike) => {
      if (!current()) return;
      this.applyRule(p.identity, pub);
      this.refresh();
    });
    room.on('trackUnpublished', () => current() && this.refresh());
    room.on('participantDisconnected', () => current() && this.refresh(true));
    room.on('trackSubscribed', (track: RemoteTrackLike, pub: SharePublication, p: RemoteParticipantLike) => {
      if (!current() || track.kind !== 'video' || track.source !== SCREEN_SOURCE) return;
      // A share is shown at the layer the viewer chose, not sized to its element.
      (track as unknown as { adaptiveStreamSettings?: unknown }).adaptiveStreamSettings = undefined;
      this.remote.set(p.identity, track);
      this.applyQuality(p.identity);
      // Settings sent while the track was still sized to its element are replaced.
      pub.emitTrackUpdate?.();
      const el = this.els.get(p.identity);
      if (el) track.attach(el);
    });
    room.on('trackUnsubscribed', (track: RemoteTrackLike, _pub: unknown, p?: RemoteParticipantLike) => {
      if (!current() || track.kind !== 'video' || track.source !== SCREEN_SOURCE) return;
      const userId = p?.identity ?? [...this.remote].find(([, t]) => t === track)?.[0];
      if (!userId || this.remote.get(userId) !== track) return;
      this.remote.delete(userId);
      this.lastReport.delete(userId);
      const el = this.els.get(userId);
      if (el) track.detach(el);
    });
  }

  /** A room just connected: apply the rule to what is there and record the list quietly. */
  onConnected(room: MediaRoom): void {
    for (const p of room.remoteParticipants.values())
      for (const pub of p.trackPublications.values()) this.applyRule(p.identity, pub as SharePublication);
    this.refresh();
  }

  teardown(): void {
    for (const [userId, track] of this.remote) {
      const el = this.els.get(userId);
      if (el) track.detach(el);
    }
    this.remote.clear();
    this.lastReport.clear();
    this.baseline = true;
  }

  /**
   * `streams`: every remote participant's share (with sound or not, and its size), then my
   * own entry as the share control keeps it. Watches and focus of vanished streams go.
   */
  refresh(quiet = false): void {
    const st = this.host.get();
    const me = this.host.myId();
    const room = this.host.room();
    const remote: StreamEntry[] = [];
    if (room)
      for (const p of room.remoteParticipants.values()) {
        const pubs = [...p.trackPublications.values()] as SharePublication[];
        const video = pubs.find((x) => x.source === SCREEN_SOURCE);
        if (!video) continue;
        remote.push({
          userId: p.identity,
          hasAudio: pubs.some((x) => x.source === SCREEN_AUDIO_SOURCE),
          ...(video.dimensions ? { width: video.dimensions.width, height: video.dimensions.height } : {}),
        });
      }
    const mine = st.streams.filter((s) => s.userId === me);
    const streams = [...remote, ...mine];
    const has = new Set(streams.map((s) => s.userId));
    const watching: Record<Id, boolean> = {};
    for (const [u, on] of Object.entries(st.watching)) if (on && has.has(u)) watching[u] = true;
    const shrank = Object.keys(watching).length < Object.values(st.watching).filter(Boolean).length;
    const focused = st.focused && has.has(st.focused) ? st.focused : null;
    const before = new Set(st.streams.filter((s) => s.userId !== me).map((s) => s.userId));
    this.host.set({ streams, watching, focused });
    if (shrank) this.host.sendFlags();
    if (this.baseline || quiet) {
      this.baseline = false;
      return;
    }
    const appeared = remote.some((s) => !before.has(s.userId));
    const gone = [...before].some((u) => !has.has(u));
    if (appeared) this.host.playSound('otherStreamStart');
    else if (gone && st.status === 'connected') this.host.playSound('otherStreamStop');
  }

  /** Watch or stop watching a user's share; turning on focuses it, turning off the focused one clears focus. */
  watch(userId: Id, on: boolean): void {
    const st = this.host.get();
    const watching = { ...st.watching };
    if (on) watching[userId] = true;
    else delete watching[userId];
    const focused = on ? userId : st.focused === userId ? null : st.focused;
    this.host.set({ watching, focused });
    if (!on) this.lastReport.delete(userId);
    for (const pub of this.publications(userId)) this.applyRule(userId, pub);
    this.host.sendFlags();
  }

  setQuality(userId: Id, quality: StreamQuality): void {
    this.host.set({ streamQuality: { ...this.host.get().streamQuality, [userId]: quality } });
    this.applyQuality(userId);
  }

  /** Shows another user's share in `el`; the returned function undoes it. */
  attach(userId: Id, el: HTMLVideoElement): () => void {
    this.els.set(userId, el);
    this.remote.get(userId)?.attach(el);
    return () => {
      if (this.els.get(userId) === el) this.els.delete(userId);
      this.remote.get(userId)?.detach(el);
    };
  }

  /** One round of reports: each watched stream with a previous sample reports the change since. */
  async reportTick(): Promise<void> {
    const st = this.host.get();
    if (st.status !== 'connected') return;
    const me = this.host.myId();
    for (const userId of Object.keys(st.watching)) {
      if (!st.watching[userId] || userId === me) continue;
      const track = this.remote.get(userId) as
        (RemoteTrackLike & { getRTCStatsReport?(): Promise<RTCStatsReport | undefined> }) | undefined;
      if (!track?.getRTCStatsReport) continue;
      try {
        const stats = await track.getRTCStatsReport();
        const sample = stats ? inboundSample(stats.values() as Iterable<Record<string, unknown>>, this.host.now()) : null;
        if (!sample) continue;
        const prev = this.lastReport.get(userId);
        this.lastReport.set(userId, sample);
        if (!prev) continue;
        this.host.sendReport({
          streamerId: userId,
          quality: this.host.get().streamQuality[userId] ?? 'auto',
          ...reportBetween(prev, sample),
        });
      } catch {
        // A stream that went away meanwhile reports next time, if ever.
      }
    }
  }

  get reportEveryMs(): number {
    return REPORT_EVERY_MS;
  }
}
