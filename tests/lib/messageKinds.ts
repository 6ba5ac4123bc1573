// The `message-kinds` fixture: generated PNGs of given sizes (one cut short, so
// it has a size but never decodes) and a small archive, uploaded through the
// page's own upload client and posted as one message.
import { deflateSync } from 'node:zlib';

const CRC_TABLE = Array.from({ length: 256 }, (_, n) => {
  let c = n;
  for (let k = 0; k < 8; k++) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1;
  return c >>> 0;
});

function crc32(bytes: Buffer): number {
  let c = 0xffffffff;
  for (const b of bytes) c = CRC_TABLE[(c ^ b) & 0xff] ^ (c >>> 8);
  return (c ^ 0xffffffff) >>> 0;
}

function chunk(type: string, data: Buffer): Buffer {
  const head = Buffer.alloc(8);
  head.writeUInt32BE(data.length, 0);
  head.write(type, 4, 'ascii');
  const crc = Buffer.alloc(4);
  crc.writeUInt32BE(crc32(Buffer.concat([head.subarray(4), data])), 0);
  return Buffer.concat([head, data, crc]);
}

/** A solid-colour RGB PNG of the given size; `level` 0 stores the pixels uncompressed (a file as large as its picture). */
export function makePng(width: number, height: number, rgb: [number, number, number] = [90, 120, 200], level = 6): Buffer {
  const ihdr = Buffer.alloc(13);
  ihdr.writeUInt32BE(width, 0);
  ihdr.writeUInt32BE(height, 4);
  ihdr[8] = 8; // bit depth
  ihdr[9] = 2; // truecolour
  const row = Buffer.alloc(1 + width * 3);
  for (let x = 0; x < width; x++) row.set(rgb, 1 + x * 3);
  const raw = Buffer.concat(Array.from({ length: height }, () => row));
  return Buffer.concat([
    Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]),
    chunk('IHDR', ihdr),
    chunk('IDAT', deflateSync(raw, { level })),
    chunk('IEND', Buffer.alloc(0)),
  ]);
}

/** A PNG whose header names its size but whose data stops early: it never decodes. */
export function truncatedPng(width: number, height: number): Buffer {
  const whole = makePng(width, height);
  return whole.subarray(0, 40);
}

export interface FixtureFile {
  name: string;
  type: string;
  base64: string;
}

/** The files of the `message-kinds` message, in order. */
export function messageKindFiles(): FixtureFile[] {
  const file = (name: string, type: string, bytes: Buffer) => ({ name, type, base64: bytes.toString('base64') });
  return [
    file('wide.png', 'image/png', makePng(2000, 500)),
    file('tall.png', 'image/png', makePng(10, 2000)),
    file('broken.png', 'image/png', truncatedPng(300, 200)),
    file('backup.zip', 'application/zip', Buffer.from('PK\u0005\u0006' + '\0'.repeat(18), 'binary')),
  ];
}
