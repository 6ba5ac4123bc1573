import { memo } from 'react';
import { Phone, Search, Users, X } from 'lucide-react';
import { useShallow } from 'zustand/react/shallow';
import { closeOrLeave } from '../frame/confirmations';
import { useSlot } from '../frame/slots';
import { layoutActions, layoutStore } from '../navigation/layoutStore';
import { openContextMenu } from '../overlays/menu';
import { appStore, type AppState } from '../stores/appStore';
import { useEntries } from '../stores/entrySubscriptions';
import { dmRecipients, groupName, isUnread, mentionCountOf, presenceOf } from '../stores/selectors';
import type { Channel, Id } from '../stores/records';
import { Avatar } from '../ui/Avatar';
import { IconButton } from '../ui/Button';
import { MentionBadge } from '../ui/Indicators';
import { joinClasses } from '../ui/joinClasses';
import { activityLine } from './AccountButton';
import { conversationIds, incomingRequestCount } from './markers';
import { ROW_BUTTON_TAB_INDEX } from './rowButton';
import css from './HomeSidebar.module.css';

function CallBadge({ useCall, channelId }: { useCall: (id: Id) => boolean; channelId: Id }) {
  if (!useCall(channelId)) return null;
  return (
    <span className={css.call} data-tip="Call in progress" role="img" aria-label="Call in progress">
      <Phone size={11} />
    </span>
  );
}

const ConversationRow = memo(function ConversationRow({ channelId }: { channelId: Id }) {
  // Each row wakes only for its own channel's entries and its person's presence
  // (and for changes to anything else: users, me, connection).
  const own = { channelId };
  const channel = useEntries(own, (s) => s.channels[channelId]) as Channel | undefined;
  const recipients = useEntries(
    own,
    useShallow((s: AppState) => dmRecipients(s, s.channels[channelId])),
  );
  const title = useEntries(own, (s) => (s.channels[channelId] ? groupName(s, s.channels[channelId]) : ''));
  const unread = useEntries(own, (s) => isUnread(s, channelId));
  const mentions = useEntries(own, (s) => mentionCountOf(s, channelId));
  const active = layoutStore((s) => s.view.kind === 'dm' && s.view.channelId === channelId);
  const other = recipients[0];
  const person = { userId: other?.id ?? null };
  const otherPresence = useEntries(person, (s) => (other ? s.presences[other.id] : undefined));
  const otherStatus = useEntries(person, (s) => (other ? presenceOf(s, other.id) : 'offline'));
  const useCall = useSlot('useCallInProgress');
  if (!channel) return null;
  const group = channel.type === 'group_dm';

  let subline = '';
  if (group) subline = `${channel.recipientIds?.length ?? 0} members`;
  else subline = activityLine(otherPresence);

  const closeLabel = group ? 'Leave group' : 'Close DM';
  const menu = () => [
    !group && other && { label: 'Profile', onSelect: () => layoutActions.setModal({ kind: 'profile', userId: other.id }) },
    { label: closeLabel, danger: group, onSelect: () => closeOrLeave(channelId) },
  ];

  return (
    <div
      className={joinClasses(css.row, active && css.active, unread && css.unread)}
      role="link"
      tabIndex={0}
      aria-current={active ? 'page' : undefined}
      data-channel-id={channelId}
      onClick={() => layoutActions.go({ kind: 'dm', channelId })}
      onKeyDown={(e) => {
        if (e.target === e.currentTarget && (e.key === 'Enter' || e.key === ' ')) {
          e.preventDefault();
          layoutActions.go({ kind: 'dm', channelId });
        }
      }}
      onContextMenu={(e) => openContextMenu(e, menu())}
    >
      {group ? (
        <Avatar name={title} color={other?.avatarColor} size={30} />
      ) : (
        <Avatar
          name={other?.displayName || other?.username || title}
          url={other?.avatarUrl}
          animatedUrl={other?.avatarAnimatedUrl}
          color={other?.avatarColor}
          decoration={other?.avatarDecoration}
          size={30}
          status={otherStatus}
        />
      )}
      <span className={css.text}>
        <span className={css.title}>{title}</span>
        {subline ? <span className={css.subline}>{subline}</span> : null}
      </span>
      {useCall ? <CallBadge key="call" useCall={useCall} channelId={channelId} /> : null}
      <MentionBadge count={mentions} className={css.badge} />
      <IconButton
        label={closeLabel}
        size="sm"
        className={css.close}
        tabIndex={ROW_BUTTON_TAB_INDEX}
        onClick={(e) => {
          e.stopPropagation();
          closeOrLeave(channelId);
        }}
      >
        <X size={14} />
      </IconButton>
    </div>
  );
});

/** The sidebar of Home and direct conversations. */
export function HomeSidebar() {
  // The same array while the order is the same: compared by identity, not item by item.
  const ids = appStore((s) => conversationIds(s.channels));
  const requests = appStore(incomingRequestCount);
  const onHome = layoutStore((s) => s.view.kind === 'home');
  return (
    <div className={css.sidebar}>
      <div className={css.header}>
        <button type="button" className={css.find} onClick={() => layoutActions.setQuickSwitcher(true)}>
          <Search size={13} aria-hidden="true" />
          Find or start a conversation
        </button>
      </div>
      <div className={css.list}>
        <button
          type="button"
          className={joinClasses(css.friends, onHome && css.active)}
          aria-current={onHome ? 'page' : undefined}
          onClick={() => layoutActions.go({ kind: 'home', tab: requests > 0 ? 'pending' : 'online', channelId: null })}
        >
          <Users size={18} aria-hidden="true" />
          <span className={css.title}>Friends</span>
          <MentionBadge count={requests} />
        </button>
        <div className={css.section}>Direct messages</div>
        {ids.length === 0 ? <div className={css.hint}>Your conversations will show up here.</div> : null}
        {ids.map((id) => (
          <ConversationRow key={id} channelId={id} />
        ))}
      </div>
    </div>
  );
}
