import { describe, expect, it } from 'vitest';
import { radioStep, radioTabIndex } from './radioGroup';

describe('radio group keys', () => {
  it.each<[string, string, number, number | null]>([
    ['ArrowRight takes the next', 'ArrowRight', 1, 2],
    ['ArrowDown takes the next', 'ArrowDown', 1, 2],
    ['ArrowRight on the last goes round to the first', 'ArrowRight', 3, 0],
    ['ArrowLeft on the first goes round to the last', 'ArrowLeft', 0, 3],
    ['ArrowUp takes the one before', 'ArrowUp', 2, 1],
    ['ArrowRight with none chosen takes the first', 'ArrowRight', -1, 0],
    ['ArrowLeft with none chosen takes the last', 'ArrowLeft', -1, 3],
    ['Home takes the first', 'Home', 2, 0],
    ['End takes the last', 'End', 1, 3],
    ['other keys are left alone', 'Tab', 1, null],
  ])('%s', (_, key, at, want) => {
    expect(radioStep(key, at, 4)).toBe(want);
  });

  it('the chosen radio is the one Tab stop, the first when none is chosen', () => {
    expect([0, 1, 2].map((i) => radioTabIndex(i, 1))).toEqual([-1, 0, -1]);
    expect([0, 1, 2].map((i) => radioTabIndex(i, -1))).toEqual([0, -1, -1]);
  });
});
