// The HTML of the feature test pages under web/src/*/e2e: one template that
// every page's Vite build serves as its index.html, naming only what differs
// (title, entry, mount element, and whether it is a full-height dark page).
import { resolve } from 'node:path';
import type { Plugin } from 'vite';

export interface TestPageOptions {
  title: string;
  /** The page's entry module, beside its Vite config. */
  entry?: string;
  /** The id of the element the page renders into, or null for none. */
  mount?: string | null;
  /** A dark page filling the window at the cozy density, as the app's screens are drawn. */
  screen?: boolean;
}

const SCREEN_HEAD = `
    <meta name="color-scheme" content="dark" />
    <meta name="viewport" content="width=device-width, initial-scale=1.0" />`;
const SCREEN_STYLE = `
    <style>
      html,
      body {
        background: #0b0c0f;
        height: 100%;
        margin: 0;
      }
      #root {
        height: 100%;
      }
    </style>`;

export function testPageHtml({ title, entry = './main.tsx', mount = 'root', screen = false }: TestPageOptions): string {
  const escape = (text: string) => text.replace(/&/g, '&amp;').replace(/</g, '&lt;').replace(/"/g, '&quot;');
  return `<!doctype html>
<html lang="en"${screen ? ' data-density="cozy"' : ''}>
  <head>
    <meta charset="UTF-8" />${screen ? SCREEN_HEAD : ''}
    <title>${escape(title)}</title>${screen ? SCREEN_STYLE : ''}
  </head>
  <body>${mount ? `\n    <div id="${escape(mount)}"></div>` : ''}
    <script type="module" src="${escape(entry)}"></script>
  </body>
</html>
`;
}

/** Serves the template as the index.html of the build's root. */
export function testPage(options: TestPageOptions): Plugin {
  let index = '';
  return {
    name: 'velko-test-page',
    enforce: 'pre',
    configResolved(config) {
      index = resolve(config.root, 'index.html');
    },
    resolveId(id, importer) {
      if (!importer && resolve(id) === index) return index;
    },
    load(id) {
      if (id === index) return testPageHtml(options);
    },
  };
}
