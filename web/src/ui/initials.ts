// Invisible format characters (direction isolates and overrides, joiners):
// a name may start with one, and an initial must be something drawn.
const INVISIBLE = /\p{Cf}/gu;

/**
 * The initials of a name for avatars and Space icons: the first character of
 * the first two words (split on whitespace, "_", "." and "-"), upper case,
 * with invisible format characters left out; "?" when there is no word.
 */
export function initialsOf(name: string | null | undefined): string {
  const parts = (name ?? '')
    .replace(INVISIBLE, '')
    .trim()
    .split(/[\s_.-]+/u)
    .filter((p) => p.length > 0);
  if (parts.length === 0) return '?';
  const first = (s: string) => String.fromCodePoint(s.codePointAt(0)!);
  return (first(parts[0]) + (parts.length > 1 ? first(parts[1]) : '')).toUpperCase();
}
