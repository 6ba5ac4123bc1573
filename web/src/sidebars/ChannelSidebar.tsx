import { memo, useMemo, type DragEvent, type MouseEvent, type ReactNode } from 'react';
import { Check, ChevronDown, ChevronRight, Plus, Settings, Volume2 } from 'lucide-react';
import { create } from 'zustand';
import { reorderChannels } from '../actions/spaces';
import { markRead } from '../actions/messages';
import { confirmDeleteChannel, confirmDeleteSpace, confirmLeaveSpace } from '../frame/confirmations';
import { feature } from '../features/registry';
import { useSlot } from '../frame/slots';
import { layoutActions, layoutStore } from '../navigation/layoutStore';
import { keyOfClick, openContextMenu, openMenuAt, type MenuItems } from '../overlays/menu';
import { Permissions } from '../perm/bits';
import { useSpacePermission } from '../perm/hooks';
import { appStore } from '../stores/appStore';
import { useEntries } from '../stores/entrySubscriptions';
import { isUnread, mentionCountOf } from '../stores/selectors';
import type { Channel, Id } from '../stores/records';
import { useFirstFramePainted } from '../ui/afterNextPaint';
import { IconButton } from '../ui/Button';
import { MentionBadge } from '../ui/Indicators';
import { joinClasses } from '../ui/joinClasses';
import { copyId, markChannelsRead } from './actions';
import { groupChannels, rowVisible, spaceChannels, type ChannelGroup } from './grouping';
import { channelDropPositions, dropTargetKey, type ChannelDragItem, type ChannelDropTarget } from './reorder';
import { ROW_BUTTON_TAB_INDEX } from './rowButton';
import css from './ChannelSidebar.module.css';

/**
 * The row being dragged, the target under the pointer, and whether the
 * uncategorised drop strip is shown. The strip lies over the list's top
 * padding, so no row moves; it appears a moment after the drag began, since
 * changing the page inside dragstart can make the engine cancel the drag.
 */
const channelDrag = create<{ item: ChannelDragItem | null; over: string | null; strip: boolean }>(() => ({
  item: null,
  over: null,
  strip: false,
}));
let stripTimer: ReturnType<typeof setTimeout> | undefined;
const endDrag = () => {
  clearTimeout(stripTimer);
  channelDrag.setState({ item: null, over: null, strip: false });
};

/** The Space's channels in groups, recomputed only when one of its channel records changes. */
export function useChannelGroups(spaceId: Id): ChannelGroup[] {
  // The same array while the Space's channel records are the same: compared by identity.
  const channels = appStore((s) => spaceChannels(s.channels, spaceId));
  return useMemo(() => groupChannels(channels), [channels]);
}

interface DragHandlers {
  draggable?: boolean;
  onDragStart?: (e: DragEvent<HTMLElement>) => void;
  onDragEnter?: (e: DragEvent<HTMLElement>) => void;
  onDragOver?: (e: DragEvent<HTMLElement>) => void;
  onDragLeave?: (e: DragEvent<HTMLElement>) => void;
  onDrop?: (e: DragEvent<HTMLElement>) => void;
  onDragEnd?: () => void;
}

