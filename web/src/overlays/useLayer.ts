import { createContext, useContext, useLayoutEffect, useRef, useState } from 'react';
import { pushLayer, type Layer, type LayerKind } from './layers';

/** The layer a component is rendered inside (through portals too). */
export const LayerContext = createContext<Layer | null>(null);

export interface LayerHandlers {
  onEscape?: (event: KeyboardEvent) => void;
  onKeyDown?: (event: KeyboardEvent) => void;
  onPointerOutside?: (event: PointerEvent) => void;
}

/**
 * Registers a layer on the stack while `active`. Handlers are read at event
 * time, so they may change on every render. Returns the layer, to be provided
 * through `LayerContext` to whatever the layer renders.
 */
export function useLayer(
  kind: LayerKind,
  element: () => Element | null,
  handlers: LayerHandlers,
  active = true,
  armNow = false,
): Layer {
  const parent = useContext(LayerContext);
  const latest = useRef({ element, handlers });
  latest.current = { element, handlers };
  const [layer] = useState<Layer>(() => ({
    kind,
    parent,
    element: () => latest.current.element(),
    onEscape: (e) => latest.current.handlers.onEscape?.(e),
    onKeyDown: (e) => latest.current.handlers.onKeyDown?.(e),
    onPointerOutside: (e) => latest.current.handlers.onPointerOutside?.(e),
  }));
  layer.parent = parent;
  useLayoutEffect(() => {
    if (!active) return;
    layer.armed = false;
    return pushLayer(layer, armNow);
  }, [active, layer, armNow]);
  return layer;
}
