// ESLint for the page (web/), the test server, the end-to-end tests and the
// benchmarks. Besides the usual correctness rules it states the page's floors
// (docs/architecture.md, "Floors" and "Boundaries that are checked"): which
// folder may import which, who touches the shell's global and who writes the
// data store. Each boundary's message names the helper to use instead.
import js from '@eslint/js';
import { createNodeResolver, importX } from 'eslint-plugin-import-x';
import reactHooks from 'eslint-plugin-react-hooks';
import globals from 'globals';
import tseslint from 'typescript-eslint';

const PAGE = 'web/src';

// The page's floors, lowest first. A module imports only from its own floor or
// the floors below it. Paths are relative to web/src; a file named on a lower
// floor than its folder (stores/records.ts, frame/slots.ts) belongs there.
const FLOORS = [
  {
    name: 'leaves',
    paths: ['stores/records.ts', 'features', 'frame/slots.ts', 'frame/lazyPlace.ts', 'debug/marks.ts', 'native', 'persist', 'ui'],
  },
  { name: 'services', paths: ['stores', 'settings', 'secure', 'api', 'gateway', 'format', 'perm', 'overlays', 'sounds'] },
  {
    name: 'state and actions',
    paths: ['navigation', 'actions', 'idle', 'titlebar', 'messages', 'expressions', 'voice', 'appAudio', 'notify', 'e2e'],
  },
  { name: 'session', paths: ['session'] },
  {
    name: 'screens',
    paths: [
      'splash',
      'signin',
      'sidebars',
      'frame',
      'debug',
      'markdown',
      'emoji',
      'keybinds',
      'chat',
      'members',
      'composer',
      'e2e/screens',
      'voiceui',
      'calls',
      'switcher',
    ],
  },
  // The e2e folders are test entry pages: entry modules like main.tsx.
  {
    name: 'composition',
    paths: [
      'root',
      'main.tsx',
      'App.tsx',
      'frame/e2e',
      'session/e2e',
      'messages/e2e',
      'markdown/e2e',
      'voice/e2e',
      'composer/e2e',
    ],
  },
];

/** Globs for a floor's path, leaving out what inside it sits on a higher floor (frame/e2e). */
function targetsOf(path, level) {
  const higher = FLOORS.slice(level + 1)
    .flatMap((f) => f.paths)
    .filter((p) => p.startsWith(`${path}/`))
    .map((p) => p.slice(path.length + 1));
  if (higher.length === 0) return [`${PAGE}/${path}`];
  const rest = `${PAGE}/${path}/!(${higher.join('|')})`;
  return [rest, `${rest}/**`];
}

/**
 * For each floor, one zone per path on a higher floor: the floor's modules may
 * not import from it, except its files that sit on the importer's floor or
 * lower (`except` is relative to `from`).
 */
function floorZones() {
  return FLOORS.slice(0, -1).flatMap((floor, level) => {
    const reachable = FLOORS.slice(0, level + 1).flatMap((f) => f.paths);
    return FLOORS.slice(level + 1).flatMap((higher, offset) =>
      higher.paths.map((folder) => ({
        target: floor.paths.flatMap((p) => targetsOf(p, level)),
        from: `${PAGE}/${folder}`,
        except: reachable.filter((p) => p.startsWith(`${folder}/`)).map((p) => `./${p.slice(folder.length + 1)}`),
        message:
          `Floor ${level} (${floor.name}) imports only from its own floor or below; ${folder} is floor ${level + 1 + offset} ` +
          `(${higher.name}). Reach a feature through the registry (feature()/requireFeature() from web/src/features) ` +
          'and wire modules together in root/compose.ts; see "Floors" in docs/architecture.md.',
      })),
    );
  });
}

/** True for `import type …`, `export type … from` and imports whose every name is a type. */
function isTypeOnly(declaration) {
  if (!declaration) return false;
  if (declaration.importKind === 'type' || declaration.exportKind === 'type') return true;
  const names = declaration.specifiers ?? [];
  return names.length > 0 && names.every((s) => s.importKind === 'type' || s.exportKind === 'type');
}

// The floors are about what a module loads and runs. A type-only import is
// erased from the built page and orders nothing at start-up, and the types'
// homes (docs/architecture.md) are named by modules on every floor: the
// features' contracts name `View` from navigation/types.ts. So the floor rule
// is import-x's no-restricted-paths with type-only imports let through.
const floorsPlugin = {
  rules: {
    imports: {
      ...importX.rules['no-restricted-paths'],
      create(context) {
        const filtered = Object.create(context, {
          report: { value: (problem) => (isTypeOnly(problem.node?.parent) ? undefined : context.report(problem)) },
        });
        return importX.rules['no-restricted-paths'].create(filtered);
      },
    },
  },
};

