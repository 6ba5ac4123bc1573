import { describe, expect, it } from 'vitest';
import { mentionsEveryone } from './mentions';

describe('mentionsEveryone', () => {
  it.each<[string, boolean]>([
    ['@everyone look', true],
    ['hey @everyone', true],
    ['hey@everyone', false],
    ['mail@everyone.test', false],
    ['(@everyone)', false],
    ['@everyones', false],
    ['@here', false],
    ['`@everyone`', false],
    ['```\n@everyone\n```', false],
    ['`a\n@everyone`', true],
  ])('mentionsEveryone(%j) is %s', (input, expected) => {
    expect(mentionsEveryone(input)).toBe(expected);
  });
});
