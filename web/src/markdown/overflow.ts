// Whether a code block's body overflows its box, and so is worth a tab stop.
// One observer serves every block: a timeline of code blocks adds one
// observation each, not an observer each, and every answer is read in the
// observer's step of the frame, when layout is already done (reading scroll
// sizes at mount instead would force a layout for each block). Observation
// starts after the frame that shows a block has been painted: a tab stop
// shows nothing, and a screen of new blocks should not wait for 50
// observations and their answers before it is drawn.
import { afterNextPaint } from '../ui/afterNextPaint';

type Listener = (overflows: boolean) => void;

const listeners = new Map<Element, Listener>();
/** Blocks waiting for the paint after which they are observed. */
const pending = new Set<Element>();
let observer: ResizeObserver | null = null;

/** More content than box along either axis; the pixel of slack absorbs rounding at fractional scales. */
export function overflows(el: Pick<Element, 'scrollWidth' | 'clientWidth' | 'scrollHeight' | 'clientHeight'>): boolean {
  return el.scrollWidth > el.clientWidth + 1 || el.scrollHeight > el.clientHeight + 1;
}

function answer(entries: ResizeObserverEntry[]): void {
  for (const entry of entries) listeners.get(entry.target)?.(overflows(entry.target));
}

function observePending(): void {
  observer ??= new ResizeObserver(answer);
  for (const el of pending) observer.observe(el);
  pending.clear();
}

/**
 * Tells `listener` whether `el` overflows: once after the first layout that
 * follows the next paint, then whenever its box changes size. Content that
 * changes without resizing the box (an edited or newly highlighted code) is
 * caught by watching again. Returns the undo. Without ResizeObserver nothing
 * is told.
 */
export function watchOverflow(el: Element, listener: Listener): () => void {
  if (typeof ResizeObserver !== 'function') return () => undefined;
  listeners.set(el, listener);
  if (!pending.size) afterNextPaint(observePending);
  pending.add(el);
  return () => {
    if (listeners.get(el) !== listener) return;
    listeners.delete(el);
    pending.delete(el);
    observer?.unobserve(el);
  };
}
