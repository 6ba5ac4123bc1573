// The page's one voice engine: asks the chat server for a seat, connects the
// media room with the address and token it hands out, publishes the
// microphone, plays the others with their volumes, tracks who speaks, and
// recovers from dropped media connections. Every asynchronous path captures
// `seq` when it starts and stops without side effects once a later join,
// leave, move or rejoin moved it on.
import type { Id, VoiceState } from '../stores/records';
import { CameraControl } from './camera';
import { ShareControl, type AppAudioPort } from './share';
import { WatchControl, type StreamReport } from './watch';
import type { StreamDefaults } from './voiceSettings';
import { LISTEN_ONLY_TEXT } from './micTexts';
import {
  leftVoice,
  voiceStateActions,
  voiceStateStore,
  type StreamQuality,
  type VoiceQuality,
  type VoiceStateData,
} from './voiceStateStore';
import type { VoiceSettings } from './voiceSettings';

/** Disconnect reasons of the media library that the engine tells apart. */
export const Reason = { CLIENT_INITIATED: 1, DUPLICATE_IDENTITY: 2, PARTICIPANT_REMOVED: 4, ROOM_DELETED: 5 } as const;

export const MIC_SOURCE = 2;
const SPEAKING_DB = -52;
const SPEAK_HANG_MS = 260;
const MAX_REJOINS = 4;
/**
 * The first rejoin goes out at once, give or take this much (so that clients dropped
 * together do not all come back in the same instant); later ones wait 500 ms more each.
 */
const REJOIN_JITTER_MS = 250;
/**
 * Without the gateway there is no seat to ask for: a rejoin waits for the gateway to be back
 * (READY or RESUMED applied) up to this long before it counts as an attempt, so a restart of
 * the whole server outlasts no call.
 */
const GATEWAY_WAIT_MS = 60_000;
/**
 * Others coming or going within this long of the last such sound make none of their own:
 * each sound peaks near full scale, so a group moved in at once (or a flood of joins) played
 * one over another would clip into a blast.
 */
const PEER_SOUND_GAP_MS = 250;

export interface JoinAnswer {
  state: VoiceState;
  url: string;
  token: string;
  channelId: Id;
}

/** A remote track publication as the engine needs it. */
export interface RemotePublication {
  trackSid: string;
  source: string;
  kind: string;
  setSubscribed(on: boolean): void;
}

export interface RemoteTrackLike {
  sid: string;
  kind: string;
  source: string;
  mediaStreamTrack: MediaStreamTrack;
  attach(el?: HTMLMediaElement): HTMLMediaElement;
  detach(el?: HTMLMediaElement): void;
}

export interface RemoteParticipantLike {
  identity: string;
  trackPublications: Map<string, RemotePublication>;
}

/** The media room operations the engine relies on (the library's `Room` fits). */
export interface MediaRoom {
  connect(url: string, token: string, opts: { autoSubscribe: boolean }): Promise<void>;
  disconnect(stopTracks?: boolean): Promise<void>;
  // eslint-disable-next-line @typescript-eslint/no-explicit-any -- the media library's events each pass their own argument list
  on(event: string, listener: (...args: any[]) => void): unknown;
  remoteParticipants: Map<string, RemoteParticipantLike>;
  localParticipant: {
    identity: string;
    permissions?: { canPublish: boolean; canPublishSources: number[] };
    publishTrack(track: MediaStreamTrack, opts: Record<string, unknown>): Promise<unknown>;
    unpublishTrack?(track: MediaStreamTrack, stopOnUnpublish?: boolean): Promise<unknown>;
  };
  switchActiveDevice(kind: MediaDeviceKind, deviceId: string): Promise<unknown>;
  startAudio(): Promise<void>;
  canPlaybackAudio: boolean;
}

export interface MicOptions {
  deviceId: string;
  noiseSuppression: VoiceSettings['noiseSuppression'];
  isolationLevel: number;
  echoCancellation: boolean;
  autoGain: boolean;
  volume: number;
}

export interface LevelReport {
  level: number;
  speaking: boolean;
  threshold: number;
}

/** The open microphone chain. */
export interface Mic {
  readonly track: MediaStreamTrack;
  configure(opts: MicOptions): Promise<void>;
  setGate(mode: 'vad' | 'open' | 'closed', threshold: number, auto: boolean): void;
  setMonitor(on: boolean): void;
  setOutputDevice(deviceId: string): Promise<void>;
  close(): void;
}

