// Builds the frame test page: the real session, navigation store and frame
// against a chat server named in the address (?server=...), driven by the
// browser tests in tests/browser/frame-*.
import { fileURLToPath } from 'node:url';
import { defineConfig } from 'vite';
import react from '@vitejs/plugin-react';
import { workerOptions } from '../../../vite.config';
import { testPage } from '../../test/testPage';

export default defineConfig({
  root: fileURLToPath(new URL('.', import.meta.url)),
  base: './',
  logLevel: 'warn',
  plugins: [react(), testPage({ title: 'Velko frame test page', screen: true })],
  // The page composes the voice feature, whose worklets are built like workers.
  worker: workerOptions,
  // VELKO_PAGE_UNMINIFIED=1 keeps function names readable in profiles (bench/timeline/profile.ts).
  build: {
    target: 'chrome102',
    cssTarget: 'chrome102',
    emptyOutDir: true,
    sourcemap: false,
    minify: !process.env.VELKO_PAGE_UNMINIFIED,
  },
});
