/// <reference types="vitest/config" />
import { defineConfig } from 'vite';
import react from '@vitejs/plugin-react';

// The desktop shell embeds this build and runs it in a Chromium 102 engine:
// every syntax and API newer than that must be lowered or feature-detected.
export const ENGINE_TARGET = 'chrome102';

export default defineConfig({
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
  },
});
