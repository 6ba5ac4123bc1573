// Builds the voice test page: the session and the voice feature without the
// frame, driven by the browser tests in tests/browser/voice.test.ts.
import { fileURLToPath } from 'node:url';
import { defineConfig } from 'vite';
import { workerOptions } from '../../../vite.config';
import { testPage } from '../../test/testPage';

export default defineConfig({
  root: fileURLToPath(new URL('.', import.meta.url)),
  base: './',
  plugins: [testPage({ title: 'Velko voice test page', mount: null })],
  logLevel: 'warn',
  worker: workerOptions,
  build: { target: 'chrome102', emptyOutDir: true, sourcemap: false },
});
