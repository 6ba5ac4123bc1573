import { useLayoutEffect, useRef, useState, type CSSProperties, type HTMLAttributes, type ReactNode } from 'react';
import { createPortal } from 'react-dom';
import { joinClasses } from '../ui/joinClasses';
import { initialFocusIn, useFocusReturn } from './focus';
import { place, type Align, type AnchorRect, type Side } from './place';
import { layoutSize } from './zoom';
import { LayerContext, useLayer } from './useLayer';
import { portalGuard } from './portalGuard';
import css from './Popover.module.css';

export interface PopoverProps {
  /** The rectangle to float next to, in layout pixels (`elementBox`). */
  anchor: AnchorRect;
  side?: Side;
  align?: Align;
  onClose: () => void;
  children?: ReactNode;
  className?: string;
  rootProps?: HTMLAttributes<HTMLDivElement>;
  /**
   * Focus the first field (or the `data-autofocus` element) once the popover
   * is placed, and give the focus back on close when it is still inside.
   */
  autoFocus?: boolean;
}

const OFFSCREEN: CSSProperties = { left: -10000, top: -10000, visibility: 'hidden' };

export function Popover({
  anchor,
  side = 'right',
  align = 'start',
  onClose,
  children,
  className,
  rootProps,
  autoFocus = false,
}: PopoverProps) {
  const ref = useRef<HTMLDivElement>(null);
  const [pos, setPos] = useState<{ x: number; y: number } | null>(null);
  const onCloseRef = useRef(onClose);
  onCloseRef.current = onClose;

  const layer = useLayer('popover', () => ref.current, {
    onEscape: () => onClose(),
    onPointerOutside: () => onClose(),
  });

  const { left, top, right, bottom } = anchor;
  useLayoutEffect(() => {
    const el = ref.current;
    if (!el) return;
    // Measure once off-screen, then move into place.
    const size = layoutSize(el);
    setPos(place({ left, top, right, bottom }, size.width, size.height, side, 8, align));
  }, [left, top, right, bottom, side, align]);

  // Focus once placed: while it is measured off-screen the popover is hidden,
  // and a browser does not focus a hidden element (an input's own autofocus
  // would fire then and be lost).
  const placed = pos !== null;
  useLayoutEffect(() => {
    if (placed && autoFocus && ref.current) initialFocusIn(ref.current).focus({ preventScroll: true });
  }, [placed, autoFocus]);

  useFocusReturn(ref, { active: autoFocus });

  useLayoutEffect(() => {
    const onResize = () => onCloseRef.current();
    window.addEventListener('resize', onResize);
    return () => window.removeEventListener('resize', onResize);
  }, []);
  const style: CSSProperties = { ...rootProps?.style, ...(pos ? { left: pos.x, top: pos.y } : OFFSCREEN) };
  return createPortal(
    <LayerContext.Provider value={layer}>
      <div
        {...rootProps}
        {...portalGuard(rootProps)}
        ref={ref}
        className={joinClasses(css.popover, className, rootProps?.className)}
        style={style}
      >
        {children}
      </div>
    </LayerContext.Provider>,
    document.body,
  );
}
