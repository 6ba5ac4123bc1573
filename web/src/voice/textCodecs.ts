// Minimal UTF-8 text codecs for the audio worklet scope, which has neither
// TextDecoder nor TextEncoder; the isolation filter's WebAssembly glue makes a
// decoder as it loads. Only what that glue needs: UTF-8, `decode`, `encode`
// and `encodeInto`.

export class Utf8Decoder {
  readonly encoding = 'utf-8';
  decode(input?: ArrayBufferView | ArrayBuffer): string {
    if (!input) return '';
    const b = ArrayBuffer.isView(input)
      ? new Uint8Array(input.buffer, input.byteOffset, input.byteLength)
      : new Uint8Array(input);
    let out = '';
    for (let i = 0; i < b.length;) {
      const c = b[i];
      let cp: number;
      if (c < 0x80) {
        cp = c;
        i += 1;
      } else if (c >= 0xf0) {
        cp = ((c & 0x07) << 18) | ((b[i + 1] & 0x3f) << 12) | ((b[i + 2] & 0x3f) << 6) | (b[i + 3] & 0x3f);
        i += 4;
      } else if (c >= 0xe0) {
        cp = ((c & 0x0f) << 12) | ((b[i + 1] & 0x3f) << 6) | (b[i + 2] & 0x3f);
        i += 3;
      } else {
        cp = ((c & 0x1f) << 6) | (b[i + 1] & 0x3f);
        i += 2;
      }
      if (cp > 0xffff) {
        cp -= 0x10000;
        out += String.fromCharCode(0xd800 + (cp >> 10), 0xdc00 + (cp & 0x3ff));
      } else out += String.fromCharCode(cp);
    }
    return out;
  }
}

export class Utf8Encoder {
  readonly encoding = 'utf-8';
  encode(text = ''): Uint8Array {
    const out = new Uint8Array(text.length * 3);
    return out.subarray(0, this.encodeInto(text, out).written);
  }
  /** Copies as much of `text` as fits into `target`; never splits a character. */
  encodeInto(text: string, target: Uint8Array): { read: number; written: number } {
    let read = 0;
    let written = 0;
    while (read < text.length) {
      let cp = text.charCodeAt(read);
      let units = 1;
      if (cp >= 0xd800 && cp < 0xdc00 && read + 1 < text.length) {
        const low = text.charCodeAt(read + 1);
        if (low >= 0xdc00 && low < 0xe000) {
          cp = 0x10000 + ((cp - 0xd800) << 10) + (low - 0xdc00);
          units = 2;
        }
      }
      const n = cp < 0x80 ? 1 : cp < 0x800 ? 2 : cp < 0x10000 ? 3 : 4;
      if (written + n > target.length) break;
      if (n === 1) target[written] = cp;
      else if (n === 2) {
        target[written] = 0xc0 | (cp >> 6);
        target[written + 1] = 0x80 | (cp & 0x3f);
      } else if (n === 3) {
        target[written] = 0xe0 | (cp >> 12);
        target[written + 1] = 0x80 | ((cp >> 6) & 0x3f);
        target[written + 2] = 0x80 | (cp & 0x3f);
      } else {
        target[written] = 0xf0 | (cp >> 18);
        target[written + 1] = 0x80 | ((cp >> 12) & 0x3f);
        target[written + 2] = 0x80 | ((cp >> 6) & 0x3f);
        target[written + 3] = 0x80 | (cp & 0x3f);
      }
      written += n;
      read += units;
    }
    return { read, written };
  }
}

/** Puts the codecs on `scope` where it has none of its own. */
export function installTextCodecs(scope: Record<string, unknown>): void {
  scope.TextDecoder ??= Utf8Decoder;
  scope.TextEncoder ??= Utf8Encoder;
}
