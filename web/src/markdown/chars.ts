// Character classes the parser tests one code unit (or code point) at a time,
// matching what the same classes mean in the engine's regular expressions.

/** `\s` of a regular expression. */
export function isSpace(c: number): boolean {
  return (
    c === 0x20 ||
    (c >= 0x09 && c <= 0x0d) ||
    c === 0xa0 ||
    c === 0x1680 ||
    (c >= 0x2000 && c <= 0x200a) ||
    c === 0x2028 ||
    c === 0x2029 ||
    c === 0x202f ||
    c === 0x205f ||
    c === 0x3000 ||
    c === 0xfeff
  );
}

/** The characters `.` does not match. */
export function isLineTerminator(c: number): boolean {
  return c === 0x0a || c === 0x0d || c === 0x2028 || c === 0x2029;
}

/** `\w` (ASCII word character). */
export function isWordChar(c: number): boolean {
  return (c >= 0x30 && c <= 0x39) || (c >= 0x41 && c <= 0x5a) || (c >= 0x61 && c <= 0x7a) || c === 0x5f;
}

export function isDigit(c: number): boolean {
  return c >= 0x30 && c <= 0x39;
}

const LETTER_OR_NUMBER = /[\p{L}\p{N}]/u;

function isLetterOrNumberCode(cp: number): boolean {
  if (cp < 0x80) return (cp >= 0x30 && cp <= 0x39) || (cp >= 0x41 && cp <= 0x5a) || (cp >= 0x61 && cp <= 0x7a);
  return LETTER_OR_NUMBER.test(String.fromCodePoint(cp));
}

/** Whether the code point that ends just before `pos` is a Unicode letter or number. */
export function letterOrNumberBefore(s: string, pos: number): boolean {
  if (pos <= 0) return false;
  let cp = s.charCodeAt(pos - 1);
  if (cp >= 0xdc00 && cp <= 0xdfff && pos >= 2) {
    const hi = s.charCodeAt(pos - 2);
    if (hi >= 0xd800 && hi <= 0xdbff) cp = (hi - 0xd800) * 0x400 + (cp - 0xdc00) + 0x10000;
  }
  return isLetterOrNumberCode(cp);
}

/** Whether the code point at `pos` is a Unicode letter, number or "_". */
export function letterNumberOrUnderscoreAt(s: string, pos: number): boolean {
  if (pos >= s.length) return false;
  const cp = s.codePointAt(pos)!;
  return cp === 0x5f || isLetterOrNumberCode(cp);
}
