import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { ApiError, apiErrorFromAnswer, unreadableAnswer } from '../api/errors';
import {
  backoffCeiling,
  GatewayClient,
  RATE_LIMIT_WAIT_CEILING_MS,
  SESSION_ANSWER_LIMIT_MS,
  sessionAnswerLimit,
  type GatewayDeps,
} from './GatewayClient';
import type { DispatchFrame, GatewayHandler, GatewayState, OwnPresence } from './protocol';
import { FakeSocket, seededRandom } from './testing';

const SEED = 1234;

interface Rig {
  client: GatewayClient;
  sockets: FakeSocket[];
  states: GatewayState[];
  dispatched: DispatchFrame[];
  calls: string[];
  deps: GatewayDeps;
  network: EventTarget;
  online: { value: boolean };
  presence: { value: OwnPresence | undefined };
  token: ReturnType<typeof vi.fn>;
  refresh: ReturnType<typeof vi.fn>;
  timeouts: number[];
  last(): FakeSocket;
}

function makeRig(overrides: Partial<GatewayDeps> = {}): Rig {
  const sockets: FakeSocket[] = [];
  const states: GatewayState[] = [];
  const dispatched: DispatchFrame[] = [];
  const calls: string[] = [];
  const network = new EventTarget();
  const online = { value: true };
  const presence: { value: OwnPresence | undefined } = { value: undefined };
  const timeouts: number[] = [];
  const token = vi.fn(async () => 'access-1');
  const refresh = vi.fn(async () => 'access-2');
  const handler: GatewayHandler = {
    onDispatch: (f) => {
      calls.push(`dispatch:${f.t}`);
      dispatched.push(f);
      // A READY the page cannot read, as the session's table refuses one.
      if (f.t === 'READY' && f.d?.unreadable === true) return false;
    },
    onState: (s) => {
      calls.push(`state:${s}`);
      states.push(s);
    },
    onReset: () => calls.push('reset'),
    getPresence: () => presence.value,
    onSessionApplied: (kind) => calls.push(`applied:${kind}`),
  };
  const deps: GatewayDeps = {
    createSocket: (url) => {
      const s = new FakeSocket(url);
      sockets.push(s);
      return s;
    },
    url: () => 'ws://127.0.0.1:9/gateway',
    token,
    refresh,
    client: () => ({ version: '0.19.2', platform: 'linux' }),
    timers: {
      setTimeout: (fn, ms) => {
        timeouts.push(ms);
        return setTimeout(fn, ms);
      },
      clearTimeout: (id) => clearTimeout(id as ReturnType<typeof setTimeout>),
      setInterval: (fn, ms) => setInterval(fn, ms),
      clearInterval: (id) => clearInterval(id as ReturnType<typeof setInterval>),
    },
    monotonicNow: () => Date.now(),
    wallNow: () => Date.now(),
    random: seededRandom(SEED),
    isOnline: () => online.value,
    network,
    warn: () => {},
    ...overrides,
  };
  const client = new GatewayClient(handler, deps);
  return {
    client,
    sockets,
    states,
    dispatched,
    calls,
    deps,
    network,
    online,
    presence,
    token,
    refresh,
    timeouts,
    last: () => sockets[sockets.length - 1],
  };
}

/** Open the newest socket, say hello and let the token arrive. */
async function hello(rig: Rig, interval = 40000): Promise<FakeSocket> {
  const s = rig.last();
  s.open();
  s.deliver({ op: 'hello', heartbeatIntervalMs: interval });
  await vi.advanceTimersByTimeAsync(0);
  return s;
}

async function connectReady(rig: Rig, sessionId = 'sess-1', seq = 1): Promise<FakeSocket> {
  const s = await hello(rig);
  s.deliver({ op: 'dispatch', t: 'READY', s: seq, d: { sessionId } });
  return s;
}

beforeEach(() => {
  vi.useFakeTimers();
  vi.setSystemTime(1_700_000_000_000);
});
afterEach(() => {
  vi.useRealTimers();
});

