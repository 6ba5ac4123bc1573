import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { OwnPresence } from '../stores';
import { AUTO_AWAY_CHECK_MS, createAutoAway } from './autoAway';
import { createIdleSource } from './idleTime';
import { createInputClock } from './inputClock';
import { createPresenceSender } from './presenceSender';

beforeEach(() => {
  vi.useFakeTimers();
  vi.setSystemTime(1_700_000_000_000);
});
afterEach(() => vi.useRealTimers());

function presenceRig(connected = true) {
  let record: OwnPresence = { status: 'online', customStatus: null, activities: [] };
  const frames: OwnPresence[] = [];
  const link = { connected };
  const sender = createPresenceSender({
    read: () => record,
    write: (next) => (record = next),
    send: (frame) => {
      if (!link.connected) return false;
      frames.push(structuredClone(frame.presence));
      return true;
    },
    setTimeout: (fn, ms) => setTimeout(fn, ms),
    clearTimeout: (id) => clearTimeout(id as ReturnType<typeof setTimeout>),
  });
  return {
    sender,
    frames,
    link,
    get record() {
      return record;
    },
    /** A write from elsewhere (the dispatch table applying PRESENCE_UPDATED). */
    set record(next: OwnPresence) {
      record = next;
    },
  };
}

describe('setPresence', () => {
  it('applies at once and sends one frame 150 ms after the last of several changes', async () => {
    const rig = presenceRig();
    rig.sender.setPresence({ status: 'dnd' });
    expect(rig.record.status).toBe('dnd');
    await vi.advanceTimersByTimeAsync(50);
    rig.sender.setPresence({ customStatus: { emoji: null, text: 'busy' } });
    await vi.advanceTimersByTimeAsync(50);
    rig.sender.setPresence({ afk: true });
    await vi.advanceTimersByTimeAsync(149);
    expect(rig.frames).toEqual([]);
    await vi.advanceTimersByTimeAsync(1);
    expect(rig.frames).toEqual([{ status: 'dnd', customStatus: { emoji: null, text: 'busy' }, activities: [], afk: true }]);
  });

  it('invisible keeps afk and both travel in one record', async () => {
    const rig = presenceRig();
    rig.sender.setPresence({ afk: true });
    await vi.advanceTimersByTimeAsync(150);
    rig.sender.setPresence({ status: 'invisible' });
    await vi.advanceTimersByTimeAsync(150);
    expect(rig.frames.at(-1)).toMatchObject({ status: 'invisible', afk: true });
  });

  it("the server's echo of an earlier frame does not undo a change still waiting to go out", async () => {
    const rig = presenceRig();
    rig.sender.setPresence({ customStatus: { emoji: null, text: 'lunch' } });
    await vi.advanceTimersByTimeAsync(150);
    rig.sender.setPresence({ status: 'dnd' });
    // The echo of the first frame replaces status, custom status and activities.
    rig.record = { status: 'online', customStatus: { emoji: null, text: 'lunch' }, activities: [] };
    await vi.advanceTimersByTimeAsync(50);
    rig.sender.setPresence({ activities: [{ type: 'playing', name: 'Chess' }] as OwnPresence['activities'] });
    await vi.advanceTimersByTimeAsync(150);
    expect(rig.frames.at(-1)).toEqual({
      status: 'dnd',
      customStatus: { emoji: null, text: 'lunch' },
      activities: [{ type: 'playing', name: 'Chess' }],
    });
    expect(rig.record.status).toBe('dnd');
  });

  it('a frame dropped while disconnected is not retried', async () => {
    const rig = presenceRig(false);
    rig.sender.setPresence({ status: 'idle' });
    await vi.advanceTimersByTimeAsync(10000);
    expect(rig.frames).toEqual([]);
    expect(vi.getTimerCount()).toBe(0);
  });
});

