export { toast, useToasts, pushToast, dismissToast, runToastAction, type Toast, type ToastKind, type ToastAction } from './toast';
export {
  openContextMenu,
  openMenuAt,
  keyOfClick,
  closeMenu,
  useMenu,
  menuKey,
  menuPosition,
  type MenuItem,
  type MenuItems,
  type OpenMenu,
} from './menu';
export { MenuLayer } from './MenuLayer';
export { TooltipLayer, TOOLTIP_DELAY_MS } from './TooltipLayer';
export { ToastLayer } from './ToastLayer';
export { Modal, type ModalProps } from './Modal';
export { Popover, type PopoverProps } from './Popover';
export { place, type Side, type Align, type AnchorRect, type Viewport } from './place';
export { pushLayer, topLayer, openLayers, type Layer, type LayerKind } from './layers';
export { LayerContext, useLayer } from './useLayer';
export {
  zoomSpace,
  pageZoom,
  pointToLayout,
  rectToLayout,
  elementBox,
  layoutViewport,
  layoutSize,
  box,
  type Box,
  type ZoomSpace,
} from './zoom';
