// What the Space tab row shows when its tabs do not all fit: which tabs lie
// outside the visible part on either side, the marker each side carries for
// them, where to scroll to show a tab, and how far a wheel turn scrolls.
import type { Id } from '../stores/records';
import type { TabMarker } from './markers';

/** A tab's horizontal extent in the row's scrolled content (scrollLeft 0 is the start). */
export interface TabExtent {
  id: Id;
  left: number;
  right: number;
  /** Where its mention badge or unread dot lies, when it shows one. */
  marker?: { left: number; right: number };
}

/** Tabs cut off on each side of the view, nearest first. */
export interface HiddenTabs {
  before: Id[];
  after: Id[];
}

/** The row's scroll box, as the element reports it. */
export interface RowView {
  scrollLeft: number;
  clientWidth: number;
  scrollWidth: number;
}

/** Sub-pixel layout leaves fractions at the edges; less than this is not "cut". */
const SLACK = 1;

/**
 * Tabs not wholly inside the view. `inset` is the width the edges
 * cover on a side that has more tabs: a tab under an edge counts as hidden,
 * since its marker may be what the edge hides.
 */
export function hiddenTabs(tabs: readonly TabExtent[], view: RowView, inset = 0): HiddenTabs {
  const before: Id[] = [];
  const after: Id[] = [];
  const { scrollLeft, clientWidth, scrollWidth } = view;
  const viewLeft = scrollLeft + (scrollLeft > SLACK ? inset : 0);
  const viewRight = scrollLeft + clientWidth - (scrollLeft + clientWidth < scrollWidth - SLACK ? inset : 0);
  for (const tab of tabs) {
    if (tab.left < viewLeft - SLACK) before.unshift(tab.id);
    else if (tab.right > viewRight + SLACK) after.push(tab.id);
  }
  return { before, after };
}

/**
 * Tabs whose marker is not wholly in view, on the side where it is cut off:
 * what an edge's marker stands for. A tab cut off with its marker still in
 * view is left out, so that its count does not show twice, on the tab and on
 * the edge beside it.
 */
export function unseenMarkers(tabs: readonly TabExtent[], view: RowView, inset = 0): HiddenTabs {
  return hiddenTabs(
    tabs.map((t) => (t.marker ? { id: t.id, left: t.marker.left, right: t.marker.right } : t)),
    view,
    inset,
  );
}

/** The marker an edge carries: the hidden tabs' mentions added up, else a dot when any shows one. */
export function edgeMarker(markers: readonly TabMarker[]): TabMarker {
  let mentions = 0;
  let dot = false;
  for (const m of markers) {
    if (m.kind === 'mentions') mentions += m.count;
    else if (m.kind === 'dot') dot = true;
  }
  if (mentions > 0) return { kind: 'mentions', count: mentions };
  return dot ? { kind: 'dot' } : { kind: 'none' };
}

/**
 * The scroll position that shows `tab` whole, clear of the edges
 * (`inset`), moving as little as possible; the current one when it shows
 * already. A tab too wide to clear both edges is centred, one wider than the
 * row shows its start.
 */
export function scrollToShow(tab: Pick<TabExtent, 'left' | 'right'>, scrollLeft: number, width: number, inset: number): number {
  const tabWidth = tab.right - tab.left;
  if (tabWidth > width) return Math.max(0, tab.left);
  if (tabWidth > width - 2 * inset) return Math.max(0, tab.left - (width - tabWidth) / 2);
  if (tab.left < scrollLeft + inset) return Math.max(0, tab.left - inset);
  if (tab.right > scrollLeft + width - inset) return tab.right + inset - width;
  return scrollLeft;
}

/** Pixels per line and per page for wheels that report in lines or pages. */
const LINE_PX = 40;

/**
 * How far a wheel event scrolls the row sideways: a vertical turn scrolls it
 * too (a mouse has no sideways wheel), and the larger of the two axes wins.
 */
export function wheelDelta(deltaX: number, deltaY: number, deltaMode: number, pageWidth: number): number {
  const delta = Math.abs(deltaX) > Math.abs(deltaY) ? deltaX : deltaY;
  if (deltaMode === 1) return delta * LINE_PX;
  if (deltaMode === 2) return delta * pageWidth;
  return delta;
}
