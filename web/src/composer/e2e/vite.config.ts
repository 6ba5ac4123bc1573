// Builds the composer test page: the session with every feature, one channel
// with its loaded messages and the composer under them, driven by the
// browser tests in tests/browser/composer.test.ts.
import { fileURLToPath } from 'node:url';
import { defineConfig } from 'vite';
import react from '@vitejs/plugin-react';

export default defineConfig({
  plugins: [react()],
  root: fileURLToPath(new URL('.', import.meta.url)),
  base: './',
  logLevel: 'warn',
  build: { target: 'chrome102', emptyOutDir: true, sourcemap: false },
});
