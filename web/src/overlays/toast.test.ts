import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { pushToast, runToastAction, toast, toastStackBottom, useToasts } from './toast';
import { box } from './zoom';

const texts = () => useToasts.getState().toasts.map((t) => t.text);

describe('toast store', () => {
  beforeEach(() => {
    vi.useFakeTimers();
    useToasts.setState({ toasts: [] });
  });
  afterEach(() => {
    vi.useRealTimers();
  });

  it('shows info and success for 4000 ms and errors for 6000 ms', () => {
    toast.info('saved draft');
    toast.success('Space updated');
    toast.error('Something went wrong');
    vi.advanceTimersByTime(3999);
    expect(texts()).toEqual(['saved draft', 'Space updated', 'Something went wrong']);
    vi.advanceTimersByTime(1);
    expect(texts()).toEqual(['Something went wrong']);
    vi.advanceTimersByTime(2000);
    expect(texts()).toEqual([]);
  });

  it('shows the same text once, for its full time from the latest request', () => {
    // The same news twice (a call declined, called again, declined again):
    // the second must not leave with the first one's time.
    toast.info("Mira can't talk right now");
    vi.advanceTimersByTime(3900);
    toast.info("Mira can't talk right now");
    expect(texts()).toEqual(["Mira can't talk right now"]);
    vi.advanceTimersByTime(3999);
    expect(texts()).toEqual(["Mira can't talk right now"]);
    vi.advanceTimersByTime(1);
    expect(texts()).toEqual([]);
  });

  it('keeps at most four, pushing out the oldest, with growing ids', () => {
    for (const t of ['a', 'b', 'c', 'd', 'e']) toast.info(t);
    const shown = useToasts.getState().toasts;
    expect(shown.map((t) => t.text)).toEqual(['b', 'c', 'd', 'e']);
    const ids = shown.map((t) => t.id);
    expect([...ids].sort((x, y) => x - y)).toEqual(ids);
    // A pushed-out text can be shown again at once.
    toast.info('a');
    expect(texts()).toEqual(['c', 'd', 'e', 'a']);
  });

  it('a pushed-out toast timer does not remove a newer toast', () => {
    toast.info('old');
    vi.advanceTimersByTime(1000);
    for (const t of ['1', '2', '3', '4']) toast.info(t);
    vi.advanceTimersByTime(3000); // old's timer fires
    expect(texts()).toEqual(['1', '2', '3', '4']);
  });

  it('action toasts last 12000 ms unless told otherwise, and the button removes first, then runs', () => {
    const seen: string[][] = [];
    toast.action('Pinged by squad', 'Join', () => seen.push(texts()));
    toast.action('Reminder due', 'Open', () => undefined, undefined, 30000);
    vi.advanceTimersByTime(11999);
    expect(texts()).toEqual(['Pinged by squad', 'Reminder due']);
    const first = useToasts.getState().toasts[0];
    expect(first.kind).toBe('info');
    expect(first.action?.label).toBe('Join');
    runToastAction(first);
    expect(seen).toEqual([['Reminder due']]);
    vi.advanceTimersByTime(1);
    expect(texts()).toEqual(['Reminder due']);
    vi.advanceTimersByTime(18000);
    expect(texts()).toEqual([]);
  });

  it('pushToast reports a suppressed duplicate', () => {
    expect(pushToast('info', 'x', 1000)).toBeTypeOf('number');
    expect(pushToast('error', 'x', 1000)).toBeNull();
  });
});

describe('toast stack place', () => {
  // A window 560 px high; a call's controls 48 px high, 16 px above its foot.
  const controls = box(300, 496, 280, 48);
  it.each([
    ['no controls to keep clear of: 20 px above the foot', [], 20],
    ["above a call's controls, 8 px clear of them", [controls], 72],
    ['above the highest of two rows', [controls, box(300, 420, 280, 40)], 148],
    ['controls not drawn (no height) count for nothing', [box(300, 496, 280, 0)], 20],
    ['controls below the window count for nothing', [box(300, 600, 280, 48)], 20],
    ['controls lower than the stack leave it where it is', [box(300, 548, 280, 10)], 20],
  ])('%s', (_, clear, want) => {
    expect(toastStackBottom(clear, 560)).toBe(want);
  });

  // The call's mini player, 282 px wide in a bottom corner of a window 940 px wide; toasts 480 px wide in the middle.
  const toasts = { left: 230, right: 710 };
  it.each([
    ["a player in the bottom-right corner under the toasts' right end", box(642, 325, 282, 219), toasts, 243],
    ['a player in the bottom-left corner under their left end', box(16, 325, 282, 219), toasts, 243],
    ['a short toast that ends before the player', box(642, 325, 282, 219), { left: 400, right: 540 }, 20],
    ['a player wholly beside toasts in a wide window', box(1264, 325, 320, 219), { left: 560, right: 1040 }, 20],
    ['edges that only touch', box(710, 325, 282, 219), toasts, 20],
  ])('beside the toasts or under them: %s', (_, player, across, want) => {
    expect(toastStackBottom([player], 560, across)).toBe(want);
  });
});
