// The composer's height follows its text up to a maximum. Measuring it
// forces a layout of the whole text inside the key's handling, so a box at
// its tallest skips the measurement while its content is surely still taller:
// the content height last measured, less what the removed characters could
// have taken away.

/** Lines one removed character can take away at most (a reflow can pull a word up past one line end). */
const LINES_PER_REMOVED_CHAR = 2;

export interface BoxHeight {
  /** Text length when the height was last settled. */
  length: number;
  /** Height set on the box, or null before the first fit. */
  shown: number | null;
  /** Content height last measured, lowered by every skipped shrink; null when unknown. */
  content: number | null;
}

/**
 * Whether the box must be measured after its text became `length` long; when
 * not, `state` is updated as if it had been. `lineHeight` is the box's line
 * height in pixels (NaN when unknown: then every shrink is measured).
 */
export function mustMeasure(state: BoxHeight, length: number, max: number, lineHeight: number): boolean {
  const removed = state.length - length;
  state.length = length;
  if (state.shown !== max || state.content === null) return true;
  if (removed <= 0) return false; // A longer text in a box at its tallest still fills it.
  const loss = removed * LINES_PER_REMOVED_CHAR * lineHeight;
  if (!(state.content - loss > max + lineHeight)) return true;
  state.content -= loss;
  return false;
}