/** Drag and drop props for a row; nothing without the right to manage channels. */
function dragProps(
  enabled: boolean,
  item: ChannelDragItem | null,
  target: ChannelDropTarget,
  spaceId: Id,
  groups: () => ChannelGroup[],
): DragHandlers {
  if (!enabled) return {};
  const key = dropTargetKey(target);
  // Cancelling both dragenter and dragover marks the row as a drop target.
  const accept = (e: DragEvent<HTMLElement>) => {
    if (!channelDrag.getState().item) return;
    e.preventDefault();
    e.stopPropagation();
    e.dataTransfer.dropEffect = 'move';
    if (channelDrag.getState().over !== key) channelDrag.setState({ over: key });
  };
  return {
    draggable: item !== null,
    onDragStart: (e) => {
      if (!item) return;
      e.stopPropagation();
      e.dataTransfer.effectAllowed = 'move';
      e.dataTransfer.setData('text/plain', item.id);
      channelDrag.setState({ item, over: null });
      clearTimeout(stripTimer);
      stripTimer = setTimeout(() => {
        if (channelDrag.getState().item) channelDrag.setState({ strip: true });
      }, 0);
    },
    onDragEnter: accept,
    onDragOver: accept,
    onDragLeave: (e) => {
      // Moving onto the row's own icon or name is no leaving.
      if (e.relatedTarget instanceof Node && e.currentTarget.contains(e.relatedTarget)) return;
      if (channelDrag.getState().over === key) channelDrag.setState({ over: null });
    },
    onDrop: (e) => {
      const dragged = channelDrag.getState().item;
      endDrag();
      if (!dragged) return;
      e.preventDefault();
      e.stopPropagation();
      const positions = channelDropPositions(groups(), dragged, target);
      if (positions) void reorderChannels(spaceId, positions);
    },
    onDragEnd: endDrag,
  };
}

function useDropLine(target: ChannelDropTarget): boolean {
  const key = dropTargetKey(target);
  return channelDrag((s) => s.over === key && s.item !== null && s.item.kind + ':' + s.item.id !== key);
}

interface RowContext {
  spaceId: Id;
  manage: boolean;
  groups: () => ChannelGroup[];
  /**
   * Whether the row buttons that show only on hover or focus are drawn yet:
   * not in the sidebar's first frame, which shows none of them (on a start,
   * that frame is READY's, and a Space has a button per row).
   */
  hoverButtons: boolean;
}

function VoiceExtras({ channelId, children }: { channelId: Id; children: ReactNode }) {
  const Zone = useSlot('VoiceChannelDropZone');
  const Participants = useSlot('VoiceParticipantList');
  return (
    <>
      {Zone ? <Zone channelId={channelId}>{children}</Zone> : children}
      {Participants ? <Participants channelId={channelId} /> : null}
    </>
  );
}

function channelMenu(channel: Channel, manage: boolean): MenuItems {
  const state = appStore.getState();
  const text = channel.type === 'text';
  return [
    text && {
      label: 'Mark as read',
      disabled: !isUnread(state, channel.id),
      onSelect: () => channel.lastMessageId && markRead(channel.id, channel.lastMessageId),
    },
    { label: 'Copy channel ID', onSelect: () => copyId(channel.id, 'channel') },
    manage && { kind: 'separator' },
    manage && { label: 'Edit channel', onSelect: () => layoutActions.setModal({ kind: 'editChannel', channelId: channel.id }) },
    manage && { label: 'Delete channel', danger: true, onSelect: () => confirmDeleteChannel(channel.id) },
  ];
}

/**
 * A text channel's mark: the strokes of lucide's hash as one path, in one
 * element all rows share. A Space's rows are drawn together in READY's first
 * frame; the icon component drew four lines for each (and ran its props
 * through its builder on every render).
 */
const TEXT_CHANNEL_ICON = (
  <svg
    xmlns="http://www.w3.org/2000/svg"
    width={17}
    height={17}
    viewBox="0 0 24 24"
    fill="none"
    stroke="currentColor"
    strokeWidth={2}
    strokeLinecap="round"
    strokeLinejoin="round"
  >
    <path d="M4 9h16M4 15h16M10 3 8 21M16 3l-2 18" />
  </svg>
);

