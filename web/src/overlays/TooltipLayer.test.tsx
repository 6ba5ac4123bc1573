import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { act, fireEvent, render, screen } from '@testing-library/react';
import { TooltipLayer } from './TooltipLayer';

function page() {
  return render(
    <div>
      <button data-tip="Mute" id="mute">
        <span id="mute-icon">M</span>
      </button>
      <button data-tip="Deafen" data-tip-side="bottom" id="deafen">
        D
      </button>
      <button data-tip="" id="empty">
        E
      </button>
      <p id="plain">text</p>
      <TooltipLayer />
    </div>,
  );
}

const over = (id: string) => act(() => void fireEvent.pointerOver(document.getElementById(id)!));
const wait = (ms: number) => act(() => void vi.advanceTimersByTime(ms));
const tip = () => screen.queryByRole('tooltip');

describe('TooltipLayer', () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => vi.useRealTimers());

  it('shows the data-tip text after the pointer rests 450 ms, also when entering through a child', () => {
    page();
    over('mute-icon');
    wait(449);
    expect(tip()).toBeNull();
    wait(1);
    expect(tip()?.textContent).toBe('Mute');
    // Moving inside the same element keeps the tooltip and starts nothing new.
    over('mute');
    expect(tip()?.textContent).toBe('Mute');
  });

  it('does not show when the pointer leaves within 450 ms, and moves to the next element', () => {
    page();
    over('mute');
    wait(300);
    over('plain');
    wait(1000);
    expect(tip()).toBeNull();
    over('deafen');
    wait(450);
    expect(tip()?.textContent).toBe('Deafen');
    over('empty');
    expect(tip()).toBeNull();
    wait(1000);
    expect(tip()).toBeNull();
  });

  it.each([
    ['a wheel turn', () => fireEvent.wheel(document.getElementById('plain')!)],
    ['a press', () => fireEvent.pointerDown(document.getElementById('mute')!)],
    ['the window losing focus', () => fireEvent.blur(window)],
  ])('vanishes at %s and cancels a pending one', (_name, event) => {
    page();
    over('mute');
    wait(450);
    expect(tip()).not.toBeNull();
    act(() => void event());
    expect(tip()).toBeNull();

    over('deafen');
    wait(200);
    act(() => void event());
    wait(1000);
    expect(tip()).toBeNull();
  });

  it.each([
    [
      'the element itself',
      (show: boolean) => (
        <div>
          {show ? (
            <button data-tip="Close panel" id="anchor">
              x
            </button>
          ) : null}
        </div>
      ),
    ],
    [
      'a section around it',
      (show: boolean) =>
        show ? (
          <section>
            <button data-tip="Close panel" id="anchor">
              x
            </button>
          </section>
        ) : (
          <p />
        ),
    ],
  ])('hides when %s leaves the page under the resting pointer, and not for other changes', async (_name, view) => {
    const { rerender } = render(
      <div>
        {view(true)}
        <ul id="list" />
        <TooltipLayer />
      </div>,
    );
    over('anchor');
    wait(450);
    expect(tip()?.textContent).toBe('Close panel');
    // Unrelated changes elsewhere leave it up.
    await act(async () => void document.getElementById('list')!.append(document.createElement('li')));
    expect(tip()?.textContent).toBe('Close panel');

    await act(async () =>
      rerender(
        <div>
          {view(false)}
          <ul id="list" />
          <TooltipLayer />
        </div>,
      ),
    );
    expect(tip()).toBeNull();
  });

  it('shows nothing for an element removed while waiting', () => {
    page();
    over('deafen');
    document.getElementById('deafen')!.remove();
    wait(450);
    expect(tip()).toBeNull();
  });
});
