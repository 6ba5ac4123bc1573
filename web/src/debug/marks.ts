// Named marks on the page's high-resolution clock, for the developer overlay
// and for traces of the start (they also land on the performance timeline).
// A leaf, so the session and the gateway can mark their steps.

const marks = new Map<string, number>();

function now(): number {
  return typeof performance !== 'undefined' ? performance.now() : Date.now();
}

/** Records the current time under `name`; a later call overwrites it. */
export function perfMark(name: string): void {
  marks.set(name, now());
  // Also on the page's performance timeline, where a trace or a benchmark reads it beside resource timings.
  if (typeof performance !== 'undefined') performance.mark?.(name);
}

/** A copy of all marks, milliseconds since the page's time origin. */
export function perfMarks(): Record<string, number> {
  return Object.fromEntries(marks);
}

/** Test helper: forget every mark. */
export function clearPerfMarksForTests(): void {
  marks.clear();
}
