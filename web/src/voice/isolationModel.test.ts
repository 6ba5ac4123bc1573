import { createHash } from 'node:crypto';
import { beforeEach, describe, expect, it } from 'vitest';
import {
  MODEL_CACHE,
  expectedDigests,
  isolationModelStore,
  loadIsolationModel,
  resetIsolationModelForTests,
  type ModelDeps,
} from './isolationModel';

const BASE = 'http://chat.test/models/dfn';
const WASM = new Uint8Array([0, 0x61, 0x73, 0x6d, 1, 0, 0, 0]);
const MODEL = new Uint8Array(1000).fill(7);

class FakeCache {
  store = new Map<string, ArrayBuffer>();
  types = new Map<string, string | null>();
  async match(url: string) {
    const b = this.store.get(url);
    return b ? new Response(b.slice(0)) : undefined;
  }
  async put(url: string, res: Response) {
    this.types.set(url, res.headers.get('content-type'));
    this.store.set(url, await res.arrayBuffer());
  }
  async delete(url: string) {
    return this.store.delete(url);
  }
}

function deps(files: Record<string, Uint8Array | number>) {
  const cache = new FakeCache();
  const fetched: string[] = [];
  const d: ModelDeps = {
    fetch: (async (url: string) => {
      fetched.push(url);
      const f = files[url.split('/').pop()!];
      if (typeof f === 'number') return new Response('nope', { status: f });
      // Two chunks, so progress counts each.
      const half = Math.floor(f.length / 2);
      const body = new ReadableStream({
        start(c) {
          c.enqueue(f.slice(0, half));
          c.enqueue(f.slice(half));
          c.close();
        },
      });
      return new Response(body);
    }) as typeof fetch,
    caches: {
      open: async (name: string) => {
        expect(name).toBe(MODEL_CACHE);
        return cache as unknown as Cache;
      },
    },
    digest: async (b) => createHash('sha256').update(new Uint8Array(b)).digest('hex'),
    compile: async (b) => ({ bytes: b.byteLength }) as unknown as WebAssembly.Module,
  };
  return { d, cache, fetched };
}

const digest = (b: Uint8Array) => createHash('sha256').update(b).digest('hex');

beforeEach(() => {
  resetIsolationModelForTests();
  expectedDigests.wasm = digest(WASM);
  expectedDigests.model = digest(MODEL);
});

describe('isolation model', () => {
  it('downloads both files once, caches them with their types, then answers from the cache', async () => {
    const { d, cache, fetched } = deps({ 'df_bg.wasm': WASM, 'DeepFilterNet3_onnx.tar.gz': MODEL });
    const [a, b] = [loadIsolationModel(BASE, d), loadIsolationModel(BASE, d)];
    expect(a).toBe(b);
    const m = await a;
    expect(new Uint8Array(m.modelBytes)).toEqual(MODEL);
    expect(isolationModelStore.getState()).toMatchObject({ state: 'ready', progress: 1 });
    expect(fetched).toHaveLength(2);
    expect(cache.types.get(`${BASE}/df_bg.wasm`)).toBe('application/wasm');
    expect(cache.types.get(`${BASE}/DeepFilterNet3_onnx.tar.gz`)).toBe('application/octet-stream');
    resetIsolationModelForTests();
    await loadIsolationModel(BASE, d);
    expect(fetched).toHaveLength(2);
  });

  it.each([
    {
      name: 'a failed answer',
      files: { 'df_bg.wasm': 503, 'DeepFilterNet3_onnx.tar.gz': MODEL },
      error: "Couldn't download the voice isolation model (503)",
    },
    {
      name: 'a wrong file',
      files: { 'df_bg.wasm': new Uint8Array([1, 2, 3]), 'DeepFilterNet3_onnx.tar.gz': MODEL },
      error: "Couldn't download the voice isolation model (checksum)",
    },
  ])('$name fails with the store error, caches nothing, and the next call starts again', async ({ files, error }) => {
    const { d, cache, fetched } = deps(files);
    await expect(loadIsolationModel(BASE, d)).rejects.toThrow(error);
    expect(isolationModelStore.getState()).toMatchObject({ state: 'error', error });
    expect(cache.store.has(`${BASE}/df_bg.wasm`)).toBe(false);
    await expect(loadIsolationModel(BASE, d)).rejects.toThrow(error);
    expect(fetched.filter((u) => u.endsWith('.wasm'))).toHaveLength(2);
  });

  it('evicts a cached copy that fails the check and downloads the file again', async () => {
    const { d, cache, fetched } = deps({ 'df_bg.wasm': WASM, 'DeepFilterNet3_onnx.tar.gz': MODEL });
    cache.store.set(`${BASE}/df_bg.wasm`, new Uint8Array([9, 9, 9]).buffer);
    await loadIsolationModel(BASE, d);
    expect(fetched.some((u) => u.endsWith('.wasm'))).toBe(true);
    expect(new Uint8Array(cache.store.get(`${BASE}/df_bg.wasm`)!)).toEqual(WASM);
  });
});
