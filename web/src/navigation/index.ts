export {
  layoutStore,
  layoutActions,
  navigationFeature,
  flushLayout,
  loadLayout,
  persistedRecord,
  sanitizeView,
  LAYOUT_SAVE_DELAY_MS,
  type LayoutState,
  type LayoutActions,
  type LayoutFields,
} from './layoutStore';
export * from './types';
