import { useEffect, useLayoutEffect, useRef, useState } from 'react';
import { createPortal } from 'react-dom';
import { place, type Side } from './place';
import { elementBox, layoutSize } from './zoom';
import css from './Tooltip.module.css';

/** Pointer rest before a tooltip shows. */
export const TOOLTIP_DELAY_MS = 450;

const SIDES: readonly Side[] = ['top', 'bottom', 'left', 'right'];

interface Shown {
  el: Element;
  text: string;
  side: Side;
}

/**
 * The only tooltip: any element with `data-tip` gets one, on the side named by
 * `data-tip-side` (top by default); with `data-tip-cut`, only while its text
 * is cut short. One set of document listeners serves all.
 */
export function TooltipLayer() {
  const [shown, setShown] = useState<Shown | null>(null);
  const [pos, setPos] = useState<{ x: number; y: number } | null>(null);
  const ref = useRef<HTMLDivElement>(null);

  useEffect(() => {
    let tracked: Element | null = null;
    let timer: ReturnType<typeof setTimeout> | undefined;
    // While a tooltip is up, watch for its element leaving the page (a row
    // re-rendered away, a button that closed its own panel): the pointer still
    // rests there, so no pointerover comes to take the tooltip down.
    const gone = new MutationObserver(() => {
      if (tracked && !tracked.isConnected) reset();
    });
    const cancel = () => {
      if (timer !== undefined) clearTimeout(timer);
      timer = undefined;
    };
    // Only a tooltip that is up is taken down: React keeps every update of a
    // state hook queued until its component renders again, even one that
    // sets the value it already has, and a wheel or pointer move over the
    // timeline would otherwise queue one each while this layer never renders.
    let up = false;
    const hide = () => {
      gone.disconnect();
      if (!up) return;
      up = false;
      setShown(null);
    };
    const reset = () => {
      cancel();
      tracked = null;
      hide();
    };
    const onOver = (e: PointerEvent) => {
      const target = e.target instanceof Element ? e.target.closest('[data-tip]') : null;
      if (target === tracked) return;
      cancel();
      hide();
      tracked = target;
      const text = target?.getAttribute('data-tip') ?? '';
      if (!target || !text) return;
      timer = setTimeout(() => {
        timer = undefined;
        if (!target.isConnected) return;
        // `data-tip-cut`: the tip repeats the element's own text, wanted only while an ellipsis cuts it.
        if (target.hasAttribute('data-tip-cut') && target.scrollWidth <= target.clientWidth) return;
        const sideAttr = target.getAttribute('data-tip-side') as Side | null;
        const side = sideAttr && SIDES.includes(sideAttr) ? sideAttr : 'top';
        // Read the text again: a label may have changed while waiting.
        up = true;
        setShown({ el: target, text: target.getAttribute('data-tip') || text, side });
        gone.observe(document, { childList: true, subtree: true });
      }, TOOLTIP_DELAY_MS);
    };
    document.addEventListener('pointerover', onOver);
    document.addEventListener('pointerdown', reset, true);
    document.addEventListener('wheel', reset, { capture: true, passive: true });
    window.addEventListener('blur', reset);
    return () => {
      cancel();
      gone.disconnect();
      document.removeEventListener('pointerover', onOver);
      document.removeEventListener('pointerdown', reset, true);
      document.removeEventListener('wheel', reset, { capture: true } as EventListenerOptions);
      window.removeEventListener('blur', reset);
    };
  }, []);

  useLayoutEffect(() => {
    setPos(null);
    if (!shown || !ref.current) return;
    const size = layoutSize(ref.current);
    setPos(place(elementBox(shown.el), size.width, size.height, shown.side, 6, 'center'));
  }, [shown]);

  if (!shown) return null;
  return createPortal(
    <div
      ref={ref}
      role="tooltip"
      className={css.tooltip}
      style={pos ? { left: pos.x, top: pos.y } : { left: -10000, top: -10000, visibility: 'hidden' }}
    >
      {shown.text}
    </div>,
    document.body,
  );
}
