import { memo, useCallback, useLayoutEffect, useRef, useState, type CSSProperties, type DragEvent, type MouseEvent } from 'react';
import { ChevronLeft, ChevronRight, Home, Plus } from 'lucide-react';
import { create } from 'zustand';
import { reorderSpaces } from '../actions/spaces';
import { confirmLeaveSpace } from '../frame/confirmations';
import { layoutActions, layoutStore, type LayoutState } from '../navigation/layoutStore';
import { keyOfClick, openContextMenu, openMenuAt } from '../overlays/menu';
import { appStore } from '../stores/appStore';
import type { Id } from '../stores/records';
import { DRAG_REGION_ATTR } from '../titlebar/TitleBar';
import { MentionBadge } from '../ui/Indicators';
import { SpaceIcon } from '../ui/SpaceIcon';
import { joinClasses } from '../ui/joinClasses';
import { copyId, markChannelsRead, openSpace } from './actions';
import { spaceChannels, spaceTabOrder } from './grouping';
import { homeCount, markerIsZero, spaceMarker, tabMarker, type TabMarker } from './markers';
import { spaceOrderAfterDrop } from './reorder';
import { edgeMarker, hiddenTabs, scrollToShow, unseenMarkers, wheelDelta, type HiddenTabs, type TabExtent } from './tabOverflow';
import css from './SpaceTabs.module.css';

/** The Space tab being dragged and the tab under the pointer. */
const tabDrag = create<{ id: Id | null; over: Id | null }>(() => ({ id: null, over: null }));
const endDrag = () => tabDrag.setState({ id: null, over: null });

const dragRegion = { [DRAG_REGION_ATTR]: '' };

function HomeTab() {
  const active = layoutStore((s) => s.view.kind !== 'space');
  const count = appStore(homeCount);
  return (
    <button
      type="button"
      className={joinClasses(css.tab, css.homeTab, active && css.active)}
      aria-current={active ? 'page' : undefined}
      onClick={() => layoutActions.go({ kind: 'home', tab: 'activity', channelId: null })}
    >
      <span className={css.homeTile} aria-hidden="true">
        <Home size={14} />
      </span>
      <span className={css.name}>Home</span>
      <MentionBadge count={count} />
    </button>
  );
}

function spaceMenu(spaceId: Id) {
  const state = appStore.getState();
  const space = state.spaces[spaceId];
  if (!space) return [];
  const zero = markerIsZero(spaceMarker(state, spaceId));
  const owner = state.me?.id === space.ownerId;
  return [
    {
      label: 'Mark as read',
      disabled: zero,
      onSelect: () => markChannelsRead(spaceChannels(appStore.getState().channels, spaceId)),
    },
    { kind: 'separator' as const },
    { label: 'Invite people', onSelect: () => layoutActions.setModal({ kind: 'invite', spaceId }) },
    { label: 'Space settings', onSelect: () => layoutActions.setModal({ kind: 'spaceSettings', spaceId }) },
    { kind: 'separator' as const },
    { label: 'Copy Space ID', onSelect: () => copyId(spaceId, 'Space') },
    !owner && { kind: 'separator' as const },
    !owner && { label: 'Leave Space', danger: true, onSelect: () => confirmLeaveSpace(spaceId) },
  ];
}

/**
 * `markerUnderEdge`: the tab's marker is not wholly in view, so the edge over
 * that end of the row carries it; the tab's own is not drawn then, or a pill
 * cut in two would show beside the edge's, counting the same mentions twice.
 */