describe('presence after a resume', () => {
  const playing = [{ type: 'playing', name: 'Chess' }] as OwnPresence['activities'];
  it.each<[string, Parameters<ReturnType<typeof createPresenceSender>['setPresence']>[0]]>([
    ['status', { status: 'dnd' }],
    ['custom status', { customStatus: { emoji: null, text: 'away for lunch' } }],
    ['activity', { activities: playing }],
    ['afk', { afk: true }],
  ])('a %s change made while down is sent once the session is resumed', async (_label, patch) => {
    const rig = presenceRig();
    rig.sender.noteReady(rig.record);
    rig.link.connected = false;
    rig.sender.setPresence(patch);
    await vi.advanceTimersByTimeAsync(150);
    expect(rig.frames).toEqual([]);
    rig.link.connected = true;
    rig.sender.resendIfChanged();
    expect(rig.frames).toEqual([{ status: 'online', customStatus: null, activities: [], ...patch }]);
    // Told once: a second resume has nothing to add.
    rig.sender.resendIfChanged();
    expect(rig.frames).toHaveLength(1);
  });

  it("a change made while down outlives the server's record of me replayed before the resume completes", async () => {
    const rig = presenceRig();
    rig.sender.noteReady(rig.record);
    rig.link.connected = false;
    rig.sender.setPresence({ status: 'dnd', customStatus: { emoji: null, text: 'offline edit' } });
    await vi.advanceTimersByTimeAsync(150);
    rig.link.connected = true;
    // Gone longer than the server's grace: it replays me as it last knew me.
    rig.record = { status: 'online', customStatus: null, activities: [] };
    rig.sender.resendIfChanged();
    const chosen = { status: 'dnd', customStatus: { emoji: null, text: 'offline edit' }, activities: [] };
    expect(rig.frames).toEqual([chosen]);
    expect(rig.record).toEqual(chosen);
  });

  it('sends nothing when the record is what the server was last told, or a change is still waiting for its timer', async () => {
    const rig = presenceRig();
    rig.sender.noteReady(rig.record);
    rig.sender.setPresence({ status: 'dnd' });
    await vi.advanceTimersByTimeAsync(150);
    rig.sender.resendIfChanged();
    expect(rig.frames).toHaveLength(1);
    // A change undone while down leaves the server right as it is.
    rig.link.connected = false;
    rig.sender.setPresence({ status: 'idle' });
    await vi.advanceTimersByTimeAsync(150);
    rig.sender.setPresence({ status: 'dnd' });
    await vi.advanceTimersByTimeAsync(150);
    rig.link.connected = true;
    rig.sender.resendIfChanged();
    expect(rig.frames).toHaveLength(1);
    rig.sender.setPresence({ status: 'online' });
    rig.sender.resendIfChanged();
    await vi.advanceTimersByTimeAsync(150);
    expect(rig.frames.map((f) => f.status)).toEqual(['dnd', 'online']);
  });

  it('what an identify carried counts as told, afk included; READY does not overwrite it', async () => {
    const rig = presenceRig();
    rig.sender.noteTold({ status: 'online', customStatus: null, activities: [], afk: true });
    // READY brings the record without afk.
    rig.sender.noteReady({ status: 'online', customStatus: null, activities: [] });
    rig.sender.resendIfChanged();
    expect(rig.frames).toEqual([{ status: 'online', customStatus: null, activities: [] }]);
  });

  it('after sign-out nothing is known to be told until the next READY', () => {
    const rig = presenceRig();
    rig.sender.noteReady(rig.record);
    rig.sender.cancel();
    rig.record = { status: 'dnd', customStatus: null, activities: [] };
    rig.sender.resendIfChanged();
    expect(rig.frames).toEqual([]);
  });
});

describe('idle time', () => {
  it('uses the shell on the desktop and the page clock in a browser or when the shell fails', async () => {
    const page = () => 42;
    expect(await createIdleSource({ isNative: true, invoke: async () => 700, pageIdleSeconds: page })()).toBe(700);
    expect(await createIdleSource({ isNative: false, invoke: async () => 700, pageIdleSeconds: page })()).toBe(42);
    const failing = createIdleSource({
      isNative: true,
      invoke: () => Promise.reject('Command idle_seconds not allowed by ACL'),
      pageIdleSeconds: page,
    });
    expect(await failing()).toBe(42);
    expect(await createIdleSource({ isNative: true, invoke: async () => 'x', pageIdleSeconds: page })()).toBe(42);
  });

  it('the page clock moves on pointer, key, wheel and focus events only', () => {
    const target = new EventTarget();
    const clock = createInputClock(target, () => Date.now());
    vi.advanceTimersByTime(30_500);
    expect(clock.idleSeconds()).toBe(30);
    target.dispatchEvent(new Event('click'));
    expect(clock.idleSeconds()).toBe(30);
    for (const type of ['pointerdown', 'pointermove', 'keydown', 'wheel', 'focus']) {
      vi.advanceTimersByTime(5000);
      target.dispatchEvent(new Event(type));
      expect(clock.idleSeconds()).toBe(0);
    }
    clock.dispose();
  });
});

