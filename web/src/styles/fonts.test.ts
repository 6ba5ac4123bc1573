import { readFileSync } from 'node:fs';
import { createRequire } from 'node:module';
import { describe, expect, it } from 'vitest';
import { FIRST_FONT } from '../../vite.config';

interface Face {
  family: string;
  url: string;
  range: string;
}

function facesOf(css: string): Face[] {
  return [...css.matchAll(/@font-face\s*{([^}]*)}/g)].map(([, body]) => ({
    family: /font-family:\s*["']([^"']+)["']/.exec(body)![1],
    url: /url\(["']?([^"')]+\.woff2)/.exec(body)![1],
    range: /unicode-range:\s*([^;]+);/.exec(body)![1].replace(/\s/g, ''),
  }));
}

const pageCss = readFileSync(`${__dirname}/index.css`, 'utf8');
const packageCss = readFileSync(createRequire(`${__dirname}/`).resolve('@fontsource-variable/inter/index.css'), 'utf8');
const textStack = /--font-ui:\s*([^;]+);/
  .exec(pageCss)![1]
  .split(',')
  .map((f) => f.trim().replace(/^["']|["']$/g, ''));

describe('the page text face', () => {
  it('puts only the preloaded face in the first family of the text stack (an unloaded face costs a font look-up per size and weight)', () => {
    const first = facesOf(pageCss).filter((f) => f.family === textStack[0]);
    expect(first.map((f) => f.url)).toHaveLength(1);
    expect(first[0].url).toMatch(FIRST_FONT);
  });

  it("keeps every subset of the font package, with its own range, in the families at the stack's head", () => {
    const page = facesOf(pageCss);
    for (const face of page) expect(textStack.slice(0, 2)).toContain(face.family);
    const byFile = (faces: Face[]) => faces.map((f) => `${f.url.replace(/.*\//, '')} ${f.range}`).sort();
    expect(byFile(page)).toEqual(byFile(facesOf(packageCss)));
  });
});
