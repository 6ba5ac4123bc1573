import { afterEach, describe, expect, it, vi } from 'vitest';
import type { Call } from '../stores/records';
import { callDuration, clampPaneHeight, endedCallToast, incomingCalls } from './callStore';
import { appActions, appStore } from '../stores/appStore';
import { callSoundLog, callsFeature, followRingLoops } from './feature';
import { RING_EVERY_MS, RingLoops, planRingLoops, type RingInputs } from './ringLoops';

const call = (channelId: string, startedBy: string, ringing: string[]): Call => ({
  channelId,
  startedBy,
  ringing,
  messageId: `m-${channelId}`,
});

describe('call durations', () => {
  it('reads as a clock and in words', () => {
    const rows: [number, string, string][] = [
      [0, '0:00', 'a second'],
      [1_400, '0:01', 'a second'],
      [45_000, '0:45', '45 seconds'],
      [65_000, '1:05', 'a minute'],
      [89_000, '1:29', 'a minute'],
      [90_000, '1:30', '2 minutes'],
      [3_599_000, '59:59', '1 hour'],
      [3_605_000, '1:00:05', '1 hour'],
      [(3 * 3600 + 20 * 60) * 1000, '3:20:00', '3 hours 20 min'],
      [-5_000, '0:00', 'a second'],
    ];
    for (const [ms, clock, words] of rows) {
      expect(callDuration(ms, 'clock'), `${ms}`).toBe(clock);
      expect(callDuration(ms, 'words'), `${ms}`).toBe(words);
    }
  });
});

describe('calls that ring me and how mine end', () => {
  it('lists calls ringing me except the one I am in; toasts only my own unanswered or declined call', () => {
    const byChannel = { a: call('a', 'x', ['me']), b: call('b', 'x', ['y']), c: call('c', 'x', ['me', 'y']) };
    expect(incomingCalls(byChannel, 'me', 'c').map((c) => c.channelId)).toEqual(['a']);
    expect(incomingCalls(byChannel, null, null)).toEqual([]);
    expect(endedCallToast(call('a', 'me', []), 'me', 'declined', 'Mira')).toBe("\u2068Mira\u2069 can't talk right now");
    expect(endedCallToast(call('a', 'me', []), 'me', 'unanswered', 'Mira')).toBe('No answer from \u2068Mira\u2069');
    expect(endedCallToast(call('a', 'me', []), 'me', 'ended', 'Mira')).toBeNull();
    expect(endedCallToast(call('a', 'other', []), 'me', 'unanswered', 'Mira')).toBeNull();
    expect(endedCallToast(undefined, 'me', 'unanswered', 'Mira')).toBeNull();
  });

  it('keeps a dragged pane between 180 px and the window height − 220 px', () => {
    expect(clampPaneHeight(100, 900)).toBe(180);
    expect(clampPaneHeight(700, 900)).toBe(680);
    expect(clampPaneHeight(400.6, 900)).toBe(401);
    expect(clampPaneHeight(300, 300)).toBe(180);
  });
});

describe('ring loops', () => {
  const base: RingInputs = {
    byChannel: {},
    me: 'me',
    status: 'idle',
    channelId: null,
    inMyChannel: 0,
    presence: 'online',
    current: true,
  };

  it('rings for a call to me unless on do-not-disturb or in it; rings back while alone in a call that rings others', () => {
    const ringsMe = { a: call('a', 'x', ['me']) };
    const rows: [Partial<RingInputs>, { ring: boolean; ringback: boolean }][] = [
      [{ byChannel: ringsMe }, { ring: true, ringback: false }],
      [
        { byChannel: ringsMe, presence: 'dnd' },
        { ring: false, ringback: false },
      ],
      // The gateway lost: the call may have ended unseen.
      [
        { byChannel: ringsMe, current: false },
        { ring: false, ringback: false },
      ],
      // Joining the call that rings me stops the ring.
      [
        { byChannel: ringsMe, status: 'connected', channelId: 'a', inMyChannel: 2 },
        { ring: false, ringback: false },
      ],
      // Idle: the channel id left over means nothing.
      [
        { byChannel: ringsMe, status: 'idle', channelId: 'a' },
        { ring: true, ringback: false },
      ],
      [
        { byChannel: { b: call('b', 'me', ['y']) }, status: 'connected', channelId: 'b', inMyChannel: 1 },
        { ring: false, ringback: true },
      ],
      [
        { byChannel: { b: call('b', 'me', ['y']) }, status: 'connected', channelId: 'b', inMyChannel: 2 },
        { ring: false, ringback: false },
      ],
      [
        { byChannel: { b: call('b', 'me', []) }, status: 'connected', channelId: 'b', inMyChannel: 1 },
        { ring: false, ringback: false },
      ],
      [
        { byChannel: { b: call('b', 'me', ['y']) }, status: 'connecting', channelId: 'b', inMyChannel: 1 },
        { ring: false, ringback: false },
      ],
    ];
    for (const [over, want] of rows) expect(planRingLoops({ ...base, ...over }), JSON.stringify(over)).toEqual(want);
  });

  afterEach(() => vi.useRealTimers());

  it('plays the first ring at once, then every 2.6 s; ringback every 2.4 s; one loop of each kind', () => {
    vi.useFakeTimers();
    const played: string[] = [];
    const loops = new RingLoops((name, even) => played.push(`${name}${even ? '!' : ''}`));
    loops.update({ ring: true, ringback: false });
    loops.update({ ring: true, ringback: false });
    expect(played).toEqual(['ring!']);
    vi.advanceTimersByTime(2600 * 2);
    expect(played).toEqual(['ring!', 'ring!', 'ring!']);
    loops.update({ ring: false, ringback: true });
    vi.advanceTimersByTime(2400);
    expect(played).toEqual(['ring!', 'ring!', 'ring!', 'ringback', 'ringback']);
    loops.stop();
    vi.advanceTimersByTime(10_000);
    expect(played).toHaveLength(5);
  });
});

describe('the ring across a lost gateway', () => {
  afterEach(() => {
    callsFeature.clearOnSignOut();
    vi.useRealTimers();
  });

  it('stops when the gateway is lost, stays off when it is connected again, and rings again once READY or RESUMED is applied', () => {
    vi.useFakeTimers();
    appStore.setState({ me: { id: 'me' } as never, connection: 'connected' });
    followRingLoops();
    const rings = () => callSoundLog.filter((s) => s.name === 'ring').length;
    const ringsWithin = (ms: number) => {
      const before = rings();
      vi.advanceTimersByTime(ms);
      return rings() - before;
    };
    callsFeature.reset([call('a', 'x', ['me'])]);
    expect(ringsWithin(RING_EVERY_MS * 2)).toBe(2);
    appActions.setConnection('reconnecting');
    expect(ringsWithin(RING_EVERY_MS * 3)).toBe(0);
    // The state turns "connected" before READY is in the stores: the records may still be the stale ones.
    appActions.setConnection('connected');
    expect(ringsWithin(RING_EVERY_MS * 3)).toBe(0);
    callsFeature.onGatewayBack();
    expect(ringsWithin(RING_EVERY_MS * 2)).toBeGreaterThanOrEqual(2);
    // Lost again, and READY says the call is over: no ring comes back.
    appActions.setConnection('offline');
    callsFeature.reset([]);
    callsFeature.onGatewayBack();
    expect(ringsWithin(RING_EVERY_MS * 3)).toBe(0);
  });
});
