import type { SyntheticEvent } from 'react';

const stop = (e: SyntheticEvent) => e.stopPropagation();

/**
 * React passes events from a portal up to the portal's React parents, though
 * in the page the layer floats elsewhere: a click in a popover would also
 * "click" the list row that rendered it. Layers stop pointer events at their
 * root. Keys are left alone: Escape must reach the layer stack's listener.
 */
export const portalGuard = {
  onClick: stop,
  onDoubleClick: stop,
  onContextMenu: stop,
  onPointerDown: stop,
  onMouseDown: stop,
  onPointerUp: stop,
  onMouseUp: stop,
};
