import { afterEach, describe, expect, it, vi } from 'vitest';
import { fireEvent, render, screen } from '@testing-library/react';
import { resetZoomProbe } from '../overlays/zoom';
import { ResizeHandle } from './ResizeHandle';

function setZoom(zoom: number) {
  (document.documentElement.style as CSSStyleDeclaration & { zoom: string }).zoom = zoom === 1 ? '' : String(zoom);
  resetZoomProbe();
}

function mount(side: 'left' | 'right', value = 250, min = 200, max = 380) {
  const onChange = vi.fn();
  const view = render(<ResizeHandle side={side} min={min} max={max} value={value} onChange={onChange} label="Resize" />);
  return { onChange, handle: screen.getByRole('separator'), ...view };
}

// jsdom has no pointer capture; the handle tolerates that.
function drag(handle: HTMLElement, fromX: number, toX: number) {
  fireEvent.pointerDown(handle, { pointerId: 1, button: 0, clientX: fromX });
  fireEvent.pointerMove(handle, { pointerId: 1, clientX: toX });
  fireEvent.pointerUp(handle, { pointerId: 1, clientX: toX });
}

afterEach(() => setZoom(1));

describe('ResizeHandle drags', () => {
  it.each([
    // zoom, side, pointer travel (client px), reported width
    [1, 'left', 40, 290],
    [1, 'left', -30, 220],
    [1, 'right', 40, 210],
    [1, 'right', -60, 310],
    // At 150 % the pane edge follows the pointer: 60 client px are 40 layout px.
    [1.5, 'left', 60, 290],
    [1.5, 'right', 60, 210],
    [1.5, 'left', 31, 271],
    // Clamped to the pane's range.
    [1, 'left', 400, 380],
    [1, 'left', -400, 200],
    [1.5, 'right', -400, 380],
  ] as const)('zoom %s, %s pane, travel %s → %s', (zoom, side, travel, expected) => {
    setZoom(zoom);
    const { handle, onChange } = mount(side);
    drag(handle, 500, 500 + travel);
    expect(onChange).toHaveBeenLastCalledWith(expected);
  });

  it('shows the resize cursor on the whole page only while dragging, also when unmounted mid-drag', () => {
    const { handle, onChange, unmount } = mount('left');
    fireEvent.pointerDown(handle, { pointerId: 3, button: 0, clientX: 10 });
    expect(document.documentElement.hasAttribute('data-col-resize')).toBe(true);
    fireEvent.pointerMove(handle, { pointerId: 4, clientX: 90 });
    expect(onChange).not.toHaveBeenCalled(); // another pointer does not drive it
    unmount();
    expect(document.documentElement.hasAttribute('data-col-resize')).toBe(false);
  });

  it('reports 260 on double-click without clamping', () => {
    const { handle, onChange } = mount('right', 400, 320, 460);
    fireEvent.doubleClick(handle);
    expect(onChange).toHaveBeenCalledWith(260);
  });
});

describe('ResizeHandle keys', () => {
  it.each([
    ['left', 'ArrowRight', false, 260],
    ['left', 'ArrowLeft', false, 240],
    ['left', 'ArrowRight', true, 290],
    ['right', 'ArrowLeft', false, 260],
    ['right', 'ArrowRight', true, 210],
    ['right', 'ArrowRight', false, 240],
  ] as const)('%s pane, %s (shift %s) → %s', (side, key, shiftKey, expected) => {
    const { handle, onChange } = mount(side, 250);
    fireEvent.keyDown(handle, { key, shiftKey });
    expect(onChange).toHaveBeenCalledWith(expected);
  });

  it('clamps keyboard steps and exposes its range', () => {
    const { handle, onChange } = mount('left', 375);
    fireEvent.keyDown(handle, { key: 'ArrowRight', shiftKey: true });
    expect(onChange).toHaveBeenCalledWith(380);
    expect(handle.getAttribute('aria-valuemin')).toBe('200');
    expect(handle.getAttribute('aria-valuemax')).toBe('380');
    expect(handle.getAttribute('aria-valuenow')).toBe('375');
  });
});
