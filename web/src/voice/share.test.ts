import { describe, expect, it } from 'vitest';
import type { MediaRoom } from './engine';
import { ShareControl, displayMediaOptions, shareBitrate, shareLayers, type ShareHost } from './share';
import { voiceDefaults, type StreamDefaults } from './voiceSettings';
import { initialVoiceState, type VoiceStateData } from './voiceStateStore';

describe('screen-share bit rate', () => {
  it.each([
    [1080, 30, 5_000_000],
    [1080, 60, 7_500_000],
    [720, 15, 1_680_000],
    [0, 60, 12_000_000],
    [1440, 30, 8_000_000],
    [720, 30, 2_800_000],
  ])('%ip at %i fps → %i', (height, fps, rate) => expect(shareBitrate(height, fps)).toBe(rate));
});

describe('screen-share layers', () => {
  it.each([
    ['1280×720 at 720p30', { width: 1280, height: 720 }, { height: 720, fps: 30 }, [[640, 360, 500_000, 20]]],
    [
      '2560×1440 at 1440p60',
      { width: 2560, height: 1440 },
      { height: 1440, fps: 60 },
      [
        [640, 360, 500_000, 20],
        [1280, 720, 2_800_000, 60],
      ],
    ],
    [
      '1920×1080 at 1080p30',
      { width: 1920, height: 1080 },
      { height: 1080, fps: 30 },
      [
        [640, 360, 500_000, 20],
        [1280, 720, 1_800_000, 30],
      ],
    ],
    ['640×400', { width: 640, height: 400 }, { height: 720, fps: 30 }, []],
    ['15 fps keeps the low layer at 15', { width: 1280, height: 720 }, { height: 720, fps: 15 }, [[640, 360, 500_000, 15]]],
    [
      'portrait 1080×1920: even widths',
      { width: 1080, height: 1920 },
      { height: 0, fps: 30 },
      [
        [202, 360, 500_000, 20],
        [406, 720, 1_800_000, 30],
      ],
    ],
    [
      'no captured size: the setting, 0 as 1080, 16:9',
      {},
      { height: 0, fps: 30 },
      [
        [640, 360, 500_000, 20],
        [1280, 720, 1_800_000, 30],
      ],
    ],
  ] as const)('%s', (_name, captured, settings, want) => {
    expect(
      shareLayers(captured, settings as Pick<StreamDefaults, 'height' | 'fps'>).map((l) => [
        l.width,
        l.height,
        l.maxBitrate,
        l.maxFramerate,
      ]),
    ).toEqual(want);
  });

  it('asks the browser for sound only when no application audio applies and sound is wanted', () => {
    const s = (over: Partial<StreamDefaults>): StreamDefaults => ({ ...voiceDefaults.stream, ...over });
    expect(displayMediaOptions(s({ audio: true }), false).audio).toBeTruthy();
    expect(displayMediaOptions(s({ audio: true }), true).audio).toBe(false);
    expect(displayMediaOptions(s({ audio: true, audioFrom: { kind: 'none' } }), false).audio).toBe(false);
    expect(displayMediaOptions(s({ audio: false }), false).audio).toBe(false);
    expect(displayMediaOptions(s({ height: 720, fps: 60 }), false).video).toEqual({
      frameRate: { ideal: 60, max: 60 },
      height: { max: 720 },
      width: { max: 1280 },
    });
  });
});

class FakeTrack {
  stopped = false;
  contentHint = '';
  constructor(readonly kind: string) {}
  stop() {
    this.stopped = true;
  }
  addEventListener() {}
  getSettings() {
    return { width: 1280, height: 720 };
  }
}

function capture() {
  const video = new FakeTrack('video');
  const tracks: FakeTrack[] = [video];
  const stream = {
    getVideoTracks: () => tracks.filter((t) => t.kind === 'video'),
    getAudioTracks: () => tracks.filter((t) => t.kind === 'audio'),
    getTracks: () => tracks,
    addTrack: (t: FakeTrack) => void tracks.push(t),
  } as unknown as MediaStream;
  let give!: () => void;
  let fail!: (e: unknown) => void;
  const promise = new Promise<MediaStream>((res, rej) => ((give = () => res(stream)), (fail = rej)));
  return { promise, video, tracks, give, fail };
}

