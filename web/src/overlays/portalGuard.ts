import type { DOMAttributes, SyntheticEvent } from 'react';

const stopped = [
  'onClick',
  'onDoubleClick',
  'onContextMenu',
  'onPointerDown',
  'onMouseDown',
  'onPointerUp',
  'onMouseUp',
] as const;
type Stopped = (typeof stopped)[number];
type Handlers = Pick<DOMAttributes<HTMLElement>, Stopped>;

/**
 * React passes events from a portal up to the portal's React parents, though
 * in the page the layer floats elsewhere: a click in a popover would also
 * "click" the list row that rendered it. Layers stop pointer events at their
 * root, after running the root's own handlers (`own`). Keys are left alone:
 * Escape must reach the layer stack's document listener.
 */
export function portalGuard(own: Partial<Handlers> = {}): Handlers {
  const out: Handlers = {};
  for (const name of stopped) {
    const mine = own[name] as ((e: SyntheticEvent) => void) | undefined;
    (out as Record<string, (e: SyntheticEvent) => void>)[name] = (e) => {
      mine?.(e);
      e.stopPropagation();
    };
  }
  return out;
}
