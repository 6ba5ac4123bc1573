/**
 * Order two ids: the shorter one is smaller, equal lengths compare as text.
 * Ids exceed the exact range of a double, so they are never turned into numbers.
 */
export function compareIds(a: string, b: string): number {
  if (a.length !== b.length) return a.length < b.length ? -1 : 1;
  return a < b ? -1 : a > b ? 1 : 0;
}