const SpaceTab = memo(function SpaceTab({ spaceId, markerUnderEdge }: { spaceId: Id; markerUnderEdge: boolean }) {
  const space = appStore((s) => s.spaces[spaceId]);
  // A lookup in the markers derived once per channel or read-state change,
  // packed into one number so the tab re-renders only when its own marker changes.
  const packed = appStore((s) => {
    const m = spaceMarker(s, spaceId);
    return m.mentions * 2 + (m.unread ? 1 : 0);
  });
  const mentions = Math.floor(packed / 2);
  const unread = packed % 2 === 1;
  const active = layoutStore((s) => s.view.kind === 'space' && s.view.spaceId === spaceId);
  const over = tabDrag((s) => s.over === spaceId && s.id !== spaceId);
  if (!space) return null;
  const marker = tabMarker({ mentions, unread }, active);

  const onDragStart = (e: DragEvent<HTMLButtonElement>) => {
    e.dataTransfer.effectAllowed = 'move';
    e.dataTransfer.setData('text/plain', spaceId);
    tabDrag.setState({ id: spaceId, over: null });
  };
  // Cancelling both dragenter and dragover marks the tab as a drop target.
  const onDragOver = (e: DragEvent<HTMLButtonElement>) => {
    if (!tabDrag.getState().id) return;
    e.preventDefault();
    e.dataTransfer.dropEffect = 'move';
    if (tabDrag.getState().over !== spaceId) tabDrag.setState({ over: spaceId });
  };
  const onDragLeave = (e: DragEvent<HTMLButtonElement>) => {
    // Moving onto the tab's own icon or name is not leaving it.
    if (e.relatedTarget instanceof Node && e.currentTarget.contains(e.relatedTarget)) return;
    if (tabDrag.getState().over === spaceId) tabDrag.setState({ over: null });
  };
  const onDrop = (e: DragEvent<HTMLButtonElement>) => {
    const dragged = tabDrag.getState().id;
    endDrag();
    if (!dragged) return;
    e.preventDefault();
    const next = spaceOrderAfterDrop(appStore.getState().spaceOrder, dragged, spaceId);
    if (next) void reorderSpaces(next);
  };

  return (
    <button
      type="button"
      className={joinClasses(
        css.tab,
        active && css.active,
        marker.kind !== 'none' && !active && css.marked,
        over && css.dropTarget,
      )}
      aria-current={active ? 'page' : undefined}
      data-space-id={spaceId}
      draggable
      onClick={() => openSpace(spaceId)}
      onContextMenu={(e: MouseEvent) => openContextMenu(e, spaceMenu(spaceId))}
      onDragStart={onDragStart}
      onDragEnter={onDragOver}
      onDragOver={onDragOver}
      onDragLeave={onDragLeave}
      onDrop={onDrop}
      onDragEnd={endDrag}
    >
      <SpaceIcon space={space} size={22} radius={7} />
      <span className={css.name} data-tip={space.name} data-tip-side="bottom" data-tip-cut="">
        {space.name}
      </span>
      {marker.kind === 'mentions' ? (
        <MentionBadge count={marker.count} className={markerUnderEdge ? css.underEdge : undefined} />
      ) : null}
      {marker.kind === 'dot' ? (
        <span className={joinClasses(css.dot, markerUnderEdge && css.underEdge)} role="img" aria-label="Unread" />
      ) : null}
    </button>
  );
});

/**
 * How far the edges reach into the row, in layout pixels: room for the arrow
 * and the largest mention badge ("99+"). An edge covers what is under it, so a
 * tab reaching under it counts as hidden, and a tab scrolled into view is put
 * clear of it with room for its focus ring.
 */
const EDGE = 46;
const CLEAR_OF_EDGE = EDGE + 4;

const NO_HIDDEN: HiddenTabs = { before: [], after: [] };

/** A tab's mention badge or unread dot. */
const MARKER = '[aria-label$="unread mentions"], [aria-label="Unread"]';

/** The row's tabs with their extents (and their markers') in its scrolled content, in the row's own scroll units. */
function tabExtents(row: HTMLElement): TabExtent[] {
  const rowRect = row.getBoundingClientRect();
  // Rectangles may come back zoomed or not depending on the engine; scroll
  // offsets are the element's own units. Their ratio converts one to the other.
  const k = row.clientWidth > 0 ? rowRect.width / row.clientWidth : 1;
  const out: TabExtent[] = [];
  const at = (r: DOMRect) => {
    const left = (r.left - rowRect.left) / k + row.scrollLeft;
    return { left, right: left + r.width / k };
  };
  for (const el of row.querySelectorAll<HTMLElement>('[data-space-id]')) {
    const marker = el.querySelector(MARKER);
    out.push({
      id: el.dataset.spaceId!,
      ...at(el.getBoundingClientRect()),
      ...(marker ? { marker: at(marker.getBoundingClientRect()) } : {}),
    });
  }
  return out;
}

