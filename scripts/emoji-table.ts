// Writes web/src/emoji/emojibaseData.ts, the packed emoji table the picker
// loads, from emojibase-data's compact English list and its GitHub shortcodes.
// Run after updating emojibase-data; a unit test fails while the table is stale.
//   node --import tsx scripts/emoji-table.ts
import { readFileSync, writeFileSync } from 'node:fs';
import { createRequire } from 'node:module';
import { fileURLToPath } from 'node:url';
import { buildEntries, packEntries } from '../web/src/emoji/emojiData.ts';

const require = createRequire(new URL('../web/package.json', import.meta.url));
const list = JSON.parse(readFileSync(require.resolve('emojibase-data/en/compact.json'), 'utf8'));
const shortcodes = JSON.parse(readFileSync(require.resolve('emojibase-data/en/shortcodes/github.json'), 'utf8'));
const table = packEntries(buildEntries(list, shortcodes));
const out = fileURLToPath(new URL('../web/src/emoji/emojibaseData.ts', import.meta.url));
writeFileSync(
  out,
  '// Written by scripts/emoji-table.ts from emojibase-data (compact English list, GitHub\n' +
    '// shortcodes); do not edit. The page imports it on first use: the build makes it a\n' +
    '// script chunk embedded with the page, so nothing is fetched at run time.\n' +
    `export const table =\n  ${JSON.stringify(table)};\n`,
);
console.log(`${out}: ${table.split('\n').length} emoji, ${table.length} characters`);