function setup(appAudio = false) {
  const room = {
    published: [] as { track: unknown; opts: Record<string, unknown> }[],
    localParticipant: {
      publishTrack: async (track: unknown, opts: Record<string, unknown>) => void room.published.push({ track, opts }),
      unpublishTrack: async () => {},
    },
  };
  const w = {
    room: room as unknown as MediaRoom | null,
    captures: [] as ReturnType<typeof capture>[],
    state: { ...initialVoiceState } as VoiceStateData,
    sounds: [] as string[],
    toasts: [] as string[],
    appAudio: { started: 0, stopped: 0, track: new FakeTrack('audio'), end: (_reason: string) => {} },
  };
  const host: ShareHost = {
    room: () => w.room,
    myId: () => 'me',
    getDisplayMedia: () => {
      const c = capture();
      w.captures.push(c);
      return c.promise;
    },
    appAudio: appAudio
      ? {
          start: async (_source, onEnded) => {
            w.appAudio.started++;
            w.appAudio.end = (reason) => onEnded?.(reason);
            return w.appAudio.track as unknown as MediaStreamTrack;
          },
          stop: () => void w.appAudio.stopped++,
        }
      : null,
    errorText: (e) => (e as Error).message,
    set: (p) => void (w.state = { ...w.state, ...p }),
    get: () => w.state,
    sendFlags() {},
    playSound: (n) => void w.sounds.push(n),
    toast: { error: (t) => void w.toasts.push(t) },
    log() {},
  };
  return { w, room, share: new ShareControl(host) };
}

const settings: StreamDefaults = { height: 720, fps: 30, audio: true, audioFrom: { kind: 'system' } };

describe('screen share on a room', () => {
  it('publishes the capture with screen encodings and its layers, then stops it', async () => {
    const { w, room, share } = setup();
    const on = share.start(settings);
    w.captures[0].give();
    await on;
    expect(room.published).toHaveLength(1);
    expect(room.published[0].opts).toMatchObject({
      source: 'screen_share',
      videoCodec: 'h264',
      screenShareEncoding: { maxBitrate: 2_800_000, maxFramerate: 30, priority: 'high' },
      simulcast: true,
      screenShareSimulcastLayers: [{ width: 640, height: 360, encoding: { maxBitrate: 500_000, maxFramerate: 20 } }],
      degradationPreference: 'maintain-resolution',
    });
    expect(w.captures[0].video.contentHint).toBe('detail');
    expect(w.state).toMatchObject({ sharing: true, streams: [{ userId: 'me', hasAudio: false }] });
    await share.stop();
    expect(w.captures[0].video.stopped).toBe(true);
    expect(w.state).toMatchObject({ sharing: false, streams: [] });
    expect(w.sounds).toEqual(['streamStart', 'streamStop']);
  });

  it('a second start while the first capture runs does nothing', async () => {
    const { w, room, share } = setup();
    const first = share.start(settings);
    await share.start(settings);
    expect(w.captures).toHaveLength(1);
    w.captures[0].give();
    await first;
    await share.start(settings);
    expect(w.captures).toHaveLength(1);
    expect(room.published).toHaveLength(1);
    expect(w.captures[0].video.stopped).toBe(false);
  });

  it('a capture that returns after the room changed stops its tracks and its application audio', async () => {
    const { w, room, share } = setup(true);
    const on = share.start(settings);
    w.room = null;
    w.captures[0].give();
    await on;
    expect(room.published).toHaveLength(0);
    expect(w.captures[0].video.stopped).toBe(true);
    expect(w.appAudio.started).toBe(0);
    expect(w.state.sharing).toBe(false);
    // A new start is possible afterwards.
    w.room = room as unknown as MediaRoom;
    const again = share.start(settings);
    w.captures[1].give();
    await again;
    expect(room.published.map((p) => p.opts.source)).toEqual(['screen_share', 'screen_share_audio']);
    expect(w.appAudio.started).toBe(1);
  });

  it('app sound the sound server ends mid-share: a toast says why and the picture goes on', async () => {
    const { w, room, share } = setup(true);
    const on = share.start(settings);
    w.captures[0].give();
    await on;
    w.appAudio.end("The sound server stopped the app's audio: Connection terminated");
    expect(w.toasts).toEqual(["Streaming without sound: The sound server stopped the app's audio: Connection terminated"]);
    expect(w.state.sharing).toBe(true);
    expect(w.captures[0].video.stopped).toBe(false);
    expect(room.published).toHaveLength(2);
  });

  it('shows nothing when the picker is cancelled, and a toast for other failures', async () => {
    for (const [name, toasts] of [
      ['NotAllowedError', []],
      ['AbortError', []],
      ['NotReadableError', ["Couldn't start screen sharing"]],
    ] as const) {
      const { w, share } = setup();
      const on = share.start(settings);
      w.captures[0].fail(Object.assign(new Error('x'), { name }));
      await on;
      expect(w.toasts).toEqual(toasts);
      expect(share.share).toBeNull();
    }
  });
});
