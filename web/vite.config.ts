/// <reference types="vitest/config" />
import { defineConfig, type UserConfig } from 'vite';
import react from '@vitejs/plugin-react';

// The desktop shell embeds this build and runs it in a Chromium 102 engine:
// every syntax and API newer than that must be lowered or feature-detected.
export const ENGINE_TARGET = 'chrome102';

// `vite build --mode bridge` (npm run build:bridge) builds the page half of
// the shell's bridge (src/native/bridgeEntry.ts) into one classic script,
// bridge.js, that the shell embeds at build time and injects before the page.
// It is not part of the page: the shell's CMake build runs it with its own
// --outDir.
const bridgeScript: UserConfig = {
  publicDir: false,
  build: {
    target: ENGINE_TARGET,
    outDir: 'dist-bridge',
    emptyOutDir: true,
    sourcemap: false,
    minify: false,
    lib: {
      entry: 'src/native/bridgeEntry.ts',
      formats: ['iife'],
      name: 'velkoBridge',
      fileName: () => 'bridge.js',
    },
  },
};

const page: UserConfig = {
  plugins: [react()],
  base: '/',
  build: {
    target: ENGINE_TARGET,
    outDir: 'dist',
    assetsDir: 'assets',
    emptyOutDir: true,
    sourcemap: false,
    cssTarget: ENGINE_TARGET,
  },
  server: { port: 5173, strictPort: true, host: '127.0.0.1' },
  test: {
    environment: 'jsdom',
    include: ['src/**/*.test.{ts,tsx}'],
    restoreMocks: true,
    setupFiles: ['src/test/setup.ts'],
    // The first test of a file also pays for importing React and the module
    // graph under jsdom; on a loaded or two-core machine that alone can pass
    // vitest's 5 s default. The tests assert behaviour, not speed.
    testTimeout: 20_000,
  },
};

export default defineConfig(({ mode }) => (mode === 'bridge' ? bridgeScript : page));
