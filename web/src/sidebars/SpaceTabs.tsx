import { memo, type DragEvent, type MouseEvent } from 'react';
import { Home, Plus } from 'lucide-react';
import { create } from 'zustand';
import { reorderSpaces } from '../actions/spaces';
import { confirmLeaveSpace } from '../frame/confirmations';
import { layoutActions, layoutStore } from '../navigation/layoutStore';
import { openContextMenu, openMenuAt } from '../overlays/menu';
import { appStore } from '../stores/appStore';
import type { Id } from '../stores/records';
import { DRAG_REGION_ATTR } from '../titlebar/TitleBar';
import { MentionBadge } from '../ui/Indicators';
import { SpaceIcon } from '../ui/SpaceIcon';
import { joinClasses } from '../ui/joinClasses';
import { copyId, markChannelsRead, openSpace } from './actions';
import { spaceChannels, spaceTabOrder } from './grouping';
import { homeCount, markerIsZero, spaceMarker, tabMarker } from './markers';
import { spaceOrderAfterDrop } from './reorder';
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

const SpaceTab = memo(function SpaceTab({ spaceId }: { spaceId: Id }) {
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
      className={joinClasses(css.tab, active && css.active, marker.kind !== 'none' && !active && css.marked, over && css.dropTarget)}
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
      <span className={css.name}>{space.name}</span>
      {marker.kind === 'mentions' ? <MentionBadge count={marker.count} /> : null}
      {marker.kind === 'dot' ? <span className={css.dot} role="img" aria-label="Unread" /> : null}
    </button>
  );
});

/** The strip of Space tabs in the title bar's left slot. */
export function SpaceTabs() {
  const order = appStore((s) => spaceTabOrder(s.spaceOrder, s.spaces));
  return (
    <nav className={css.strip} aria-label="Spaces" {...dragRegion}>
      <HomeTab />
      <span className={css.separator} aria-hidden="true" {...dragRegion} />
      <div className={css.row} {...dragRegion}>
        {order.map((id) => (
          <SpaceTab key={id} spaceId={id} />
        ))}
      </div>
      <button
        type="button"
        className={css.add}
        aria-label="Add a Space"
        data-tip="Create or join a Space"
        data-tip-side="bottom"
        onClick={(e) =>
          openMenuAt(e.currentTarget, [
            { label: 'Create a Space', onSelect: () => layoutActions.setModal({ kind: 'createSpace' }) },
            { label: 'Join with an invite', onSelect: () => layoutActions.setModal({ kind: 'joinSpace' }) },
          ])
        }
      >
        <Plus size={16} />
      </button>
    </nav>
  );
}
