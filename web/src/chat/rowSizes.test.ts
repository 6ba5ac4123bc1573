import { beforeEach, describe, expect, it } from 'vitest';
import { forgetRowSizesForTests, recallRowSizes, rememberRowSizes, REMEMBERED_CHANNELS, typicalRowSize } from './rowSizes';

describe('remembered row heights', () => {
  beforeEach(() => forgetRowSizesForTests());

  it('keep a height only where the same row sits at the same place', () => {
    rememberRowSizes('7', ['intro', 'day', 'm1', 'm2', 'end'], [[30, 20, 46, 25, 9], 25]);
    const cases = [
      { name: 'unchanged', keys: ['intro', 'day', 'm1', 'm2', 'end'], sizes: [30, 20, 46, 25, 9] },
      { name: 'a new message before the end', keys: ['intro', 'day', 'm1', 'm2', 'm3', 'end'], sizes: [30, 20, 46, 25, -1, -1] },
      { name: 'an older page in front', keys: ['top-loading', 'day', 'm0', 'm1', 'm2', 'end'], sizes: [-1, 20, -1, -1, -1, -1] },
    ];
    for (const { name, keys, sizes } of cases) expect(recallRowSizes('7', keys)?.[0], name).toEqual(sizes);
    expect(recallRowSizes('8', ['intro'])).toBeUndefined();
  });

  // The list's own estimate is the median: in a channel of one-line replies
  // under taller first rows it is the short row's height, and rows placed by
  // it were drawn several for each one the buffer needed.
  it("expect a row not measured to be as tall as the mean of those measured, not the list's median", () => {
    const cases = [
      { name: 'short replies under tall first rows', sizes: [25, 25, 25, 120, 25, 180], listEstimate: 25, mean: 400 / 6 },
      { name: 'rows not measured are left out', sizes: [-1, 40, -1, 60], listEstimate: 40, mean: 50 },
      { name: "nothing measured: the list's own", sizes: [-1, -1], listEstimate: 33, mean: 33 },
    ];
    for (const { name, sizes, listEstimate, mean } of cases) {
      rememberRowSizes('7', ['a', 'b', 'c', 'd', 'e', 'f'].slice(0, sizes.length), [sizes, listEstimate]);
      expect(recallRowSizes('7', ['a'])?.[1], name).toBeCloseTo(mean);
    }
  });

  it('a channel with nothing remembered expects the heights of the list left last', () => {
    expect(typicalRowSize()).toBeUndefined();
    rememberRowSizes('7', ['a', 'b'], [[20, 80], 20]);
    rememberRowSizes('8', ['a', 'b'], [[30, 90], 30]);
    expect(typicalRowSize()).toBe(60);
    // A list that measured nothing and had no estimate leaves the last one as it was.
    rememberRowSizes('9', ['a'], [[-1]]);
    expect(typicalRowSize()).toBe(60);
  });

  it('drop the channel visited longest ago beyond the limit', () => {
    for (let i = 0; i <= REMEMBERED_CHANNELS; i++) rememberRowSizes(String(i), ['end'], [[8]]);
    expect(recallRowSizes('0', ['end'])).toBeUndefined();
    expect(recallRowSizes('1', ['end'])).toEqual([[8], 8]);
  });
});
