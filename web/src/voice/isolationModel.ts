// The voice isolation files: downloaded once from the chat server, checked
// against the digests this build expects before anything compiles, caches or
// passes them on (cached copies too), and kept in Cache Storage. A copy that
// fails the check is evicted and fails like a download, so one bad answer can
// never stick in the cache.
import { create } from 'zustand';

export const MODEL_CACHE = 'qn-models-v1';
export const MODEL_TOTAL_BYTES = 24_401_787;
export const MODEL_FILES = {
  wasm: { name: 'df_bg.wasm', type: 'application/wasm' },
  model: { name: 'DeepFilterNet3_onnx.tar.gz', type: 'application/octet-stream' },
} as const;

/** The digests this build accepts (a build setting; the defaults are the test server's fixtures). */
export const expectedDigests: Record<keyof typeof MODEL_FILES, string> = {
  wasm: import.meta.env?.VITE_DFN_WASM_SHA256 ?? '93a44bbb96c751218e4c00d479e4c14358122a389acca16205b1e4d0dc5f9476',
  model: import.meta.env?.VITE_DFN_MODEL_SHA256 ?? '21d40d7857a0497b9a4cbef1be5410b2252a07effb2fde3d358e3d35b1ee96da',
};

export interface IsolationModelState {
  state: 'idle' | 'downloading' | 'ready' | 'error';
  progress: number;
  error: string | null;
}

export const isolationModelStore = create<IsolationModelState>(() => ({ state: 'idle', progress: 0, error: null }));

export interface ModelDeps {
  fetch: typeof fetch;
  caches: Pick<CacheStorage, 'open'> | null;
  digest(bytes: ArrayBuffer): Promise<string>;
  compile(bytes: ArrayBuffer): Promise<WebAssembly.Module>;
}

export const browserModelDeps = (): ModelDeps => ({
  fetch: (...a) => fetch(...a),
  caches: typeof caches === 'undefined' ? null : caches,
  digest: async (bytes) => hex(await crypto.subtle.digest('SHA-256', bytes)),
  compile: (bytes) => WebAssembly.compile(bytes),
});

const hex = (buf: ArrayBuffer) => [...new Uint8Array(buf)].map((b) => b.toString(16).padStart(2, '0')).join('');

export class ModelDownloadError extends Error {}
const downloadError = (what: string | number) => new ModelDownloadError(`Couldn't download the voice isolation model (${what})`);

export interface IsolationModel {
  wasmModule: WebAssembly.Module;
  modelBytes: ArrayBuffer;
}

/** One file: from the cache when its copy passes the check, else downloaded, checked and cached. */
export async function fetchModelFile(
  base: string,
  file: keyof typeof MODEL_FILES,
  deps: ModelDeps,
  onBytes: (n: number) => void,
): Promise<ArrayBuffer> {
  const url = `${base}/${MODEL_FILES[file].name}`;
  const want = expectedDigests[file];
  let cache: Cache | null = null;
  try {
    cache = deps.caches ? await deps.caches.open(MODEL_CACHE) : null;
  } catch {
    cache = null;
  }
  try {
    const hit = await cache?.match(url);
    if (hit) {
      const bytes = await hit.arrayBuffer();
      if ((await deps.digest(bytes)) === want) {
        onBytes(bytes.byteLength);
        return bytes;
      }
      await cache?.delete(url);
    }
  } catch {
    // A cache that cannot be read is skipped: the file is downloaded instead.
  }
  const res = await deps.fetch(url).catch(() => null);
  if (!res || !res.ok || !res.body) throw downloadError(res ? res.status : 'network');
  const reader = res.body.getReader();
  const chunks: Uint8Array[] = [];
  let total = 0;
  for (;;) {
    const { done, value } = await reader.read();
    if (done) break;
    chunks.push(value);
    total += value.length;
    onBytes(value.length);
  }
  const joined = new Uint8Array(total);
  let at = 0;
  for (const c of chunks) {
    joined.set(c, at);
    at += c.length;
  }
  const bytes = joined.buffer;
  if ((await deps.digest(bytes)) !== want) throw downloadError('checksum');
  try {
    await cache?.put(url, new Response(bytes.slice(0), { headers: { 'Content-Type': MODEL_FILES[file].type } }));
  } catch {
    // Not cached: the next start downloads again.
  }
  return bytes;
}

let shared: Promise<IsolationModel> | null = null;

/** One shared download for the page; a failure is forgotten so the next call starts again. */
export function loadIsolationModel(base: string, deps: ModelDeps = browserModelDeps()): Promise<IsolationModel> {
  if (shared) return shared;
  isolationModelStore.setState({ state: 'downloading', progress: 0, error: null });
  let received = 0;
  const onBytes = (n: number) => {
    received += n;
    isolationModelStore.setState({ progress: Math.min(1, received / MODEL_TOTAL_BYTES) });
  };
  const run = (async () => {
    const [wasm, modelBytes] = await Promise.all([
      fetchModelFile(base, 'wasm', deps, onBytes),
      fetchModelFile(base, 'model', deps, onBytes),
    ]);
    const wasmModule = await deps.compile(wasm);
    isolationModelStore.setState({ state: 'ready', progress: 1 });
    return { wasmModule, modelBytes };
  })();
  shared = run;
  run.catch((e) => {
    if (shared === run) shared = null;
    isolationModelStore.setState({ state: 'error', error: (e as Error).message });
  });
  return run;
}

/** Tests: forget the shared download. */
export function resetIsolationModelForTests(): void {
  shared = null;
  isolationModelStore.setState({ state: 'idle', progress: 0, error: null });
}
