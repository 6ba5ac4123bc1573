// GHASH, the authenticator of AES-GCM, fed piece by piece so a large file can
// be authenticated while it is read. Values in GF(2^128) are four 32-bit words,
// most significant byte of the block first, with the field's reflected bit
// order: bit 0 of the block is the top bit of its first byte.
//
// Multiplying by the fixed H goes through sixteen tables of 256 entries (64 KiB):
// the product is linear in the other factor, so (X · H) is the XOR of, for each
// of X's sixteen bytes, the precomputed product of that byte in its place.
// The block loop runs in WebAssembly where the engine has SIMD (ghashWasm.ts),
// else here.
import { DATA_AT, DATA_WINDOW, TABLES_AT, Y_AT, wasmGhash, type WasmGhash } from './ghashWasm';

const R = 0xe1000000 | 0;

/** Sixteen 256-entry tables of four words: entry (j, b) is H times byte b at position j. */
function tablesFor(h: Uint8Array): Int32Array {
  const t = new Int32Array(16 * 256 * 4);
  // H · x^i for each of the 128 bit positions, shifting right once per step.
  let v0 = word(h, 0),
    v1 = word(h, 4),
    v2 = word(h, 8),
    v3 = word(h, 12);
  for (let i = 0; i < 128; i++) {
    const j = i >> 3;
    const bit = 0x80 >> (i & 7);
    const at = (j * 256 + bit) * 4;
    t[at] = v0;
    t[at + 1] = v1;
    t[at + 2] = v2;
    t[at + 3] = v3;
    const carry = v3 & 1;
    v3 = (v3 >>> 1) | (v2 << 31);
    v2 = (v2 >>> 1) | (v1 << 31);
    v1 = (v1 >>> 1) | (v0 << 31);
    v0 = (v0 >>> 1) ^ (carry ? R : 0);
  }
  // Every other byte value is the XOR of its bits' entries.
  for (let j = 0; j < 16; j++) {
    const base = j * 256 * 4;
    for (let b = 2; b < 256; b++) {
      const low = b & -b;
      if (low === b) continue;
      const a = base + low * 4;
      const r = base + (b ^ low) * 4;
      const o = base + b * 4;
      t[o] = t[a] ^ t[r];
      t[o + 1] = t[a + 1] ^ t[r + 1];
      t[o + 2] = t[a + 2] ^ t[r + 2];
      t[o + 3] = t[a + 3] ^ t[r + 3];
    }
  }
  return t;
}

function word(b: Uint8Array, o: number): number {
  return (b[o] << 24) | (b[o + 1] << 16) | (b[o + 2] << 8) | b[o + 3];
}

/** GHASH under one H over data given in pieces of any length (zero-padded to whole blocks at the end). */
export class Ghash {
  private readonly t: Int32Array;
  private readonly y = new Int32Array(4);
  private readonly wasm: WasmGhash | null;
  /** Bytes of an unfinished block carried to the next piece. */
  private readonly tail = new Uint8Array(16);
  private tailLength = 0;
  private length = 0;

  /** `script` forces the script's loop (tests compare the two). */
  constructor(h: Uint8Array, script = false) {
    if (h.length !== 16) throw new Error('GHASH needs a 16-byte H');
    this.t = tablesFor(h);
    this.wasm = script ? null : wasmGhash();
    if (this.wasm) {
      // The same tables as bytes in block order: each word most significant byte first.
      const view = new DataView(this.wasm.memory.buffer);
      for (let i = 0; i < this.t.length; i++) view.setInt32(TABLES_AT + i * 4, this.t[i]);
    }
  }

  /** Bytes taken so far. */
  get byteLength(): number {
    return this.length;
  }

  update(data: Uint8Array): void {
    this.length += data.length;
    let offset = 0;
    if (this.tailLength) {
      const take = Math.min(16 - this.tailLength, data.length);
      this.tail.set(data.subarray(0, take), this.tailLength);
      this.tailLength += take;
      offset = take;
      if (this.tailLength < 16) return;
      this.blocks(this.tail, 0, 16);
      this.tailLength = 0;
    }
    const whole = offset + ((data.length - offset) & ~15);
    this.blocks(data, offset, whole);
    if (whole < data.length) {
      this.tail.set(data.subarray(whole));
      this.tailLength = data.length - whole;
    }
  }

  /**
   * The hash of everything fed, as the ciphertext of a message without
   * additional data (files carry none): pads the last block and adds the
   * length block. The object is spent afterwards.
   */
  digest(): Uint8Array<ArrayBuffer> {
    if (this.tailLength) {
      this.tail.fill(0, this.tailLength);
      this.blocks(this.tail, 0, 16);
      this.tailLength = 0;
    }
    const lengths = new Uint8Array(16);
    const view = new DataView(lengths.buffer);
    const ctBits = this.length * 8;
    view.setUint32(8, Math.floor(ctBits / 2 ** 32));
    view.setUint32(12, ctBits >>> 0);
    this.blocks(lengths, 0, 16);
    if (this.wasm) return this.wasm.memory.slice(Y_AT, Y_AT + 16);
    const out = new Uint8Array(16);
    const o = new DataView(out.buffer);
    for (let i = 0; i < 4; i++) o.setInt32(i * 4, this.y[i]);
    return out;
  }

