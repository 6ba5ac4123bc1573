// Builds the composer's benchmark page: the session with every feature, one
// channel with its loaded messages and the composer under them, typed into by
// bench/composer (the browser tests drive the composer in the chat screen).
import { fileURLToPath } from 'node:url';
import { defineConfig } from 'vite';
import react from '@vitejs/plugin-react';
import { workerOptions } from '../../../vite.config';
import { testPage } from '../../test/testPage';

export default defineConfig({
  plugins: [react(), testPage({ title: 'Velko composer test page' })],
  root: fileURLToPath(new URL('.', import.meta.url)),
  base: './',
  logLevel: 'warn',
  // The page composes the voice feature, whose worklets are built like workers.
  worker: workerOptions,
  // Unminified for the keystroke profile (bench/composer/profile.ts), so functions keep their names.
  build: { target: 'chrome102', emptyOutDir: true, sourcemap: false, minify: !process.env.VELKO_PAGE_UNMINIFIED },
});