function sameHidden(a: HiddenTabs, b: HiddenTabs): boolean {
  const same = (x: string[], y: string[]) => x.length === y.length && x.every((v, i) => v === y[i]);
  return same(a.before, b.before) && same(a.after, b.after);
}

/** Packs an edge marker into one number, so the edge re-renders only when it changes: -1 dot, 0 none, n mentions. */
function packMarker(m: TabMarker): number {
  return m.kind === 'mentions' ? m.count : m.kind === 'dot' ? -1 : 0;
}

/** The Space shown, if a Space is. */
const activeSpaceOf = (s: LayoutState): Id | null => (s.view.kind === 'space' ? s.view.spaceId : null);

/** An edge over one end of the row: says more tabs are there, carries their markers, and scrolls to them. */
function RowEdge({ side, ids, onShow }: { side: 'before' | 'after'; ids: readonly Id[]; onShow: () => void }) {
  const activeId = layoutStore(activeSpaceOf);
  const packed = appStore((s) => packMarker(edgeMarker(ids.map((id) => tabMarker(spaceMarker(s, id), id === activeId)))));
  const label = side === 'before' ? 'Show earlier Spaces' : 'Show more Spaces';
  return (
    <button
      type="button"
      // Keyboard users reach every tab with Tab, which scrolls it into view.
      tabIndex={-1}
      className={joinClasses(css.edge, side === 'before' ? css.edgeBefore : css.edgeAfter)}
      aria-label={label}
      data-edge={side}
      onClick={onShow}
    >
      {side === 'before' ? <ChevronLeft size={14} aria-hidden="true" /> : null}
      {packed > 0 ? <MentionBadge count={packed} /> : null}
      {packed === -1 ? <span className={css.dot} role="img" aria-label="Unread" /> : null}
      {side === 'after' ? <ChevronRight size={14} aria-hidden="true" /> : null}
    </button>
  );
}

/**
 * The scrolling row of Space tabs. When they do not all fit, a vertical wheel
 * scrolls it too, edges show on the sides that have more (with those
 * tabs' markers), and the active tab is kept in view.
 */
