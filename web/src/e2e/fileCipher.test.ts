// @vitest-environment node
// The piecewise file seal against Web Crypto's one-shot AES-GCM (Node's, the
// same primitive as the page's engine): the bytes must be identical, since
// peers open them with AES-GCM in one go.
import { describe, expect, it } from 'vitest';
import { b64 } from './codec';
import { FILE_PIECE, openFilePieces, piecesOfBlob, sealFileBlob } from './fileCipher';
import { Ghash } from './ghash';
import { DATA_WINDOW, wasmGhash } from './ghashWasm';

const subtle = globalThis.crypto.subtle;

function randomData(n: number): Uint8Array<ArrayBuffer> {
  const out = new Uint8Array(n);
  for (let i = 0; i < n; i += 65536) globalThis.crypto.getRandomValues(out.subarray(i, Math.min(n, i + 65536)));
  return out;
}

async function oneShot(
  data: Uint8Array<ArrayBuffer>,
  rawKey: Uint8Array<ArrayBuffer>,
  iv: Uint8Array<ArrayBuffer>,
  op: 'encrypt' | 'decrypt',
): Promise<Uint8Array<ArrayBuffer>> {
  const key = await subtle.importKey('raw', rawKey, 'AES-GCM', false, [op]);
  return new Uint8Array(await subtle[op]({ name: 'AES-GCM', iv }, key, data));
}

/** A byte source in uneven pieces, as a download arrives. */
async function* inPieces(bytes: Uint8Array<ArrayBuffer>, sizes: number[]): AsyncIterable<Uint8Array<ArrayBuffer>> {
  let at = 0;
  for (let i = 0; at < bytes.length; i++) {
    const n = sizes[i % sizes.length];
    yield bytes.slice(at, at + n);
    at += n;
  }
}

async function bytesOf(blob: Blob): Promise<Uint8Array<ArrayBuffer>> {
  return new Uint8Array(await blob.arrayBuffer());
}

// Small pieces in the table, so the piece boundaries are crossed cheaply; the
// real piece size below.
const PIECE = 4096;
// Pieces per Blob of the result; the last size crosses several groups.
const GROUP = 8;
const SIZES = [0, 1, 15, 16, 17, PIECE - 1, PIECE, 2 * PIECE, 2 * PIECE + 17, 5 * PIECE + 1234, 20 * PIECE + 5];

describe('sealed files in pieces', () => {
  it.each(SIZES)('%i bytes seal to one-shot AES-GCM and open from it, in any piece sizes', async (size) => {
    const data = randomData(size);
    const rawKey = randomData(32);
    const iv = randomData(12);
    const sealed = await sealFileBlob(new Blob([data]), rawKey, iv, PIECE, GROUP);
    const reference = await oneShot(data, rawKey, iv, 'encrypt');
    expect(sealed.key).toBe(b64(rawKey));
    expect(sealed.iv).toBe(b64(iv));
    expect(sealed.bytes.size).toBe(size + 16);
    expect(b64(await bytesOf(sealed.bytes))).toBe(b64(reference));

    const keys = { key: b64(rawKey), iv: b64(iv) };
    for (const sizes of [[reference.length + 1], [1, 7, 1000], [PIECE + 16], [PIECE + 3, 13]]) {
      const opened = await openFilePieces(inPieces(reference, sizes), keys, 'image/png', PIECE, GROUP);
      expect(opened.type).toBe('image/png');
      expect(b64(await bytesOf(opened))).toBe(b64(data));
    }
  });

  it('refuses a tampered file, a wrong key or IV and a cut tag, and hands out nothing', async () => {
    const data = randomData(PIECE + 100);
    const sealed = await sealFileBlob(new Blob([data]), undefined, undefined, PIECE, GROUP);
    const good = await bytesOf(sealed.bytes);
    const keys = { key: sealed.key, iv: sealed.iv };
    const flip = (at: number) => {
      const copy = good.slice();
      copy[at] ^= 1;
      return copy;
    };
    const cases: [string, Uint8Array<ArrayBuffer>, { key: string; iv: string }][] = [
      ['first byte', flip(0), keys],
      ['a byte of the last piece', flip(PIECE + 50), keys],
      ['the tag', flip(good.length - 1), keys],
      ['tag cut', good.slice(0, -1), keys],
      ['nothing but part of a tag', good.slice(0, 10), keys],
      ['another IV', good, { key: sealed.key, iv: b64(randomData(12)) }],
      ['another key', good, { key: b64(randomData(32)), iv: sealed.iv }],
      ['a key of the wrong length', good, { key: b64(randomData(16)), iv: sealed.iv }],
    ];
    for (const [name, bytes, k] of cases) {
      await expect(openFilePieces(piecesOfBlob(new Blob([bytes]), 1000), k, undefined, PIECE, GROUP), name).rejects.toThrow();
    }
  });

  it('at the real piece size, a file of several pieces seals to one-shot AES-GCM and opens from it', async () => {
    const data = randomData(5 * FILE_PIECE + 999);
    const rawKey = randomData(32);
    const iv = randomData(12);
    const reference = await oneShot(data, rawKey, iv, 'encrypt');
    const sealed = await sealFileBlob(new Blob([data]), rawKey, iv);
    expect(b64(await bytesOf(sealed.bytes))).toBe(b64(reference));
    const opened = await openFilePieces(piecesOfBlob(new Blob([reference]), 300_000), { key: b64(rawKey), iv: b64(iv) });
    expect(b64(await bytesOf(opened))).toBe(b64(data));
  }, 60_000);
});

describe('GHASH', () => {
  it('runs in WebAssembly here, as in the page', () => expect(wasmGhash()).not.toBeNull());

  // The GCM definition's second test case (zero key, zero IV, one zero block):
  // its tag ab6e47d4… is this hash XOR E(K, IV || 1) = 58e2fcce….
  const h = Uint8Array.from(Buffer.from('66e94bd4ef8a2c3b884cfa59ca342b2e', 'hex'));
  const c = Uint8Array.from(Buffer.from('0388dace60b6a392f328c2b971b2fe78', 'hex'));

  it.each([
    ['WebAssembly', false],
    ['script', true],
  ])('in %s, matches the published value and does not depend on how the data is split', (_, script) => {
    const whole = new Ghash(h, script);
    whole.update(c);
    expect(Buffer.from(whole.digest()).toString('hex')).toBe('f38cbb1ad69223dcc3457ae5b6b0f885');
    const data = randomData(1000);
    const one = new Ghash(h, script);
    one.update(data);
    const split = new Ghash(h, script);
    for (const [a, b] of [
      [0, 3],
      [3, 3],
      [3, 19],
      [19, 500],
      [500, 1000],
    ])
      split.update(data.subarray(a, b));
    expect(split.byteLength).toBe(1000);
    expect(b64(split.digest())).toBe(b64(one.digest()));
  });

  it('gives the same hash in WebAssembly and in script, over more than its data window', () => {
    const key = randomData(16);
    const data = randomData(DATA_WINDOW * 2 + 48);
    const [wasm, script] = [new Ghash(key), new Ghash(key, true)];
    wasm.update(data);
    script.update(data);
    expect(b64(wasm.digest())).toBe(b64(script.digest()));
  });
});
