import { describe, expect, it } from 'vitest';
import { Utf8Decoder, Utf8Encoder, installTextCodecs } from './textCodecs';

// One- to four-byte sequences, and a character above U+FFFF (a surrogate pair in UTF-16).
const samples = [
  '',
  'plain ascii',
  'Grüße — “quotes”',
  '日本語テキスト',
  'emoji 🎙️🔇 and 𝄞',
  'mixed a\u0000b\u007f\u0080\u07ff\u0800\uffff',
];

describe('the worklet’s UTF-8 codecs agree with the platform’s', () => {
  it.each(samples)('%j', (text) => {
    const bytes = new TextEncoder().encode(text);
    expect([...new Utf8Encoder().encode(text)]).toEqual([...bytes]);
    expect(new Utf8Decoder().decode(bytes)).toBe(text);
    expect(new Utf8Decoder().decode(bytes.buffer.slice(bytes.byteOffset, bytes.byteOffset + bytes.byteLength))).toBe(text);
  });

  it('decodes a view into a larger buffer by its own window', () => {
    const bytes = new TextEncoder().encode('xx🎙️yy');
    expect(new Utf8Decoder().decode(bytes.subarray(2, bytes.length - 2))).toBe('🎙️');
  });

  it('encodeInto stops before a character that does not fit and reports what it read and wrote', () => {
    const target = new Uint8Array(5);
    // "a" (1 byte) + "🎙" (4 bytes, 2 UTF-16 units) fit exactly; "b" does not.
    expect(new Utf8Encoder().encodeInto('a🎙b', target)).toEqual({ read: 3, written: 5 });
    expect(new Utf8Encoder().encodeInto('€€', new Uint8Array(4))).toEqual({ read: 1, written: 3 });
  });

  it('is installed only where the scope has none', () => {
    const bare: Record<string, unknown> = {};
    installTextCodecs(bare);
    expect(bare.TextDecoder).toBe(Utf8Decoder);
    const own = { TextDecoder: TextDecoder, TextEncoder: TextEncoder } as Record<string, unknown>;
    installTextCodecs(own);
    expect(own.TextDecoder).toBe(TextDecoder);
  });
});