const ChannelRow = memo(function ChannelRow({
  channelId,
  collapsed,
  ctx,
}: {
  channelId: Id;
  collapsed: boolean;
  ctx: RowContext;
}) {
  // Woken only for this channel's entries (and changes outside the per-entry records).
  const own = { channelId };
  const channel = useEntries(own, (s) => s.channels[channelId]) as Channel | undefined;
  const unread = useEntries(own, (s) => isUnread(s, channelId));
  const mentions = useEntries(own, (s) => mentionCountOf(s, channelId));
  const viewed = layoutStore((s) => s.view.kind === 'space' && s.view.channelId === channelId);
  const CallTimer = useSlot('CallTimer');
  const VoiceCount = useSlot('VoiceCount');
  const target: ChannelDropTarget = { kind: 'channel', id: channelId };
  const dropLine = useDropLine(target);
  if (!channel || !rowVisible(collapsed, channel, viewed ? channelId : null, unread)) return null;
  const voice = channel.type === 'voice';
  const showUnread = channel.type === 'text' && unread && !viewed;

  const open = () => {
    layoutActions.openChannel(ctx.spaceId, channelId);
    if (voice) feature('voice')?.join(channelId);
  };

  const row = (
    <div
      className={joinClasses(css.row, viewed && css.viewed, showUnread && css.unread, dropLine && css.dropLine)}
      role="link"
      tabIndex={0}
      aria-current={viewed ? 'page' : undefined}
      data-channel-id={channelId}
      data-channel-type={channel.type}
      onClick={open}
      onKeyDown={(e) => {
        if (e.target === e.currentTarget && (e.key === 'Enter' || e.key === ' ')) {
          e.preventDefault();
          open();
        }
      }}
      onContextMenu={(e: MouseEvent) => openContextMenu(e, channelMenu(channel, ctx.manage))}
      {...dragProps(ctx.manage, { kind: 'channel', id: channelId }, target, ctx.spaceId, ctx.groups)}
    >
      <span className={css.icon} aria-hidden="true">
        {voice ? <Volume2 size={17} /> : TEXT_CHANNEL_ICON}
      </span>
      {/* elementtiming: the start-up benchmark reads when the first channel name painted. */}
      <span
        className={css.name}
        data-tip={channel.name}
        data-tip-side="right"
        data-tip-cut=""
        {...{ elementtiming: 'channel-name' }}
      >
        {channel.name}
      </span>
      {voice && CallTimer ? <CallTimer channelId={channelId} /> : null}
      {voice && VoiceCount ? <VoiceCount channelId={channelId} /> : null}
      <span className={css.markers}>
        {showUnread ? <span className={css.dot} role="img" aria-label="Unread" /> : null}
        <MentionBadge count={mentions} />
      </span>
      {ctx.manage && (viewed || ctx.hoverButtons) ? (
        <IconButton
          label="Edit channel"
          size="sm"
          className={css.rowButton}
          tabIndex={ROW_BUTTON_TAB_INDEX}
          onClick={(e) => {
            e.stopPropagation();
            layoutActions.setModal({ kind: 'editChannel', channelId });
          }}
        >
          <Settings size={13} />
        </IconButton>
      ) : null}
    </div>
  );
  return voice ? <VoiceExtras channelId={channelId}>{row}</VoiceExtras> : row;
});

