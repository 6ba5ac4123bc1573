// The file seal's parts timed in the page's own engine (bench/e2e/ghash.ts):
// GHASH's two loops, counter mode, one-shot AES-GCM, and the file seal and
// open as they were (whole buffers) against piece by piece.
import { FILE_PIECE, openFilePieces, piecesOf, sealFileBlob } from '../../../web/src/e2e/fileCipher';
import { Ghash } from '../../../web/src/e2e/ghash';
import { b64 } from '../../../web/src/e2e/codec';

const PIECE = FILE_PIECE;

async function time(fn: () => Promise<void> | void): Promise<number> {
  const t0 = performance.now();
  await fn();
  return performance.now() - t0;
}

/** Milliseconds for each way over `mib` MiB of data, one round. */
async function round(mib: number): Promise<Record<string, number>> {
  const data = new Uint8Array(mib << 20);
  for (let i = 0; i < data.length; i += 65536) crypto.getRandomValues(data.subarray(i, i + 65536));
  const raw = crypto.getRandomValues(new Uint8Array(32));
  const iv = crypto.getRandomValues(new Uint8Array(12));
  const gcm = await crypto.subtle.importKey('raw', raw, 'AES-GCM', false, ['encrypt']);
  const gcmOpen = await crypto.subtle.importKey('raw', raw, 'AES-GCM', false, ['decrypt']);
  let sealed: Blob | null = null;
  const ctr = await crypto.subtle.importKey('raw', raw, 'AES-CTR', false, ['encrypt']);
  const hash = (script: boolean) => () => {
    const g = new Ghash(raw.subarray(0, 16), script);
    for (let o = 0; o < data.length; o += PIECE) g.update(data.subarray(o, o + PIECE));
    g.digest();
  };
  const blob = new Blob([data]);
  return {
    ghashWasm: await time(hash(false)),
    ghashScript: await time(hash(true)),
    aesCtr: await time(async () => {
      for (let o = 0; o < data.length; o += PIECE)
        await crypto.subtle.encrypt(
          { name: 'AES-CTR', counter: new Uint8Array(16), length: 32 },
          ctr,
          data.subarray(o, o + PIECE),
        );
    }),
    gcmOneShot: await time(() => crypto.subtle.encrypt({ name: 'AES-GCM', iv }, gcm, data).then(() => undefined)),
    // The seal as it was: the file read whole, one-shot AES-GCM, a Blob of the result.
    oneShotSeal: await time(async () => {
      void new Blob([await crypto.subtle.encrypt({ name: 'AES-GCM', iv }, gcm, await blob.arrayBuffer())]);
    }),
    pieceSeal: await time(async () => {
      sealed = (await sealFileBlob(blob, raw, iv)).bytes;
    }),
    oneShotOpen: await time(async () => {
      void new Blob([await crypto.subtle.decrypt({ name: 'AES-GCM', iv }, gcmOpen, await sealed!.arrayBuffer())]);
    }),
    pieceOpen: await time(() => openFilePieces(piecesOf(sealed!.stream()), { key: b64(raw), iv: b64(iv) }).then(() => undefined)),
  };
}

(window as unknown as { ghashRound: typeof round }).ghashRound = round;
document.documentElement.dataset.ready = '1';

/** Where a piecewise seal's time goes: reading slices, counter mode, GHASH, making Blobs (summed over pieces, one after another). */
async function phases(mib: number): Promise<Record<string, number>> {
  const data = new Uint8Array(mib << 20);
  const blob = new Blob([data]);
  const raw = crypto.getRandomValues(new Uint8Array(32));
  const ctr = await crypto.subtle.importKey('raw', raw, 'AES-CTR', false, ['encrypt']);
  const g = new Ghash(raw.subarray(0, 16));
  const out = { read: 0, ctr: 0, ghash: 0, blob: 0 };
  const parts: Blob[] = [];
  for (let o = 0; o < blob.size; o += 4 << 20) {
    let t = performance.now();
    const piece = await blob.slice(o, o + (4 << 20)).arrayBuffer();
    out.read += performance.now() - t;
    t = performance.now();
    const sealed = new Uint8Array(
      await crypto.subtle.encrypt({ name: 'AES-CTR', counter: new Uint8Array(16), length: 32 }, ctr, piece),
    );
    out.ctr += performance.now() - t;
    t = performance.now();
    g.update(sealed);
    out.ghash += performance.now() - t;
    t = performance.now();
    parts.push(new Blob([sealed]));
    out.blob += performance.now() - t;
  }
  return out;
}
(window as unknown as { sealPhases: typeof phases }).sealPhases = phases;
