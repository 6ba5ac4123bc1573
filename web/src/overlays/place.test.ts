import { describe, expect, it } from 'vitest';
import { place, type Align, type Side } from './place';
import { box, layoutViewport, pointToLayout, rectToLayout } from './zoom';

const vp = { width: 1000, height: 800 };
const mid = box(400, 300, 100, 40); // left 400, top 300, right 500, bottom 340

describe('place', () => {
  const cases: Array<[string, ReturnType<typeof box>, number, number, Side, number, Align, { x: number; y: number }]> = [
    ['top, centred', mid, 120, 30, 'top', 8, 'center', { x: 390, y: 262 }],
    ['bottom, start', mid, 120, 30, 'bottom', 8, 'start', { x: 400, y: 348 }],
    ['bottom, end', mid, 120, 30, 'bottom', 8, 'end', { x: 380, y: 348 }],
    ['right, start', mid, 200, 100, 'right', 8, 'start', { x: 508, y: 300 }],
    ['left, centred', mid, 200, 100, 'left', 6, 'center', { x: 194, y: 270 }],
    ['right, end', mid, 200, 100, 'right', 8, 'end', { x: 508, y: 240 }],
    // Flips.
    ['top flips to bottom near the top edge', box(400, 20, 100, 20), 120, 30, 'top', 6, 'center', { x: 390, y: 46 }],
    ['bottom flips to top near the bottom edge', box(400, 740, 100, 20), 120, 40, 'bottom', 8, 'start', { x: 400, y: 692 }],
    ['right flips to left near the right edge', box(900, 300, 50, 20), 200, 100, 'right', 8, 'start', { x: 692, y: 300 }],
    ['left flips to right near the left edge', box(30, 300, 50, 20), 200, 100, 'left', 8, 'start', { x: 88, y: 300 }],
    // Exactly at the 8 px margin: no flip.
    ['top with exactly 8 px to spare stays', box(400, 46, 100, 20), 120, 30, 'top', 8, 'start', { x: 400, y: 8 }],
    // The flipped side is not checked again: it is clamped instead.
    ['flipped side is clamped, not flipped back', box(400, 10, 100, 780), 120, 300, 'top', 8, 'start', { x: 400, y: 492 }],
    // Clamping on the cross axis.
    ['centred box clamps to the left edge', box(0, 300, 20, 20), 200, 30, 'top', 6, 'center', { x: 8, y: 264 }],
    ['end-aligned box clamps to the right edge', box(980, 300, 20, 20), 300, 30, 'bottom', 6, 'start', { x: 692, y: 326 }],
    ['box larger than the window sits at 8, 8', box(400, 300, 10, 10), 2000, 1500, 'bottom', 8, 'center', { x: 8, y: 8 }],
  ];
  it.each(cases)('%s', (_name, rect, w, h, side, gap, align, want) => {
    expect(place(rect, w, h, side, gap, align, vp)).toEqual(want);
  });

  it('defaults to gap 8 and centred', () => {
    expect(place(mid, 100, 20, 'bottom', undefined, undefined, vp)).toEqual({ x: 400, y: 348 });
  });
});

describe('zoom conversion', () => {
  // At uiScale 1.5 a 1500 × 900 window is 1000 × 600 layout pixels.
  const zoomedRects = { zoom: 1.5, rectZoom: 1.5 }; // engines with standardised zoom
  const layoutRects = { zoom: 1.5, rectZoom: 1 }; // the shell's engine

  it('turns pointer positions into layout pixels on either engine', () => {
    expect(pointToLayout(1500, 600, zoomedRects)).toEqual({ x: 1000, y: 400 });
    expect(pointToLayout(1500, 600, layoutRects)).toEqual({ x: 1000, y: 400 });
  });

  it('turns rectangles into layout pixels only where they come zoomed', () => {
    expect(rectToLayout({ left: 150, top: 300, width: 60, height: 30 }, zoomedRects)).toEqual(box(100, 200, 40, 20));
    expect(rectToLayout({ left: 100, top: 200, width: 40, height: 20 }, layoutRects)).toEqual(box(100, 200, 40, 20));
  });

  it('places against the layout-size window, so boxes stay on screen when zoomed', () => {
    Object.defineProperty(window, 'innerWidth', { configurable: true, value: 1500 });
    Object.defineProperty(window, 'innerHeight', { configurable: true, value: 900 });
    const view = layoutViewport(zoomedRects);
    expect(view).toEqual({ width: 1000, height: 600 });
    // A button at the right edge (client x 1440..1490): the tooltip must not
    // be placed as if the window were 1500 layout pixels wide.
    const anchor = rectToLayout({ left: 1440, top: 600, width: 50, height: 30 }, zoomedRects);
    const at = place(anchor, 200, 30, 'top', 6, 'center', view);
    expect(at.x + 200).toBeLessThanOrEqual(1000 - 8);
    expect(at).toEqual({ x: 792, y: 364 });
  });
});
