// The badge's pictures: a red pill with the count, alone (the window icon's
// overlay) or cut into the program icon (tray and favicon).
import { formatBadge } from './badge';

const BADGE_RED = '#f23f43';
/**
 * The families the drawn pictures (the badge's count, a sender's initials)
 * set text in: generic ones only, which every system resolves (system-ui is
 * the desktop's own face). A named family the system lacks costs the engine a
 * synchronous font look-up on the page's main thread at the first drawing
 * (two such look-ups of a missing family took 48 and 16 ms here, at start-up).
 */
export const PICTURE_FONT = 'system-ui, sans-serif';

let icon: HTMLImageElement | null = null;
let iconSettled: Promise<void> = Promise.resolve();

/** Loads the program icon once; a failed load leaves it out of the drawings. */
export function programIconLoaded(): Promise<void> {
  if (icon || typeof Image === 'undefined') return iconSettled;
  const img = new Image();
  icon = img;
  iconSettled = new Promise<void>((resolve) => {
    img.onload = () => resolve();
    img.onerror = () => {
      icon = null;
      resolve();
    };
  });
  img.src = '/icon.svg';
  return iconSettled;
}

function drawPill(g: CanvasRenderingContext2D, total: number, x: number, y: number, r: number): void {
  const text = formatBadge(total);
  const w = text.length === 2 ? r * 1.35 : r;
  g.fillStyle = BADGE_RED;
  // A stadium: two half discs joined by a rectangle (a disc for one character).
  g.beginPath();
  g.arc(x - w + r, y, r, Math.PI / 2, (Math.PI * 3) / 2);
  g.arc(x + w - r, y, r, (Math.PI * 3) / 2, Math.PI / 2);
  g.closePath();
  g.fill();
  g.fillStyle = '#fff';
  g.textAlign = 'center';
  g.textBaseline = 'middle';
  g.font = `800 ${Math.round(r * (text.length === 2 ? 1.15 : 1.4))}px ${PICTURE_FONT}`;
  g.fillText(text, x, y + 0.08 * r);
}

function canvas(size: number): { c: HTMLCanvasElement; g: CanvasRenderingContext2D } | null {
  const c = document.createElement('canvas');
  c.width = size;
  c.height = size;
  const g = c.getContext('2d');
  return g ? { c, g } : null;
}

function rgba(g: CanvasRenderingContext2D, size: number): number[] {
  return Array.from(g.getImageData(0, 0, size, size).data);
}

// The pixels for the shell, drawn once per picture: every count past 9 reads
// "9+", and a count comes back often (read, then a new message). Reading the
// pixels back is most of a drawing's cost.
const drawn = new Map<string, number[] | null>();

function once(kind: string, total: number, size: number, draw: () => number[] | null): number[] | null {
  const key = `${kind}|${formatBadge(total)}|${size}|${icon?.complete && icon.naturalWidth > 0 ? 'icon' : ''}`;
  let pixels = drawn.get(key);
  if (pixels === undefined) {
    pixels = draw();
    drawn.set(key, pixels);
  }
  return pixels;
}

export function overlayPicture(total: number, size: number): number[] | null {
  return once('overlay', total, size, () => {
    const k = canvas(size);
    if (!k) return null;
    drawPill(k.g, total, size / 2, size / 2, size / 2 - 0.5);
    return rgba(k.g, size);
  });
}

function drawIcon(total: number, size: number): { c: HTMLCanvasElement; g: CanvasRenderingContext2D } | null {
  const k = canvas(size);
  if (!k) return null;
  if (icon?.complete && icon.naturalWidth > 0) k.g.drawImage(icon, 0, 0, size, size);
  if (total > 0) {
    const n = 0.3 * size;
    k.g.save();
    k.g.globalCompositeOperation = 'destination-out';
    k.g.beginPath();
    k.g.arc(size - n, size - n, n + 0.06 * size, 0, Math.PI * 2);
    k.g.fill();
    k.g.restore();
    drawPill(k.g, total, size - n, size - n, n);
  }
  return k;
}

export function iconPicture(total: number, size: number): number[] | null {
  return once('icon', total, size, () => {
    const k = drawIcon(total, size);
    return k ? rgba(k.g, size) : null;
  });
}

export function iconPictureUrl(total: number, size: number): string | null {
  return drawIcon(total, size)?.c.toDataURL('image/png') ?? null;
}
