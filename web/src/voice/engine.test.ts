import { beforeEach, describe, expect, it, vi } from 'vitest';
import { VoiceEngine, Reason, type EngineDeps, type MediaRoom, type Mic, type RemoteTrackLike } from './engine';
import { initialVoiceState, speakingStore, voiceStateActions, voiceStateStore } from './voiceStateStore';
import { voiceDefaults, type VoiceSettings } from './voiceSettings';
import type { VoiceState } from '../stores/records';

class ApiErr extends Error {}

const state = (over: Partial<VoiceState> = {}): VoiceState => ({
  userId: 'me',
  channelId: 'c1',
  joinedAt: 100,
  selfMute: false,
  selfDeaf: false,
  serverMute: false,
  serverDeaf: false,
  streaming: false,
  watching: [],
  ...over,
});

class FakeRoom implements MediaRoom {
  listeners = new Map<string, ((...a: any[]) => void)[]>();
  remoteParticipants = new Map();
  published: { track: MediaStreamTrack; opts: Record<string, unknown> }[] = [];
  localParticipant = {
    identity: 'me',
    permissions: undefined as undefined | { canPublish: boolean; canPublishSources: number[] },
    publishTrack: async (track: MediaStreamTrack, opts: Record<string, unknown>) => void this.published.push({ track, opts }),
    unpublishTrack: async (track: MediaStreamTrack) => void (this.published = this.published.filter((p) => p.track !== track)),
  };
  canPlaybackAudio = true;
  connected: { url: string; token: string } | null = null;
  disconnected = false;
  /** Runs inside `connect`, as the media library's own steps do. */
  onConnect: ((room: FakeRoom) => void) | undefined;
  constructor(private readonly fail: Error | null) {}
  async connect(url: string, token: string) {
    this.onConnect?.(this);
    if (this.fail) {
      // As the media library does: the room reports its end before `connect` rejects.
      this.emit('disconnected', undefined);
      throw this.fail;
    }
    this.connected = { url, token };
  }
  async disconnect() {
    this.disconnected = true;
  }
  on(event: string, fn: (...a: any[]) => void) {
    this.listeners.set(event, [...(this.listeners.get(event) ?? []), fn]);
  }
  emit(event: string, ...args: any[]) {
    for (const fn of this.listeners.get(event) ?? []) fn(...args);
  }
  async switchActiveDevice() {}
  async startAudio() {}
}

class FakeMic implements Mic {
  track = { id: 'mic-track' } as MediaStreamTrack;
  gates: string[] = [];
  configured: unknown[] = [];
  closed = false;
  async configure(o: unknown) {
    this.configured.push(o);
  }
  setGate(mode: 'vad' | 'open' | 'closed') {
    this.gates.push(mode);
  }
  setMonitor() {}
  async setOutputDevice() {}
  close() {
    this.closed = true;
  }
}

interface World {
  engine: VoiceEngine;
  calls: { path: string; body: unknown }[];
  rooms: FakeRoom[];
  mic: FakeMic;
  toasts: string[];
  sounds: string[];
  sleeps: number[];
  flags: unknown[];
  settings: VoiceSettings;
  /** Answers of POST /voice/join, in order; an Error is thrown. */
  joins: (VoiceState | Error | Promise<VoiceState>)[];
  /** Failures of the next rooms' connect, in order (null: connects). */
  roomFailures: (Error | null)[];
  /** Runs inside each room's `connect`. */
  onConnect?: (room: FakeRoom) => void;
  session: string | null;
  /** The engine's clock (ms); 0 when unset. */
  clock?: number;
  /** Holds a sleep of the engine until the promise returned settles (a timer still running); undefined: none. */
  hold?: (ms: number) => Promise<void> | undefined;
}

