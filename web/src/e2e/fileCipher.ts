// Sealed files, one piece at a time. A sealed file is AES-GCM without
// additional data under the file's own random key: the ciphertext then the
// 16-byte tag. GCM is counter mode (counter block = IV || a 32-bit block
// counter from 2, wrapping; exactly AES-CTR with a 32-bit counter) plus GHASH
// over the ciphertext, and the tag is that hash XOR E(K, IV || 1). So a file is
// sealed from slices of itself into a Blob of sealed pieces, and opened while
// it downloads, byte for byte as one-shot AES-GCM: the page never holds the
// whole file, its copy and its result at once.
import { b64, unb64 } from './codec';
import { randomBytes } from './crypto';
import { Ghash } from './ghash';

/** Bytes per piece: a whole number of AES blocks (smaller pieces in tests). */
export const FILE_PIECE = 4 << 20;
const TAG = 16;

const subtle = () => globalThis.crypto.subtle;
type Bytes = Uint8Array<ArrayBuffer>;

interface FileCipher {
  key: CryptoKey;
  iv: Bytes;
  ghash: Ghash;
  /** E(K, IV || 1), which masks the hash into the tag. */
  tagMask: Bytes;
}

async function fileCipher(rawKey: Bytes, iv: Bytes): Promise<FileCipher> {
  if (rawKey.length !== 32 || iv.length !== 12) throw new Error('bad file key');
  // Counter mode is its own inverse, so one key both seals and opens.
  const key = await subtle().importKey('raw', rawKey.slice(), 'AES-CTR', false, ['encrypt']);
  const zeros = new Uint8Array(16);
  const first = counterBlock(iv, 1);
  const [h, tagMask] = await Promise.all([
    // H = E(K, 0^128): the keystream of an all-zero counter block over zeros.
    subtle().encrypt({ name: 'AES-CTR', counter: zeros, length: 32 }, key, zeros),
    subtle().encrypt({ name: 'AES-CTR', counter: first, length: 32 }, key, zeros),
  ]);
  return { key, iv, ghash: new Ghash(new Uint8Array(h)), tagMask: new Uint8Array(tagMask) };
}

function counterBlock(iv: Bytes, counter: number): Bytes {
  const block = new Uint8Array(16);
  block.set(iv);
  new DataView(block.buffer).setUint32(12, counter >>> 0);
  return block;
}

/** Counter mode over the piece that starts `offset` bytes into the file (a multiple of 16). */
async function crypt(cipher: FileCipher, offset: number, data: BufferSource): Promise<Bytes> {
  const counter = counterBlock(cipher.iv, 2 + offset / 16);
  return new Uint8Array(await subtle().encrypt({ name: 'AES-CTR', counter, length: 32 }, cipher.key, data));
}

function tagOf(cipher: FileCipher): Bytes {
  const tag = cipher.ghash.digest();
  for (let i = 0; i < TAG; i++) tag[i] ^= cipher.tagMask[i];
  return tag;
}

/** Seals a file under a new key: a Blob of its sealed pieces and the tag, with that key and IV. */
export async function sealFileBlob(
  file: Blob,
  rawKey: Bytes = randomBytes(32),
  iv: Bytes = randomBytes(12),
  pieceSize = FILE_PIECE,
): Promise<{ bytes: Blob; key: string; iv: string }> {
  const cipher = await fileCipher(rawKey, iv);
  const parts: BlobPart[] = [];
  // The file streams in (one read, pushed); each whole piece is encrypted while
  // the next is read, then hashed.
  let offset = 0;
  let sealing: Promise<void> = Promise.resolve();
  const seal = (plain: Bytes) => {
    const at = offset;
    offset += plain.length;
    const before = sealing;
    sealing = (async () => {
      const sealed = await crypt(cipher, at, plain);
      await before;
      cipher.ghash.update(sealed);
      parts.push(new Blob([sealed]));
    })();
    sealing.catch(() => undefined);
    return before;
  };
  let held = new Uint8Array(pieceSize);
  let fill = 0;
  for await (const piece of piecesOf(file.stream())) {
    for (let at = 0; at < piece.length;) {
      const take = Math.min(piece.length - at, pieceSize - fill);
      held.set(piece.subarray(at, at + take), fill);
      fill += take;
      at += take;
      if (fill === pieceSize) {
        const full = held;
        held = new Uint8Array(pieceSize);
        fill = 0;
        await seal(full);
      }
    }
  }
  if (fill) void seal(held.subarray(0, fill));
  await sealing;
  parts.push(tagOf(cipher));
  return { bytes: new Blob(parts, { type: 'application/octet-stream' }), key: b64(rawKey), iv: b64(iv) };
}