describe('GatewayClient connection', () => {
  it('identifies without a presence key before the store is ready, with it after', async () => {
    const rig = makeRig();
    rig.client.start();
    expect(rig.client.state).toBe('connecting');
    expect(rig.last().url).toBe('ws://127.0.0.1:9/gateway');
    const s = await hello(rig);
    expect(s.sent[0]).toEqual({ op: 'identify', token: 'access-1', client: { version: '0.19.2', platform: 'linux' } });
    expect('presence' in s.sent[0]).toBe(false);

    rig.presence.value = { status: 'dnd', customStatus: null, activities: [], afk: true };
    s.deliver({ op: 'invalid_session' });
    await vi.advanceTimersByTimeAsync(250);
    const s2 = await hello(rig);
    expect(s2.sent[0].op).toBe('identify');
    expect(s2.sent[0].presence).toEqual({ status: 'dnd', customStatus: null, activities: [], afk: true });
  });

  it('moves to connected on READY before the payload is applied, and releases the outbox after', async () => {
    const rig = makeRig();
    rig.client.start();
    await connectReady(rig);
    expect(rig.calls).toEqual(['state:connecting', 'state:connected', 'dispatch:READY', 'applied:READY']);
    expect(rig.client.currentSessionId).toBe('sess-1');
  });

  it('refuses send between hello and READY, while reconnecting and while offline', async () => {
    const rig = makeRig();
    rig.client.start();
    const s = await hello(rig);
    expect(rig.client.send({ op: 'typing', channelId: '1' })).toBe(false);
    s.deliver({ op: 'dispatch', t: 'READY', s: 1, d: { sessionId: 'a' } });
    expect(rig.client.send({ op: 'typing', channelId: '1' })).toBe(true);
    expect(s.sent.at(-1)).toEqual({ op: 'typing', channelId: '1' });

    rig.network.dispatchEvent(new Event('offline'));
    expect(rig.client.state).toBe('offline');
    expect(s.closedWith).toBeNull(); // the socket is left alone
    expect(rig.client.send({ op: 'typing', channelId: '1' })).toBe(false);

    rig.online.value = true;
    rig.network.dispatchEvent(new Event('online'));
    expect(s.closedWith).toEqual({ code: 4000, reason: 'manual reconnect' });
    expect(rig.client.state).toBe('reconnecting');
    expect(rig.client.send({ op: 'typing', channelId: '1' })).toBe(false);
    await vi.advanceTimersByTimeAsync(249);
    expect(rig.sockets).toHaveLength(1);
    await vi.advanceTimersByTimeAsync(1);
    expect(rig.sockets).toHaveLength(2);
    expect(rig.client.send({ op: 'typing', channelId: '1' })).toBe(false);
  });

  it('resumes with the last seq after a drop and identifies afresh after invalid_session', async () => {
    const rig = makeRig();
    rig.client.start();
    const s = await connectReady(rig, 'sess-1', 1);
    s.deliver({ op: 'dispatch', t: 'MESSAGE_CREATED', s: 2, d: {} });
    s.deliver({ op: 'dispatch', t: 'TYPING_STARTED', s: 7, d: {} });
    s.drop(1006);
    expect(rig.client.state).toBe('reconnecting');
    await vi.advanceTimersByTimeAsync(250);
    const s2 = await hello(rig);
    expect(s2.sent[0]).toEqual({ op: 'resume', token: 'access-1', sessionId: 'sess-1', seq: 7 });

    s2.deliver({ op: 'invalid_session' });
    expect(rig.calls).toContain('reset');
    expect(s2.closedWith).toEqual({ code: 4000, reason: 'reidentify' });
    // no READY came since the drop, so this is the second attempt: under 2000 ms
    await vi.advanceTimersByTimeAsync(2000);
    expect(rig.sockets).toHaveLength(3);
    const s3 = await hello(rig);
    expect(s3.sent[0].op).toBe('identify');
    s3.deliver({ op: 'dispatch', t: 'READY', s: 1, d: { sessionId: 'sess-2' } });
    expect(rig.client.currentSessionId).toBe('sess-2');
  });

  // A server restart: the socket fails while it is down, the wait grows to
  // its ceiling, and the first socket after it comes back has its resume refused.
  it("a resume refused after a long outage identifies within the second attempt's wait, not the grown one", async () => {
    const rig = makeRig();
    rig.client.start();
    await connectReady(rig, 'sess-1', 3);
    for (let failed = 0; failed < 8; failed++) {
      rig.last().drop(1006);
      await vi.advanceTimersByTimeAsync(30_000);
    }
    const s = await hello(rig);
    expect(s.sent[0]).toMatchObject({ op: 'resume', sessionId: 'sess-1' });
    rig.timeouts.length = 0;
    s.deliver({ op: 'invalid_session' });
    expect(rig.timeouts[0]).toBeLessThan(backoffCeiling(2));
    const before = rig.sockets.length;
    await vi.advanceTimersByTimeAsync(backoffCeiling(2));
    expect(rig.sockets).toHaveLength(before + 1);
    const again = await hello(rig);
    expect(again.sent[0].op).toBe('identify');
    // The identify's own failure goes on growing the wait as before.
    again.drop(1006);
    expect(rig.client.reconnectAttempts).toBe(3);
  });

  it('reconnectAfresh identifies on the next socket rather than resuming the session', async () => {
    const rig = makeRig();
    rig.client.start();
    const s = await connectReady(rig, 'sess-1', 1);
    s.deliver({ op: 'dispatch', t: 'TYPING_STARTED', s: 7, d: {} });
    rig.client.reconnectAfresh();
    expect(s.closedWith).toEqual({ code: 4000, reason: 'manual reconnect' });
    await vi.advanceTimersByTimeAsync(250);
    const s2 = await hello(rig);
    expect(s2.sent[0].op).toBe('identify');
  });

  it('a READY the page refuses: its socket is closed normally, nothing reconnects by itself, and a retry identifies afresh', async () => {
    const rig = makeRig();
    rig.client.start();
    const s = await connectReady(rig, 'sess-1', 1);
    s.deliver({ op: 'invalid_session' });
    await vi.advanceTimersByTimeAsync(250);
    const s2 = await hello(rig);
    rig.calls.length = 0;
    s2.deliver({ op: 'dispatch', t: 'READY', s: 1, d: { sessionId: 'sess-2', unreadable: true } });
    s2.deliver({ op: 'dispatch', t: 'MESSAGE_CREATED', s: 2, d: {} });
    // The session is not applied (no outbox release), and the server is not left holding it.
    expect(rig.calls).toEqual(['state:connected', 'dispatch:READY', 'state:idle']);
    expect(s2.closedWith).toEqual({ code: 1000, reason: 'session refused' });
    expect([rig.client.state, rig.client.currentSessionId]).toEqual(['idle', null]);
    expect(rig.client.send({ op: 'typing', channelId: '1' })).toBe(false);
    expect(s2.ops()).toEqual(['identify']);
    // No reconnect of its own: not on a timer, not on heartbeats, not when the network comes back.
    rig.network.dispatchEvent(new Event('offline'));
    rig.network.dispatchEvent(new Event('online'));
    await vi.advanceTimersByTimeAsync(120_000);
    expect([rig.sockets.length, rig.client.state, s2.ops()]).toEqual([2, 'idle', ['identify']]);
    // The person's retry: a fresh connection that identifies; a good READY is applied.
    rig.client.reconnectAfresh();
    expect(rig.client.state).toBe('connecting');
    const s3 = await hello(rig);
    expect(rig.sockets.length).toBe(3);
    expect(s3.sent[0].op).toBe('identify');
    s3.deliver({ op: 'dispatch', t: 'READY', s: 1, d: { sessionId: 'sess-3' } });
    expect(rig.calls.slice(-2)).toEqual(['dispatch:READY', 'applied:READY']);
    expect([rig.client.currentSessionId, rig.client.send({ op: 'typing', channelId: '1' })]).toEqual(['sess-3', true]);
  });

  it('a READY refused on the first connection: stop (sign-out) after it leaves the client stopped, and start identifies', async () => {
    const rig = makeRig();
    rig.client.start();
    const s = await hello(rig);
    s.deliver({ op: 'dispatch', t: 'READY', s: 1, d: { sessionId: 'sess-1', unreadable: true } });
    expect([rig.client.state, s.closedWith?.code]).toEqual(['idle', 1000]);
    rig.client.stop();
    rig.client.reconnectNow();
    await vi.advanceTimersByTimeAsync(60_000);
    expect(rig.sockets.length).toBe(1);
    rig.client.start();
    const s2 = await hello(rig);
    expect(s2.ops()).toEqual(['identify']);
  });

  it('tells when the server takes a socket and when that socket is gone', async () => {
    const reached: boolean[] = [];
    const rig = makeRig({ onServerReached: (r) => reached.push(r) });
    rig.client.start();
    // A socket that never opens: the server was not reached.
    rig.last().drop(1006);
    expect(reached).toEqual([]);
    await vi.advanceTimersByTimeAsync(250);
    const s = await hello(rig);
    expect([rig.client.state, reached]).toEqual(['reconnecting', [true]]);
    s.drop(1006);
    expect(reached).toEqual([true, false]);
    await vi.advanceTimersByTimeAsync(2000);
    await connectReady(rig);
    rig.client.stop();
    expect(reached).toEqual([true, false, true, false]);
  });

  it('does not identify on a socket that was replaced while the token was pending', async () => {
    let release!: (t: string) => void;
    const rig = makeRig({ token: () => new Promise<string>((r) => (release = r)) });
    rig.client.start();
    const s = rig.last();
    s.open();
    s.deliver({ op: 'hello', heartbeatIntervalMs: 40000 });
    rig.client.reconnectNow();
    release('late');
    await vi.advanceTimersByTimeAsync(0);
    expect(s.sent).toEqual([]);
  });

  it('ignores unknown ops, non-JSON text, and logs error frames only', async () => {
    const warn = vi.fn();
    const rig = makeRig({ warn });
    rig.client.start();
    const s = await connectReady(rig);
    s.deliver('not json{');
    s.deliver({ op: 'something_new' });
    s.deliver({ op: 'error', code: 'BAD', message: 'nope' });
    expect(warn).toHaveBeenCalledWith('[gateway] error', 'BAD', 'nope');
    expect(rig.client.state).toBe('connected');
  });

  it('stop leaves idle with no timers; reconnectNow after stop does nothing', async () => {
    const rig = makeRig();
    rig.client.start();
    const s = await connectReady(rig);
    rig.client.stop();
    expect(s.closedWith).toEqual({ code: 1000, reason: 'client stop' });
    expect(rig.client.state).toBe('idle');
    expect(vi.getTimerCount()).toBe(0);
    rig.client.reconnectNow();
    await vi.advanceTimersByTimeAsync(60000);
    expect(rig.sockets).toHaveLength(1);
    expect(rig.client.state).toBe('idle');
  });

  it('a second start while running opens no second socket', () => {
    const rig = makeRig();
    rig.client.start();
    rig.client.start();
    expect(rig.sockets).toHaveLength(1);
  });

  it('schedules a reconnect when opening the socket throws', async () => {
    let n = 0;
    const rig = makeRig();
    const create = rig.deps.createSocket;
    rig.deps.createSocket = (url) => {
      if (n++ === 0) throw new Error('bad url');
      return create(url);
    };
    rig.client.start();
    expect(rig.client.state).toBe('reconnecting');
    await vi.advanceTimersByTimeAsync(250);
    expect(rig.sockets).toHaveLength(1);
  });
});

