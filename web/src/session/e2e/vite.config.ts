// Builds the realtime test page: the session, gateway and idle modules with an
// in-memory navigation, driven by the browser tests in tests/browser/realtime-*.
import { fileURLToPath } from 'node:url';
import { defineConfig } from 'vite';
import { testPage } from '../../test/testPage';

export default defineConfig({
  root: fileURLToPath(new URL('.', import.meta.url)),
  base: './',
  plugins: [testPage({ title: 'Velko realtime test page', entry: './main.ts', mount: 'state' })],
  logLevel: 'warn',
  build: { target: 'chrome102', emptyOutDir: true, sourcemap: false },
});
