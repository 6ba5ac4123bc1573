// GHASH's block loop in WebAssembly with 128-bit vectors: per block, sixteen
// table loads and XORs where the script needs sixty-four of each. The module
// is small enough to write out here as bytes; `ghash.ts` falls back to its own
// loop where WebAssembly SIMD is missing.
//
// Memory: the sixteen 256-entry tables (64 KiB, each entry the product's 16
// bytes in block order), then the running hash Y, then a window for the data.

export const TABLES_AT = 0;
export const Y_AT = 65536;
export const DATA_AT = Y_AT + 16;
/** Bytes of data hashed per call. */
export const DATA_WINDOW = 64 * 1024;
const PAGES = Math.ceil((DATA_AT + DATA_WINDOW) / 65536);

function uleb(n: number): number[] {
  const out: number[] = [];
  do {
    let byte = n & 0x7f;
    n >>>= 7;
    if (n) byte |= 0x80;
    out.push(byte);
  } while (n);
  return out;
}

function sleb(n: number): number[] {
  const out: number[] = [];
  for (;;) {
    const byte = n & 0x7f;
    n >>= 7;
    if ((n === 0 && !(byte & 0x40)) || (n === -1 && byte & 0x40)) return [...out, byte];
    out.push(byte | 0x80);
  }
}

const I32_CONST = 0x41;
const LOCAL_GET = 0x20;
const LOCAL_SET = 0x21;
const I32_ADD = 0x6a;
const I32_SHL = 0x74;
const I32_GE_U = 0x4f;
const SIMD = 0xfd;
const V128_LOAD = [SIMD, 0x00];
const V128_STORE = [SIMD, 0x0b];
const V128_XOR = [SIMD, 0x51];
const EXTRACT_LANE_U = [SIMD, 0x16];
const memarg = (offset: number) => [4, ...uleb(offset)];

function section(id: number, content: number[]): number[] {
  return [id, ...uleb(content.length), ...content];
}

function name(text: string): number[] {
  return [...uleb(text.length), ...[...text].map((c) => c.charCodeAt(0))];
}

/** blocks(bytes): hashes `bytes` (a multiple of 16) from the data window into Y. */
function moduleBytes(): Uint8Array<ArrayBuffer> {
  // Locals: 0 = bytes, then the end address; 1 = p; 2 = y; 3 = a.
  const body: number[] = [
    ...[2, 1, 0x7f, 2, 0x7b],
    ...[I32_CONST, ...sleb(Y_AT), ...V128_LOAD, ...memarg(0), LOCAL_SET, 2],
    ...[I32_CONST, ...sleb(DATA_AT), LOCAL_SET, 1],
    ...[LOCAL_GET, 0, I32_CONST, ...sleb(DATA_AT), I32_ADD, LOCAL_SET, 0],
    ...[0x02, 0x40, 0x03, 0x40],
    ...[LOCAL_GET, 1, LOCAL_GET, 0, I32_GE_U, 0x0d, 1],
    ...[LOCAL_GET, 2, LOCAL_GET, 1, ...V128_LOAD, ...memarg(0), ...V128_XOR, LOCAL_SET, 3],
  ];
  for (let j = 0; j < 16; j++) {
    body.push(LOCAL_GET, 3, ...EXTRACT_LANE_U, j, I32_CONST, 4, I32_SHL, ...V128_LOAD, ...memarg(TABLES_AT + j * 4096));
    if (j > 0) body.push(...V128_XOR);
  }
  body.push(
    ...[LOCAL_SET, 2],
    ...[LOCAL_GET, 1, I32_CONST, 16, I32_ADD, LOCAL_SET, 1],
    ...[0x0c, 0, 0x0b, 0x0b],
    ...[I32_CONST, ...sleb(Y_AT), LOCAL_GET, 2, ...V128_STORE, ...memarg(0)],
    0x0b,
  );
  return new Uint8Array([
    ...[0x00, 0x61, 0x73, 0x6d, 0x01, 0x00, 0x00, 0x00],
    ...section(1, [1, 0x60, 1, 0x7f, 0]),
    ...section(3, [1, 0]),
    ...section(5, [1, 0, ...uleb(PAGES)]),
    ...section(7, [2, ...name('blocks'), 0, 0, ...name('memory'), 2, 0]),
    ...section(10, [1, ...uleb(body.length), ...body]),
  ]);
}

let compiled: WebAssembly.Module | null | undefined;

/** The compiled module, or null where this engine has no WebAssembly SIMD. */
function ghashModule(): WebAssembly.Module | null {
  if (compiled === undefined) {
    try {
      const bytes = moduleBytes();
      compiled = typeof WebAssembly === 'object' && WebAssembly.validate(bytes) ? new WebAssembly.Module(bytes) : null;
    } catch {
      compiled = null;
    }
  }
  return compiled;
}

export interface WasmGhash {
  memory: Uint8Array;
  blocks(bytes: number): void;
}

/** A fresh instance with its own memory, or null without WebAssembly SIMD. */
export function wasmGhash(): WasmGhash | null {
  const module = ghashModule();
  if (!module) return null;
  const { exports } = new WebAssembly.Instance(module);
  return {
    memory: new Uint8Array((exports.memory as WebAssembly.Memory).buffer),
    blocks: exports.blocks as (bytes: number) => void,
  };
}
