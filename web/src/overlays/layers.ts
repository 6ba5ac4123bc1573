// One stack of open floating layers (dialogs, popovers, the context menu).
// Escape and pointer presses outside are resolved here, by a single set of
// document listeners that hands the event to the topmost layer only. Layers do
// not listen on the document themselves: React re-dispatches events from a
// portal to the portal's React parents, so a per-component listener would see
// a press inside a child popover as a press "outside" its dialog.

export type LayerKind = 'modal' | 'popover' | 'menu';

export interface Layer {
  kind: LayerKind;
  /** The layer this one was opened from (its React parent layer), if any. */
  parent: Layer | null;
  /** The layer's own element; presses inside it are not "outside". */
  element: () => Element | null;
  /** Escape reached the document while this layer was on top. */
  onEscape?: (event: KeyboardEvent) => void;
  /** Any other key reached the document while this layer was on top. */
  onKeyDown?: (event: KeyboardEvent) => void;
  /** A pointer press began outside `element` while this layer was on top. */
  onPointerOutside?: (event: PointerEvent) => void;
  /** Presses are ignored until the layer is armed (set on the next tick),
   *  so the press that opened it does not close it again. */
  armed?: boolean;
}

const stack: Layer[] = [];
let listening = false;

function isAncestor(ancestor: Layer, layer: Layer): boolean {
  for (let p = layer.parent; p; p = p.parent) if (p === ancestor) return true;
  return false;
}

function onKeyDown(event: KeyboardEvent): void {
  const top = stack[stack.length - 1];
  if (!top || event.isComposing) return;
  if (event.key === 'Escape') {
    if (!top.onEscape) return;
    event.stopPropagation();
    event.preventDefault();
    top.onEscape(event);
    return;
  }
  top.onKeyDown?.(event);
}

function onPointerDown(event: PointerEvent): void {
  const top = stack[stack.length - 1];
  if (!top || !top.armed || !top.onPointerOutside) return;
  const el = top.element();
  const target = event.target;
  if (el && target instanceof Node && el.contains(target)) return;
  top.onPointerOutside(event);
}

function listen(on: boolean): void {
  if (on === listening) return;
  listening = on;
  const method = on ? 'addEventListener' : 'removeEventListener';
  // Keys in the bubble phase, so a control that handles Escape itself (and
  // stops it) keeps it; presses in the capture phase, before any handler can
  // stop them.
  document[method]('keydown', onKeyDown as EventListener, false);
  document[method]('pointerdown', onPointerDown as EventListener, true);
}

/**
 * Adds a layer on top of the stack, except that a layer goes below any layer
 * opened from it (a child's effects run before its parent's in one commit).
 * Returns the function that removes it.
 */
export function pushLayer(layer: Layer, armNow = false): () => void {
  const childAt = stack.findIndex((l) => isAncestor(layer, l));
  if (childAt >= 0) stack.splice(childAt, 0, layer);
  else stack.push(layer);
  listen(true);
  let timer: ReturnType<typeof setTimeout> | undefined;
  if (armNow) layer.armed = true;
  else timer = setTimeout(() => (layer.armed = true), 0);
  return () => {
    if (timer !== undefined) clearTimeout(timer);
    const i = stack.indexOf(layer);
    if (i >= 0) stack.splice(i, 1);
    if (stack.length === 0) listen(false);
  };
}

export function topLayer(): Layer | null {
  return stack[stack.length - 1] ?? null;
}

export function openLayers(): readonly Layer[] {
  return stack;
}
