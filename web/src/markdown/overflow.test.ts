import { afterEach, describe, expect, it, vi } from 'vitest';

/** A ResizeObserver that records what it observes and answers when told. */
class FakeObserver {
  static made: FakeObserver[] = [];
  observed = new Set<Element>();
  constructor(readonly answer: (entries: ResizeObserverEntry[]) => void) {
    FakeObserver.made.push(this);
  }
  observe(el: Element) {
    this.observed.add(el);
  }
  unobserve(el: Element) {
    this.observed.delete(el);
  }
  disconnect() {}
  fire() {
    this.answer([...this.observed].map((target) => ({ target }) as ResizeObserverEntry));
  }
}

function block(scrollWidth: number, clientWidth: number): HTMLElement {
  const el = document.createElement('pre');
  Object.defineProperties(el, {
    scrollWidth: { value: scrollWidth },
    clientWidth: { value: clientWidth },
    scrollHeight: { value: 20 },
    clientHeight: { value: 20 },
  });
  return el;
}

/** overflow.ts afresh, with its frame callbacks held until `paint` runs them. */
async function setUp() {
  vi.resetModules();
  FakeObserver.made = [];
  vi.stubGlobal('ResizeObserver', FakeObserver);
  const frames: FrameRequestCallback[] = [];
  vi.spyOn(window, 'requestAnimationFrame').mockImplementation((cb) => frames.push(cb));
  const { watchOverflow } = await import('./overflow');
  const paint = async () => {
    for (const frame of frames.splice(0)) frame(0);
    await new Promise((resolve) => setTimeout(resolve, 0)); // the task after the paint
  };
  const observed = () => FakeObserver.made[0]?.observed ?? new Set<Element>();
  return { watchOverflow, paint, observed };
}

afterEach(() => {
  vi.unstubAllGlobals();
  vi.restoreAllMocks();
});

describe('watchOverflow', () => {
  it('observes a screen of blocks in one batch after the frame that shows them is painted', async () => {
    const { watchOverflow, paint, observed } = await setUp();
    const told: [string, boolean][] = [];
    const blocks = { wide: block(900, 400), fits: block(400, 400), rounding: block(401, 400) };
    for (const [name, el] of Object.entries(blocks)) watchOverflow(el, (over) => told.push([name, over]));
    expect(observed().size).toBe(0);
    expect(window.requestAnimationFrame).toHaveBeenCalledTimes(1);
    await paint();
    expect([...observed()]).toEqual(Object.values(blocks));
    FakeObserver.made[0].fire();
    expect(told).toEqual([
      ['wide', true],
      ['fits', false],
      ['rounding', false],
    ]);
  });

  it('never observes a block gone before the paint, and stops telling one that goes after', async () => {
    const { watchOverflow, paint, observed } = await setUp();
    const listener = vi.fn();
    const gone = block(900, 400);
    const stays = block(900, 400);
    watchOverflow(gone, listener)();
    const undo = watchOverflow(stays, listener);
    await paint();
    expect([...observed()]).toEqual([stays]);
    undo();
    expect(observed().size).toBe(0);
    expect(listener).not.toHaveBeenCalled();
  });
});