export interface EngineDeps {
  createRoom(): MediaRoom;
  request<T>(method: 'POST', path: string, body?: unknown): Promise<T>;
  isApiError(e: unknown): boolean;
  errorText(e: unknown): string;
  sessionId(): string | null;
  sendFlags(flags: { selfMute: boolean; selfDeaf: boolean; streaming: boolean; video: boolean; watching: string[] }): void;
  myId(): Id | null;
  isDirectChannel(channelId: Id): boolean;
  settings(): VoiceSettings;
  setSetting<K extends keyof VoiceSettings>(key: K, value: VoiceSettings[K]): void;
  /**
   * Opens the microphone chain. `onTrack`, when given, receives the chain's output track as
   * soon as it exists, before anything is wired to it: it carries nothing until the chain is
   * built, and then only what passed the processing and the (at first closed) gate. With
   * `go`, the device is opened and the chain built only once it resolves true; false closes
   * what was made and resolves null.
   */
  openMic(
    opts: MicOptions,
    onLevel: (r: LevelReport) => void,
    onEnded: () => void,
    onTrack?: (track: MediaStreamTrack) => void,
    go?: Promise<boolean>,
  ): Promise<Mic | null>;
  micPrePrompt(): Promise<boolean>;
  micErrorText(e: unknown): string;
  toast: { info(text: string): void; error(text: string): void };
  playSound(name: string): void;
  /** Plays a user's entrance, or the named sound when they have none. */
  playEntrance(userId: Id | null, fallback: string): void;
  sleep(ms: number): Promise<void>;
  now(): number;
  /** A number in [0, 1) for the first rejoin's jitter (Math.random unless a test pins it). */
  random?(): number;
  /** A hidden host for remote audio elements and an analyser per microphone (null in tests without audio). */
  audio: AudioPort;
  log(msg: string, e?: unknown): void;
  /** The camera (absent in tests that never start one). */
  openCamera?(constraints: MediaStreamConstraints): Promise<MediaStream>;
  cameraErrorText?(error: unknown): string;
  getDisplayMedia?(options: DisplayMediaStreamOptions): Promise<MediaStream>;
  /** The shell's application audio for shares, once the shell offers it. */
  appAudio?: AppAudioPort | null;
  /** Gateway frames of watching: reception reports and reactions (absent in tests that watch nothing). */
  sendStreamFrame?(
    frame: ({ op: 'stream_report' } & StreamReport) | { op: 'stream_reaction'; streamerId: Id; emoji: string },
  ): void;
}

/** Remote audio playback: elements, the boost route above 100 % and the speaking meters. */
export interface AudioPort {
  place(el: HTMLMediaElement): void;
  remove(el: HTMLMediaElement): void;
  /** A level meter for a remote microphone: mean square of the last samples, or null without audio support. */
  meter(track: MediaStreamTrack): { read(): number; close(): void } | null;
  /** Plays through a gain above 1; false when no boost route can be built. */
  boost(
    el: HTMLMediaElement,
    track: MediaStreamTrack,
    gain: number,
    outputDeviceId: string,
  ): { set(gain: number): void; close(): void } | null;
  setSink(el: HTMLMediaElement, deviceId: string): void;
  closeMeters(): void;
}

interface RemoteEntry {
  el: HTMLMediaElement;
  track: RemoteTrackLike;
  userId: Id;
  source: string;
  meter: { read(): number; close(): void } | null;
  speakUntil: number;
  boost: { set(gain: number): void; close(): void } | null;
}

const micOptionsOf = (s: VoiceSettings): MicOptions => ({
  deviceId: s.inputDeviceId,
  noiseSuppression: s.noiseSuppression,
  isolationLevel: s.isolationLevel,
  echoCancellation: s.echoCancellation,
  autoGain: s.autoGain,
  volume: s.inputVolume,
});

const sameMicOptions = (a: MicOptions, b: MicOptions) => (Object.keys(a) as (keyof MicOptions)[]).every((k) => a[k] === b[k]);

export class VoiceEngine {
  room: MediaRoom | null = null;
  mic: Mic | null = null;
  micTrack: MediaStreamTrack | null = null;
  readonly remote = new Map<string, RemoteEntry>();
  joinedAt: number | null = null;
  pending = false;
  expectingMove = false;
  seq = 0;
  timers: ReturnType<typeof setInterval>[] = [];
  ptmHeld = false;
  pttRelease: ReturnType<typeof setTimeout> | null = null;
  rejoinAttempts = 0;
  private lastPeerSoundAt = -Infinity;
  /** The lost room a rejoin loop is working on. */
  private rejoining: MediaRoom | null = null;
  /** The room whose `connect` is under way. */
  private connecting: MediaRoom | null = null;
  /** The step (`seq`) of a rejoin whose request for the seat is under way. */
  private reseating: number | null = null;
  /** Rejoins waiting for the gateway to be back; each is told true when it is, false when it gave up. */
  private gatewayWaiters = new Set<(back: boolean) => void>();
  readonly levelListeners = new Set<(r: LevelReport) => void>();
  private micOpts: MicOptions | null = null;
  private micOpening: Promise<void> | null = null;
  /** The publication of `micTrack` under way or done (its failure already handled). */
  private micPublishing: Promise<void> = Promise.resolve();
  /** The track of the chain being opened, before the chain is ready. */
  private chainTrack: MediaStreamTrack | null = null;

  readonly cameraCtl: CameraControl;
  readonly shareCtl: ShareControl;
  readonly watchCtl: WatchControl;

