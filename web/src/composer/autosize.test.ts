import { describe, expect, it } from 'vitest';
import { mustMeasure, type BoxHeight } from './autosize';

const MAX = 320;
const LINE = 20;

describe('mustMeasure', () => {
  it.each([
    // name, state before, new length, measure?, content after
    ['first fit', { length: 0, shown: null, content: null }, 5, true, null],
    ['below its tallest', { length: 10, shown: 60, content: 60 }, 11, true, 60],
    ['grew at its tallest', { length: 4000, shown: MAX, content: 1200 }, 4001, false, 1200],
    ['one character less, far taller than the box', { length: 4000, shown: MAX, content: 1200 }, 3999, false, 1160],
    ['a few lines over the box: one character could end the overflow', { length: 900, shown: MAX, content: 360 }, 899, true, 360],
    ['a selection deleted', { length: 4000, shown: MAX, content: 1200 }, 3600, true, 1200],
    ['at its tallest, content never measured', { length: 4000, shown: MAX, content: null }, 3999, true, null],
    ['line height unknown', { length: 4000, shown: MAX, content: 1200, line: NaN }, 3999, true, 1200],
  ] as const)('%s', (_name, before, length, measure, content) => {
    const state: BoxHeight = { length: before.length, shown: before.shown, content: before.content };
    const line = 'line' in before ? before.line : LINE;
    expect(mustMeasure(state, length, MAX, line)).toBe(measure);
    expect(state.length).toBe(length);
    expect(state.content).toBe(content);
  });

  it('skipped shrinks add up until the content could fit, then it is measured', () => {
    const state: BoxHeight = { length: 4000, shown: MAX, content: 600 };
    let skipped = 0;
    while (!mustMeasure(state, state.length - 1, MAX, LINE)) skipped++;
    // 600 - 40·n must stay above 340: six skips, the seventh measures.
    expect(skipped).toBe(6);
  });
});
