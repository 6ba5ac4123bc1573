// The page's own files that the microphone chain loads: the worklet
// scripts (asset files: the content-security policy forbids blob scripts),
// RNNoise's binary (read with XMLHttpRequest through `loadFile`, since the
// shell's engine cannot fetch() its app scheme) and the isolation files from
// the chat server.
import rnnoiseSimdUrl from '@sapphi-red/web-noise-suppressor/rnnoise_simd.wasm?url';
import rnnoiseUrl from '@sapphi-red/web-noise-suppressor/rnnoise.wasm?url';
import { tokenManager } from '../api';
import { loadFile } from '../native';
import deepfilterWorkletUrl from './deepfilter.worklet?worker&url';
import gateWorkletUrl from './gate.worklet?worker&url';
import { loadIsolationModel } from './isolationModel';
import type { MicAssets } from './micPipeline';
import rnnoiseWorkletUrl from './rnnoise.worklet?worker&url';

// The smallest module using a SIMD instruction: valid only where SIMD is.
const SIMD_PROBE = new Uint8Array([
  0, 97, 115, 109, 1, 0, 0, 0, 1, 5, 1, 96, 0, 1, 123, 3, 2, 1, 0, 10, 10, 1, 8, 0, 65, 0, 253, 15, 253, 98, 11,
]);

let rnnoise: Promise<ArrayBuffer> | null = null;

export const micAssets: MicAssets = {
  gateWorklet: gateWorkletUrl,
  rnnoiseWorklet: rnnoiseWorkletUrl,
  rnnoiseBinary: () =>
    (rnnoise ??= loadFile(WebAssembly.validate(SIMD_PROBE) ? rnnoiseSimdUrl : rnnoiseUrl).then((b) => b.arrayBuffer())),
  forgetRnnoise: () => void (rnnoise = null),
  isolationWorklet: deepfilterWorkletUrl,
  loadIsolationModel: () => loadIsolationModel(`${tokenManager.serverUrl}/models/dfn`),
};