  constructor(private readonly d: EngineDeps) {
    this.cameraCtl = new CameraControl({
      room: () => this.room,
      myId: () => d.myId(),
      cameraDeviceId: () => d.settings().cameraDeviceId,
      openCamera: (c) => (d.openCamera ? d.openCamera(c) : navigator.mediaDevices.getUserMedia(c)),
      cameraErrorText: (e) => (d.cameraErrorText ? d.cameraErrorText(e) : "Couldn't start your camera"),
      set: (p) => this.set(p),
      sendFlags: () => this.sendFlags(),
      toast: d.toast,
      log: (m, e) => d.log(m, e),
    });
    this.shareCtl = new ShareControl({
      room: () => this.room,
      myId: () => d.myId(),
      getDisplayMedia: (o) => (d.getDisplayMedia ? d.getDisplayMedia(o) : navigator.mediaDevices.getDisplayMedia(o)),
      appAudio: d.appAudio ?? null,
      errorText: (e) => d.errorText(e),
      set: (p) => this.set(p),
      get: () => this.st,
      sendFlags: () => this.sendFlags(),
      playSound: (n) => d.playSound(n),
      toast: d.toast,
      log: (m, e) => d.log(m, e),
    });
    this.watchCtl = new WatchControl({
      room: () => this.room,
      myId: () => d.myId(),
      get: () => this.st,
      set: (p) => this.set(p),
      sendFlags: () => this.sendFlags(),
      sendReport: (r) => d.sendStreamFrame?.({ op: 'stream_report', ...r }),
      playSound: (n) => d.playSound(n),
      now: () => d.now(),
    });
  }

  private get st() {
    return voiceStateStore.getState();
  }
  private set(p: Partial<VoiceStateData>) {
    voiceStateStore.setState(p);
  }

  get connected(): boolean {
    return this.st.status !== 'idle';
  }

  // --- join and leave ---

  async join(channelId: Id, attempt = 1): Promise<void> {
    if (attempt === 1 && this.st.channelId === channelId && this.connected) return;
    const sessionId = this.d.sessionId();
    if (!sessionId) {
      this.d.toast.error("You're offline — can't join voice right now");
      return;
    }
    const token = ++this.seq;
    const wasInVoice = this.connected;
    this.pending = true;
    await this.teardownRoom();
    this.set({ status: 'connecting', channelId, streams: [], watching: {}, focused: null, micError: null });
    voiceStateActions.clearSpeaking();
    // The question about the microphone comes now, and the chain's audio context and track are
    // made while the seat is asked for; the device and the chain's processing open once the
    // media connection is up, so that building them does not hold up the others' sound.
    let mediaUp: (up: boolean) => void = () => {};
    const micReady = this.ensureMic(false, new Promise<boolean>((resolve) => (mediaUp = resolve)));
    try {
      const answer = await this.requestSeat(channelId, sessionId);
      if (token !== this.seq) return this.releaseStale(token);
      this.joinedAt = answer.state.joinedAt;
      voiceStateActions.upsert(answer.state);
      this.pending = false;
      await this.connectRoom(answer, token, { mediaUp, micReady });
      if (token !== this.seq) return;
      if (!wasInVoice) this.d.playEntrance(null, 'join');
      this.rejoinAttempts = 0;
    } catch (e) {
      if (token !== this.seq) return;
      this.pending = false;
      this.d.log('[voice] join failed', e);
      if (attempt === 1 && !this.d.isApiError(e)) {
        await this.teardownRoom();
        await this.d.sleep(400);
        if (token === this.seq) return this.join(channelId, 2);
        return;
      }
      this.d.toast.error(`Couldn't join voice: ${this.d.errorText(e)}`);
      await this.leave({ silent: true });
    } finally {
      // A join that failed or was overtaken never opens its chain.
      mediaUp(false);
    }
  }

  /** Asks the chat server for a seat in `channelId`, with the current flags. */
  private requestSeat(channelId: Id, sessionId: string): Promise<JoinAnswer> {
    const { selfMute, selfDeaf } = this.st;
    return this.d.request<JoinAnswer>('POST', '/voice/join', { channelId, sessionId, selfMute, selfDeaf });
  }

  /**
   * An answer that comes back after the user left (or after a later step took over while
   * idle) must not leave the server holding a seat the client no longer uses.
   */
  private releaseStale(_token: number): void {
    if (this.st.status === 'idle') void this.d.request('POST', '/voice/leave').catch(() => {});
  }

  async leave(opts: { silent?: boolean; notifyServer?: boolean } = {}): Promise<void> {
    const wasInVoice = this.connected;
    this.seq++;
    this.pending = false;
    // Sent before anything awaits: a sign-out clears the tokens right after calling this.
    if (opts.notifyServer !== false) void this.d.request('POST', '/voice/leave').catch(() => {});
    await this.teardownRoom();
    this.mic?.close();
    this.mic = null;
    this.micTrack = null;
    this.micOpts = null;
    this.micOpening = null;
    try {
      this.d.audio.closeMeters();
    } catch {
      // Closing a context that is already closed is fine.
    }
    this.joinedAt = null;
    this.set(leftVoice());
    voiceStateActions.clearSpeaking();
    if (wasInVoice && !opts.silent) this.d.playSound('leave');
  }

  // --- the room ---

