// Builds the outbox test page: the session with the message cache registered,
// the unsent messages listed with their status and actions, driven by the
// browser tests in tests/browser/messages-*.
import { fileURLToPath } from 'node:url';
import { defineConfig } from 'vite';
import react from '@vitejs/plugin-react';
import { testPage } from '../../test/testPage';

export default defineConfig({
  plugins: [react(), testPage({ title: 'Velko outbox test page' })],
  root: fileURLToPath(new URL('.', import.meta.url)),
  base: './',
  logLevel: 'warn',
  build: { target: 'chrome102', emptyOutDir: true, sourcemap: false },
});