describe('GatewayClient close codes and token refresh', () => {
  const net = () => new ApiError({ code: 'NETWORK', message: "Can't reach the server", status: 0 });
  const server = () => new ApiError({ code: 'INTERNAL', message: 'Request failed (502)', status: 502 });
  const limited = () => new ApiError({ code: 'RATE_LIMITED', message: 'Slow down', status: 429, retryAfterMs: 3000 });
  const refused = () => new ApiError({ code: 'UNAUTHORIZED', message: 'Not logged in', status: 401 });

  type Outcome = 'ok' | 'network' | 'server' | 'limited' | 'signed out' | '-';
  // What the next hello sends: a resume, an identify with the token held, or an identify with a token
  // refreshed again (the refresh after 4004/4014 failed: the token held is one the server refused).
  type Next = 'resume' | 'identify' | 'identify after a refresh';
  // code, refresh outcome → refresh called, next hello, next delay, state right after the close
  const table: [number, Outcome, boolean, Next | null, number | null, GatewayState][] = [
    [4000, '-', false, 'resume', 250, 'reconnecting'],
    [4008, '-', false, 'resume', 250, 'reconnecting'],
    [4009, '-', false, 'resume', 250, 'reconnecting'],
    [4012, '-', false, 'resume', 250, 'reconnecting'],
    [1006, '-', false, 'resume', 250, 'reconnecting'],
    [4004, 'ok', true, 'identify', 250, 'reconnecting'],
    [4004, 'network', true, 'identify after a refresh', 250, 'reconnecting'],
    [4004, 'server', true, 'identify after a refresh', 250, 'reconnecting'],
    // A rate-limited refresh is retried no sooner than it asks (3000 ms).
    [4004, 'limited', true, 'identify after a refresh', 3000, 'reconnecting'],
    [4004, 'signed out', true, null, null, 'idle'],
    [4014, 'ok', true, 'identify', 250, 'reconnecting'],
    [4014, 'network', true, 'identify after a refresh', 250, 'reconnecting'],
    [4014, 'server', true, 'identify after a refresh', 250, 'reconnecting'],
    [4014, 'limited', true, 'identify after a refresh', 3000, 'reconnecting'],
    [4014, 'signed out', true, null, null, 'idle'],
  ];

  it.each(table)('close %i, refresh %s', async (code, outcome, refreshCalled, next, delay, finalState) => {
    const rig = makeRig();
    rig.refresh.mockImplementation(async () => {
      switch (outcome) {
        case 'network':
          throw net();
        case 'server':
          throw server();
        case 'limited':
          throw limited();
        case 'signed out':
          // The token manager reports the sign-out before the refusal reaches us.
          rig.client.stop();
          throw refused();
        default:
          return 'access-2';
      }
    });
    rig.client.start();
    const s = await connectReady(rig, 'sess-1', 3);
    rig.timeouts.length = 0;
    s.drop(code);
    // The state leaves connected at once, even while a refresh is pending.
    expect(rig.client.state).not.toBe('connected');
    await vi.advanceTimersByTimeAsync(0);
    expect(rig.refresh).toHaveBeenCalledTimes(refreshCalled ? 1 : 0);
    const reconnectDelays = rig.timeouts.filter((ms) => ms === 250);
    if (delay === null) {
      expect(reconnectDelays).toEqual([]);
      await vi.advanceTimersByTimeAsync(60000);
      expect(rig.sockets).toHaveLength(1);
      expect(rig.client.state).toBe(finalState);
      return;
    }
    expect(rig.client.state).toBe(finalState);
    await vi.advanceTimersByTimeAsync(delay - 1);
    expect(rig.sockets).toHaveLength(1);
    await vi.advanceTimersByTimeAsync(1);
    expect(rig.sockets).toHaveLength(2);
    rig.refresh.mockResolvedValueOnce('access-3');
    const s2 = await hello(rig);
    expect(s2.sent[0].op).toBe(next === 'resume' ? 'resume' : 'identify');
    expect(s2.sent[0].token).toBe(next === 'identify after a refresh' ? 'access-3' : 'access-1');
    expect(rig.refresh).toHaveBeenCalledTimes(next === 'identify after a refresh' ? 2 : refreshCalled ? 1 : 0);
  });

  it('a token failure after hello other than signed out closes and retries with backoff', async () => {
    const rig = makeRig();
    rig.token.mockRejectedValueOnce(new ApiError({ code: 'INTERNAL', message: 'x', status: 503 }));
    rig.client.start();
    const s = await hello(rig);
    expect(s.closedWith).toEqual({ code: undefined, reason: undefined });
    expect(rig.client.state).toBe('reconnecting');
    await vi.advanceTimersByTimeAsync(250);
    const s2 = await hello(rig);
    expect(s2.sent[0].op).toBe('identify');
  });

  it('a token the server is slow to give after hello is told as a slow server until the connection is lost otherwise or comes back', async () => {
    const slow: boolean[] = [];
    const rig = makeRig({ onSlowServer: (s) => slow.push(s) });
    const late = () => new ApiError({ code: 'TIMEOUT', message: 'The server is slow to answer', status: 0 });
    rig.token.mockRejectedValueOnce(late()).mockRejectedValueOnce(late());
    rig.client.start();
    await hello(rig);
    expect([rig.client.state, slow]).toEqual(['reconnecting', [true]]);
    // Slow again: nothing new to tell. Then a socket the server drops, then one that connects.
    await vi.advanceTimersByTimeAsync(250);
    await hello(rig);
    expect(slow).toEqual([true]);
    await vi.advanceTimersByTimeAsync(10_000);
    rig.last().drop(1006);
    expect([rig.client.state, slow]).toEqual(['reconnecting', [true, false]]);
    rig.token.mockRejectedValueOnce(late());
    await vi.advanceTimersByTimeAsync(30_000);
    await hello(rig);
    expect(slow).toEqual([true, false, true]);
    await vi.advanceTimersByTimeAsync(30_000);
    await connectReady(rig);
    expect([rig.client.state, slow]).toEqual(['connected', [true, false, true, false]]);
  });

  it.each<[string, 'identify' | 'resume']>([
    ['READY to an identify', 'identify'],
    ['RESUMED to a resume', 'resume'],
  ])('a server that answers heartbeats but not with %s is tried again after 15 s, told as a slow server', async (_what, op) => {
    const slow: boolean[] = [];
    const rig = makeRig({ onSlowServer: (v) => slow.push(v) });
    rig.client.start();
    if (op === 'resume') {
      await connectReady(rig);
      rig.last().drop(1006);
      await vi.advanceTimersByTimeAsync(250);
    }
    const s = await hello(rig, 5000);
    expect(s.sent.at(-1)!.op).toBe(op);
    for (let waited = 0; waited < SESSION_ANSWER_LIMIT_MS - 2000; waited += 1000) {
      await vi.advanceTimersByTimeAsync(1000);
      if (s.sent.at(-1)!.op === 'heartbeat') s.deliver({ op: 'heartbeat_ack' });
    }
    expect([s.closedWith, rig.client.state, slow]).toEqual([null, op === 'resume' ? 'reconnecting' : 'connecting', []]);
    await vi.advanceTimersByTimeAsync(2000);
    expect(s.closedWith).toEqual({ code: 4000, reason: 'no session answer' });
    expect([rig.client.state, slow]).toEqual(['reconnecting', [true]]);
    // The next socket's session answers in time: no late close, and the server is no longer slow.
    await vi.advanceTimersByTimeAsync(30_000);
    const next = await hello(rig);
    next.deliver({ op: 'dispatch', t: op === 'resume' ? 'RESUMED' : 'READY', s: 2, d: { sessionId: 'sess-2' } });
    await vi.advanceTimersByTimeAsync(SESSION_ANSWER_LIMIT_MS);
    expect([next.closedWith, rig.client.state, slow]).toEqual([null, 'connected', [true, false]]);
  });

  it('a session answer late again and again gets a longer limit each time, so a READY slow only for its size gets through', async () => {
    expect([0, 1, 2, 3, 4, 9].map(sessionAnswerLimit)).toEqual([15_000, 30_000, 60_000, 120_000, 240_000, 240_000]);
    const rig = makeRig();
    // A server that answers every heartbeat but holds its session answer.
    const waitAcking = async (s: Awaited<ReturnType<typeof hello>>, ms: number) => {
      for (let waited = 0; waited < ms; waited += 1000) {
        await vi.advanceTimersByTimeAsync(1000);
        if (s.sent.at(-1)!.op === 'heartbeat') s.deliver({ op: 'heartbeat_ack' });
      }
    };
    rig.client.start();
    const first = await hello(rig, 5000);
    await waitAcking(first, SESSION_ANSWER_LIMIT_MS);
    expect(first.closedWith?.reason).toBe('no session answer');
    await vi.advanceTimersByTimeAsync(30_000);
    // The second try waits twice as long: past the first limit it is still open, and its READY lands.
    const second = await hello(rig, 5000);
    await waitAcking(second, SESSION_ANSWER_LIMIT_MS + 5000);
    expect(second.closedWith).toBeNull();
    second.deliver({ op: 'dispatch', t: 'READY', s: 1, d: { sessionId: 'sess-1' } });
    expect(rig.client.state).toBe('connected');
    // Once answered, the next session starts from the first limit again.
    second.drop(1006);
    await vi.advanceTimersByTimeAsync(30_000);
    const third = await hello(rig, 5000);
    await waitAcking(third, SESSION_ANSWER_LIMIT_MS);
    expect(third.closedWith?.reason).toBe('no session answer');
  });

  it('a socket the server opens but never greets is tried again after 15 s, told as a slow server', async () => {
    const slow: boolean[] = [];
    const rig = makeRig({ onSlowServer: (v) => slow.push(v) });
    rig.client.start();
    const s = rig.last();
    s.open();
    await vi.advanceTimersByTimeAsync(SESSION_ANSWER_LIMIT_MS - 1);
    expect([s.closedWith, rig.client.state, slow]).toEqual([null, 'connecting', []]);
    await vi.advanceTimersByTimeAsync(1);
    expect(s.closedWith).toEqual({ code: 4000, reason: 'no hello' });
    expect([rig.client.state, slow, rig.sockets.length]).toEqual(['reconnecting', [true], 1]);
    // The next socket is greeted in time; the hello's wait ends there and the session's own begins.
    await vi.advanceTimersByTimeAsync(250);
    const next = rig.last();
    next.open();
    await vi.advanceTimersByTimeAsync(SESSION_ANSWER_LIMIT_MS - 1000);
    next.deliver({ op: 'hello', heartbeatIntervalMs: 40000 });
    await vi.advanceTimersByTimeAsync(SESSION_ANSWER_LIMIT_MS - 1000);
    expect([next.closedWith, next.ops()[0]]).toEqual([null, 'identify']);
    next.deliver({ op: 'dispatch', t: 'READY', s: 1, d: { sessionId: 'sess-1' } });
    await vi.advanceTimersByTimeAsync(SESSION_ANSWER_LIMIT_MS);
    expect([next.closedWith, rig.client.state, slow]).toEqual([null, 'connected', [true, false]]);
  });

  // A refresh that fails after the hello, or after the server closed with 4004: what the server answered is told.
  const refreshFailures: [string, () => ApiError, string | null][] = [
    [
      'a server error with its message',
      () => apiErrorFromAnswer(503, { error: { message: 'Down for upkeep' } }),
      'Down for upkeep',
    ],
    ['a server error without a body', () => apiErrorFromAnswer(500, null), 'Request failed (500)'],
    ['a 2xx answer without tokens', () => unreadableAnswer(), "The server sent an answer this client can't read"],
    ['no answer', () => new ApiError({ code: 'NETWORK', message: "Can't reach the server", status: 0 }), null],
    ['a refusal that is not a server error', () => apiErrorFromAnswer(400, null), null],
  ];
  describe.each(['the hello', 'a 4004 close'])('a token refresh after %s', (where) => {
    it.each(refreshFailures)('that fails with %s tells that text until the connection comes back', async (_what, error, told) => {
      const serverErrors: (string | null)[] = [];
      const rig = makeRig({ onServerError: (text) => serverErrors.push(text) });
      rig.client.start();
      if (where === 'the hello') {
        rig.token.mockRejectedValueOnce(error());
        await hello(rig);
      } else {
        const s = await connectReady(rig);
        rig.refresh.mockRejectedValueOnce(error());
        s.drop(4004);
        await vi.advanceTimersByTimeAsync(0);
      }
      expect([rig.client.state, serverErrors]).toEqual(['reconnecting', told === null ? [] : [told]]);
      await vi.advanceTimersByTimeAsync(250);
      await connectReady(rig);
      expect([rig.client.state, serverErrors]).toEqual(['connected', told === null ? [] : [told, null]]);
    });
  });

  it('a rate-limited refresh after hello waits its retryAfterMs before the next socket, once', async () => {
    const rig = makeRig();
    rig.token.mockRejectedValueOnce(
      new ApiError({ code: 'RATE_LIMITED', message: 'Slow down', status: 429, retryAfterMs: 5000 }),
    );
    rig.client.start();
    await hello(rig);
    await vi.advanceTimersByTimeAsync(4999);
    expect(rig.sockets).toHaveLength(1);
    await vi.advanceTimersByTimeAsync(1);
    expect(rig.sockets).toHaveLength(2);
    // The wait applied to that one reconnect: the next drop is back on the ladder.
    rig.last().drop(1006);
    expect(rig.timeouts.at(-1)).toBeLessThan(backoffCeiling(2));
  });

  describe.each(['the hello', 'a 4004 close'])('a refresh rate-limited after %s', (where) => {
    it('tells the wait left each second, and neither Retry nor the network brings the next try sooner', async () => {
      const told: (string | null)[] = [];
      const waiting: boolean[] = [];
      const rig = makeRig({ onServerError: (text) => told.push(text), onRateLimited: (w) => waiting.push(w) });
      const limited = new ApiError({
        code: 'RATE_LIMITED',
        message: 'You are doing that too often',
        status: 429,
        retryAfterMs: 3500,
      });
      rig.client.start();
      if (where === 'the hello') {
        rig.token.mockRejectedValueOnce(limited);
        await hello(rig);
      } else {
        const s = await connectReady(rig);
        rig.refresh.mockRejectedValueOnce(limited);
        s.drop(4004);
        await vi.advanceTimersByTimeAsync(0);
      }
      const socketsBefore = rig.sockets.length;
      expect(told).toEqual(['Slow down — try again in 4s']);
      // Told once as the wait starts, so the screens hold their "Retry now" for it.
      expect(waiting).toEqual([true]);
      await vi.advanceTimersByTimeAsync(1000);
      rig.client.reconnectNow();
      rig.client.reconnectAfresh();
      rig.network.dispatchEvent(new Event('online'));
      await vi.advanceTimersByTimeAsync(2000);
      expect(told).toEqual([
        'Slow down — try again in 4s',
        'Slow down — try again in 3s',
        'Slow down — try again in 2s',
        'Slow down — try again in 1s',
      ]);
      await vi.advanceTimersByTimeAsync(499);
      expect(rig.sockets.length).toBe(socketsBefore);
      await vi.advanceTimersByTimeAsync(1);
      // The wait is over: the next try is made, the count is no longer told, and a retry is taken again.
      expect([rig.sockets.length, told.at(-1), rig.client.state]).toEqual([socketsBefore + 1, null, 'reconnecting']);
      expect(waiting).toEqual([true, false]);
      await connectReady(rig);
      expect(rig.client.state).toBe('connected');
      // A later drop is retried at once as any other.
      rig.last().drop(1006);
      rig.client.reconnectNow();
      expect(rig.sockets.length).toBe(socketsBefore + 2);
    });
  });

  it.each([
    ['a day', 86_400_000],
    ['past the timer range', 1e12],
    ['infinite', Infinity],
  ])('a rate-limit wait of %s is kept to the ceiling: counted from 300s, then tried', async (_what, retryAfterMs) => {
    const told: (string | null)[] = [];
    const rig = makeRig({ onServerError: (text) => told.push(text) });
    rig.token.mockRejectedValueOnce(new ApiError({ code: 'RATE_LIMITED', message: 'Slow down', status: 429, retryAfterMs }));
    rig.client.start();
    await hello(rig);
    expect(told).toEqual([`Slow down — try again in ${RATE_LIMIT_WAIT_CEILING_MS / 1000}s`]);
    await vi.advanceTimersByTimeAsync(RATE_LIMIT_WAIT_CEILING_MS - 1);
    expect(rig.sockets).toHaveLength(1);
    await vi.advanceTimersByTimeAsync(1);
    expect(rig.sockets).toHaveLength(2);
  });

  it('only a rate limit with a wait holds the retry, and a sign-out during the wait tells it over', async () => {
    const waiting: boolean[] = [];
    const rig = makeRig({ onRateLimited: (w) => waiting.push(w) });
    rig.token
      .mockRejectedValueOnce(new ApiError({ code: 'UNAVAILABLE', message: 'Down for upkeep', status: 503 }))
      .mockRejectedValueOnce(new ApiError({ code: 'RATE_LIMITED', message: 'Slow down', status: 429 }))
      .mockRejectedValueOnce(new ApiError({ code: 'RATE_LIMITED', message: 'Slow down', status: 429, retryAfterMs: 60_000 }));
    rig.client.start();
    // A server error and a rate limit naming no wait are retried on the ladder: a retry is taken at once.
    for (const _ of [1, 2]) {
      await hello(rig);
      expect(waiting).toEqual([]);
      const sockets = rig.sockets.length;
      rig.client.reconnectNow();
      expect(rig.sockets.length).toBe(sockets + 1);
    }
    await hello(rig);
    expect(waiting).toEqual([true]);
    rig.client.stop();
    expect([waiting, rig.client.state]).toEqual([[true, false], 'idle']);
  });

  it('reconnectNow lets a refresh older than its time limit be replaced, so the new hello does not wait on it', async () => {
    const dropStaleRefresh = vi.fn();
    const rig = makeRig({ dropStaleRefresh });
    rig.token.mockImplementationOnce(() => new Promise(() => {}));
    rig.client.start();
    await hello(rig);
    rig.client.reconnectNow();
    expect(dropStaleRefresh).toHaveBeenCalledTimes(1);
    await vi.advanceTimersByTimeAsync(250);
    const s2 = await hello(rig);
    expect(s2.sent[0]).toMatchObject({ op: 'identify', token: 'access-1' });
  });

  it('a refused token after hello leaves the client stopped once signed out', async () => {
    const rig = makeRig();
    rig.token.mockImplementationOnce(async () => {
      rig.client.stop();
      throw new ApiError({ code: 'UNAUTHORIZED', message: 'Not logged in', status: 401 });
    });
    rig.client.start();
    await hello(rig);
    await vi.advanceTimersByTimeAsync(60000);
    expect(rig.sockets).toHaveLength(1);
    expect(rig.client.state).toBe('idle');
  });
});

