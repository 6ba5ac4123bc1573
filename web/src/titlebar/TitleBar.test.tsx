import { act, fireEvent, render, screen } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { TitleBar } from './TitleBar';

const controls = vi.hoisted(() => {
  const state = { available: true, resized: [] as Array<(maximized: boolean) => void>, unsubscribed: 0 };
  return {
    state,
    minimize: vi.fn(() => Promise.resolve()),
    toggleMaximize: vi.fn(() => Promise.resolve()),
    close: vi.fn(() => Promise.reject('window gone')),
    isMaximized: vi.fn(() => Promise.resolve(false)),
    startDragging: vi.fn(() => Promise.resolve()),
    toggleMaximizeFromDrag: vi.fn(() => Promise.resolve()),
  };
});

vi.mock('../native', () => ({
  windowControls: {
    get available() {
      return controls.state.available;
    },
    minimize: () => controls.minimize(),
    toggleMaximize: () => controls.toggleMaximize(),
    close: () => controls.close(),
    isMaximized: () => controls.isMaximized(),
    startDragging: () => controls.startDragging(),
    toggleMaximizeFromDrag: () => controls.toggleMaximizeFromDrag(),
    onResized(callback: (maximized: boolean) => void) {
      controls.state.resized.push(callback);
      return () => {
        controls.state.unsubscribed += 1;
      };
    },
  },
}));

beforeEach(() => {
  controls.state.available = true;
  controls.state.resized = [];
  controls.state.unsubscribed = 0;
  controls.isMaximized.mockImplementation(() => Promise.resolve(false));
});

afterEach(() => vi.clearAllMocks());

const buttonNames = () => screen.queryAllByRole('button').map((b) => b.getAttribute('aria-label'));