function TabRow({ order }: { order: readonly Id[] }) {
  const rowRef = useRef<HTMLDivElement>(null);
  const [hidden, setHidden] = useState<HiddenTabs>(NO_HIDDEN);
  const [unseen, setUnseen] = useState<HiddenTabs>(NO_HIDDEN);
  const [ends, setEnds] = useState({ before: false, after: false });
  const activeId = layoutStore(activeSpaceOf);
  /** Whether the active tab showed whole at the last measure. */
  const activeWhole = useRef(false);

  const measure = useCallback(() => {
    const row = rowRef.current;
    if (!row) return;
    const view = { scrollLeft: row.scrollLeft, clientWidth: row.clientWidth, scrollWidth: row.scrollWidth };
    const tabs = tabExtents(row);
    const next = hiddenTabs(tabs, view, EDGE);
    const active = activeSpaceOf(layoutStore.getState());
    activeWhole.current =
      active !== null && tabs.some((t) => t.id === active) && !next.before.includes(active) && !next.after.includes(active);
    setHidden((cur) => (sameHidden(cur, next) ? cur : next));
    const nextUnseen = unseenMarkers(tabs, view, EDGE);
    setUnseen((cur) => (sameHidden(cur, nextUnseen) ? cur : nextUnseen));
    const before = view.scrollLeft > 1;
    const after = view.scrollLeft + view.clientWidth < view.scrollWidth - 1;
    setEnds((cur) => (cur.before === before && cur.after === after ? cur : { before, after }));
  }, []);

  const show = useCallback((id: Id) => {
    const row = rowRef.current;
    const tab = row && tabExtents(row).find((t) => t.id === id);
    if (!row || !tab) return;
    row.scrollLeft = scrollToShow(tab, row.scrollLeft, row.clientWidth, CLEAR_OF_EDGE);
  }, []);

  useLayoutEffect(() => {
    const row = rowRef.current;
    if (!row) return;
    // React's wheel handlers are passive; this one takes the turn from the page.
    const onWheel = (e: WheelEvent) => {
      if (row.scrollWidth <= row.clientWidth + 1) return;
      const delta = wheelDelta(e.deltaX, e.deltaY, e.deltaMode, row.clientWidth);
      const before = row.scrollLeft;
      row.scrollLeft = before + delta;
      if (row.scrollLeft !== before) e.preventDefault();
    };
    // Absent only where nothing is laid out (the unit tests' DOM).
    // A row that narrows (the window, the scale, the connection pill) or a tab
    // that widens keeps the active tab whole if it was; a row a person
    // scrolled away from it stays where it was put.
    const onResize = () => {
      const wasWhole = activeWhole.current;
      measure();
      const active = activeSpaceOf(layoutStore.getState());
      if (wasWhole && !activeWhole.current && active) show(active);
    };
    const resized = typeof ResizeObserver === 'function' ? new ResizeObserver(onResize) : null;
    resized?.observe(row);
    for (const tab of row.children) resized?.observe(tab);
    row.addEventListener('wheel', onWheel, { passive: false });
    row.addEventListener('scroll', measure, { passive: true });
    measure();
    return () => {
      resized?.disconnect();
      row.removeEventListener('wheel', onWheel);
      row.removeEventListener('scroll', measure);
    };
  }, [measure, show, order]);

  // A newly active tab (a click, the quick switcher, a restored view) is scrolled into view.
  useLayoutEffect(() => {
    if (activeId) show(activeId);
    measure();
  }, [activeId, order, show, measure]);

  const showNext = (side: 'before' | 'after') => {
    const id = hidden[side][0];
    if (id) show(id);
  };

  return (
    <div className={css.rowWrap} style={{ '--edge': `${EDGE}px` } as CSSProperties} {...dragRegion}>
      <div
        ref={rowRef}
        className={css.row}
        {...dragRegion}
        // A tab reached with Tab comes out from under the edge.
        onFocus={(e) => {
          const id = e.target instanceof HTMLElement ? e.target.dataset.spaceId : undefined;
          if (id) show(id);
        }}
        // Tabbing on past the row left it scrolled to its last tab, the active one hidden: bring it back.
        onBlur={(e) => {
          const next = e.relatedTarget;
          if (activeId && !(next instanceof Node && e.currentTarget.contains(next))) show(activeId);
        }}
      >
        {order.map((id) => (
          <SpaceTab key={id} spaceId={id} markerUnderEdge={unseen.before.includes(id) || unseen.after.includes(id)} />
        ))}
      </div>
      {ends.before ? <RowEdge side="before" ids={unseen.before} onShow={() => showNext('before')} /> : null}
      {ends.after ? <RowEdge side="after" ids={unseen.after} onShow={() => showNext('after')} /> : null}
    </div>
  );
}

/** The strip of Space tabs in the title bar's left slot. */
export function SpaceTabs() {
  const order = appStore((s) => spaceTabOrder(s.spaceOrder, s.spaces));
  return (
    <nav className={css.strip} aria-label="Spaces" {...dragRegion}>
      <HomeTab />
      <span className={css.separator} aria-hidden="true" {...dragRegion} />
      <TabRow order={order} />
      <button
        type="button"
        className={css.add}
        aria-label="Add a Space"
        aria-haspopup="menu"
        data-tip="Create or join a Space"
        data-tip-side="bottom"
        onClick={(e) =>
          openMenuAt(
            e.currentTarget,
            [
              { label: 'Create a Space', onSelect: () => layoutActions.setModal({ kind: 'createSpace' }) },
              { label: 'Join with an invite', onSelect: () => layoutActions.setModal({ kind: 'joinSpace' }) },
            ],
            keyOfClick(e),
          )
        }
      >
        <Plus size={16} />
      </button>
    </nav>
  );
}