  /**
   * Connects the media room; `mic`, on a join, is the microphone chain waiting for the
   * connection: it opens while the others' sound starts, and the status turns connected
   * only once it is published, so the first word after "connected" goes out.
   */
  async connectRoom(
    answer: { url: string; token: string; channelId: Id },
    token: number,
    mic?: { mediaUp(up: boolean): void; micReady: Promise<void> },
  ): Promise<void> {
    const room = this.d.createRoom();
    this.room = room;
    this.attachRoomEvents(room);
    this.connecting = room;
    try {
      await room.connect(answer.url, answer.token, { autoSubscribe: false });
    } finally {
      if (this.connecting === room) this.connecting = null;
    }
    if (token !== this.seq || this.room !== room) {
      await room.disconnect(false).catch(() => {});
      return;
    }
    mic?.mediaUp(true);
    // The chain's track goes out now, while the chain is built.
    if (mic && !this.mic && this.chainTrack) this.startPublish(room, this.chainTrack);
    const out = this.d.settings().outputDeviceId;
    if (out !== 'default') await room.switchActiveDevice('audiooutput', out).catch(() => {});
    for (const p of room.remoteParticipants.values()) for (const pub of p.trackPublications.values()) this.subscribeRule(pub);
    this.cameraCtl.onConnected(room);
    this.watchCtl.onConnected(room);
    if (mic) {
      await mic.micReady;
      // The chain an overtaken join was waiting for never opened: this connection opens it.
      if (!this.mic && this.st.micError === null && token === this.seq) await this.ensureMic();
      if (token !== this.seq || this.room !== room) return;
    }
    await this.publishMic();
    this.set({ status: 'connected', channelId: answer.channelId });
    // A good connection (a join, a rejoin or a move): a later loss gets its four rejoins again.
    this.rejoinAttempts = 0;
    this.startTimers(room);
    this.updateGate();
    this.sendFlags();
  }

  /** Microphones are always received; cameras (camera control) too; shares only while watched (watch control). */
  private subscribeRule(pub: RemotePublication): void {
    if (pub.source === 'microphone') pub.setSubscribed(true);
  }

  private attachRoomEvents(room: MediaRoom): void {
    const current = () => this.room === room;
    this.cameraCtl.attachRoom(room, current);
    this.watchCtl.attachRoom(room, current);
    room.on('trackPublished', (pub: RemotePublication) => current() && this.subscribeRule(pub));
    // The people already in the room are known once the media server answers
    // the join, before the media connection is up: asking for their
    // microphones then lets their sound start with the connection instead of
    // a round trip after it.
    room.on('signalConnected', () => {
      if (!current()) return;
      for (const p of room.remoteParticipants.values()) for (const pub of p.trackPublications.values()) this.subscribeRule(pub);
    });
    room.on(
      'trackSubscribed',
      (track: RemoteTrackLike, _pub: unknown, p: RemoteParticipantLike) => current() && this.onSubscribed(track, p.identity),
    );
    room.on('trackUnsubscribed', (track: RemoteTrackLike) => current() && this.dropEntry(track.sid));
    room.on(
      'participantDisconnected',
      (p: RemoteParticipantLike) => current() && voiceStateActions.setSpeaking(p.identity, false),
    );
    room.on('localTrackUnpublished', (pub: { source?: string }) => {
      if (current() && pub.source === 'microphone') this.micTrack = null;
    });
    // The library publishes its tracks again after a full reconnect.
    room.on('localTrackPublished', (pub: { source?: string; track?: { mediaStreamTrack?: MediaStreamTrack } }) => {
      if (current() && pub.source === 'microphone' && pub.track?.mediaStreamTrack) this.micTrack = pub.track.mediaStreamTrack;
    });
    room.on('participantPermissionsChanged', (_prev: unknown, p?: { identity: string }) => {
      if (current() && (!p || p.identity === room.localParticipant.identity)) void this.publishMic();
    });
    room.on('connectionQualityChanged', (q: string, p: { identity: string }) => {
      if (!current() || p.identity !== room.localParticipant.identity) return;
      const known: VoiceQuality[] = ['excellent', 'good', 'poor', 'lost'];
      this.set({ quality: known.includes(q as VoiceQuality) ? (q as VoiceQuality) : 'unknown' });
    });
    room.on('reconnecting', () => current() && this.set({ status: 'reconnecting' }));
    room.on('reconnected', () => {
      if (!current()) return;
      this.set({ status: 'connected' });
      this.rejoinAttempts = 0;
    });
    room.on('audioPlaybackChanged', () => {
      if (!current() || room.canPlaybackAudio || typeof document === 'undefined') return;
      document.addEventListener('pointerdown', () => void room.startAudio().catch(() => {}), { once: true });
    });
    room.on('disconnected', (reason?: number) => void this.onRoomDisconnected(room, reason));
  }

  async teardownRoom(): Promise<void> {
    this.cameraCtl.teardown();
    this.shareCtl.stopTracks();
    this.watchCtl.teardown();
    for (const t of this.timers) clearInterval(t);
    this.timers = [];
    if (this.pttRelease) clearTimeout(this.pttRelease);
    this.pttRelease = null;
    this.ptmHeld = false;
    if (this.st.pttActive) this.set({ pttActive: false });
    for (const sid of [...this.remote.keys()]) this.dropEntry(sid);
    const old = this.room;
    this.room = null;
    this.micTrack = null;
    if (old) await old.disconnect(false).catch(() => {});
  }

  // --- microphone ---

