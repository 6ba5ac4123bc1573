// The message-text parser of a checkout, bundled with esbuild as the page's
// build bundles it, so module boundaries cost what they cost in the page.
import { mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { pathToFileURL } from 'node:url';
import { build } from 'esbuild';

export { repeatTo } from './parseTimes.ts';

export type ParseBlocks = (text: string) => unknown[];

/** The parser's module in the checkout at `root` (this one when not given). */
export function parserSource(root?: string): string {
  return root ? join(root, 'web/src/markdown/blocks.ts') : new URL('../../web/src/markdown/blocks.ts', import.meta.url).pathname;
}

/** `parseBlocks` of the checkout at `root` (this one when not given). */
export async function bundledParser(root?: string): Promise<ParseBlocks> {
  const out = await build({
    entryPoints: [parserSource(root)],
    bundle: true,
    format: 'esm',
    platform: 'neutral',
    target: 'es2022',
    write: false,
  });
  const dir = mkdtempSync(join(tmpdir(), 'velko-md-bench-'));
  const file = join(dir, 'blocks.mjs');
  writeFileSync(file, out.outputFiles[0].text);
  const mod = await import(pathToFileURL(file).href);
  rmSync(dir, { recursive: true, force: true });
  return mod.parseBlocks;
}

/** The adversarial texts: a unit repeated to each size. */
export const ADVERSARIAL: Record<string, string> = {
  'unclosed "_a_b "': '_a_b ',
  'unclosed "**a "': '**a ',
  'unclosed "||a ~~b "': '||a ~~b ',
  'backtick runs "`` a "': '`` a ',
  'angle links "<http://a"': '<http://a',
  'bare links "http://[a"': 'http://[a',
  'nested quotes "> "': '> ',
  'italic stars "*a *"': '*a *',
};
