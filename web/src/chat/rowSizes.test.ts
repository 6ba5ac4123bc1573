import { beforeEach, describe, expect, it } from 'vitest';
import { forgetRowSizesForTests, recallRowSizes, rememberRowSizes, REMEMBERED_CHANNELS } from './rowSizes';

describe('remembered row heights', () => {
  beforeEach(() => forgetRowSizesForTests());

  it('keep a height only where the same row sits at the same place', () => {
    rememberRowSizes('7', ['intro', 'day', 'm1', 'm2', 'end'], [[30, 20, 46, 25, 8], 40]);
    const cases = [
      { name: 'unchanged', keys: ['intro', 'day', 'm1', 'm2', 'end'], sizes: [30, 20, 46, 25, 8] },
      { name: 'a new message before the end', keys: ['intro', 'day', 'm1', 'm2', 'm3', 'end'], sizes: [30, 20, 46, 25, -1, -1] },
      { name: 'an older page in front', keys: ['top-loading', 'day', 'm0', 'm1', 'm2', 'end'], sizes: [-1, 20, -1, -1, -1, -1] },
    ];
    for (const { name, keys, sizes } of cases) expect(recallRowSizes('7', keys), name).toEqual([sizes, 40]);
    expect(recallRowSizes('8', ['intro'])).toBeUndefined();
  });

  it('drop the channel visited longest ago beyond the limit', () => {
    for (let i = 0; i <= REMEMBERED_CHANNELS; i++) rememberRowSizes(String(i), ['end'], [[8]]);
    expect(recallRowSizes('0', ['end'])).toBeUndefined();
    expect(recallRowSizes('1', ['end'])).toEqual([[8], undefined]);
  });
});
