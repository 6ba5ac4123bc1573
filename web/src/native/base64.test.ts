import { describe, expect, it } from 'vitest';
import { base64Bytes } from './base64';

function encode(bytes: number[] | Uint8Array): string {
  return Buffer.from(bytes instanceof Uint8Array ? bytes : Uint8Array.from(bytes)).toString('base64');
}

function decoded(text: string): number[] {
  return [...new Uint8Array(base64Bytes(text))];
}

// Sound as the shell sends it: 16-bit stereo samples, little-endian.
function pcm(frames: number, seed: number): Uint8Array {
  const samples = new Int16Array(frames * 2);
  for (let i = 0; i < samples.length; i++) samples[i] = Math.round(32767 * Math.sin((i + seed) * 0.0573));
  return new Uint8Array(samples.buffer);
}

describe('base64Bytes', () => {
  it.each([
    ['nothing', []],
    ['one byte (two padding marks)', [0x41]],
    ['two bytes (one padding mark)', [0x00, 0xff]],
    ['three bytes (no padding)', [0xff, 0x00, 0x80]],
    ['all zero bits', [0, 0, 0, 0, 0, 0, 0]],
    ['all one bits', [0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff]],
    ['every byte value', Array.from({ length: 256 }, (_, i) => i)],
    ['every byte value backwards, one short of whole groups', Array.from({ length: 255 }, (_, i) => 255 - i)],
    ['the characters + and / (0xfb 0xff 0xbf)', [0xfb, 0xff, 0xbf]],
  ])('gives back %s', (_name, bytes) => {
    expect(decoded(encode(bytes))).toEqual(bytes);
  });

  it('decodes messages of sound exactly, and a shorter one after a longer shows none of it', () => {
    // Three blocks of 960 frames, one lone block, an odd tail, and one past what the decoder keeps between
    // calls (40,000 characters): nothing of one message may show in the next.
    const three = pcm(2880, 1);
    const one = pcm(960, 7);
    const tail = Uint8Array.from([1, 2, 3, 4, 5]);
    const past = pcm(7500, 3);
    for (const bytes of [three, one, tail, past, three, tail]) {
      expect(new Uint8Array(base64Bytes(encode(bytes)))).toEqual(bytes);
    }
  });

  it('gives each message a buffer of its own and of its exact length', () => {
    const first = base64Bytes(encode([1, 2, 3, 4]));
    const second = base64Bytes(encode([9, 9]));
    expect(first).not.toBe(second);
    expect(first.byteLength).toBe(4);
    expect(second.byteLength).toBe(2);
    expect([...new Uint8Array(first)]).toEqual([1, 2, 3, 4]);
  });

  it.each([
    ['a length that is not whole groups', 'AAE', 'not base64 (3 characters): not whole groups of four'],
    ['padding left off', 'AA', 'not whole groups of four'],
    ['padding in the middle', 'AA==AAAA', 'padding at 2'],
    ['padding only', '====', 'padding at 0'],
    ['three padding marks', 'A===', 'padding at 1'],
    ['white space', 'AAEC AAA', 'character 4 is outside the alphabet'],
    ['a line break before the end', 'AAECAAA\n', 'character 7 is outside the alphabet'],
    ['the URL-safe alphabet', 'AA-_', 'character 2 is outside the alphabet'],
    ['a bad character in a padded last group', 'AAAAA%==', 'character 5 is outside the alphabet'],
    ['a character past ASCII', 'AAAAé===', 'character 4 is outside the alphabet'],
    ['a Latin-1 letter the table would fold onto the alphabet', 'AAA\u00c1', 'character 3 is outside the alphabet'],
    ['a wide character whose low byte is in the alphabet', 'AA\u0141A', 'character 2 is outside the alphabet'],
    ['a lone surrogate', 'AA\ud800A', 'character 2 is outside the alphabet'],
    ['a NUL', 'AA\u0000A', 'character 2 is outside the alphabet'],
  ])('refuses %s with a plain error', (_name, text, message) => {
    expect(() => base64Bytes(text)).toThrow(message);
  });

  it('still decodes after refusing a text', () => {
    expect(() => base64Bytes('AAAA'.repeat(500) + '%AAA')).toThrow('character 2000 is outside the alphabet');
    expect(decoded('AAE=')).toEqual([0, 1]);
  });
});
