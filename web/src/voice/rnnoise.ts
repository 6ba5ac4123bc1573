// RNNoise from its WebAssembly binary (the noise-suppressor package's build,
// plain or SIMD): one denoiser state and its two frame buffers in the
// binary's memory. The binary asks its host for three things only (copying
// memory, growing it, failing an assertion), so this replaces the package's
// generated loader, which runs in a worklet only as the package ships it.

/** Samples RNNoise takes and gives at a time (10 ms at 48 kHz). */
export const RNNOISE_FRAME = 480;
/** RNNoise works on 16-bit sample values. */
const SCALE = 32767;

interface RnnoiseExports {
  memory: WebAssembly.Memory;
  __wasm_call_ctors(): void;
  emscripten_stack_init?(): void;
  rnnoise_get_frame_size(): number;
  rnnoise_create(model: number): number;
  rnnoise_destroy(state: number): void;
  rnnoise_process_frame(state: number, out: number, input: number): number;
  malloc(bytes: number): number;
  free(pointer: number): void;
}

export interface Denoiser {
  /** Denoises one RNNOISE_FRAME-sample frame in place; returns RNNoise's voice probability. */
  processFrame(frame: Float32Array): number;
  /** Frees the state; the denoiser must not be used after. */
  destroy(): void;
}

const MAX_HEAP = 2 ** 31;

export async function loadRnnoise(binary: BufferSource): Promise<Denoiser> {
  let memory: WebAssembly.Memory | null = null;
  const env = {
    emscripten_memcpy_big: (dest: number, src: number, n: number) => {
      const heap = new Uint8Array(memory!.buffer);
      heap.copyWithin(dest, src, src + n);
    },
    emscripten_resize_heap: (requested: number) => {
      const wanted = requested >>> 0;
      const have = memory!.buffer.byteLength;
      if (wanted > MAX_HEAP) return 0;
      try {
        memory!.grow(Math.ceil((wanted - have) / 65536));
        return 1;
      } catch {
        return 0;
      }
    },
    __assert_fail: () => {
      throw new Error('RNNoise failed an assertion');
    },
  };
  const { instance } = await WebAssembly.instantiate(binary, { env });
  const wasm = instance.exports as unknown as RnnoiseExports;
  memory = wasm.memory;
  wasm.emscripten_stack_init?.();
  wasm.__wasm_call_ctors();
  if (wasm.rnnoise_get_frame_size() !== RNNOISE_FRAME)
    throw new Error(`RNNoise's frame is ${wasm.rnnoise_get_frame_size()} samples, not ${RNNOISE_FRAME}`);

  const state = wasm.rnnoise_create(0);
  const input = wasm.malloc(RNNOISE_FRAME * 4);
  const output = wasm.malloc(RNNOISE_FRAME * 4);
  if (!state || !input || !output) throw new Error('RNNoise could not allocate its state');
  let live = true;
  let heap = new Float32Array(wasm.memory.buffer);
  return {
    processFrame(frame) {
      // Growing the memory detaches the old buffer and every view of it.
      if (heap.buffer !== wasm.memory.buffer) heap = new Float32Array(wasm.memory.buffer);
      const into = input >> 2;
      for (let i = 0; i < RNNOISE_FRAME; i++) heap[into + i] = frame[i] * SCALE;
      const voice = wasm.rnnoise_process_frame(state, output, input);
      if (heap.buffer !== wasm.memory.buffer) heap = new Float32Array(wasm.memory.buffer);
      const from = output >> 2;
      for (let i = 0; i < RNNOISE_FRAME; i++) frame[i] = heap[from + i] / SCALE;
      return voice;
    },
    destroy() {
      if (!live) return;
      live = false;
      wasm.rnnoise_destroy(state);
      wasm.free(input);
      wasm.free(output);
    },
  };
}
