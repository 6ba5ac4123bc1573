import { describe, expect, it } from 'vitest';
import { initialsOf } from './initials';
import { joinClasses } from './joinClasses';
import { mix, parseHex } from './color';

describe('initialsOf', () => {
  it.each([
    ['ada_lovelace', 'AL'],
    ['ada', 'A'],
    ['   ', '?'],
    ['', '?'],
    ['grace  hopper jr', 'GH'],
    ['  mary.ann-smith ', 'MA'],
    ['__--..', '?'],
    ['émile zola', 'ÉZ'],
    ['😀 party', '😀P'],
    ['x\tY', 'XY'],
    // a group's title lists its members' names isolated; a name may begin with an override
    ['\u2068lena\u2069, \u2068theo\u2069', 'LT'],
    ['\u202Eowl', 'O'],
    ['\u200B\u2066', '?'],
  ])('%j → %j', (name, want) => {
    expect(initialsOf(name)).toBe(want);
  });
});

describe('colour helpers', () => {
  it('accepts only hexadecimal colours', () => {
    expect(parseHex('#FF8a4c')).toEqual([255, 138, 76]);
    expect(parseHex('#abc')).toEqual([170, 187, 204]);
    for (const bad of ['red', '#ff8a4', 'url(x)', '#ff8a4c;background:url(x)', 12, null]) {
      expect(parseHex(bad)).toBeNull();
    }
  });
  it('mixes like color-mix in sRGB', () => {
    expect(mix([255, 0, 0], [255, 255, 255], 0.55)).toEqual([255, 115, 115]);
  });
  it('joins truthy class names', () => {
    expect(joinClasses('a', false, undefined, 'b', '', null, 'c')).toBe('a b c');
  });
});
