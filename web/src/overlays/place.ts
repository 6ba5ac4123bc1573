import { layoutViewport } from './zoom';

export type Side = 'top' | 'bottom' | 'left' | 'right';
export type Align = 'start' | 'center' | 'end';

export interface AnchorRect {
  left: number;
  top: number;
  right: number;
  bottom: number;
}

export interface Viewport {
  width: number;
  height: number;
}

/** Keeps floating boxes this far from the window edges. */
const EDGE = 8;

const flipped: Record<Side, Side> = { top: 'bottom', bottom: 'top', left: 'right', right: 'left' };

function overflows(side: Side, r: AnchorRect, w: number, h: number, gap: number, vp: Viewport): boolean {
  switch (side) {
    case 'top':
      return r.top - h - gap < EDGE;
    case 'bottom':
      return r.bottom + h + gap > vp.height - EDGE;
    case 'right':
      return r.right + w + gap > vp.width - EDGE;
    case 'left':
      return r.left - w - gap < EDGE;
  }
}

function cross(start: number, end: number, size: number, align: Align): number {
  if (align === 'start') return start;
  if (align === 'end') return end - size;
  return (start + end) / 2 - size / 2;
}

function clamp(v: number, size: number, limit: number): number {
  // The lower bound wins when the box is larger than the window.
  return Math.max(EDGE, Math.min(v, limit - size - EDGE));
}

/**
 * Where a box of `width` × `height` goes next to `rect`, in layout pixels (see
 * zoom.ts). Flips once to the opposite side when the requested side lacks
 * room, then clamps into the window.
 */
export function place(
  rect: AnchorRect,
  width: number,
  height: number,
  side: Side,
  gap = 8,
  align: Align = 'center',
  viewport: Viewport = layoutViewport(),
): { x: number; y: number } {
  const s = overflows(side, rect, width, height, gap, viewport) ? flipped[side] : side;
  let x: number;
  let y: number;
  if (s === 'top' || s === 'bottom') {
    x = cross(rect.left, rect.right, width, align);
    y = s === 'top' ? rect.top - height - gap : rect.bottom + gap;
  } else {
    y = cross(rect.top, rect.bottom, height, align);
    x = s === 'left' ? rect.left - width - gap : rect.right + gap;
  }
  return { x: clamp(x, width, viewport.width), y: clamp(y, height, viewport.height) };
}