function CategoryHeader({ category, collapsed, ctx }: { category: Channel; collapsed: boolean; ctx: RowContext }) {
  const target: ChannelDropTarget = { kind: 'category', id: category.id };
  const dropLine = useDropLine(target);
  const menu = (): MenuItems => {
    const state = appStore.getState();
    const members = Object.values(state.channels).filter((c) => c.parentId === category.id && c.spaceId === ctx.spaceId);
    const anyUnread = members.some((c) => c.lastMessageId && isUnread(state, c.id));
    return [
      { label: 'Mark as read', disabled: !anyUnread, onSelect: () => markChannelsRead(members) },
      {
        label: collapsed ? 'Expand category' : 'Collapse category',
        onSelect: () => layoutActions.toggleCategory(category.id),
      },
      ctx.manage && { kind: 'separator' },
      ctx.manage && {
        label: 'Create channel',
        onSelect: () =>
          layoutActions.setModal({ kind: 'createChannel', spaceId: ctx.spaceId, parentId: category.id, type: 'text' }),
      },
      ctx.manage && {
        label: 'Rename category',
        onSelect: () => layoutActions.setModal({ kind: 'editChannel', channelId: category.id }),
      },
      ctx.manage && { label: 'Delete category', danger: true, onSelect: () => confirmDeleteChannel(category.id) },
    ];
  };
  return (
    <div
      className={joinClasses(css.category, dropLine && css.dropLine)}
      data-category-id={category.id}
      onContextMenu={(e) => openContextMenu(e, menu())}
      {...dragProps(ctx.manage, { kind: 'category', id: category.id }, target, ctx.spaceId, ctx.groups)}
    >
      <button
        type="button"
        className={css.categoryToggle}
        aria-expanded={!collapsed}
        onClick={() => layoutActions.toggleCategory(category.id)}
      >
        {collapsed ? (
          <ChevronRight size={12} aria-hidden="true" className={css.chevron} />
        ) : (
          <ChevronDown size={12} aria-hidden="true" className={css.chevron} />
        )}
        <span className={css.categoryName} data-tip={category.name} data-tip-side="right" data-tip-cut="">
          {category.name}
        </span>
      </button>
      {ctx.manage && ctx.hoverButtons ? (
        <IconButton
          label="Create channel"
          size="sm"
          className={css.rowButton}
          tabIndex={ROW_BUTTON_TAB_INDEX}
          onClick={() =>
            layoutActions.setModal({ kind: 'createChannel', spaceId: ctx.spaceId, parentId: category.id, type: 'text' })
          }
        >
          <Plus size={14} />
        </IconButton>
      ) : null}
    </div>
  );
}

function UncategorisedStrip({ ctx }: { ctx: RowContext }) {
  const target: ChannelDropTarget = { kind: 'uncategorised' };
  const dropLine = useDropLine(target);
  return (
    <div
      className={joinClasses(css.strip, dropLine && css.dropLine)}
      data-drop="uncategorised"
      {...dragProps(ctx.manage, null, target, ctx.spaceId, ctx.groups)}
    />
  );
}

function createMenu(spaceId: Id): MenuItems {
  return [
    {
      label: 'Create channel',
      onSelect: () => layoutActions.setModal({ kind: 'createChannel', spaceId, parentId: null, type: 'text' }),
    },
    {
      label: 'Create category',
      onSelect: () => layoutActions.setModal({ kind: 'createChannel', spaceId, parentId: null, type: 'category' }),
    },
  ];
}

interface SpaceRights {
  owner: boolean;
  manageChannels: boolean;
  manageSpace: boolean;
  manageRoles: boolean;
  createInvite: boolean;
}

/** The Space menu under the sidebar header, entries whose condition fails left out. */
export function spaceHeaderMenu(spaceId: Id, rights: SpaceRights): MenuItems {
  const levels = feature('notifications');
  const level = levels?.spaceLevelOf(spaceId);
  const levelItem = (value: 'all' | 'mentions' | 'none', label: string) => ({
    label,
    icon: level === value ? <Check size={14} /> : <span style={{ width: 14 }} />,
    onSelect: () => levels?.setSpaceLevel(spaceId, value),
  });
  return [
    rights.createInvite && { label: 'Invite people', onSelect: () => layoutActions.setModal({ kind: 'invite', spaceId }) },
    (rights.manageSpace || rights.manageRoles || rights.owner) && {
      label: 'Space settings',
      onSelect: () => layoutActions.setModal({ kind: 'spaceSettings', spaceId }),
    },
    rights.manageRoles && {
      label: 'Roles & members',
      onSelect: () => layoutActions.setModal({ kind: 'spaceSettings', spaceId, tab: 'roles' }),
    },
    {
      label: 'Emoji, stickers & sounds',
      onSelect: () => layoutActions.setModal({ kind: 'spaceSettings', spaceId, tab: 'emoji' }),
    },
    ...(rights.manageChannels ? [{ kind: 'separator' as const }, ...createMenu(spaceId)] : []),
    ...(levels
      ? [
          { kind: 'separator' as const },
          { kind: 'header' as const, label: 'Notify me about' },
          levelItem('all', 'All messages'),
          levelItem('mentions', 'Only @mentions'),
          levelItem('none', 'Nothing'),
        ]
      : []),
    { kind: 'separator' },
    { label: 'Copy Space ID', onSelect: () => copyId(spaceId, 'Space') },
    rights.owner
      ? { label: 'Delete Space', danger: true, onSelect: () => confirmDeleteSpace(spaceId) }
      : { label: 'Leave Space', danger: true, onSelect: () => confirmLeaveSpace(spaceId) },
  ];
}

