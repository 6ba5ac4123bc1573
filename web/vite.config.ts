/// <reference types="vitest/config" />
import { readFileSync } from 'node:fs';
import { createRequire } from 'node:module';
import { defineConfig, type Plugin, type UserConfig } from 'vite';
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

const DEEPFILTER_FILTER = 'virtual:deepfilter-filter';

/**
 * The voice isolation filter's package ships its worklet code only as a string that it
 * would load from a blob, which the page's content-security policy forbids. This module
 * hands that code to the page's own isolation worklet file instead.
 */
export function deepfilterFilter(): Plugin {
  return {
    name: 'deepfilter-filter',
    resolveId: (id) => (id === DEEPFILTER_FILTER ? `\0${DEEPFILTER_FILTER}` : null),
    load(id) {
      if (id !== `\0${DEEPFILTER_FILTER}`) return null;
      const file = createRequire(import.meta.url).resolve('deepfilternet3-noise-filter');
      const found = /var workletCode = ("(?:[^"\\]|\\.)*");/.exec(readFileSync(file, 'utf8'));
      if (!found) throw new Error(`no worklet code found in ${file}`);
      return JSON.parse(found[1]) as string;
    },
  };
}

/** The page's text font for Latin script: every first screen (sign-in form, splash) draws with it. */
export const FIRST_FONT = /\/inter-latin-wght-normal\.woff2$/;

/**
 * Preloads the page's text font from the document. Named only by the style
 * sheet, it would be asked for when the first screen is laid out, after the
 * entry script has run: that screen would then wait one more request and be
 * laid out twice (a fallback font first), and its text would paint only after
 * the second layout. Asked for by the document, it arrives while the entry
 * script loads. The same request the style sheet makes (a font is fetched
 * with CORS), so it is fetched and kept once.
 */
export function preloadFirstFont(font: RegExp = FIRST_FONT): Plugin {
  return {
    name: 'preload-first-font',
    apply: 'build',
    transformIndexHtml: {
      order: 'post',
      handler(_html, ctx) {
        const asset = Object.values(ctx.bundle ?? {}).find(
          (file) => file.type === 'asset' && file.originalFileNames.some((name) => font.test(name)),
        );
        if (!asset) throw new Error(`the page's text font (${font}) is not in the build`);
        return [
          {
            tag: 'link',
            attrs: { rel: 'preload', href: `/${asset.fileName}`, as: 'font', type: 'font/woff2', crossorigin: '' },
            injectTo: 'head',
          },
        ];
      },
    },
  };
}

/** The worklet scripts are built like workers: their own bundles, emitted as files. */
export const workerOptions: UserConfig['worker'] = { format: 'es', plugins: () => [deepfilterFilter()] };

const page: UserConfig = {
  // The filter code is also here for the unit tests, which load the worklet files as modules.
  plugins: [react(), preloadFirstFont(), deepfilterFilter()],
  worker: workerOptions,
  base: '/',
  build: {
    target: ENGINE_TARGET,
    outDir: 'dist',
    assetsDir: 'assets',
    emptyOutDir: true,
    sourcemap: false,
    cssTarget: ENGINE_TARGET,
    // One character above U+00FF anywhere in a script makes the engine hold its
    // whole source as two bytes a character (the entry's 431 KB became 862 KB),
    // and compress and decompress that much when it parks the source while idle.
    // Escaped, every script is held one byte a character.
    rolldownOptions: { output: { charset: 'ascii' } },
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
