// The page zoom (`uiScale`) is CSS `zoom` on the root element. Three coordinate
// spaces meet under it:
// - pointer coordinates (`clientX`/`clientY`) and the window size are client
//   pixels, i.e. what the user sees;
// - `left`/`top` of a fixed box inside the zoomed root are layout pixels
//   (client pixels divided by the zoom);
// - element rectangles depend on the engine: the shell's engine (Chromium 102)
//   reports them in layout pixels, engines with standardised zoom (Chromium
//   128+) in client pixels.
// Every floating layer converts through these helpers, so there is one place
// that knows about this difference. Placement works in layout pixels.

export interface ZoomSpace {
  /** CSS zoom of the root element. */
  zoom: number;
  /** How many client pixels one unit of `getBoundingClientRect` covers divided
   *  by the layout pixel: `zoom` where rectangles are zoomed, else 1. */
  rectZoom: number;
}

export interface Box {
  left: number;
  top: number;
  right: number;
  bottom: number;
  width: number;
  height: number;
}

export function box(left: number, top: number, width: number, height: number): Box {
  return { left, top, width, height, right: left + width, bottom: top + height };
}

export function pageZoom(): number {
  if (typeof document === 'undefined') return 1;
  const root = document.documentElement;
  const computed = (getComputedStyle(root) as CSSStyleDeclaration & { zoom?: string }).zoom;
  const inline = (root.style as CSSStyleDeclaration & { zoom?: string }).zoom;
  let z = parseFloat(computed || '');
  if (!Number.isFinite(z) || z <= 0) z = parseFloat(inline || '');
  return Number.isFinite(z) && z > 0 ? z : 1;
}

let probed: { zoom: number; rectZoom: number } | null = null;

/** Measures once per zoom value whether rectangles come back zoomed. */
function measureRectZoom(zoom: number): number {
  if (zoom === 1) return 1;
  if (probed && probed.zoom === zoom) return probed.rectZoom;
  const probe = document.createElement('div');
  probe.setAttribute('aria-hidden', 'true');
  probe.style.cssText = 'position:fixed;left:0;top:0;width:100px;height:1px;visibility:hidden;pointer-events:none;';
  (document.body ?? document.documentElement).appendChild(probe);
  const measured = probe.getBoundingClientRect().width;
  probe.remove();
  // 100 means layout pixels; 100 × zoom means client pixels. An engine that
  // lays nothing out (0) is treated as unzoomed.
  const rectZoom = measured > 0 && Math.abs(measured - 100 * zoom) < Math.abs(measured - 100) ? zoom : 1;
  probed = { zoom, rectZoom };
  return rectZoom;
}

export function zoomSpace(): ZoomSpace {
  const zoom = pageZoom();
  return { zoom, rectZoom: measureRectZoom(zoom) };
}

/** A pointer position (client pixels) in layout pixels. */
export function pointToLayout(x: number, y: number, zs: ZoomSpace = zoomSpace()): { x: number; y: number } {
  return { x: x / zs.zoom, y: y / zs.zoom };
}

/** A rectangle from `getBoundingClientRect` in layout pixels. */
export function rectToLayout(r: { left: number; top: number; width: number; height: number }, zs: ZoomSpace = zoomSpace()): Box {
  const k = zs.rectZoom;
  return box(r.left / k, r.top / k, r.width / k, r.height / k);
}

/** An element's rectangle in layout pixels. */
export function elementBox(el: Element, zs: ZoomSpace = zoomSpace()): Box {
  return rectToLayout(el.getBoundingClientRect(), zs);
}

/** The window's size in layout pixels. */
export function layoutViewport(zs: ZoomSpace = zoomSpace()): { width: number; height: number } {
  const w = typeof window === 'undefined' ? 0 : window.innerWidth;
  const h = typeof window === 'undefined' ? 0 : window.innerHeight;
  return { width: w / zs.zoom, height: h / zs.zoom };
}

/** Forget the measurement (tests, or after the engine changed zoom handling). */
export function resetZoomProbe(): void {
  probed = null;
}

/**
 * A floating box's own size in layout pixels, ignoring transforms: layers
 * are measured while their opening animation may still be scaling them.
 * `offsetWidth`/`offsetHeight` are unzoomed on old and new engines alike.
 */
export function layoutSize(el: HTMLElement): { width: number; height: number } {
  return { width: el.offsetWidth, height: el.offsetHeight };
}
