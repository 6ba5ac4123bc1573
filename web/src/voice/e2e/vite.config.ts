// Builds the voice test page: the session and the voice feature without the
// frame, driven by the browser tests in tests/browser/voice.test.ts.
import { fileURLToPath } from 'node:url';
import { defineConfig } from 'vite';
import { workerOptions } from '../../../vite.config';

export default defineConfig({
  root: fileURLToPath(new URL('.', import.meta.url)),
  base: './',
  logLevel: 'warn',
  worker: workerOptions,
  build: { target: 'chrome102', emptyOutDir: true, sourcemap: false },
});
