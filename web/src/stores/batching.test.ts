import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { createStore, type StoreApi } from 'zustand/vanilla';
import { HOLD_LIMIT_MS, batchUntilFrame, batchWrites, batchable, releaseHeld } from './batching';

interface Counts {
  n: number;
  log: string[];
}

function store(name: string): { api: StoreApi<Counts>; heard: string[] } {
  const api = createStore<Counts>()((_set, _get, a) => {
    batchable(a);
    return { n: 0, log: [] };
  });
  const heard: string[] = [];
  api.subscribe((s, before) => heard.push(`${name} ${before.n}→${s.n}`));
  return { api, heard };
}

const add = (api: StoreApi<Counts>, what: string) => api.setState((s) => ({ n: s.n + 1, log: [...s.log, what] }));

describe('held until the frame', () => {
  let visibility: DocumentVisibilityState;
  beforeEach(() => {
    vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout', 'requestAnimationFrame', 'cancelAnimationFrame'] });
    visibility = 'visible';
    vi.spyOn(document, 'visibilityState', 'get').mockImplementation(() => visibility);
  });
  afterEach(() => {
    releaseHeld();
    vi.unstubAllGlobals();
    vi.useRealTimers();
  });

  it('the events of one frame are heard once, at the frame, by both stores; reads see every write at once', () => {
    const a = store('a');
    const b = store('b');
    for (let i = 0; i < 50; i++)
      batchUntilFrame(() => {
        add(a.api, `a${i}`);
        if (i % 10 === 0) add(b.api, `b${i}`);
        expect(a.api.getState().n).toBe(i + 1);
      });
    expect([...a.heard, ...b.heard]).toEqual([]);
    expect(a.api.getState().log.slice(-2)).toEqual(['a48', 'a49']);
    vi.advanceTimersToNextFrame();
    expect([...a.heard, ...b.heard]).toEqual(['a 0→50', 'b 0→5']);
    // Nothing left waiting: the limit's timer does not tell anyone again.
    vi.advanceTimersByTime(HOLD_LIMIT_MS * 2);
    expect(a.heard).toHaveLength(1);
  });

  it('any other write lets what is held go first, and is heard at once, on top of it', () => {
    const a = store('a');
    const b = store('b');
    batchUntilFrame(() => add(a.api, 'live'));
    batchUntilFrame(() => add(b.api, 'live'));
    // My own send, a page of history: not held, and the held writes are kept, not overwritten.
    add(a.api, 'mine');
    expect(a.heard).toEqual(['a 0→1', 'a 1→2']);
    expect(b.heard).toEqual(['b 0→1']);
    expect(a.api.getState().log).toEqual(['live', 'mine']);
    batchUntilFrame(() => add(a.api, 'live 2'));
    batchWrites(() => add(b.api, 'batched'));
    expect(a.heard).toEqual(['a 0→1', 'a 1→2', 'a 2→3']);
    expect(b.heard).toEqual(['b 0→1', 'b 1→2']);
    vi.advanceTimersToNextFrame();
    expect(a.heard).toHaveLength(3);
  });

  it('no frame to wait for: heard at once when the page is hidden, and after HOLD_LIMIT_MS when frames stop', () => {
    const a = store('a');
    visibility = 'hidden';
    batchUntilFrame(() => add(a.api, 'hidden'));
    expect(a.heard).toEqual(['a 0→1']);
    visibility = 'visible';
    // A window the system stopped drawing: its frames never come.
    vi.stubGlobal('requestAnimationFrame', () => 1);
    vi.stubGlobal('cancelAnimationFrame', () => {});
    batchUntilFrame(() => add(a.api, 'no frame comes'));
    vi.advanceTimersByTime(HOLD_LIMIT_MS - 1);
    expect(a.heard).toHaveLength(1);
    vi.advanceTimersByTime(1);
    expect(a.heard).toEqual(['a 0→1', 'a 1→2']);
  });

  it('a nested batch is heard when the outermost ends, which decides whether to hold; a throwing event still is', () => {
    const a = store('a');
    batchWrites(() => batchUntilFrame(() => add(a.api, 'inside a plain batch')));
    expect(a.heard).toEqual(['a 0→1']);
    batchUntilFrame(() => batchWrites(() => add(a.api, 'plain inside an event')));
    expect(a.heard).toHaveLength(1);
    expect(() =>
      batchUntilFrame(() => {
        add(a.api, 'before the fault');
        throw new Error('handler failed');
      }),
    ).toThrow('handler failed');
    vi.advanceTimersToNextFrame();
    expect(a.heard).toEqual(['a 0→1', 'a 1→3']);
    // An event that writes nothing waits for no frame and tells nobody.
    batchUntilFrame(() => a.api.setState((s) => s));
    expect(vi.getTimerCount()).toBe(0);
  });
});
