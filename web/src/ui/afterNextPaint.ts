import { useEffect, useState } from 'react';

/** Runs `fn` in a task of its own, after whatever the current task is doing. */
export function nextTask(fn: () => void): void {
  if (typeof MessageChannel === 'function') {
    const channel = new MessageChannel();
    channel.port1.onmessage = () => fn();
    channel.port2.postMessage(null);
  } else setTimeout(fn, 0);
}

/** Runs `fn` once the next frame has been painted (at once, in a task of its own, while the page is hidden). */
export function afterNextPaint(fn: () => void): void {
  // A task posted from an animation frame runs after that frame is painted.
  if (typeof requestAnimationFrame === 'function' && typeof document !== 'undefined' && !document.hidden) {
    requestAnimationFrame(() => nextTask(fn));
  } else nextTask(fn);
}

/** Runs `fn` at the page's next idle moment (at most `timeout` ms away); returns a cancel. */
export function whenIdle(fn: () => void, timeout = 2000): () => void {
  if (typeof requestIdleCallback === 'function') {
    const handle = requestIdleCallback(() => fn(), { timeout });
    return () => cancelIdleCallback(handle);
  }
  const timer = setTimeout(fn, 200);
  return () => clearTimeout(timer);
}

/**
 * False while a component's first frame is on its way, true once that frame
 * has been painted: for parts it mounts that the first frame does not show.
 */
export function useFirstFramePainted(): boolean {
  const [painted, setPainted] = useState(false);
  useEffect(() => {
    let mounted = true;
    afterNextPaint(() => {
      if (mounted) setPainted(true);
    });
    return () => {
      mounted = false;
    };
  }, []);
  return painted;
}
