// The page zoom ladder the zoom keys step through.
export const zoomSteps: readonly number[] = [0.5, 0.67, 0.75, 0.8, 0.9, 1, 1.1, 1.25, 1.5, 1.75, 2];

/** The next zoom: reset gives 1; in and out move one step (at the ends, stay). */
export function stepZoom(current: number, direction: 'in' | 'out' | 'reset'): number {
  if (direction === 'reset') return 1;
  if (direction === 'in') return zoomSteps.find((s) => s > current + 0.001) ?? current;
  return [...zoomSteps].reverse().find((s) => s < current - 0.001) ?? current;
}