  /**
   * Opens the microphone chain, after the user's answer: its audio context and track at once,
   * the device and the rest once `openWhen` says to (false: never).
   */
  ensureMic(force = false, openWhen: Promise<boolean> = Promise.resolve(true)): Promise<void> {
    if (this.mic) return Promise.resolve();
    if (this.micOpening) return this.micOpening;
    const opening: Promise<void> = (async () => {
      await Promise.resolve();
      try {
        if (!(await this.d.micPrePrompt())) {
          this.set({ micError: LISTEN_ONLY_TEXT });
          return;
        }
        const opts = micOptionsOf(this.d.settings());
        // The chain's track is published while the chain is built: the publication's round
        // trips and the chain's set-up overlap instead of following each other.
        let early: MediaStreamTrack | null = null;
        let mic: Mic | null;
        try {
          mic = await this.d.openMic(
            opts,
            (r) => this.onMicLevel(r),
            () => void this.reopenMic(),
            (track) => {
              if (this.mic) return;
              early = this.chainTrack = track;
              if (this.room && this.room !== this.connecting) this.startPublish(this.room, track);
            },
            openWhen,
          );
        } catch (e) {
          if (early) this.unpublishMic(early);
          throw e;
        } finally {
          if (this.chainTrack === early) this.chainTrack = null;
        }
        if (!mic) return;
        if (this.mic || (!force && !this.connected)) {
          if (early) this.unpublishMic(early);
          mic.close();
          return;
        }
        this.mic = mic;
        this.micOpts = opts;
        this.set({ micError: null });
        this.updateGate();
      } catch (e) {
        this.d.log('[voice] microphone failed', e);
        const text = this.d.micErrorText(e);
        this.set({ micError: text });
        this.d.toast.error(text);
      }
    })();
    this.micOpening = opening;
    // A leave meanwhile may have let go of this opening, and a later join started another.
    void opening.finally(() => {
      if (this.micOpening === opening) this.micOpening = null;
    });
    return opening;
  }

  private async reopenMic(): Promise<void> {
    if (!this.mic) return;
    this.d.setSetting('inputDeviceId', 'default');
    const opts = { ...micOptionsOf(this.d.settings()), deviceId: 'default' };
    await this.mic.configure(opts).catch(() => {});
    this.micOpts = opts;
    this.d.toast.info('Microphone disconnected — switched to the default device');
  }

  /** Publishes the microphone chain's track in the current room, or waits for the publication under way. */
  async publishMic(): Promise<void> {
    const room = this.room;
    if (!room || !this.mic) return;
    if (this.micTrack) return this.micPublishing;
    if (this.startPublish(room, this.mic.track)) await this.micPublishing;
  }

  /** Starts publishing `track` as the microphone in `room`; false when the room does not let me. */
  private startPublish(room: MediaRoom, track: MediaStreamTrack): boolean {
    if (this.micTrack) return false;
    const perms = room.localParticipant.permissions;
    if (perms && (!perms.canPublish || (perms.canPublishSources.length > 0 && !perms.canPublishSources.includes(MIC_SOURCE))))
      return false;
    this.micTrack = track;
    this.micPublishing = room.localParticipant
      .publishTrack(track, {
        source: 'microphone',
        dtx: true,
        red: true,
        audioPreset: { maxBitrate: 64000 },
        forceStereo: false,
      })
      .then(
        () => {},
        (e) => {
          if (this.micTrack === track) this.micTrack = null;
          this.d.log('[voice] publish mic failed', e);
        },
      );
    return true;
  }

  /** Takes back a track published ahead of a chain that then failed or was not wanted. */
  private unpublishMic(track: MediaStreamTrack): void {
    if (this.micTrack !== track) return;
    this.micTrack = null;
    const room = this.room;
    void this.micPublishing.then(() => room?.localParticipant.unpublishTrack?.(track, false)).catch(() => {});
  }

  private onMicLevel(r: LevelReport): void {
    for (const l of this.levelListeners) l(r);
    const me = this.d.myId();
    if (this.room && this.st.status === 'connected' && me) voiceStateActions.setSpeaking(me, r.speaking);
  }

  /** Opens the gate for talking, or closes it: deafened, muted (self or server), or push-to-talk not held. */
  updateGate(): void {
    const mic = this.mic;
    if (!mic) return;
    const s = this.d.settings();
    const me = this.d.myId();
    const server = me ? this.st.states[me] : undefined;
    const silent = this.st.selfMute || this.st.selfDeaf || !!server?.serverMute || !!server?.serverDeaf || this.ptmHeld;
    if (silent) mic.setGate('closed', s.vadThreshold, s.vadAuto);
    else if (s.inputMode === 'ptt') mic.setGate(this.st.pttActive ? 'open' : 'closed', s.vadThreshold, s.vadAuto);
    else mic.setGate('vad', s.vadThreshold, s.vadAuto);
  }

  // --- mute, deafen, push to talk ---

  async toggleMute(): Promise<void> {
    // Listening only (no chain, none on its way): unmuting opens the microphone. A chain that
    // is still waiting for the media connection is on its way, and the press mutes as usual.
    if (this.connected && !this.mic && !this.micOpening) {
      this.set({ selfMute: false, selfDeaf: false, micError: null });
      await this.ensureMic(true);
      await this.publishMic();
      this.afterFlags();
      return;
    }
    if (this.st.selfDeaf) {
      this.set({ selfDeaf: false, selfMute: false });
      this.d.playSound('undeafen');
    } else {
      const was = this.st.selfMute;
      this.set({ selfMute: !was });
      this.d.playSound(was ? 'unmute' : 'mute');
    }
    this.afterFlags();
  }

  toggleDeafen(): void {
    const deaf = !this.st.selfDeaf;
    this.set({ selfDeaf: deaf });
    this.d.playSound(deaf ? 'deafen' : 'undeafen');
    this.afterFlags();
  }