function world(): World {
  const w = {
    calls: [],
    rooms: [],
    mic: new FakeMic(),
    toasts: [],
    sounds: [],
    sleeps: [],
    flags: [],
    settings: structuredClone(voiceDefaults),
    joins: [],
    roomFailures: [],
    session: 's1',
  } as unknown as World;
  const deps: EngineDeps = {
    createRoom: () => {
      const r = new FakeRoom(w.roomFailures.shift() ?? null);
      r.onConnect = w.onConnect;
      w.rooms.push(r);
      return r;
    },
    request: async <T>(_m: 'POST', path: string, body?: unknown) => {
      w.calls.push({ path, body });
      if (path !== '/voice/join') return undefined as T;
      const next = await w.joins.shift();
      if (!next) throw new ApiErr('no answer scripted');
      if (next instanceof Error) throw next;
      return { state: next, url: 'ws://media', token: 't', channelId: next.channelId } as T;
    },
    isApiError: (e) => e instanceof ApiErr,
    errorText: (e) => (e as Error).message,
    sessionId: () => w.session,
    sendFlags: (f) => void w.flags.push(f),
    myId: () => 'me',
    isDirectChannel: (id) => id.startsWith('dm'),
    settings: () => w.settings,
    setSetting: (k, v) => void (w.settings = { ...w.settings, [k]: v }),
    openMic: async () => w.mic,
    micPrePrompt: async () => true,
    micErrorText: () => 'mic text',
    toast: { info: (t) => void w.toasts.push(t), error: (t) => void w.toasts.push(`error: ${t}`) },
    playSound: (n) => void w.sounds.push(n),
    playEntrance: (u, n) => void w.sounds.push(u ? `${n}:${u}` : n),
    sleep: async (ms) => {
      w.sleeps.push(ms);
      await w.hold?.(ms);
    },
    random: () => 0.5,
    now: () => w.clock ?? 0,
    audio: {
      place() {},
      remove() {},
      setSink() {},
      closeMeters() {},
      meter: () => null,
      boost: (_el, _t, _g) => ({ set: (g: number) => void boostGains.push(g), close() {} }),
    },
    log() {},
  };
  const boostGains: number[] = [];
  (w as any).boostGains = boostGains;
  w.engine = new VoiceEngine(deps);
  return w;
}

const flush = () => new Promise((r) => setTimeout(r, 0));
const vs = () => voiceStateStore.getState();
const joinPaths = (w: World) => w.calls.filter((c) => c.path === '/voice/join').length;
const leavePaths = (w: World) => w.calls.filter((c) => c.path === '/voice/leave').length;

beforeEach(() => {
  voiceStateStore.setState({ ...initialVoiceState }, true);
  speakingStore.setState({ speaking: {} }, true);
});

