// Standard base64 (with padding) straight into bytes. The shell's channel
// messages come this way many times a second; decoding through `atob` made a
// string of every message's bytes and then copied it one character at a time.
// Here the text's characters are copied once by the engine into a reused
// buffer, read four at a time as one 32-bit word, and each word becomes its
// three bytes through one table per character place.

const ALPHABET = 'ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/';
const PAD = 61; // '='

// Above the 24 bits of a group: any character outside the alphabet sets it.
const NOT_BASE64 = 1 << 24;

// Which byte of a 32-bit word holds the first character of a group depends
// on the machine's byte order.
const LITTLE_ENDIAN = new Uint8Array(new Uint32Array([1]).buffer)[0] === 1;

/** The table for the character at `place` (0–3) of a group: its six bits where the group puts them. */
function placeTable(place: number): Uint32Array {
  const table = new Uint32Array(256).fill(NOT_BASE64);
  for (let i = 0; i < ALPHABET.length; i++) table[ALPHABET.charCodeAt(i)] = i << (18 - 6 * place);
  return table;
}

// LANE0 is for the word's lowest byte, LANE3 for its highest.
const [LANE0, LANE1, LANE2, LANE3] = (LITTLE_ENDIAN ? [0, 1, 2, 3] : [3, 2, 1, 0]).map(placeTable) as [
  Uint32Array,
  Uint32Array,
  Uint32Array,
  Uint32Array,
];
const SEXTET = placeTable(3);

const encoder = new TextEncoder();
// The characters of the text being decoded, kept between calls for texts up to
// 32,768 characters (a message of sound is 15,360); a longer one has its own.
const kept = new Uint32Array(8192);

function notBase64(text: string, why: string): Error {
  return new Error(`not base64 (${text.length} characters): ${why}`);
}

/** What is wrong with a text of whole groups that did not decode: its first stray character. */
function refusal(text: string): Error {
  const padding = text.endsWith('==') ? 2 : text.endsWith('=') ? 1 : 0;
  for (let i = 0; i < text.length - padding; i++) {
    const c = text.charCodeAt(i);
    if (c === PAD) return notBase64(text, `padding at ${i}`);
    if (c > 127 || SEXTET[c] === NOT_BASE64) return notBase64(text, `character ${i} is outside the alphabet`);
  }
  return notBase64(text, 'unreadable');
}

/**
 * The bytes of a standard, padded base64 text, as one ArrayBuffer of their own.
 * Throws on anything else: a length that is not whole groups of four, a
 * character outside the alphabet (white space included) or padding before the end.
 */
export function base64Bytes(text: string): ArrayBuffer {
  const length = text.length;
  if (length % 4 !== 0) throw notBase64(text, 'not whole groups of four');
  if (length === 0) return new ArrayBuffer(0);
  const words = length <= kept.length * 4 ? kept : new Uint32Array(length / 4);
  const chars = new Uint8Array(words.buffer, 0, length);
  // Any character past U+007F takes more than one byte, so the copy falls short.
  if (encoder.encodeInto(text, chars).read !== length) throw refusal(text);

  const padding = chars[length - 1] !== PAD ? 0 : chars[length - 2] !== PAD ? 1 : 2;
  const bytes = new Uint8Array((length / 4) * 3 - padding);
  // A padded last group is read on its own below.
  const whole = (length >> 2) - (padding === 0 ? 0 : 1);
  let seen = 0;
  let out = 0;
  for (let g = 0; g < whole; g++) {
    const word = words[g]!;
    const n = LANE0[word & 255]! | LANE1[(word >>> 8) & 255]! | LANE2[(word >>> 16) & 255]! | LANE3[word >>> 24]!;
    seen |= n;
    bytes[out] = n >> 16;
    bytes[out + 1] = n >> 8;
    bytes[out + 2] = n;
    out += 3;
  }
  if (padding !== 0) {
    const at = whole * 4;
    const s0 = SEXTET[chars[at]!]!;
    const s1 = SEXTET[chars[at + 1]!]!;
    const s2 = padding === 1 ? SEXTET[chars[at + 2]!]! : 0;
    seen |= s0 | s1 | s2;
    const n = (s0 << 18) | (s1 << 12) | (s2 << 6);
    bytes[out] = n >> 16;
    if (padding === 1) bytes[out + 1] = n >> 8;
  }
  // Checked once at the end: a bad text is rare and its bytes are thrown away.
  if ((seen & NOT_BASE64) !== 0) throw refusal(text);
  return bytes.buffer;
}
