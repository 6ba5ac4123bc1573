import { describe, expect, it } from 'vitest';
import { CameraControl, type CameraHost } from './camera';
import { cameraErrorText } from './cameraTexts';
import type { MediaRoom } from './engine';
import type { VoiceStateData } from './voiceStateStore';

class FakeTrack extends EventTarget {
  stopped = false;
  constructor(readonly id: string) {
    super();
  }
  stop() {
    this.stopped = true;
  }
}

/** A capture that resolves when the test says so. */
function deferredStream() {
  let resolve!: (s: MediaStream) => void;
  let reject!: (e: unknown) => void;
  const promise = new Promise<MediaStream>((res, rej) => ((resolve = res), (reject = rej)));
  const track = new FakeTrack(`cam-${Math.random()}`);
  const stream = { getVideoTracks: () => [track], getTracks: () => [track] } as unknown as MediaStream;
  return { promise, track, give: () => resolve(stream), fail: (e: unknown) => reject(e) };
}

function fakeRoom(opts: { publish?: () => Promise<unknown> } = {}) {
  const live = new Set<unknown>();
  const room = {
    published: [] as unknown[],
    live,
    remoteParticipants: new Map(),
    on() {},
    localParticipant: {
      identity: 'me',
      publishTrack: async (track: unknown) => {
        room.published.push(track);
        live.add(track);
        if (opts.publish) await opts.publish();
      },
      unpublishTrack: async (track: unknown) => void live.delete(track),
    },
  };
  return room;
}

function setup(room: ReturnType<typeof fakeRoom> | null = fakeRoom()) {
  const w = {
    room: room as unknown as MediaRoom | null,
    captures: [] as ReturnType<typeof deferredStream>[],
    state: {} as Partial<VoiceStateData>,
    flags: 0,
    toasts: [] as string[],
  };
  const host: CameraHost = {
    room: () => w.room,
    myId: () => 'me',
    cameraDeviceId: () => 'default',
    openCamera: () => {
      const c = deferredStream();
      w.captures.push(c);
      return c.promise;
    },
    cameraErrorText: (e) => cameraErrorText(e, 'linux'),
    set: (p) => void Object.assign(w.state, p),
    sendFlags: () => void w.flags++,
    toast: { error: (t) => void w.toasts.push(t) },
    log() {},
  };
  return { w, cam: new CameraControl(host) };
}

const tick = () => new Promise((r) => setTimeout(r, 0));