describe('auto-away', () => {
  function awayRig(init: { connected?: boolean; voice?: string; playing?: boolean; afk?: boolean; idle?: number }) {
    const state = { connected: true, voice: 'idle', playing: false, afk: undefined as boolean | undefined, idle: 0, ...init };
    const patches: unknown[] = [];
    const askedIdle = vi.fn(async () => state.idle);
    const target = new EventTarget();
    const clock = createInputClock(target, () => Date.now());
    const away = createAutoAway({
      isConnected: () => state.connected,
      voiceStatus: () => state.voice,
      activities: () => (state.playing ? [{ type: 'playing', name: 'Game' }] : [{ type: 'listening' }]),
      afk: () => state.afk === true,
      idleSeconds: askedIdle,
      setPresence: (p) => {
        patches.push(p);
        if ('afk' in p) state.afk = p.afk;
      },
      onInput: (l) => clock.onInput(l),
      setInterval: (fn, ms) => setInterval(fn, ms),
    });
    return { state, patches, askedIdle, away, target };
  }

  // connected, voice status, playing, current afk, idle seconds → patch (null = none), idle asked
  const table: [boolean, string, boolean, boolean | undefined, number, boolean | null, boolean][] = [
    [true, 'idle', false, undefined, 600, true, true],
    [true, 'idle', false, undefined, 599, null, true],
    [true, 'idle', false, true, 599, false, true],
    [true, 'idle', false, true, 900, null, true],
    [true, 'connected', false, true, 900, false, false],
    [true, 'connected', false, undefined, 900, null, false],
    [true, 'idle', true, true, 900, false, false],
    [false, 'idle', false, undefined, 900, null, false],
    [false, 'connected', false, true, 0, null, false],
  ];

  it.each(table)(
    'connected %s, voice %s, playing %s, afk %s, idle %i s',
    async (connected, voice, playing, afk, idle, patch, asked) => {
      const rig = awayRig({ connected, voice, playing, afk, idle });
      await rig.away.check();
      expect(rig.patches).toEqual(patch === null ? [] : [{ afk: patch }]);
      expect(rig.askedIdle).toHaveBeenCalledTimes(asked ? 1 : 0);
    },
  );

  it('checks every 15 s once started, starts only once, and input while away clears afk at once', async () => {
    const rig = awayRig({ idle: 0 });
    rig.away.start();
    rig.away.start();
    rig.state.idle = 650;
    await vi.advanceTimersByTimeAsync(AUTO_AWAY_CHECK_MS - 1);
    expect(rig.patches).toEqual([]);
    await vi.advanceTimersByTimeAsync(1);
    expect(rig.patches).toEqual([{ afk: true }]);
    expect(rig.askedIdle).toHaveBeenCalledTimes(1); // one interval, not two

    rig.state.idle = 0;
    rig.target.dispatchEvent(new Event('keydown'));
    await vi.advanceTimersByTimeAsync(0);
    expect(rig.patches).toEqual([{ afk: true }, { afk: false }]);

    // input while not away runs no extra check
    rig.target.dispatchEvent(new Event('keydown'));
    await vi.advanceTimersByTimeAsync(0);
    expect(rig.askedIdle).toHaveBeenCalledTimes(2);
  });

  it('a slow idle answer that predates new input does not set afk', async () => {
    const rig = awayRig({ idle: 900 });
    let answer!: (n: number) => void;
    rig.askedIdle.mockImplementationOnce(() => new Promise<number>((r) => (answer = r)));
    rig.away.start();
    const pending = rig.away.check();
    rig.target.dispatchEvent(new Event('pointermove'));
    answer(900);
    await pending;
    expect(rig.patches).toEqual([]);
  });
});
