import { useEffect, useRef, useState, type MouseEvent, type ReactNode } from 'react';
import { windowControls } from '../native';
import styles from './TitleBar.module.css';

export interface TitleBarProps {
  left?: ReactNode;
  center?: ReactNode;
  right?: ReactNode;
}

/** Attribute that marks the parts of the bar that move the window. */
export const DRAG_REGION_ATTR = 'data-drag-region';

// Pressing one of these inside a drag part clicks it instead of moving the window.
const NO_DRAG =
  'button, a[href], input, textarea, select, [role="button"], [contenteditable=""], [contenteditable="true"], [data-no-drag]';

const DOUBLE_PRESS_MS = 500;
const DOUBLE_PRESS_SLOP_PX = 5;
const DRAG_THRESHOLD_PX = 3;

/** Runs a window command without waiting; a failure has nowhere to be shown. */
function fire(command: () => unknown): void {
  try {
    const result = command();
    if (result && typeof (result as Promise<unknown>).then === 'function') {
      (result as Promise<unknown>).then(undefined, () => {});
    }
  } catch {
    // Same as a rejected command.
  }
}

/** Whether a press on `target` lands on a drag part (and not on a control in it). */
export function isDragTarget(target: EventTarget | null): boolean {
  if (!(target instanceof Element)) return false;
  const hit = target.closest(`${NO_DRAG}, [${DRAG_REGION_ATTR}]`);
  return hit !== null && hit.hasAttribute(DRAG_REGION_ATTR);
}

const dragProps = { [DRAG_REGION_ATTR]: '' };

/**
 * The window's own title bar (the window is frameless): brand or the `left`
 * slot, the `center` slot, the `right` slot and, inside the shell, the
 * minimize, maximize/restore and close buttons. Dragging the bar moves the
 * window; a double click toggles maximize.
 */
export function TitleBar({ left, center, right }: TitleBarProps) {
  const [maximized, setMaximized] = useState(false);
  const lastPress = useRef<{ time: number; x: number; y: number } | null>(null);
  const stopPendingDrag = useRef<(() => void) | null>(null);

  useEffect(() => () => stopPendingDrag.current?.(), []);

  useEffect(() => {
    let alive = true;
    let stop: (() => void) | undefined;
    Promise.resolve()
      .then(() => windowControls.isMaximized())
      .then(
        (value) => {
          if (alive) setMaximized(Boolean(value));
        },
        () => {},
      );
    const subscription: unknown = windowControls.onResized((value: boolean) => {
      if (alive) setMaximized(Boolean(value));
    });
    if (typeof subscription === 'function') {
      stop = subscription as () => void;
    } else if (subscription && typeof (subscription as Promise<unknown>).then === 'function') {
      // An asynchronous subscription: stop it as soon as it exists if we are gone by then.
      (subscription as Promise<unknown>).then(
        (fn) => {
          if (typeof fn !== 'function') return;
          if (alive) stop = fn as () => void;
          else (fn as () => void)();
        },
        () => {},
      );
    }
    return () => {
      alive = false;
      stop?.();
    };
  }, []);

  const onMouseDown = (event: MouseEvent<HTMLDivElement>) => {
    if (event.button !== 0 || !windowControls.available || !isDragTarget(event.target)) return;
    const now = performance.now();
    const prev = lastPress.current;
    const isDouble =
      event.detail === 2 ||
      (prev !== null &&
        now - prev.time < DOUBLE_PRESS_MS &&
        Math.abs(event.clientX - prev.x) <= DOUBLE_PRESS_SLOP_PX &&
        Math.abs(event.clientY - prev.y) <= DOUBLE_PRESS_SLOP_PX);
    stopPendingDrag.current?.();
    if (isDouble) {
      lastPress.current = null;
      event.preventDefault();
      fire(() => windowControls.toggleMaximizeFromDrag());
      return;
    }
    lastPress.current = { time: now, x: event.clientX, y: event.clientY };
    stopPendingDrag.current = armDrag(event.clientX, event.clientY);
  };

  // The system move starts once the held pointer has moved a few pixels, not
  // on the press itself: the window manager grabs the pointer for a move, and a
  // grab taken on a plain click would swallow its release and the second click
  // of a double click.
  const armDrag = (x: number, y: number): (() => void) => {
    const stop = () => {
      window.removeEventListener('mousemove', onMove, true);
      window.removeEventListener('mouseup', stop, true);
      window.removeEventListener('blur', stop);
      if (stopPendingDrag.current === stop) stopPendingDrag.current = null;
    };
    const onMove = (move: globalThis.MouseEvent) => {
      if ((move.buttons & 1) === 0) {
        stop();
        return;
      }
      if (Math.abs(move.clientX - x) < DRAG_THRESHOLD_PX && Math.abs(move.clientY - y) < DRAG_THRESHOLD_PX) return;
      stop();
      lastPress.current = null;
      fire(() => windowControls.startDragging());
    };
    window.addEventListener('mousemove', onMove, true);
    window.addEventListener('mouseup', stop, true);
    window.addEventListener('blur', stop);
    return stop;
  };

  return (
    <div className={styles.bar} data-titlebar="" {...dragProps} onMouseDown={onMouseDown}>
      <div className={styles.left} {...dragProps}>
        {left ?? (
          <div className={styles.brand} {...dragProps}>
            <img src="/icon.svg" width={16} height={16} alt="" draggable={false} {...dragProps} />
            <span className={styles.brandText} {...dragProps}>
              Velko
            </span>
          </div>
        )}
      </div>
      <div className={styles.center} {...dragProps}>
        {center}
      </div>
      <div className={styles.right} data-no-drag="">
        {right}
        {windowControls.available && (
          <div className={styles.controls}>
            <button
              type="button"
              className={styles.ctl}
              aria-label="Minimize"
              onClick={() => fire(() => windowControls.minimize())}
            >
              <svg viewBox="0 0 10 10" fill="none" stroke="currentColor" strokeWidth={1} aria-hidden="true">
                <path d="M0 5h10" />
              </svg>
            </button>
            <button
              type="button"
              className={styles.ctl}
              aria-label={maximized ? 'Restore' : 'Maximize'}
              onClick={() => fire(() => windowControls.toggleMaximize())}
            >
              {maximized ? (
                <svg viewBox="0 0 10 10" fill="none" stroke="currentColor" strokeWidth={1} aria-hidden="true">
                  <path d="M2.5 2.5V.5h7v7h-2M.5 2.5h7v7h-7z" />
                </svg>
              ) : (
                <svg viewBox="0 0 10 10" fill="none" stroke="currentColor" strokeWidth={1} aria-hidden="true">
                  <rect x=".5" y=".5" width="9" height="9" />
                </svg>
              )}
            </button>
            <button
              type="button"
              className={`${styles.ctl} ${styles.close}`}
              aria-label="Close"
              onClick={() => fire(() => windowControls.close())}
            >
              <svg viewBox="0 0 10 10" fill="none" stroke="currentColor" strokeWidth={1} aria-hidden="true">
                <path d="M.5.5l9 9M9.5.5l-9 9" />
              </svg>
            </button>
          </div>
        )}
      </div>
    </div>
  );
}
