// The member list beside a Space's text channel: its members grouped by
// hoisted role, then the other online members, then the offline ones.
import { memo, useMemo, useState } from 'react';
import { useShallow } from 'zustand/react/shallow';
import { openDm } from '../actions/people';
import { confirmKick } from '../frame/confirmations';
import { isolatedName } from '../format/format';
import { openContextMenu, type MenuItems } from '../overlays/menu';
import { Permissions } from '../perm/bits';
import { useSpacePermission } from '../perm/hooks';
import { copyId } from '../sidebars/actions';
import { activityLine } from '../sidebars/AccountButton';
import { useRoleColor } from '../chat/context';
import { appStore, type AppState } from '../stores/appStore';
import { useEntries } from '../stores/entrySubscriptions';
import { displayNameOf, presenceOf } from '../stores/selectors';
import type { Id } from '../stores/records';
import { Avatar } from '../ui/Avatar';
import { Skeleton } from '../ui/Indicators';
import { joinClasses } from '../ui/joinClasses';
import { radioGroupKeyDown } from '../ui/radioGroup';
import { shownStatus } from '../ui/status';
import { memberSectionsSelector } from './members';
import css from './MemberList.module.css';

const PLACEHOLDER_ROWS = 6;

function Placeholder() {
  return (
    <div className={css.list} aria-busy="true">
      <h2 className={css.heading}>Members</h2>
      {Array.from({ length: PLACEHOLDER_ROWS }, (_, i) => (
        <div key={i} className={css.placeholder}>
          <Skeleton w={32} h={32} r="50%" />
          <Skeleton w={80 + ((i * 29) % 60)} h={10} r={5} />
        </div>
      ))}
    </div>
  );
}

/**
 * The list is one Tab stop, as a group of choices is: a large Space has
 * thousands of members, and Tab would otherwise walk through every one of
 * them to leave it. The arrows (Home, End) move among the rows; the stop
 * stays on the row last focused, the first one until then.
 */
export function MemberList({ spaceId }: { spaceId: Id }) {
  const select = useMemo(() => memberSectionsSelector(spaceId), [spaceId]);
  const sections = appStore(select);
  const [focused, setFocused] = useState<Id | null>(null);
  const order = useMemo(() => sections?.flatMap((s) => s.userIds) ?? [], [sections]);
  if (!sections) return <Placeholder />;
  const at = focused === null ? -1 : order.indexOf(focused);
  const stop = order[at < 0 ? 0 : at];
  return (
    <div
      className={css.list}
      role="region"
      aria-label="Members"
      onKeyDown={radioGroupKeyDown(at, (i) => setFocused(order[i]), '[role="listitem"]')}
      onFocus={(e) => {
        const userId = (e.target as HTMLElement).dataset.userId;
        if (userId) setFocused(userId);
      }}
    >
      {sections.map((section) => (
        <section key={section.key} aria-label={section.title}>
          <h2 className={css.heading}>{section.title}</h2>
          <div role="list">
            {section.userIds.map((userId) => (
              <MemberRow key={userId} spaceId={spaceId} userId={userId} dim={section.dim} tabStop={userId === stop} />
            ))}
          </div>
        </section>
      ))}
    </div>
  );
}

/**
 * One member. It reads only its own user's records (and the Space's owner and
 * my kick permission), so a change to one member redraws one row.
 */
export const MemberRow = memo(function MemberRow({
  spaceId,
  userId,
  dim,
  tabStop,
}: {
  spaceId: Id;
  userId: Id;
  dim: boolean;
  /** The row Tab stops at in the list (see MemberList). */
  tabStop: boolean;
}) {
  const own = { userId };
  const { user, member, status, isMe, isOwner } = useEntries(
    own,
    useShallow((s: AppState) => ({
      user: s.users[userId],
      member: s.members[spaceId]?.byUser[userId],
      status: presenceOf(s, userId),
      isMe: s.me?.id === userId,
      isOwner: s.spaces[spaceId]?.ownerId === userId,
    })),
  );
  const line = useEntries(own, (s) =>
    shownStatus(presenceOf(s, userId)) === 'offline'
      ? ''
      : activityLine(s.me?.id === userId ? s.myPresence : s.presences[userId]),
  );
  const color = useRoleColor(spaceId, userId);
  const canKick = useSpacePermission(spaceId, Permissions.KICK_MEMBERS);
  const name = displayNameOf(user, member);

  const menu = (): MenuItems => [
    !isMe && { label: 'Message', onSelect: () => void openDm(userId) },
    !isMe && { kind: 'separator' },
    { label: 'Copy user ID', onSelect: () => copyId(userId, 'user') },
    canKick && !isMe && !isOwner && { kind: 'separator' },
    canKick &&
      !isMe &&
      !isOwner && { label: `Kick ${isolatedName(name)}`, danger: true, onSelect: () => confirmKick(spaceId, userId) },
  ];

  return (
    // The user popout a click will open is not built yet: the row only takes the keyboard and its menu.
    <div
      className={joinClasses(css.row, dim && css.dim)}
      role="listitem"
      tabIndex={tabStop ? 0 : -1}
      data-user-id={userId}
      onContextMenu={(e) => openContextMenu(e, menu())}
    >
      <Avatar
        name={name}
        url={user?.avatarUrl}
        animatedUrl={user?.avatarAnimatedUrl}
        color={user?.avatarColor}
        decoration={user?.avatarDecoration}
        size={32}
        status={status}
      />
      <span className={css.text}>
        <span className={css.nameLine}>
          {/* A narrow list cuts long names and lines: the whole text is their tooltip then. */}
          <span className={css.name} style={color ? { color } : undefined} data-name="" data-tip={name} data-tip-cut="">
            {name}
          </span>
          {isOwner ? (
            <span className={css.crown} role="img" aria-label="Space owner" data-tip="Space owner">
              ♛
            </span>
          ) : null}
        </span>
        {line ? (
          <span className={css.line} data-tip={line} data-tip-cut="">
            {line}
          </span>
        ) : null}
      </span>
    </div>
  );
});