describe('join and leave', () => {
  it('connects, publishes the microphone with dtx and red, plays the join sound and sends flags; joining the same channel again does nothing', async () => {
    const w = world();
    w.joins.push(state());
    await w.engine.join('c1');
    expect(vs().status).toBe('connected');
    expect(vs().channelId).toBe('c1');
    expect(w.rooms[0].connected).toEqual({ url: 'ws://media', token: 't' });
    expect(w.rooms[0].published).toHaveLength(1);
    expect(w.rooms[0].published[0].opts).toMatchObject({
      source: 'microphone',
      dtx: true,
      red: true,
      audioPreset: { maxBitrate: 64000 },
      forceStereo: false,
    });
    expect(w.sounds).toEqual(['join']);
    expect(w.flags.at(-1)).toEqual({ selfMute: false, selfDeaf: false, streaming: false, video: false, watching: [] });
    await w.engine.join('c1');
    expect(joinPaths(w)).toBe(1);
  });

  it("asks for the others' microphones as soon as the media server answers the join, never for their shares", async () => {
    const w = world();
    w.joins.push(state());
    const asked: string[] = [];
    const publication = (source: string) => ({
      trackSid: `T-${source}`,
      source,
      kind: source === 'microphone' ? 'audio' : 'video',
      setSubscribed: (on: boolean) => void (on && asked.push(source)),
    });
    let askedBeforeConnected: string[] | null = null;
    w.onConnect = (room) => {
      room.remoteParticipants.set('mira', {
        identity: 'mira',
        trackPublications: new Map(['microphone', 'screen_share'].map((s) => [s, publication(s)])),
      });
      room.emit('signalConnected');
      askedBeforeConnected = [...asked];
    };
    await w.engine.join('c1');
    expect(askedBeforeConnected).toEqual(['microphone']);
    expect(asked.every((s) => s === 'microphone')).toBe(true);
  });

  it('switching channels tears the old room down first and plays no join sound', async () => {
    const w = world();
    w.joins.push(state(), state({ channelId: 'c2', joinedAt: 200 }));
    await w.engine.join('c1');
    await w.engine.join('c2');
    expect(w.rooms[0].disconnected).toBe(true);
    expect(vs().channelId).toBe('c2');
    expect(w.sounds).toEqual(['join']);
  });

  it('of two quick joins only the later connects', async () => {
    const w = world();
    let first!: (s: VoiceState) => void;
    w.joins.push(new Promise<VoiceState>((r) => (first = r)), state({ channelId: 'c2' }));
    const a = w.engine.join('c1');
    await flush();
    const b = w.engine.join('c2');
    first(state());
    await Promise.all([a, b]);
    expect(w.rooms).toHaveLength(1);
    expect(vs().channelId).toBe('c2');
    // The first join's chain was still waiting for its connection: the later one opens it.
    expect(w.rooms[0].published.map((p) => p.track)).toEqual([w.mic.track]);
  });

  it("asks about the microphone and makes the chain's track while the seat is asked for, opens the device and publishes the track once the media connection is up, and turns connected once the chain is ready", async () => {
    const w = world();
    let seat!: (s: VoiceState) => void;
    w.joins.push(new Promise<VoiceState>((r) => (seat = r)));
    const steps: string[] = [];
    let micOpened!: (m: Mic) => void;
    const deps = (w.engine as any).d as EngineDeps;
    deps.micPrePrompt = async () => {
      steps.push(`asked (rooms: ${w.rooms.length})`);
      return true;
    };
    deps.openMic = async (_o, _l, _e, onTrack, go) => {
      steps.push(`track made (rooms: ${w.rooms.length})`);
      onTrack?.(w.mic.track);
      if (go && !(await go)) return null;
      steps.push(`device opened (room connected: ${!!w.rooms[0]?.connected}, published: ${w.rooms[0]?.published.length})`);
      return new Promise<Mic>((r) => (micOpened = r));
    };
    const joining = w.engine.join('c1');
    await flush();
    expect(steps).toEqual(['asked (rooms: 0)', 'track made (rooms: 0)']);
    seat(state());
    await vi.waitFor(() => expect(micOpened).toBeDefined());
    expect(steps.at(-1)).toBe('device opened (room connected: true, published: 1)');
    expect(w.rooms[0].published.map((p) => p.track)).toEqual([w.mic.track]);
    expect(vs().status).toBe('connecting');
    micOpened(w.mic);
    await joining;
    expect(vs().status).toBe('connected');
    expect(w.rooms[0].published.map((p) => p.track)).toEqual([w.mic.track]);
  });

  it.each([
    { chain: 'built', published: ['mic-track'], status: 'connected', micError: null },
    { chain: 'fails', published: [], status: 'connected', micError: 'mic text' },
  ])(
    "publishes the chain's track while the chain is built, and turns connected only once both are done (chain $chain)",
    async ({ chain, published, status, micError }) => {
      const w = world();
      w.joins.push(state());
      let publishDone!: () => void;
      const room = () => w.rooms[0];
      w.onConnect = (r) => {
        const publish = r.localParticipant.publishTrack;
        r.localParticipant.publishTrack = (track, opts) =>
          new Promise<void>((ok) => (publishDone = ok)).then(() => publish(track, opts));
      };
      let chainDone!: () => void;
      ((w.engine as any).d as EngineDeps).openMic = async (_o, _l, _e, onTrack) => {
        onTrack?.(w.mic.track);
        await new Promise<void>((ok) => (chainDone = ok));
        if (chain === 'fails') throw new Error('NotReadableError');
        return w.mic;
      };
      const joining = w.engine.join('c1');
      await vi.waitFor(() => expect(publishDone).toBeDefined());
      // The publication is under way before the chain is ready.
      expect(vs().status).toBe('connecting');
      publishDone();
      await flush();
      expect(room().published.map((p) => p.track.id)).toEqual(['mic-track']);
      expect(vs().status).toBe('connecting');
      chainDone();
      await joining;
      await flush();
      expect(vs().status).toBe(status);
      expect(vs().micError).toBe(micError);
      // A chain that failed takes its silent track back: the others see no microphone.
      expect(room().published.map((p) => p.track.id)).toEqual(published);
      if (chain === 'built') expect(w.mic.gates.at(-1)).toBe('vad');
    },
  );

  it('a join whose media connection fails never opens the microphone', async () => {
    const w = world();
    w.joins.push(state(), state());
    w.roomFailures.push(new Error('ice'), new Error('ice'));
    let opened = 0;
    ((w.engine as any).d as EngineDeps).openMic = async (_o, _l, _e, _t, go) => ((await go) ? (opened++, w.mic) : null);
    await w.engine.join('c1');
    await flush();
    expect(vs().status).toBe('idle');
    expect(opened).toBe(0);
    expect(w.engine.mic).toBe(null);
    expect(w.toasts).toEqual(["error: Couldn't join voice: ice"]);
  });

  it('a join answer that arrives after leave releases the seat on the server', async () => {
    const w = world();
    let answer!: (s: VoiceState) => void;
    w.joins.push(new Promise<VoiceState>((r) => (answer = r)));
    const joining = w.engine.join('c1');
    await flush();
    await w.engine.leave();
    const leavesBefore = leavePaths(w);
    answer(state());
    await joining;
    expect(leavePaths(w)).toBe(leavesBefore + 1);
    expect(w.rooms).toHaveLength(0);
    expect(vs().status).toBe('idle');
  });

  it.each([
    {
      name: 'offline',
      session: null,
      joins: [],
      failures: [],
      toast: "error: You're offline — can't join voice right now",
      rooms: 0,
      status: 'idle',
      joinCalls: 0,
    },
    {
      name: 'refused by the server',
      session: 's1',
      joins: [new ApiErr('Missing Permissions')],
      failures: [],
      toast: "error: Couldn't join voice: Missing Permissions",
      rooms: 0,
      status: 'idle',
      joinCalls: 1,
    },
    {
      name: 'media fails once, the retry connects',
      session: 's1',
      joins: [state(), state()],
      failures: [new Error('ice')],
      toast: null,
      rooms: 2,
      status: 'connected',
      joinCalls: 2,
    },
    {
      name: 'media fails twice',
      session: 's1',
      joins: [state(), state()],
      failures: [new Error('ice'), new Error('ice')],
      toast: "error: Couldn't join voice: ice",
      rooms: 2,
      status: 'idle',
      joinCalls: 2,
    },
  ])('join failure: $name', async ({ session, joins, failures, toast, rooms, status, joinCalls }) => {
    const w = world();
    w.session = session;
    w.joins.push(...joins);
    w.roomFailures.push(...failures);
    await w.engine.join('c1');
    expect(w.toasts.at(-1) ?? null).toBe(toast);
    expect(w.rooms).toHaveLength(rooms);
    expect(vs().status).toBe(status);
    expect(joinPaths(w)).toBe(joinCalls);
    if (failures.length) expect(w.sleeps).toContain(400);
  });
});