  /** A press counts only in push-to-talk mode; a release always ends it (the mode may have changed while held). */
  pushToTalk(down: boolean): void {
    if (down) {
      if (this.d.settings().inputMode !== 'ptt') return;
      if (this.pttRelease) {
        // Pressed again within the release delay: the gate is still open.
        clearTimeout(this.pttRelease);
        this.pttRelease = null;
        return;
      }
      if (this.st.pttActive) return;
      this.set({ pttActive: true });
      this.updateGate();
      return;
    }
    if (!this.st.pttActive || this.pttRelease) return;
    this.pttRelease = setTimeout(() => {
      this.pttRelease = null;
      this.set({ pttActive: false });
      this.updateGate();
    }, this.d.settings().pttReleaseMs);
  }

  pushToMute(down: boolean): void {
    this.ptmHeld = down;
    this.updateGate();
  }

  private afterFlags(): void {
    this.updateGate();
    this.applyVolumes();
    this.sendFlags();
  }

  sendFlags(): void {
    if (!this.connected) return;
    const me = this.d.myId();
    const streams = new Set(this.st.streams.map((s) => s.userId));
    const watching = Object.keys(this.st.watching).filter((u) => this.st.watching[u] && streams.has(u) && u !== me);
    this.d.sendFlags({
      selfMute: this.st.selfMute,
      selfDeaf: this.st.selfDeaf,
      streaming: this.st.sharing,
      video: this.st.cameraOn,
      watching,
    });
  }

  // --- remote audio ---

  private onSubscribed(track: RemoteTrackLike, userId: Id): void {
    if (track.kind !== 'audio') return;
    const el = track.attach();
    el.dataset.userId = userId;
    this.d.audio.place(el);
    const s = this.d.settings();
    if (s.outputDeviceId !== 'default') this.d.audio.setSink(el, s.outputDeviceId);
    const meter = track.source === 'microphone' ? this.d.audio.meter(track.mediaStreamTrack) : null;
    this.remote.set(track.sid, { el, track, userId, source: track.source, meter, speakUntil: 0, boost: null });
    this.applyVolumes();
  }

  private dropEntry(sid: string): void {
    const e = this.remote.get(sid);
    if (!e) return;
    this.remote.delete(sid);
    e.boost?.close();
    e.track.detach();
    this.d.audio.remove(e.el);
    e.meter?.close();
    if (e.source === 'microphone') voiceStateActions.setSpeaking(e.userId, false);
  }

  /** Element volume up to 100 %; above that a gain route, muted elements while deaf. */
  applyVolumes(): void {
    const s = this.d.settings();
    const me = this.d.myId();
    const deaf = this.st.selfDeaf || !!(me && this.st.states[me]?.serverDeaf);
    for (const e of this.remote.values()) {
      const base =
        e.source === 'screen_share_audio'
          ? (s.streamVolumes[e.userId] ?? 1)
          : s.localMutes[e.userId]
            ? 0
            : (s.userVolumes[e.userId] ?? 1);
      const effective = Math.min(2, Math.max(0, base * s.outputVolume));
      if (effective > 1.001) {
        if (!e.boost) {
          try {
            e.boost = this.d.audio.boost(e.el, e.track.mediaStreamTrack, 1, s.outputDeviceId);
          } catch {
            e.boost = null;
          }
          if (!e.boost) this.d.log('[voice] volume boost unavailable');
        }
        if (e.boost) {
          e.el.muted = true;
          e.boost.set(deaf ? 0 : effective);
          continue;
        }
      } else if (e.boost) {
        e.boost.close();
        e.boost = null;
      }
      e.el.volume = Math.min(1, effective);
      e.el.muted = deaf;
    }
  }

  // --- periodic tasks ---

  private startTimers(room: MediaRoom): void {
    this.timers.push(setInterval(() => this.meterTick(), 50));
    this.timers.push(setInterval(() => void this.pingTick(room), 2000));
    this.timers.push(setInterval(() => void this.watchCtl.reportTick(), this.watchCtl.reportEveryMs));
  }

  /** Speaking rings: above -52 dB in the last 50 ms keeps a user speaking for 260 ms. */
  meterTick(now = this.d.now()): void {
    const flags: Record<Id, boolean> = {};
    for (const e of this.remote.values()) {
      if (!e.meter) continue;
      const db = 10 * Math.log10(e.meter.read() + 1e-12);
      if (db > SPEAKING_DB) e.speakUntil = now + SPEAK_HANG_MS;
      flags[e.userId] = now < e.speakUntil;
    }
    voiceStateActions.setSpeakingMany(flags);
  }

  private async pingTick(room: MediaRoom): Promise<void> {
    const rtt = (room as unknown as { engine?: { client?: { rtt?: number } } }).engine?.client?.rtt;
    if (this.room === room) this.set({ ping: typeof rtt === 'number' && rtt > 0 ? Math.round(rtt) : null });
  }

  // --- gateway reactions ---

