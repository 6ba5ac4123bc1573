// Colours from the server are untrusted text. They are parsed into bytes here
// and only ever reach the page as CSS values built from those bytes, each set
// as one property (never as a style string).

export type Rgb = readonly [number, number, number];

/** "#rgb" or "#rrggbb" (either case) to bytes; anything else gives null. */
export function parseHex(value: unknown): Rgb | null {
  if (typeof value !== 'string') return null;
  const m = /^#([0-9a-f]{3}|[0-9a-f]{6})$/i.exec(value.trim());
  if (!m) return null;
  let h = m[1];
  if (h.length === 3) h = h[0] + h[0] + h[1] + h[1] + h[2] + h[2];
  return [parseInt(h.slice(0, 2), 16), parseInt(h.slice(2, 4), 16), parseInt(h.slice(4, 6), 16)];
}

export function rgbCss([r, g, b]: Rgb, alpha?: number): string {
  return alpha === undefined ? `rgb(${r}, ${g}, ${b})` : `rgba(${r}, ${g}, ${b}, ${alpha})`;
}

/** `share` of `a` mixed over `b` in sRGB (what color-mix would give). */
export function mix(a: Rgb, b: Rgb, share: number): Rgb {
  const m = (x: number, y: number) => Math.round(x * share + y * (1 - share));
  return [m(a[0], b[0]), m(a[1], b[1]), m(a[2], b[2])];
}

export const WHITE: Rgb = [255, 255, 255];