describe('GatewayClient backoff', () => {
  it('waits 250 ms, then random times under the ladder ceilings, and resets after READY', async () => {
    const rig = makeRig();
    const expected = seededRandom(SEED);
    rig.client.start();
    const delays: number[] = [];
    for (let attempt = 1; attempt <= 8; attempt++) {
      rig.timeouts.length = 0;
      rig.last().drop(1006);
      expect(rig.client.reconnectAttempts).toBe(attempt);
      expect(rig.timeouts).toHaveLength(1);
      delays.push(rig.timeouts[0]);
      await vi.advanceTimersByTimeAsync(rig.timeouts[0]);
      expect(rig.sockets).toHaveLength(attempt + 1);
    }
    expect(delays[0]).toBe(250);
    expect([2, 3, 4, 5, 6, 7, 8].map(backoffCeiling)).toEqual([2000, 4000, 8000, 16000, 30000, 30000, 30000]);
    for (let attempt = 2; attempt <= 8; attempt++) {
      expect(delays[attempt - 1]).toBe(expected() * backoffCeiling(attempt));
      expect(delays[attempt - 1]).toBeLessThan(backoffCeiling(attempt));
    }
    expect(rig.client.stats.reconnects).toBe(8);

    await connectReady(rig);
    expect(rig.client.reconnectAttempts).toBe(0);
    rig.timeouts.length = 0;
    rig.last().drop(1006);
    expect(rig.timeouts).toEqual([250]);
  });

  it('goes offline instead of reconnecting when the browser reports no network', async () => {
    const rig = makeRig();
    rig.client.start();
    await connectReady(rig);
    rig.online.value = false;
    rig.last().drop(1006);
    expect(rig.client.state).toBe('offline');
  });
});

