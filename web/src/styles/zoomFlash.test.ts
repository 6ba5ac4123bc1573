import { afterEach, describe, expect, it, vi } from 'vitest';
import { showZoomFlash } from './zoomFlash';

afterEach(() => vi.useRealTimers());

describe('showZoomFlash', () => {
  it('reuses one status element and hides it 1200 ms after the last of several steps', () => {
    vi.useFakeTimers();
    showZoomFlash(1.1);
    vi.advanceTimersByTime(1000);
    showZoomFlash(1.25);
    vi.advanceTimersByTime(1000);
    showZoomFlash(1.5);
    const flashes = document.querySelectorAll('#zoom-flash');
    expect(flashes).toHaveLength(1);
    const flash = flashes[0];
    expect(flash.getAttribute('role')).toBe('status');
    expect(flash.textContent).toBe('150%');
    vi.advanceTimersByTime(1199);
    expect(flash.hasAttribute('data-show')).toBe(true);
    vi.advanceTimersByTime(1);
    expect(flash.hasAttribute('data-show')).toBe(false);
    expect(flash.textContent).toBe('150%');
  });

  it('shows whole percents', () => {
    showZoomFlash(0.6666);
    expect(document.getElementById('zoom-flash')!.textContent).toBe('67%');
  });
});