describe('TitleBar', () => {
  it('shows the brand and no window buttons in a plain browser', () => {
    controls.state.available = false;
    render(<TitleBar right={<span>pill</span>} />);
    expect(screen.getByText('Velko')).toBeTruthy();
    expect(document.querySelector('img[src="/icon.svg"]')).toBeTruthy();
    expect(buttonNames()).toEqual([]);
    expect(screen.getByText('pill')).toBeTruthy();
  });

  it('shows the three window buttons in the shell, after the right slot', () => {
    render(<TitleBar right={<button type="button" aria-label="Pill" />} />);
    expect(buttonNames()).toEqual(['Pill', 'Minimize', 'Maximize', 'Close']);
  });

  it('replaces the brand with the left slot and renders the centre slot', () => {
    render(<TitleBar left={<span>tabs</span>} center={<span>search</span>} />);
    expect(screen.queryByText('Velko')).toBeNull();
    expect(screen.getByText('tabs')).toBeTruthy();
    expect(screen.getByText('search')).toBeTruthy();
  });

  it('follows the window: first answer, then resize events; stops listening on unmount', async () => {
    controls.isMaximized.mockImplementation(() => Promise.resolve(true));
    const { unmount } = render(<TitleBar />);
    expect(await screen.findByRole('button', { name: 'Restore' })).toBeTruthy();
    act(() => controls.state.resized.forEach((cb) => cb(false)));
    expect(screen.getByRole('button', { name: 'Maximize' })).toBeTruthy();
    act(() => controls.state.resized.forEach((cb) => cb(true)));
    const restore = screen.getByRole('button', { name: 'Restore' });
    expect(restore.querySelector('path')?.getAttribute('d')).toBe('M2.5 2.5V.5h7v7h-2M.5 2.5h7v7h-7z');
    unmount();
    expect(controls.state.unsubscribed).toBe(1);
  });

  it('sends each button to its window command without waiting on it', () => {
    render(<TitleBar />);
    fireEvent.click(screen.getByRole('button', { name: 'Minimize' }));
    fireEvent.click(screen.getByRole('button', { name: 'Maximize' }));
    fireEvent.click(screen.getByRole('button', { name: 'Close' }));
    expect(controls.minimize).toHaveBeenCalledTimes(1);
    expect(controls.toggleMaximize).toHaveBeenCalledTimes(1);
    expect(controls.close).toHaveBeenCalledTimes(1);
  });

  /** Press, then move the held pointer by `dx` pixels. */
  function drag(target: Element, dx: number) {
    fireEvent.mouseDown(target, { button: 0, buttons: 1, detail: 1, clientX: 100, clientY: 20 });
    fireEvent.mouseMove(target, { buttons: 1, clientX: 100 + dx, clientY: 20 });
  }

  it.each([
    ['the brand text', () => screen.getByText('Velko'), 1],
    ['the empty centre', () => document.querySelector('[data-drag-region] + [data-drag-region]')!, 1],
    ['plain text in the left slot', () => screen.getByText('tab text'), 1],
    ['a button in the left slot', () => screen.getByRole('button', { name: 'Tab' }), 0],
    ['the right part', () => screen.getByText('pill'), 0],
    ['a window button', () => screen.getByRole('button', { name: 'Minimize' }), 0],
  ])('dragging on %s moves the window: %s', (name, target, drags) => {
    const left = (
      <>
        <span>tab text</span>
        <button type="button" aria-label="Tab" />
      </>
    );
    render(<TitleBar left={name.includes('left slot') ? left : undefined} right={<span>pill</span>} />);
    drag(target(), 10);
    fireEvent.mouseMove(target(), { buttons: 1, clientX: 140, clientY: 20 });
    expect(controls.startDragging).toHaveBeenCalledTimes(drags);
    expect(controls.toggleMaximizeFromDrag).not.toHaveBeenCalled();
  });

  it('starts no move for a press without motion, a jitter, or a move after release', () => {
    render(<TitleBar />);
    const brand = screen.getByText('Velko');
    drag(brand, 2);
    fireEvent.mouseUp(brand, { button: 0 });
    fireEvent.mouseMove(brand, { buttons: 0, clientX: 150, clientY: 20 });
    expect(controls.startDragging).not.toHaveBeenCalled();
  });

  it('does not drag on a secondary press, nor outside the shell', () => {
    const { unmount } = render(<TitleBar />);
    fireEvent.mouseDown(screen.getByText('Velko'), { button: 2, buttons: 2, detail: 1 });
    fireEvent.mouseMove(screen.getByText('Velko'), { buttons: 3, clientX: 150 });
    unmount();
    controls.state.available = false;
    render(<TitleBar />);
    drag(screen.getByText('Velko'), 20);
    expect(controls.startDragging).not.toHaveBeenCalled();
  });

  it('a double click on a drag part toggles maximize and starts no move', () => {
    render(<TitleBar />);
    const brand = screen.getByText('Velko');
    fireEvent.mouseDown(brand, { button: 0, buttons: 1, detail: 1 });
    fireEvent.mouseUp(brand, { button: 0 });
    fireEvent.mouseDown(brand, { button: 0, buttons: 1, detail: 2 });
    fireEvent.mouseUp(brand, { button: 0 });
    expect(controls.toggleMaximizeFromDrag).toHaveBeenCalledTimes(1);
    expect(controls.startDragging).not.toHaveBeenCalled();
  });

  it('counts two quick presses in one place as a double click even without a click count', () => {
    render(<TitleBar />);
    const brand = screen.getByText('Velko');
    fireEvent.mouseDown(brand, { button: 0, buttons: 1, detail: 1, clientX: 40, clientY: 20 });
    fireEvent.mouseDown(brand, { button: 0, buttons: 1, detail: 1, clientX: 41, clientY: 21 });
    expect(controls.toggleMaximizeFromDrag).toHaveBeenCalledTimes(1);
    // A third press is a new first press: dragging from it moves the window.
    fireEvent.mouseDown(brand, { button: 0, buttons: 1, detail: 1, clientX: 41, clientY: 21 });
    fireEvent.mouseMove(brand, { buttons: 1, clientX: 60, clientY: 21 });
    expect(controls.startDragging).toHaveBeenCalledTimes(1);
  });

  it('a double click on a window button does not toggle through the drag path', () => {
    render(<TitleBar />);
    fireEvent.mouseDown(screen.getByRole('button', { name: 'Maximize' }), { button: 0, detail: 2 });
    expect(controls.toggleMaximizeFromDrag).not.toHaveBeenCalled();
  });
});