describe('camera toggle', () => {
  it('publishes one camera and stops it on the next toggle', async () => {
    const room = fakeRoom();
    const { w, cam } = setup(room);
    const on = cam.toggle();
    w.captures[0].give();
    await on;
    expect(room.published).toHaveLength(1);
    expect(w.state).toMatchObject({ cameraOn: true, cameras: { me: true } });
    await cam.toggle();
    expect(room.live.size).toBe(0);
    expect(w.captures[0].track.stopped).toBe(true);
    expect(w.state).toMatchObject({ cameraOn: false, cameras: {} });
    expect(w.flags).toBe(2);
  });

  it('a toggle while the camera starts cancels the start: nothing published, the device released', async () => {
    const room = fakeRoom();
    const { w, cam } = setup(room);
    const first = cam.toggle();
    await cam.toggle();
    w.captures[0].give();
    await first;
    expect(w.captures).toHaveLength(1);
    expect(room.published).toHaveLength(0);
    expect(w.captures[0].track.stopped).toBe(true);
    expect(w.state.cameraOn).toBeUndefined();
    // A third press starts afresh.
    const third = cam.toggle();
    w.captures[1].give();
    await third;
    expect(room.published).toHaveLength(1);
  });

  it('a capture that returns after the room changed is stopped, not published', async () => {
    const room = fakeRoom();
    const { w, cam } = setup(room);
    const on = cam.toggle();
    w.room = fakeRoom() as unknown as MediaRoom;
    w.captures[0].give();
    await on;
    expect(room.published).toHaveLength(0);
    expect((w.room as unknown as ReturnType<typeof fakeRoom>).published).toHaveLength(0);
    expect(w.captures[0].track.stopped).toBe(true);
  });

  it('a stop while the publish is on its way takes the publication back', async () => {
    let land!: () => void;
    const room = fakeRoom({ publish: () => new Promise<void>((r) => (land = r)) });
    const { w, cam } = setup(room);
    const on = cam.toggle();
    w.captures[0].give();
    await tick();
    await cam.toggle();
    land();
    await on;
    expect(room.live.size).toBe(0);
    expect(w.captures[0].track.stopped).toBe(true);
    expect(w.state.cameraOn).toBe(false);
  });

  it('a camera that goes away (unplugged) turns the camera off for everyone; a stopped one changes nothing later', async () => {
    const room = fakeRoom();
    const { w, cam } = setup(room);
    const on = cam.toggle();
    w.captures[0].give();
    await on;
    const flags = w.flags;
    w.captures[0].track.dispatchEvent(new Event('ended'));
    await tick();
    expect([w.state.cameraOn, w.state.cameras, room.live.size, w.flags]).toEqual([false, {}, 0, flags + 1]);
    // Started again, then ended by the toggle: the old track's late end leaves the new camera on.
    const again = cam.toggle();
    w.captures[1].give();
    await again;
    w.captures[0].track.dispatchEvent(new Event('ended'));
    await tick();
    expect([w.state.cameraOn, room.live.size]).toEqual([true, 1]);
  });

  it('does nothing outside a room', async () => {
    const { w, cam } = setup(null);
    await cam.toggle();
    expect(w.captures).toHaveLength(0);
  });

  it('shows the failure and keeps no camera', async () => {
    const { w, cam } = setup();
    const on = cam.toggle();
    w.captures[0].fail(Object.assign(new Error('x'), { name: 'NotFoundError' }));
    await on;
    expect(w.toasts).toEqual(['No camera found']);
    expect(cam.track).toBeNull();

    const failing = fakeRoom({ publish: () => Promise.reject(new Error('refused')) });
    const second = setup(failing);
    const p = second.cam.toggle();
    second.w.captures[0].give();
    await p;
    expect(second.w.toasts).toEqual(["Couldn't share your camera"]);
    expect(second.w.captures[0].track.stopped).toBe(true);
    expect(second.cam.track).toBeNull();
  });
});

describe('camera error texts', () => {
  it.each([
    [
      'NotAllowedError',
      'linux',
      "Camera access is blocked — check your system's camera permissions (or the browser address bar).",
    ],
    [
      'NotAllowedError',
      'windows',
      'Camera access is blocked — allow it in Windows privacy settings (or the browser address bar).',
    ],
    ['NotFoundError', 'linux', 'No camera found'],
    ['NotReadableError', 'linux', 'Your camera is being used by another app'],
    ['OverconstrainedError', 'linux', "Couldn't start your camera"],
    [undefined, 'linux', "Couldn't start your camera"],
  ] as const)('%s on %s', (name, platform, text) => {
    expect(cameraErrorText(name ? { name } : null, platform)).toBe(text);
  });
});

describe('camera list', () => {
  it('lists remote participants with a camera publication and me while mine runs', async () => {
    const room = fakeRoom();
    const pub = (source: string) => ({ trackSid: source, source, kind: 'video', setSubscribed() {} });
    room.remoteParticipants.set('b', { identity: 'b', trackPublications: new Map([['1', pub('camera')]]) });
    room.remoteParticipants.set('c', { identity: 'c', trackPublications: new Map([['2', pub('microphone')]]) });
    const { w, cam } = setup(room);
    cam.refresh();
    expect(w.state.cameras).toEqual({ b: true });
    const on = cam.toggle();
    w.captures[0].give();
    await on;
    expect(w.state.cameras).toEqual({ b: true, me: true });
    cam.teardown();
    expect(w.state).toMatchObject({ cameraOn: false, cameras: {} });
    expect(w.captures[0].track.stopped).toBe(true);
  });
});
