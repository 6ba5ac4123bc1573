import { useLayoutEffect, useMemo, useRef, useState, type CSSProperties, type HTMLAttributes, type ReactNode } from 'react';
import { createPortal } from 'react-dom';
import { joinClasses } from '../ui/joinClasses';
import { initialFocusIn, trapTab, useFocusReturn } from './focus';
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
   * is placed, and give the focus back on close when it is still inside. Tab
   * then goes round the popover's own controls: it is drawn over the page, and
   * Tab past its last control went on to those it covers while it stayed open.
   */
  autoFocus?: boolean;
  /**
   * The popover's fixed size in layout pixels, given to its box: it is then
   * placed in its first render instead of being laid out hidden, measured
   * and drawn again where it goes.
   */
  size?: { width: number; height: number };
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
  size,
}: PopoverProps) {
  const ref = useRef<HTMLDivElement>(null);
  const [measured, setMeasured] = useState<{ x: number; y: number } | null>(null);
  const onCloseRef = useRef(onClose);
  onCloseRef.current = onClose;

  const layer = useLayer('popover', () => ref.current, {
    onEscape: () => onClose(),
    onKeyDown: (e) => {
      if (autoFocus && ref.current) trapTab(e, ref.current);
    },
    onPointerOutside: () => onClose(),
  });

  const { left, top, right, bottom } = anchor;
  const width = size?.width;
  const height = size?.height;
  const known = useMemo(
    () =>
      width === undefined || height === undefined ? null : place({ left, top, right, bottom }, width, height, side, 8, align),
    [left, top, right, bottom, width, height, side, align],
  );
  const pos = known ?? measured;
  useLayoutEffect(() => {
    const el = ref.current;
    if (!el || known) return;
    // Measure once off-screen, then move into place.
    const box = layoutSize(el);
    setMeasured(place({ left, top, right, bottom }, box.width, box.height, side, 8, align));
  }, [left, top, right, bottom, side, align, known]);

  // Gives the focus back, on close, to where the popover was opened from.
  useFocusReturn(ref, { active: autoFocus });

  // Focus once placed: while it is measured off-screen the popover is hidden,
  // and a browser does not focus a hidden element (an input's own autofocus
  // would fire then and be lost).
  const placed = pos !== null;
  useLayoutEffect(() => {
    if (placed && autoFocus && ref.current) initialFocusIn(ref.current).focus({ preventScroll: true });
  }, [placed, autoFocus]);

  useLayoutEffect(() => {
    const onResize = () => onCloseRef.current();
    window.addEventListener('resize', onResize);
    return () => window.removeEventListener('resize', onResize);
  }, []);
  const style: CSSProperties = {
    ...rootProps?.style,
    ...(size ? { width: size.width, height: size.height } : null),
    ...(pos ? { left: pos.x, top: pos.y } : OFFSCREEN),
  };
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