describe('server and room events', () => {
  it('others coming and going at once make one sound; a later one makes its own', async () => {
    const w = world();
    w.joins.push(state());
    await w.engine.join('c1');
    w.sounds.length = 0;
    w.clock = 10_000;
    // A group moved in together, then one leaving in the same moment.
    for (let i = 0; i < 20; i++) w.engine.onOtherJoinedOrLeft(true, `u${i}`);
    w.engine.onOtherJoinedOrLeft(false, 'u0');
    expect(w.sounds).toEqual(['userJoin:u0']);
    w.clock += 300;
    w.engine.onOtherJoinedOrLeft(false, 'u1');
    expect(w.sounds).toEqual(['userJoin:u0', 'userLeave']);
  });

  it.each([
    {
      name: 'dropped in a Space channel',
      channel: 'c1',
      st: null,
      moving: false,
      sound: 'disconnect',
      toast: 'You were disconnected from voice',
      idle: true,
    },
    { name: 'dropped from a call', channel: 'dm1', st: null, moving: false, sound: 'leave', toast: undefined, idle: true },
    { name: 'dropped during a move', channel: 'c1', st: null, moving: true, sound: undefined, toast: undefined, idle: false },
    {
      name: 'seat taken by another device',
      channel: 'c1',
      st: state({ joinedAt: 999 }),
      moving: false,
      sound: undefined,
      toast: 'Voice moved to your other device',
      idle: true,
    },
    {
      name: 'server mute',
      channel: 'c1',
      st: state({ serverMute: true }),
      moving: false,
      sound: undefined,
      toast: undefined,
      idle: false,
    },
  ])('own state: $name', async ({ channel, st, moving, sound, toast, idle }) => {
    const w = world();
    w.joins.push(state({ channelId: channel }));
    await w.engine.join(channel);
    w.sounds.length = 0;
    w.engine.expectingMove = moving;
    const leaves = leavePaths(w);
    w.engine.onOwnState(st && { ...st, channelId: channel });
    await flush();
    expect(w.sounds[0]).toBe(sound);
    expect(w.toasts.at(-1)).toBe(toast);
    expect(vs().status === 'idle').toBe(idle);
    // The server already dropped the seat: it is not told again.
    expect(leavePaths(w)).toBe(leaves);
  });

  it.each([
    { reason: Reason.CLIENT_INITIATED, left: false, toast: undefined, sleeps: [] },
    { reason: Reason.DUPLICATE_IDENTITY, left: true, toast: 'Voice moved to your other device', sleeps: [] },
    { reason: Reason.PARTICIPANT_REMOVED, left: true, toast: 'You were disconnected from voice', sleeps: [1500] },
    { reason: Reason.ROOM_DELETED, left: true, toast: 'You were disconnected from voice', sleeps: [1500] },
  ])('room disconnected with reason $reason', async ({ reason, left, toast, sleeps }) => {
    const w = world();
    w.joins.push(state());
    await w.engine.join('c1');
    w.rooms[0].emit('disconnected', reason);
    await flush();
    await flush();
    expect(vs().status === 'idle').toBe(left);
    expect(w.toasts.at(-1)).toBe(toast);
    expect(w.sleeps).toEqual(sleeps);
    expect(leavePaths(w)).toBe(0);
  });

  it('a lost connection rejoins at once (within its jitter), and four failed rejoins (of one loop, however often the loss is reported) leave with "Lost the voice connection", telling the server', async () => {
    const w = world();
    w.joins.push(state(), state({ joinedAt: 100 }));
    await w.engine.join('c1');
    w.rooms[0].emit('disconnected', undefined);
    await vi.waitFor(() => expect(w.rooms).toHaveLength(2));
    await vi.waitFor(() => expect(vs().status).toBe('connected'));
    expect(w.sleeps).toEqual([125]);
    expect(w.engine.rejoinAttempts).toBe(0);

    // Two rejoins fail at the chat server, two at the media server.
    w.joins.push(new Error('down'), state({ joinedAt: 100 }), new Error('down'), state({ joinedAt: 100 }));
    w.roomFailures.push(new Error('refused'), new Error('refused'));
    // The library may report one loss twice: still one rejoin loop, of four requests.
    const joinsBefore = joinPaths(w);
    w.rooms[1].emit('disconnected', undefined);
    w.rooms[1].emit('disconnected', undefined);
    await vi.waitFor(() => expect(vs().status).toBe('idle'));
    expect(w.sleeps).toEqual([125, 125, 500, 1000, 1500]);
    expect(joinPaths(w) - joinsBefore).toBe(4);
    expect(w.toasts.at(-1)).toBe('error: Lost the voice connection');
    expect(w.sounds.at(-1)).toBe('disconnect');
    expect(leavePaths(w)).toBe(1);
  });

  it("a rejoin keeps the call in its channel while it asks for the seat again; the retaken seat's broadcast before the answer is no other device", async () => {
    const w = world();
    w.joins.push(state());
    await w.engine.join('c1');
    let answer: (s: VoiceState) => void = () => {};
    w.joins.push(new Promise<VoiceState>((r) => (answer = r)));
    w.rooms[0].emit('disconnected', undefined);
    await vi.waitFor(() => expect(joinPaths(w)).toBe(2));
    expect([vs().status, vs().channelId]).toEqual(['reconnecting', 'c1']);
    // The server announces the seat retaken, with its new join time, before it answers.
    const retaken = state({ joinedAt: 400 });
    w.engine.onOwnState(retaken);
    answer(retaken);
    await vi.waitFor(() => expect(vs().status).toBe('connected'));
    expect([vs().channelId, w.toasts, w.engine.joinedAt]).toEqual(['c1', [], 400]);
  });

  it('a connection lost with the gateway waits for its return, not polling, without spending rejoins, up to a minute', async () => {
    const cases: { back: boolean }[] = [
      // The whole server restarted: the gateway is back (READY or RESUMED applied), and so is the call.
      { back: true },
      // It never comes back: a minute of waiting, then the four rejoins, then the leave.
      { back: false },
    ];
    for (const { back } of cases) {
      voiceStateStore.setState({ ...initialVoiceState }, true);
      const w = world();
      w.joins.push(state(), state());
      await w.engine.join('c1');
      // The wait for the gateway lasts until it is back; the minute's timer fires only where it never is.
      const minute: (() => void)[] = [];
      if (back) w.hold = (ms) => (ms === 60_000 ? new Promise<void>((r) => void minute.push(r)) : undefined);
      w.session = null;
      w.rooms[0].emit('disconnected', undefined);
      await vi.waitFor(() => expect(vs().status).toBe(back ? 'reconnecting' : 'idle'));
      if (back) {
        await flush();
        // Waiting: one wait of a minute, no timer ticking meanwhile, no seat asked for.
        expect(w.sleeps).toEqual([60_000]);
        expect(joinPaths(w)).toBe(1);
        w.session = 's2';
        w.engine.onGatewayBack();
        await vi.waitFor(() => expect(vs().status).toBe('connected'));
        expect(w.sleeps).toEqual([60_000, 125]);
        expect(w.rooms).toHaveLength(2);
        expect(w.toasts).toEqual([]);
        expect(w.engine.rejoinAttempts).toBe(0);
        // The minute running out later changes nothing.
        minute[0]();
        await flush();
        expect([vs().status, w.rooms.length, joinPaths(w)]).toEqual(['connected', 2, 2]);
      } else {
        expect(w.sleeps).toEqual([60_000, 125, 500, 1000, 1500]);
        expect(w.toasts.at(-1)).toBe('error: Lost the voice connection');
      }
    }
  });

  it('a server move connects the new room and ignores the missing state meanwhile; READY reclaims the seat without a new room', async () => {
    const w = world();
    w.joins.push(state());
    await w.engine.join('c1');
    // Rejoins counted before (the old room's loss, overtaken by the move) start over once the new room connects.
    w.engine.rejoinAttempts = 2;
    const moving = w.engine.onServerUpdate({ url: 'ws://media', token: 't2', channelId: 'c2' });
    w.engine.onOwnState(null);
    await moving;
    expect(w.engine.rejoinAttempts).toBe(0);
    expect(vs().channelId).toBe('c2');
    expect(vs().status).toBe('connected');
    expect(w.rooms[1].connected?.token).toBe('t2');
    w.joins.push(state({ channelId: 'c2', joinedAt: 300 }));
    await w.engine.onGatewayReady();
    expect(w.rooms).toHaveLength(2);
    expect(w.engine.joinedAt).toBe(300);
  });

  it('my own state with a new join time is not another device after a move, nor while a reclaim is asked', async () => {
    const w = world();
    w.joins.push(state());
    await w.engine.join('c1');
    // A move: the server announces my state in the new channel, then its address.
    const moved = state({ channelId: 'c2', joinedAt: 200 });
    voiceStateActions.upsert(moved);
    w.engine.onOwnState(moved);
    await w.engine.onServerUpdate({ url: 'ws://media', token: 't2', channelId: 'c2' });
    w.engine.onOwnState({ ...moved, selfMute: true });
    expect(vs().status).toBe('connected');

    // The gateway lost its session: the retaken seat is broadcast before the answer comes.
    let answer!: (s: VoiceState) => void;
    w.joins.push(new Promise<VoiceState>((r) => (answer = r)) as never);
    const reclaim = w.engine.onGatewayReady();
    const retaken = state({ channelId: 'c2', joinedAt: 300 });
    w.engine.onOwnState(retaken);
    answer(retaken);
    await reclaim;
    w.engine.onOwnState(retaken);
    expect([vs().status, vs().channelId, w.rooms.length]).toEqual(['connected', 'c2', 2]);
    expect(w.toasts).toEqual([]);
  });

  it('takes the new join time of a move from the next own state, so a later flag change does not count as another device', async () => {
    const w = world();
    w.joins.push(state());
    await w.engine.join('c1');
    await w.engine.onServerUpdate({ url: 'ws://media', token: 't2', channelId: 'c2' });
    w.engine.onOwnState(state({ channelId: 'c2', joinedAt: 250 }));
    w.engine.onOwnState(state({ channelId: 'c2', joinedAt: 250, selfMute: true }));
    expect(vs().status).toBe('connected');
    expect(w.engine.joinedAt).toBe(250);
  });
});

