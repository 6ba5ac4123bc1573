// Builds the realtime test page: the session, gateway and idle modules with an
// in-memory navigation, driven by the browser tests in tests/browser/realtime-*.
import { fileURLToPath } from 'node:url';
import { defineConfig } from 'vite';

export default defineConfig({
  root: fileURLToPath(new URL('.', import.meta.url)),
  base: './',
  logLevel: 'warn',
  build: { target: 'chrome102', emptyOutDir: true, sourcemap: false },
});