/** The channel tree of a Space. */
export function ChannelSidebar({ spaceId }: { spaceId: Id }) {
  const space = appStore((s) => s.spaces[spaceId]);
  const owner = appStore((s) => !!s.me && s.spaces[spaceId]?.ownerId === s.me.id);
  const manageChannels = useSpacePermission(spaceId, Permissions.MANAGE_CHANNELS);
  const manageSpace = useSpacePermission(spaceId, Permissions.MANAGE_SPACE);
  const manageRoles = useSpacePermission(spaceId, Permissions.MANAGE_ROLES);
  const createInvite = useSpacePermission(spaceId, Permissions.CREATE_INVITE);
  const groups = useChannelGroups(spaceId);
  const collapsedCategories = layoutStore((s) => s.collapsedCategories);
  const dragging = channelDrag((s) => s.strip);
  const hoverButtons = useFirstFramePainted();
  // One context object per Space, right and grouping, so memoised rows stay put.
  const ctx = useMemo<RowContext>(
    () => ({ spaceId, manage: manageChannels, groups: () => groups, hoverButtons }),
    [spaceId, manageChannels, groups, hoverButtons],
  );
  if (!space) return null;

  const rights = { owner, manageChannels, manageSpace, manageRoles, createInvite };
  const empty = groups.every((g) => g.channels.length === 0 && g.category === null);

  return (
    <div className={css.sidebar}>
      <button
        type="button"
        className={css.header}
        aria-haspopup="menu"
        onClick={(e) => openMenuAt(e.currentTarget, spaceHeaderMenu(spaceId, rights), keyOfClick(e))}
      >
        <span className={css.headerName} data-tip={space.name} data-tip-side="bottom" data-tip-cut="">
          {space.name}
        </span>
        <ChevronDown size={16} aria-hidden="true" className={css.chevron} />
      </button>
      <div
        className={css.list}
        onContextMenu={(e) => {
          if (e.target === e.currentTarget && manageChannels) openContextMenu(e, createMenu(spaceId));
        }}
      >
        {empty ? (
          <div className={css.empty}>
            <span>No channels yet.</span>
            {manageChannels ? (
              <button
                type="button"
                className={css.link}
                onClick={() => layoutActions.setModal({ kind: 'createChannel', spaceId, parentId: null, type: 'text' })}
              >
                Create one
              </button>
            ) : null}
          </div>
        ) : (
          groups.map((group) => {
            const collapsed = group.category ? collapsedCategories[group.category.id] === true : false;
            if (!group.category) {
              if (group.channels.length === 0) return dragging ? <UncategorisedStrip key="uncategorised" ctx={ctx} /> : null;
              return (
                <div key="uncategorised" className={css.group} data-group="uncategorised">
                  {group.channels.map((c) => (
                    <ChannelRow key={c.id} channelId={c.id} collapsed={false} ctx={ctx} />
                  ))}
                </div>
              );
            }
            return (
              <div key={group.category.id} className={css.group} data-group={group.category.id}>
                <CategoryHeader category={group.category} collapsed={collapsed} ctx={ctx} />
                {group.channels.map((c) => (
                  <ChannelRow key={c.id} channelId={c.id} collapsed={collapsed} ctx={ctx} />
                ))}
              </div>
            );
          })
        )}
      </div>
    </div>
  );
}