  private blocks(c: Uint8Array, from: number, to: number): void {
    const wasm = this.wasm;
    if (!wasm) return this.scriptBlocks(c, from, to);
    for (let at = from; at < to; at += DATA_WINDOW) {
      const end = Math.min(to, at + DATA_WINDOW);
      wasm.memory.set(c.subarray(at, end), DATA_AT);
      wasm.blocks(end - at);
    }
  }

  private scriptBlocks(c: Uint8Array, from: number, to: number): void {
    const t = this.t;
    let y0 = this.y[0],
      y1 = this.y[1],
      y2 = this.y[2],
      y3 = this.y[3];
    for (let o = from; o < to; o += 16) {
      const a0 = y0 ^ ((c[o] << 24) | (c[o + 1] << 16) | (c[o + 2] << 8) | c[o + 3]);
      const a1 = y1 ^ ((c[o + 4] << 24) | (c[o + 5] << 16) | (c[o + 6] << 8) | c[o + 7]);
      const a2 = y2 ^ ((c[o + 8] << 24) | (c[o + 9] << 16) | (c[o + 10] << 8) | c[o + 11]);
      const a3 = y3 ^ ((c[o + 12] << 24) | (c[o + 13] << 16) | (c[o + 14] << 8) | c[o + 15]);
      let i = (a0 >>> 24) << 2;
      let z0 = t[i],
        z1 = t[i + 1],
        z2 = t[i + 2],
        z3 = t[i + 3];
      i = 1024 + (((a0 >>> 16) & 255) << 2);
      z0 ^= t[i];
      z1 ^= t[i + 1];
      z2 ^= t[i + 2];
      z3 ^= t[i + 3];
      i = 2048 + (((a0 >>> 8) & 255) << 2);
      z0 ^= t[i];
      z1 ^= t[i + 1];
      z2 ^= t[i + 2];
      z3 ^= t[i + 3];
      i = 3072 + ((a0 & 255) << 2);
      z0 ^= t[i];
      z1 ^= t[i + 1];
      z2 ^= t[i + 2];
      z3 ^= t[i + 3];
      i = 4096 + ((a1 >>> 24) << 2);
      z0 ^= t[i];
      z1 ^= t[i + 1];
      z2 ^= t[i + 2];
      z3 ^= t[i + 3];
      i = 5120 + (((a1 >>> 16) & 255) << 2);
      z0 ^= t[i];
      z1 ^= t[i + 1];
      z2 ^= t[i + 2];
      z3 ^= t[i + 3];
      i = 6144 + (((a1 >>> 8) & 255) << 2);
      z0 ^= t[i];
      z1 ^= t[i + 1];
      z2 ^= t[i + 2];
      z3 ^= t[i + 3];
      i = 7168 + ((a1 & 255) << 2);
      z0 ^= t[i];
      z1 ^= t[i + 1];
      z2 ^= t[i + 2];
      z3 ^= t[i + 3];
      i = 8192 + ((a2 >>> 24) << 2);
      z0 ^= t[i];
      z1 ^= t[i + 1];
      z2 ^= t[i + 2];
      z3 ^= t[i + 3];
      i = 9216 + (((a2 >>> 16) & 255) << 2);
      z0 ^= t[i];
      z1 ^= t[i + 1];
      z2 ^= t[i + 2];
      z3 ^= t[i + 3];
      i = 10240 + (((a2 >>> 8) & 255) << 2);
      z0 ^= t[i];
      z1 ^= t[i + 1];
      z2 ^= t[i + 2];
      z3 ^= t[i + 3];
      i = 11264 + ((a2 & 255) << 2);
      z0 ^= t[i];
      z1 ^= t[i + 1];
      z2 ^= t[i + 2];
      z3 ^= t[i + 3];
      i = 12288 + ((a3 >>> 24) << 2);
      z0 ^= t[i];
      z1 ^= t[i + 1];
      z2 ^= t[i + 2];
      z3 ^= t[i + 3];
      i = 13312 + (((a3 >>> 16) & 255) << 2);
      z0 ^= t[i];
      z1 ^= t[i + 1];
      z2 ^= t[i + 2];
      z3 ^= t[i + 3];
      i = 14336 + (((a3 >>> 8) & 255) << 2);
      z0 ^= t[i];
      z1 ^= t[i + 1];
      z2 ^= t[i + 2];
      z3 ^= t[i + 3];
      i = 15360 + ((a3 & 255) << 2);
      y0 = z0 ^ t[i];
      y1 = z1 ^ t[i + 1];
      y2 = z2 ^ t[i + 2];
      y3 = z3 ^ t[i + 3];
    }
    this.y[0] = y0;
    this.y[1] = y1;
    this.y[2] = y2;
    this.y[3] = y3;
  }
}
