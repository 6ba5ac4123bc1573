// Small performance probes read by the developer overlay: named marks on the
// page's high-resolution clock, a ring of list-render durations, a frame-rate
// counter, the script heap and the count of long tasks.

import { clearPerfMarksForTests } from './marks';

export { perfMark, perfMarks } from './marks';

function now(): number {
  return typeof performance !== 'undefined' ? performance.now() : Date.now();
}

export const RENDER_RING_SIZE = 60;
const renderTimes: number[] = [];

/** Appends one list-render duration; only the last 60 are kept. */
export function recordRenderTime(ms: number): void {
  if (!Number.isFinite(ms)) return;
  renderTimes.push(ms);
  if (renderTimes.length > RENDER_RING_SIZE) renderTimes.splice(0, renderTimes.length - RENDER_RING_SIZE);
}

export function renderStats(): { avg: number; max: number } {
  if (renderTimes.length === 0) return { avg: 0, max: 0 };
  let sum = 0;
  let max = 0;
  for (const t of renderTimes) {
    sum += t;
    if (t > max) max = t;
  }
  return { avg: sum / renderTimes.length, max };
}

/**
 * Counts animation frames and reports frames per second whenever at least a
 * second has passed since the last report. Returns the stop function.
 */
export function watchFps(report: (fps: number) => void): () => void {
  let frames = 0;
  let since = now();
  let handle = requestAnimationFrame(function tick(at) {
    frames += 1;
    const elapsed = at - since;
    if (elapsed >= 1000) {
      report(Math.round((frames * 1000) / elapsed));
      frames = 0;
      since = at;
    }
    handle = requestAnimationFrame(tick);
  });
  return () => cancelAnimationFrame(handle);
}

/** Used script heap in MB, or null where the engine does not expose it. */
export function heapMb(): number | null {
  const memory = (performance as Performance & { memory?: { usedJSHeapSize?: number } }).memory;
  const used = memory?.usedJSHeapSize;
  return typeof used === 'number' ? Math.round(used / 1024 / 1024) : null;
}

let longTasks = 0;
let observing = false;

export function longTaskCount(): number {
  return longTasks;
}

/** Starts counting long tasks, buffered ones included. Engines without the entry type count nothing. */
export function observeLongTasks(): void {
  if (observing || typeof PerformanceObserver === 'undefined') return;
  observing = true;
  try {
    const supported = PerformanceObserver.supportedEntryTypes;
    if (Array.isArray(supported) && !supported.includes('longtask')) return;
    new PerformanceObserver((list) => {
      longTasks += list.getEntries().length;
    }).observe({ type: 'longtask', buffered: true });
  } catch {
    // No long-task support: the counter stays 0.
  }
}

/** Test helper: forget marks, render times and the counter. */
export function resetPerfForTests(): void {
  clearPerfMarksForTests();
  renderTimes.length = 0;
  longTasks = 0;
}