describe('GatewayClient heartbeat', () => {
  it('beats first after a random delay, then every interval from that beat; latency from the ack', async () => {
    const rig = makeRig();
    const expected = seededRandom(SEED);
    rig.client.start();
    // With its READY: a session that never answers is closed before the interval is out.
    const s = await connectReady(rig);
    const first = expected() * 5000;
    expect(rig.client.stats.latencyMs).toBeNull();
    await vi.advanceTimersByTimeAsync(Math.floor(first) - 1);
    expect(s.ops()).not.toContain('heartbeat');
    await vi.advanceTimersByTimeAsync(1);
    expect(s.ops().filter((o) => o === 'heartbeat')).toHaveLength(1);
    expect(s.sent.find((f) => f.op === 'heartbeat')!.t).toBe(Date.now());
    await vi.advanceTimersByTimeAsync(37);
    s.deliver({ op: 'heartbeat_ack' });
    expect(rig.client.stats.latencyMs).toBe(37);
    await vi.advanceTimersByTimeAsync(40000 - 37 - 1);
    expect(s.ops().filter((o) => o === 'heartbeat')).toHaveLength(1);
    await vi.advanceTimersByTimeAsync(1);
    expect(s.ops().filter((o) => o === 'heartbeat')).toHaveLength(2);
  });

  it('closes with "heartbeat timeout" when the ack misses, and rejoins after 250 ms', async () => {
    const rig = makeRig();
    rig.client.start();
    const s = await connectReady(rig);
    await vi.advanceTimersByTimeAsync(5000); // first beat, never acknowledged
    expect(s.ops()).toContain('heartbeat');
    await vi.advanceTimersByTimeAsync(40000);
    expect(s.closedWith).toEqual({ code: 4000, reason: 'heartbeat timeout' });
    expect(rig.client.state).toBe('reconnecting');
    await vi.advanceTimersByTimeAsync(250);
    expect(rig.sockets).toHaveLength(2);
    const s2 = await hello(rig);
    expect(s2.sent[0].op).toBe('resume');
  });

  it('cancels both heartbeat timers with their socket', async () => {
    const rig = makeRig();
    rig.client.start();
    const s = await hello(rig, 2000);
    s.drop(1006); // before the first beat fired
    await vi.advanceTimersByTimeAsync(250);
    const s2 = await hello(rig, 40000);
    await vi.advanceTimersByTimeAsync(120000);
    expect(s.ops()).not.toContain('heartbeat');
    // the new socket beats on its own schedule only (about 3 beats in 120 s, acked or closed)
    expect(s2.ops().filter((o) => o === 'heartbeat').length).toBeLessThanOrEqual(2);
  });

  it.each([[undefined], [0], [999], [Number.NaN], ['40000']])('refuses heartbeatIntervalMs %s', async (interval) => {
    const rig = makeRig();
    rig.client.start();
    const s = rig.last();
    s.open();
    s.deliver(JSON.stringify({ op: 'hello', heartbeatIntervalMs: interval }));
    await vi.advanceTimersByTimeAsync(0);
    expect(s.closedWith?.code).toBe(4000);
    expect(s.sent).toEqual([]);
    expect(rig.client.state).toBe('reconnecting');
    await vi.advanceTimersByTimeAsync(250);
    expect(rig.sockets).toHaveLength(2);
  });
});

describe('GatewayClient statistics', () => {
  it('reports events per second over windows of at least one second', async () => {
    const rig = makeRig();
    rig.client.start();
    const s = await connectReady(rig);
    for (let i = 0; i < 49; i++) s.deliver({ op: 'dispatch', t: 'TYPING_STARTED', s: i + 2, d: {} });
    expect(rig.client.stats.eventsPerSec).toBe(0);
    await vi.advanceTimersByTimeAsync(1000);
    s.deliver({ op: 'dispatch', t: 'TYPING_STARTED', s: 100, d: {} });
    expect(rig.client.stats.eventsPerSec).toBe(51);
  });
});
