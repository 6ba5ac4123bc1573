// The set-up done once the page is away: on the first blur or hide, or, for a
// page that starts away, at an idle moment well after start — never at once.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { AWAY_AT_START_DELAY_MS, IDLE_TIMEOUT_MS, onceAway } from './whenAway';

let focused: boolean;
let visibility: DocumentVisibilityState;
let idle: { run: () => void; timeout: number }[];

beforeEach(() => {
  vi.useFakeTimers();
  focused = true;
  visibility = 'visible';
  idle = [];
  vi.spyOn(document, 'hasFocus').mockImplementation(() => focused);
  vi.spyOn(document, 'visibilityState', 'get').mockImplementation(() => visibility);
  Object.assign(window, {
    requestIdleCallback: (run: () => void, o: { timeout: number }) => idle.push({ run, timeout: o.timeout }),
    cancelIdleCallback: () => {},
  });
});

afterEach(() => {
  vi.useRealTimers();
  vi.restoreAllMocks();
});

const hide = () => {
  visibility = 'hidden';
  document.dispatchEvent(new Event('visibilitychange'));
};

describe('onceAway', () => {
  it.each([
    ['a blur', () => window.dispatchEvent(new Event('blur'))],
    ['hiding', hide],
  ])('a page that starts in front sets up on %s, once', (_, leave) => {
    const run = vi.fn();
    onceAway(run);
    vi.advanceTimersByTime(AWAY_AT_START_DELAY_MS * 2);
    expect(run).not.toHaveBeenCalled();
    expect(idle).toEqual([]);
    leave();
    window.dispatchEvent(new Event('blur'));
    hide();
    expect(run).toHaveBeenCalledTimes(1);
  });

  it('a page that starts away waits for an idle moment well after start', () => {
    focused = false;
    const run = vi.fn();
    onceAway(run);
    vi.advanceTimersByTime(AWAY_AT_START_DELAY_MS - 1);
    expect(idle).toEqual([]);
    vi.advanceTimersByTime(1);
    expect(idle).toEqual([{ run: expect.any(Function), timeout: IDLE_TIMEOUT_MS }]);
    expect(run).not.toHaveBeenCalled();
    idle[0].run();
    hide();
    expect(run).toHaveBeenCalledTimes(1);
  });

  it('a page that starts away and is hidden before that moment sets up then, once; undo stops both', () => {
    focused = false;
    const run = vi.fn();
    onceAway(run);
    hide();
    vi.advanceTimersByTime(AWAY_AT_START_DELAY_MS);
    expect(run).toHaveBeenCalledTimes(1);
    expect(idle).toEqual([]);

    const never = vi.fn();
    const undo = onceAway(never);
    undo();
    vi.advanceTimersByTime(AWAY_AT_START_DELAY_MS);
    hide();
    window.dispatchEvent(new Event('blur'));
    expect(never).not.toHaveBeenCalled();
  });
});
