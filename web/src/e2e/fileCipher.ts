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

/**
 * Bytes per counter-mode call: a whole number of AES blocks. Web Crypto copies
 * its input and output, and a piece this small stays in the processor's cache
 * through both copies, the cipher and the hash; whole-file calls run at a
 * third of the speed here.
 */
export const FILE_PIECE = 256 << 10;
/**
 * Pieces gathered into each Blob of the result (8 MiB). Each Blob made costs
 * more than its bytes' copy, so few are made; but a group waits in the page
 * until its Blob is made, so larger ones raise the page's peak.
 */
export const GROUP_PIECES = 32;
/** Pieces handed to Web Crypto and not yet taken back: it works while the next are read. */
const IN_FLIGHT = 4;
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

/**
 * Counter mode over bytes written in pieces of any size: whole pieces go to
 * Web Crypto in order, a few at a time, and their results are hashed (sealing:
 * the hash is over the ciphertext that comes out; opening: over what goes in)
 * and gathered into Blobs.
 */
class CounterStream {
  private readonly held: Bytes;
  private fill = 0;
  private offset = 0;
  private readonly inFlight: Promise<Bytes>[] = [];
  private readonly blobs: Blob[] = [];
  private group: Bytes[] = [];

  constructor(
    private readonly cipher: FileCipher,
    private readonly hashOut: boolean,
    private readonly pieceSize: number,
    private readonly groupPieces: number,
  ) {
    this.held = new Uint8Array(pieceSize);
  }

  async write(data: Bytes): Promise<void> {
    for (let at = 0; at < data.length;) {
      if (this.fill === 0 && data.length - at >= this.pieceSize) {
        // A whole piece in what arrived: no copy.
        await this.piece(data.subarray(at, at + this.pieceSize));
        at += this.pieceSize;
        continue;
      }
      const take = Math.min(data.length - at, this.pieceSize - this.fill);
      this.held.set(data.subarray(at, at + take), this.fill);
      this.fill += take;
      at += take;
      if (this.fill === this.pieceSize) {
        this.fill = 0;
        await this.piece(this.held);
      }
    }
  }

  /** The result in order, once every piece is back. */
  async end(): Promise<Blob[]> {
    if (this.fill) {
      const last = this.held.subarray(0, this.fill);
      this.fill = 0;
      await this.piece(last);
    }
    while (this.inFlight.length) await this.takeOne();
    if (this.group.length) this.blobs.push(new Blob(this.group));
    this.group = [];
    return this.blobs;
  }

  private async piece(data: Bytes): Promise<void> {
    if (!this.hashOut) this.cipher.ghash.update(data);
    const at = this.offset;
    this.offset += data.length;
    // Web Crypto copies its input before it returns, so `held` is free again at once.
    const result = crypt(this.cipher, at, data);
    // Taken in order later; a failure is not lost meanwhile.
    result.catch(() => undefined);
    this.inFlight.push(result);
    if (this.inFlight.length > IN_FLIGHT) await this.takeOne();
  }

  private async takeOne(): Promise<void> {
    const out = await this.inFlight.shift()!;
    if (this.hashOut) this.cipher.ghash.update(out);
    this.group.push(out);
    if (this.group.length >= this.groupPieces) {
      this.blobs.push(new Blob(this.group));
      this.group = [];
    }
  }
}

/** Seals a file under a new key: a Blob of its sealed pieces and the tag, with that key and IV. */
export async function sealFileBlob(
  file: Blob,
  rawKey: Bytes = randomBytes(32),
  iv: Bytes = randomBytes(12),
  pieceSize = FILE_PIECE,
  groupPieces = GROUP_PIECES,
): Promise<{ bytes: Blob; key: string; iv: string }> {
  const cipher = await fileCipher(rawKey, iv);
  const sealing = new CounterStream(cipher, true, pieceSize, groupPieces);
  for await (const piece of piecesOf(file.stream())) await sealing.write(piece);
  const parts: BlobPart[] = await sealing.end();
  parts.push(tagOf(cipher));
  return { bytes: new Blob(parts, { type: 'application/octet-stream' }), key: b64(rawKey), iv: b64(iv) };
}

/**
 * Opens a sealed file arriving in pieces of any size. The tag is checked
 * before the plaintext is handed out: a file that fails gives nothing.
 */
export async function openFilePieces(
  pieces: AsyncIterable<Bytes>,
  file: { key: string; iv: string },
  type = 'application/octet-stream',
  pieceSize = FILE_PIECE,
  groupPieces = GROUP_PIECES,
): Promise<Blob> {
  const cipher = await fileCipher(unb64(file.key), unb64(file.iv));
  const opening = new CounterStream(cipher, false, pieceSize, groupPieces);
  // The last 16 bytes seen may be the tag: they are held back until more arrive.
  let tail = new Uint8Array(0);
  for await (const piece of pieces) {
    if (piece.length >= TAG) {
      await opening.write(tail);
      await opening.write(piece.subarray(0, piece.length - TAG));
      tail = piece.slice(piece.length - TAG);
    } else {
      const both = new Uint8Array(tail.length + piece.length);
      both.set(tail);
      both.set(piece, tail.length);
      const cut = Math.max(0, both.length - TAG);
      await opening.write(both.subarray(0, cut));
      tail = both.slice(cut);
    }
  }
  if (tail.length < TAG) throw new Error('sealed file too short');
  const parts = await opening.end();
  if (!sameBytes(tagOf(cipher), tail)) throw new Error('sealed file does not open');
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
export async function* piecesOf(stream: ReadableStream<Bytes>): AsyncIterable<Bytes> {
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