describe('mute, deafen, push to talk and volumes', () => {
  it('deafening closes the gate and keeps selfMute; unmuting while deafened clears both', async () => {
    const w = world();
    w.joins.push(state());
    await w.engine.join('c1');
    w.engine.toggleDeafen();
    expect(w.mic.gates.at(-1)).toBe('closed');
    expect(vs().selfMute).toBe(false);
    expect(vs().selfDeaf).toBe(true);
    await w.engine.toggleMute();
    expect(vs().selfDeaf).toBe(false);
    expect(vs().selfMute).toBe(false);
    expect(w.sounds.slice(-2)).toEqual(['deafen', 'undeafen']);
    expect(w.mic.gates.at(-1)).toBe('vad');
  });

  it('mute pressed while the microphone chain still waits for the connection mutes, and the chain opens closed', async () => {
    const w = world();
    w.joins.push(state());
    let micOpened!: (m: Mic) => void;
    ((w.engine as any).d as EngineDeps).openMic = () => new Promise<Mic>((r) => (micOpened = r));
    const joining = w.engine.join('c1');
    await flush();
    expect(vs().status).toBe('connecting');
    const muting = w.engine.toggleMute();
    expect(vs().selfMute).toBe(true);
    micOpened(w.mic);
    await Promise.all([joining, muting]);
    expect(vs().status).toBe('connected');
    expect(vs().selfMute).toBe(true);
    expect(w.mic.gates.at(-1)).toBe('closed');
    expect(w.sounds).toContain('mute');
  });

  it('push to talk keeps the gate open for the release delay, and a press within it changes nothing', async () => {
    vi.useFakeTimers();
    try {
      const w = world();
      w.settings = { ...w.settings, inputMode: 'ptt', pttReleaseMs: 200 };
      w.joins.push(state());
      await w.engine.join('c1');
      expect(w.mic.gates.at(-1)).toBe('closed');
      w.engine.pushToTalk(true);
      expect(w.mic.gates.at(-1)).toBe('open');
      w.engine.pushToTalk(false);
      vi.advanceTimersByTime(150);
      expect(vs().pttActive).toBe(true);
      const gates = w.mic.gates.length;
      w.engine.pushToTalk(true);
      vi.advanceTimersByTime(500);
      expect(w.mic.gates.length).toBe(gates);
      w.engine.pushToTalk(false);
      vi.advanceTimersByTime(199);
      expect(vs().pttActive).toBe(true);
      vi.advanceTimersByTime(1);
      expect(vs().pttActive).toBe(false);
      expect(w.mic.gates.at(-1)).toBe('closed');
    } finally {
      vi.useRealTimers();
    }
  });

  it('a release ends push to talk in any mode: switching to voice activity and back while held leaves the gate closed', async () => {
    vi.useFakeTimers();
    try {
      const w = world();
      w.settings = { ...w.settings, inputMode: 'ptt', pttReleaseMs: 200 };
      w.joins.push(state());
      await w.engine.join('c1');
      w.engine.pushToTalk(true);
      const switchTo = (inputMode: 'ptt' | 'vad') => {
        const prev = w.settings;
        w.settings = { ...prev, inputMode };
        w.engine.onSettings(w.settings, prev);
      };
      switchTo('vad');
      w.engine.pushToTalk(false);
      vi.advanceTimersByTime(200);
      switchTo('ptt');
      expect(vs().pttActive).toBe(false);
      expect(w.mic.gates.at(-1)).toBe('closed');
      // A press outside push-to-talk mode still does nothing.
      switchTo('vad');
      w.engine.pushToTalk(true);
      switchTo('ptt');
      expect(w.mic.gates.at(-1)).toBe('closed');
    } finally {
      vi.useRealTimers();
    }
  });

  it.each([
    { name: '150 % at full output', user: 1.5, output: 1, mute: false, deaf: false, boost: 1.5, volume: null, muted: true },
    { name: '150 % at half output', user: 1.5, output: 0.5, mute: false, deaf: false, boost: null, volume: 0.75, muted: false },
    { name: 'locally muted', user: 1, output: 1, mute: true, deaf: false, boost: null, volume: 0, muted: false },
    { name: 'deafened', user: 1, output: 1, mute: false, deaf: true, boost: null, volume: 1, muted: true },
    { name: 'deafened with a boost', user: 2, output: 1, mute: false, deaf: true, boost: 0, volume: null, muted: true },
  ])('volume: $name', async ({ user, output, mute, deaf, boost, volume, muted }) => {
    const w = world();
    w.settings = { ...w.settings, outputVolume: output, userVolumes: { u2: user }, localMutes: mute ? { u2: true } : {} };
    w.joins.push(state());
    await w.engine.join('c1');
    const el = { volume: 1, muted: false, dataset: {} } as unknown as HTMLMediaElement;
    const track: RemoteTrackLike = {
      sid: 'TR_1',
      kind: 'audio',
      source: 'microphone',
      mediaStreamTrack: {} as MediaStreamTrack,
      attach: () => el,
      detach() {},
    };
    w.rooms[0].emit('trackSubscribed', track, {}, { identity: 'u2' });
    if (deaf) w.engine.toggleDeafen();
    const gains = (w as any).boostGains as number[];
    expect(gains.at(-1) ?? null).toBe(boost);
    if (volume !== null) expect(el.volume).toBeCloseTo(volume);
    expect(el.muted).toBe(muted);
  });

  it('flags never list my own id nor a user who stopped streaming', async () => {
    const w = world();
    w.joins.push(state());
    await w.engine.join('c1');
    voiceStateStore.setState({
      watching: { me: true, u2: true, u3: true },
      streams: [
        { userId: 'u2', hasAudio: false },
        { userId: 'me', hasAudio: false },
      ],
    });
    w.engine.sendFlags();
    expect((w.flags.at(-1) as { watching: string[] }).watching).toEqual(['u2']);
  });

  it('speaking follows the meter above -52 dB and holds for 260 ms', async () => {
    const w = world();
    w.joins.push(state());
    await w.engine.join('c1');
    let level = 0;
    (w.engine as any).d.audio.meter = () => ({ read: () => level, close() {} });
    const el = { volume: 1, muted: false, dataset: {} } as unknown as HTMLMediaElement;
    w.rooms[0].emit(
      'trackSubscribed',
      { sid: 'TR_1', kind: 'audio', source: 'microphone', mediaStreamTrack: {}, attach: () => el, detach() {} },
      {},
      { identity: 'u2' },
    );
    for (const [ms, lin, speaking] of [
      [0, 1e-6, false],
      [50, 1e-5, true],
      [300, 0, true],
      [310, 0, false],
    ] as const) {
      level = lin;
      w.engine.meterTick(ms);
      expect(speakingStore.getState().speaking.u2 ?? false).toBe(speaking);
    }
    // A ring left on when the call ends would show on the next call's tiles.
    w.engine.meterTick(320);
    level = 1e-5;
    w.engine.meterTick(370);
    expect(speakingStore.getState().speaking).toEqual({ u2: true });
    await w.engine.leave();
    expect(speakingStore.getState().speaking).toEqual({});
  });
});

describe('devices', () => {
  it.each([
    { name: 'hidden ids keep the choice', devices: [{ kind: 'audiooutput', deviceId: '' }], after: 'hp' },
    { name: 'listed keeps it', devices: [{ kind: 'audiooutput', deviceId: 'hp' }], after: 'hp' },
    { name: 'gone falls back', devices: [{ kind: 'audiooutput', deviceId: 'speakers' }], after: 'default' },
  ])('output device: $name', ({ devices, after }) => {
    const w = world();
    w.settings = { ...w.settings, outputDeviceId: 'hp' };
    w.engine.onDevicesChanged(devices);
    expect(w.settings.outputDeviceId).toBe(after);
  });

  it('reconfigures the open microphone only when its options change', async () => {
    const w = world();
    w.joins.push(state());
    await w.engine.join('c1');
    const prev = w.settings;
    w.engine.onSettings({ ...prev, soundsVolume: 0.5 }, prev);
    expect(w.mic.configured).toHaveLength(0);
    w.engine.onSettings({ ...prev, inputVolume: 1.5 }, prev);
    expect(w.mic.configured).toEqual([expect.objectContaining({ volume: 1.5 })]);
  });
});