  onOwnState(state: VoiceState | null): void {
    if (!this.connected || this.pending) return;
    if (!state) {
      if (this.expectingMove) return;
      const channelId = this.st.channelId;
      void this.leave({ silent: true, notifyServer: false });
      if (channelId && this.d.isDirectChannel(channelId)) this.d.playSound('leave');
      else {
        this.d.playSound('disconnect');
        this.d.toast.info('You were disconnected from voice');
      }
      return;
    }
    // A rejoin retakes the seat with a new join time, and its broadcast may come before the
    // answer: it must not read as another device taking the seat.
    if (this.reseating !== null) return;
    // A move gives the seat a new join time: the first own state in the new channel sets it.
    if (this.joinedAt === null && state.channelId === this.st.channelId) this.joinedAt = state.joinedAt;
    if (this.joinedAt !== null && state.joinedAt !== this.joinedAt && state.channelId === this.st.channelId) {
      void this.leave({ silent: true, notifyServer: false });
      this.d.toast.info('Voice moved to your other device');
      return;
    }
    this.updateGate();
    this.applyVolumes();
  }

  onOtherJoinedOrLeft(joined: boolean, userId?: Id): void {
    if (this.st.status !== 'connected') return;
    const now = this.d.now();
    if (now - this.lastPeerSoundAt < PEER_SOUND_GAP_MS) return;
    this.lastPeerSoundAt = now;
    if (joined && userId) this.d.playEntrance(userId, 'userJoin');
    else this.d.playSound(joined ? 'userJoin' : 'userLeave');
  }

  async onServerUpdate(update: { url: string; token: string; channelId: Id }): Promise<void> {
    if (!this.connected && !this.expectingMove) return;
    const token = ++this.seq;
    this.expectingMove = true;
    // The server announced my state in the new channel just before this: its `joinedAt` is
    // the seat's now, or the next flag update there would read as another device taking it.
    // Without that announcement the next own state in the new channel tells it.
    const moved = this.d.myId() ? this.st.states[this.d.myId()!] : undefined;
    this.joinedAt = moved?.channelId === update.channelId ? moved.joinedAt : null;
    try {
      await this.teardownRoom();
      this.set({ status: 'connecting', channelId: update.channelId, streams: [], watching: {}, focused: null });
      voiceStateActions.clearSpeaking();
      await this.connectRoom(update, token);
    } catch (e) {
      this.d.log('[voice] move failed', e);
      if (token === this.seq) await this.leave({ silent: true });
    } finally {
      this.expectingMove = false;
    }
  }

  async onGatewayReady(): Promise<void> {
    const channelId = this.st.channelId;
    const sessionId = this.d.sessionId();
    if (!channelId || this.pending || this.reseating !== null || !sessionId) return;
    const token = this.seq;
    // A seat retaken after the old session died has a new `joinedAt`, and its broadcast may
    // come before this answer: it must not read as another device taking the seat.
    this.pending = true;
    try {
      const answer = await this.requestSeat(channelId, sessionId);
      if (token !== this.seq) return this.releaseStale(token);
      this.pending = false;
      this.joinedAt = answer.state.joinedAt;
      voiceStateActions.upsert(answer.state);
      if (!this.room) await this.connectRoom(answer, token);
      this.sendFlags();
    } catch (e) {
      if (token === this.seq) this.pending = false;
      this.d.log('[voice] reclaim failed', e);
    }
  }

  // --- a lost media connection ---

  async onRoomDisconnected(room: MediaRoom, reason?: number): Promise<void> {
    // A room still connecting fails through its `connect`, which the join or rejoin awaiting it handles.
    if (this.room !== room || reason === Reason.CLIENT_INITIATED || this.rejoining === room || this.connecting === room) return;
    if (reason === Reason.DUPLICATE_IDENTITY) {
      await this.leave({ silent: true, notifyServer: false });
      this.d.toast.info('Voice moved to your other device');
      return;
    }
    if (reason === Reason.PARTICIPANT_REMOVED || reason === Reason.ROOM_DELETED) {
      await this.d.sleep(1500);
      if (this.room !== room) return;
      await this.leave({ silent: true, notifyServer: false });
      this.d.playSound('disconnect');
      this.d.toast.info('You were disconnected from voice');
      return;
    }
    this.rejoining = room;
    try {
      await this.rejoin(room);
    } finally {
      if (this.rejoining === room) this.rejoining = null;
    }
  }

  /**
   * Rejoins after a lost media connection, waiting longer each time; gives up after four
   * failures. One loop per lost room: the library may report the same loss more than once.
   */
  private async rejoin(room: MediaRoom): Promise<void> {
    let gatewayWaitLeft = GATEWAY_WAIT_MS;
    for (;;) {
      const channelId = this.st.channelId;
      if (!channelId || this.rejoinAttempts >= MAX_REJOINS) {
        await this.leave({ silent: true });
        this.d.playSound('disconnect');
        this.d.toast.error('Lost the voice connection');
        return;
      }
      this.set({ status: 'reconnecting' });
      if (!this.d.sessionId() && gatewayWaitLeft > 0) {
        const from = this.d.now();
        const back = await this.gatewayBack(gatewayWaitLeft);
        gatewayWaitLeft = back ? gatewayWaitLeft - (this.d.now() - from) : 0;
        if (this.room !== room) return;
        continue;
      }
      this.rejoinAttempts++;
      await this.d.sleep(
        this.rejoinAttempts === 1
          ? Math.round(REJOIN_JITTER_MS * (this.d.random ?? Math.random)())
          : 500 * (this.rejoinAttempts - 1),
      );
      if (this.room !== room) return;
      // The call stays in its channel meanwhile: its view keeps the stage (and what is open
      // over it) with the reconnecting banner, rather than the lobby for a moment.
      const token = ++this.seq;
      this.room = null;
      try {
        const sessionId = this.d.sessionId();
        if (!sessionId) throw new Error('gateway offline');
        let answer: JoinAnswer;
        this.reseating = token;
        try {
          answer = await this.requestSeat(channelId, sessionId);
        } finally {
          if (this.reseating === token) this.reseating = null;
        }
        if (token !== this.seq) return this.releaseStale(token);
        this.joinedAt = answer.state.joinedAt;
        await this.connectRoom(answer, token);
        if (token === this.seq) this.rejoinAttempts = 0;
        return;
      } catch {
        if (token !== this.seq) return;
        this.room = room;
      }
    }
  }

