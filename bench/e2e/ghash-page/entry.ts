// The file seal's parts timed in the page's own engine (bench/e2e/ghash.ts):
// GHASH's two loops, counter mode, one-shot AES-GCM and the piecewise seal.
import { sealFileBlob } from '../../../web/src/e2e/fileCipher';
import { Ghash } from '../../../web/src/e2e/ghash';

const PIECE = 1 << 20;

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
    gcmOneShotFromBlob: await time(async () => {
      await crypto.subtle.encrypt({ name: 'AES-GCM', iv }, gcm, await blob.arrayBuffer());
    }),
    pieceSealFromBlob: await time(() => sealFileBlob(blob).then(() => undefined)),
  };
}

(window as unknown as { ghashRound: typeof round }).ghashRound = round;
document.documentElement.dataset.ready = '1';
