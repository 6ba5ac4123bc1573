import { describe, expect, it } from 'vitest';
import { PICTURE_FONT } from './badgePictures';

// CSS generic families: every system resolves them without a look-up of a named face.
const GENERIC = new Set(['system-ui', 'sans-serif', 'serif', 'monospace', 'ui-sans-serif', 'ui-monospace']);

describe('the drawn pictures’ font', () => {
  it('names no family a system may lack (each missing one is a synchronous look-up at the first drawing)', () => {
    const families = PICTURE_FONT.split(',').map((f) => f.trim());
    expect(families.filter((f) => !GENERIC.has(f))).toEqual([]);
  });
});