/**
 * Opens a sealed file arriving in pieces of any size. The tag is checked
 * before the plaintext is handed out: a file that fails gives nothing.
 */
export async function openFilePieces(
  pieces: AsyncIterable<Uint8Array>,
  file: { key: string; iv: string },
  type = 'application/octet-stream',
  pieceSize = FILE_PIECE,
): Promise<Blob> {
  const cipher = await fileCipher(unb64(file.key), unb64(file.iv));
  const parts: Blob[] = [];
  let opening: Promise<void> = Promise.resolve();
  let offset = 0;
  const open = (sealed: Bytes) => {
    cipher.ghash.update(sealed);
    const at = offset;
    offset += sealed.length;
    const before = opening;
    opening = (async () => {
      const plain = await crypt(cipher, at, sealed);
      await before;
      parts.push(new Blob([plain]));
    })();
    // Awaited later, by the next piece or the end; a failure is not lost meanwhile.
    opening.catch(() => undefined);
  };
  // A piece is opened once more than a piece's worth is held: the last 16 bytes may be the tag.
  let held = new Uint8Array(pieceSize + TAG);
  let fill = 0;
  for await (const piece of pieces) {
    for (let at = 0; at < piece.length;) {
      const take = Math.min(piece.length - at, held.length - fill);
      held.set(piece.subarray(at, at + take), fill);
      fill += take;
      at += take;
      if (fill === held.length) {
        const full = held;
        held = new Uint8Array(pieceSize + TAG);
        held.set(full.subarray(pieceSize), 0);
        fill = TAG;
        // The next piece is read while this one is decrypted; no more are held.
        const before = opening;
        open(full.subarray(0, pieceSize));
        await before;
      }
    }
  }
  if (fill < TAG) throw new Error('sealed file too short');
  if (fill > TAG) open(held.slice(0, fill - TAG));
  await opening;
  if (!sameBytes(tagOf(cipher), held.subarray(fill - TAG, fill))) throw new Error('sealed file does not open');
  return new Blob(parts, { type });
}

/** Compares in time that does not depend on where the bytes differ. */
function sameBytes(a: Uint8Array, b: Uint8Array): boolean {
  if (a.length !== b.length) return false;
  let diff = 0;
  for (let i = 0; i < a.length; i++) diff |= a[i] ^ b[i];
  return diff === 0;
}

/** The pieces of a stream as they arrive. */
export async function* piecesOf(stream: ReadableStream<Uint8Array>): AsyncIterable<Uint8Array> {
  const reader = stream.getReader();
  let done = false;
  try {
    for (;;) {
      const next = await reader.read();
      done = next.done;
      if (next.done) return;
      yield next.value;
    }
  } finally {
    // Left early (a refused file): the rest of the download is not wanted.
    if (!done) void reader.cancel().catch(() => undefined);
  }
}

/** The pieces of a Blob, a piece at a time. */
export async function* piecesOfBlob(blob: Blob, size = FILE_PIECE): AsyncIterable<Bytes> {
  for (let offset = 0; offset < blob.size; offset += size) {
    yield new Uint8Array(await blob.slice(offset, offset + size).arrayBuffer());
  }
}
