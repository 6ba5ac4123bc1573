// Builds the message-text test page: the real session against a chat server
// named in the address (?server=...), one channel's messages rendered through
// `Markdown`, and the emoji picker, driven by tests/browser/markdown-emoji.
import { fileURLToPath } from 'node:url';
import { defineConfig } from 'vite';
import react from '@vitejs/plugin-react';
import { workerOptions } from '../../../vite.config';
import { testPage } from '../../test/testPage';

export default defineConfig({
  root: fileURLToPath(new URL('.', import.meta.url)),
  // The page's own public files (/icon.svg stands in for a pack without an icon), as the app serves them.
  publicDir: fileURLToPath(new URL('../../../public', import.meta.url)),
  base: './',
  logLevel: 'warn',
  plugins: [react(), testPage({ title: 'Velko message text test page', screen: true })],
  // The page composes the voice feature, whose worklets are built like workers.
  worker: workerOptions,
  // VELKO_PAGE_UNMINIFIED=1 keeps function names readable in profiles (bench/markdown/profile.ts).
  build: {
    minify: !process.env.VELKO_PAGE_UNMINIFIED,
    target: 'chrome102',
    cssTarget: 'chrome102',
    emptyOutDir: true,
    sourcemap: false,
  },
});