  /** Resolves true once the gateway is back (`onGatewayBack`), false after `ms` without it. */
  private gatewayBack(ms: number): Promise<boolean> {
    return new Promise((resolve) => {
      const done = (back: boolean) => {
        if (this.gatewayWaiters.delete(done)) resolve(back);
      };
      this.gatewayWaiters.add(done);
      void this.d.sleep(ms).then(() => done(false));
    });
  }

  /** READY or RESUMED has been applied: a rejoin waiting for the gateway goes on now. */
  onGatewayBack(): void {
    for (const done of [...this.gatewayWaiters]) done(true);
  }

  // --- camera ---

  toggleCamera(): Promise<void> {
    return this.cameraCtl.toggle();
  }

  stopCamera(): Promise<void> {
    return this.cameraCtl.stop();
  }

  attachCamera(userId: Id, el: HTMLVideoElement): () => void {
    return this.cameraCtl.attach(userId, el);
  }

  // --- screen share ---

  startShare(settings: StreamDefaults = this.d.settings().stream): Promise<void> {
    return this.shareCtl.start(settings);
  }

  stopShare(): Promise<void> {
    return this.shareCtl.stop();
  }

  /** Shows a user's share (my own or another's) in `el`; the returned function undoes it. */
  attachStream(userId: Id, el: HTMLVideoElement): () => void {
    if (userId === this.d.myId()) return this.shareCtl.attach(userId, el);
    return this.watchCtl.attach(userId, el);
  }

  // --- watching ---

  watch(userId: Id, on: boolean): void {
    this.watchCtl.watch(userId, on);
  }

  setStreamQuality(userId: Id, quality: StreamQuality): void {
    this.watchCtl.setQuality(userId, quality);
  }

  reactToStream(streamerId: Id, emoji: string): void {
    if (this.connected) this.d.sendStreamFrame?.({ op: 'stream_reaction', streamerId, emoji });
  }

  // --- settings and devices ---

  onSettings(next: VoiceSettings, prev: VoiceSettings): void {
    if (this.mic && this.micOpts) {
      const opts = micOptionsOf(next);
      if (!sameMicOptions(opts, this.micOpts)) {
        this.micOpts = opts;
        this.mic.configure(opts).catch((e) => this.d.toast.error(`Microphone: ${this.d.errorText(e)}`));
      }
    }
    if (next.inputMode !== prev.inputMode || next.vadAuto !== prev.vadAuto || next.vadThreshold !== prev.vadThreshold)
      this.updateGate();
    if (next.outputDeviceId !== prev.outputDeviceId) {
      const id = next.outputDeviceId;
      void this.room?.switchActiveDevice('audiooutput', id).catch(() => {});
      void this.mic?.setOutputDevice(id).catch(() => {});
      for (const e of this.remote.values()) this.d.audio.setSink(e.el, id === 'default' ? '' : id);
    }
    if (
      next.outputVolume !== prev.outputVolume ||
      next.userVolumes !== prev.userVolumes ||
      next.localMutes !== prev.localMutes ||
      next.streamVolumes !== prev.streamVolumes
    ) {
      this.applyVolumes();
    }
  }

  /**
   * A chosen output that is no longer listed falls back to the default. A list without ids
   * (before the microphone is granted, devices are hidden) says nothing about the choice.
   */
  onDevicesChanged(devices: { kind: string; deviceId: string }[]): void {
    const out = this.d.settings().outputDeviceId;
    if (out === 'default') return;
    const outputs = devices.filter((d) => d.kind === 'audiooutput');
    if (!outputs.some((d) => d.deviceId)) return;
    if (!outputs.some((d) => d.deviceId === out)) this.d.setSetting('outputDeviceId', 'default');
  }

  // --- mic test ---

  async testMic(monitor: boolean): Promise<() => void> {
    const hadChain = !!this.mic;
    await this.ensureMic(true);
    const mic = this.mic;
    if (!mic) return () => {};
    const s = this.d.settings();
    if (!this.connected) mic.setGate('vad', s.vadThreshold, s.vadAuto);
    if (monitor) {
      void mic.setOutputDevice(s.outputDeviceId).catch(() => {});
      mic.setMonitor(true);
    }
    return () => {
      mic.setMonitor(false);
      if (!hadChain && !this.connected && this.mic === mic) {
        mic.close();
        this.mic = null;
        this.micOpts = null;
      } else this.updateGate();
    };
  }

  get debugState() {
    return { ...this.st, seq: this.seq, pending: this.pending, rejoinAttempts: this.rejoinAttempts, remote: this.remote.size };
  }
}
