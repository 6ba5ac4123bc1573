import { useEffect, useRef, type KeyboardEvent, type PointerEvent } from 'react';
import { pointToLayout, zoomSpace, type ZoomSpace } from '../overlays/zoom';
import css from './ResizeHandle.module.css';

export interface ResizeHandleProps {
  /** Which side of the handle the resized pane is on. */
  side: 'left' | 'right';
  min: number;
  max: number;
  value: number;
  onChange: (width: number) => void;
  /** Accessible name of the separator. */
  label?: string;
}

export const HANDLE_DOUBLE_CLICK_WIDTH = 260;
const KEY_STEP = 10;
const KEY_STEP_SHIFT = 40;

/** Attribute on the root element while a pane is being resized (cursor, no text selection). */
const DRAG_ATTR = 'data-col-resize';

function clamp(v: number, min: number, max: number): number {
  return Math.min(max, Math.max(min, v));
}

/**
 * The width a drag reports: pointer travel is in client pixels, the panes are
 * laid out in layout pixels, so the travel is converted through the page zoom
 * before it moves the edge (else the edge runs ahead of the pointer at 150 %).
 */
export function dragWidth(
  side: 'left' | 'right',
  startValue: number,
  startX: number,
  x: number,
  min: number,
  max: number,
  zs: ZoomSpace,
): number {
  const travel = pointToLayout(x, 0, zs).x - pointToLayout(startX, 0, zs).x;
  const d = side === 'left' ? travel : -travel;
  return Math.round(clamp(startValue + d, min, max));
}

/** The width an arrow key reports, or null for other keys. */
export function keyWidth(
  side: 'left' | 'right',
  value: number,
  key: string,
  shift: boolean,
  min: number,
  max: number,
): number | null {
  if (key !== 'ArrowLeft' && key !== 'ArrowRight') return null;
  const step = shift ? KEY_STEP_SHIFT : KEY_STEP;
  // For a pane on the left ArrowRight widens; for a pane on the right ArrowLeft does.
  const widen = (key === 'ArrowRight') === (side === 'left');
  return Math.round(clamp(value + (widen ? step : -step), min, max));
}

/** An 8 px strip between two cards that resizes the pane on its `side`. */
export function ResizeHandle({ side, min, max, value, onChange, label }: ResizeHandleProps) {
  const drag = useRef<{ pointerId: number; startX: number; startValue: number; zs: ZoomSpace } | null>(null);

  const endDrag = () => {
    drag.current = null;
    document.documentElement.removeAttribute(DRAG_ATTR);
  };

  // Unmounting mid-drag must not leave the page with the resize cursor.
  useEffect(
    () => () => {
      if (drag.current) endDrag();
    },
    [],
  );

  const onPointerDown = (e: PointerEvent<HTMLDivElement>) => {
    if (e.button !== 0) return;
    e.preventDefault();
    try {
      e.currentTarget.setPointerCapture(e.pointerId);
    } catch {
      // A synthetic pointer cannot be captured; moves still arrive while over the strip.
    }
    drag.current = { pointerId: e.pointerId, startX: e.clientX, startValue: value, zs: zoomSpace() };
    document.documentElement.setAttribute(DRAG_ATTR, '');
  };

  const onPointerMove = (e: PointerEvent<HTMLDivElement>) => {
    const d = drag.current;
    if (!d || d.pointerId !== e.pointerId) return;
    onChange(dragWidth(side, d.startValue, d.startX, e.clientX, min, max, d.zs));
  };

  const onPointerUp = (e: PointerEvent<HTMLDivElement>) => {
    if (!drag.current || drag.current.pointerId !== e.pointerId) return;
    try {
      e.currentTarget.releasePointerCapture(e.pointerId);
    } catch {
      // Already released.
    }
    endDrag();
  };

  const onKeyDown = (e: KeyboardEvent<HTMLDivElement>) => {
    const next = keyWidth(side, value, e.key, e.shiftKey, min, max);
    if (next === null) return;
    e.preventDefault();
    onChange(next);
  };

  return (
    <div
      className={css.handle}
      role="separator"
      aria-orientation="vertical"
      aria-label={label}
      aria-valuemin={min}
      aria-valuemax={max}
      aria-valuenow={value}
      tabIndex={0}
      data-side={side}
      onPointerDown={onPointerDown}
      onPointerMove={onPointerMove}
      onPointerUp={onPointerUp}
      onPointerCancel={onPointerUp}
      onLostPointerCapture={() => drag.current && endDrag()}
      onDoubleClick={() => onChange(HANDLE_DOUBLE_CLICK_WIDTH)}
      onKeyDown={onKeyDown}
    />
  );
}