// The shell's global, which only web/src/native reads (through its bridge()).
const SHELL_GLOBAL = '__velko';
const shellGlobalRule = {
  message: `Only web/src/native touches the shell's global: call invokeCommand, listenShellEvent, windowControls or isNative from web/src/native.`,
};

const restrictedSyntax = {
  shellGlobal: [
    { selector: `Identifier[name='${SHELL_GLOBAL}']`, ...shellGlobalRule },
    { selector: `Literal[value='${SHELL_GLOBAL}']`, ...shellGlobalRule },
  ],
  appStoreWrites: [
    {
      selector: "MemberExpression[object.name='appStore'][property.name='setState']",
      message:
        'Only web/src/stores/appStore.ts writes the data store: call appActions (or hydrateReady/resetAppStore) from web/src/stores.',
    },
  ],
};

export default tseslint.config(
  {
    ignores: ['**/node_modules/**', '**/dist/**', 'build/**', 'bench/results/**', 'tests/**/artifacts/**'],
  },
  js.configs.recommended,
  ...tseslint.configs.recommended,
  {
    languageOptions: { ecmaVersion: 2022, sourceType: 'module' },
    plugins: { 'import-x': importX },
    settings: {
      // no-cycle reads the imported modules too, so it needs their parser.
      'import-x/extensions': ['.ts', '.tsx', '.js', '.mjs'],
      'import-x/parsers': { '@typescript-eslint/parser': ['.ts', '.tsx'] },
      'import-x/resolver-next': [createNodeResolver({ extensions: ['.ts', '.tsx', '.js', '.mjs', '.json', '.d.ts'] })],
    },
    rules: {
      'import-x/no-cycle': ['error', { ignoreExternal: true }],
      '@typescript-eslint/no-unused-vars': ['error', { argsIgnorePattern: '^_', varsIgnorePattern: '^_', caughtErrors: 'none' }],
    },
  },

  // The page.
  {
    files: ['web/**/*.{ts,tsx}'],
    languageOptions: { globals: { ...globals.browser } },
    plugins: { 'react-hooks': reactHooks, floors: floorsPlugin },
    rules: {
      // The hooks' own rules. The plugin's other recommended rules are the
      // React Compiler's diagnostics; the page is not built with the compiler
      // and memoizes by hand, so they judge code by a build it doesn't have.
      'react-hooks/rules-of-hooks': 'error',
      'react-hooks/exhaustive-deps': 'error',
      'floors/imports': ['error', { zones: floorZones() }],
      'no-restricted-syntax': ['error', ...restrictedSyntax.shellGlobal, ...restrictedSyntax.appStoreWrites],
    },
  },
  {
    // The data store's own module: its actions are the writes.
    files: [`${PAGE}/stores/appStore.ts`],
    rules: { 'no-restricted-syntax': ['error', ...restrictedSyntax.shellGlobal] },
  },
  {
    // Page tests set a fixture state in one step: building the same state
    // through the actions would test the actions instead.
    files: [`${PAGE}/**/*.test.{ts,tsx}`],
    rules: { 'no-restricted-syntax': ['error', ...restrictedSyntax.shellGlobal] },
  },
  {
    // The bridge's module and its tests, which fake the shell's global.
    files: [`${PAGE}/native/**`],
    rules: { 'no-restricted-syntax': ['error', ...restrictedSyntax.appStoreWrites] },
  },
  {
    // Tests read untyped JSON answers, protocol frames and page objects; an
    // `any` there reads a value, it doesn't shape the code under test.
    files: ['**/*.test.{ts,tsx}', 'testserver/test/**', 'tests/**', 'bench/**', `${PAGE}/gateway/testing.ts`],
    rules: { '@typescript-eslint/no-explicit-any': 'off' },
  },

  // Node code: the test server, the end-to-end tests, the benchmarks and the config files.
  {
    files: [
      'testserver/**/*.ts',
      'tests/**/*.ts',
      'bench/**/*.ts',
      '*.{js,mjs}',
      'web/vite.config.ts',
      'tests/**/vite.config.ts',
    ],
    languageOptions: { globals: { ...globals.node } },
  },
);
