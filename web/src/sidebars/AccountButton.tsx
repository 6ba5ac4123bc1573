import { useRef, useState } from 'react';
import { ChevronDown } from 'lucide-react';
import { setPresence } from '../idle';
import { layoutActions } from '../navigation/layoutStore';
import { keyOfClick, openMenuAt, type MenuItems } from '../overlays/menu';
import { elementBox, type Box } from '../overlays/zoom';
import { confirmLogOut } from '../frame/confirmations';
import { appStore, type AppState } from '../stores/appStore';
import { presenceOf } from '../stores/selectors';
import type { Activity, CustomStatus, Presence, PresenceStatus } from '../stores/records';
import { Avatar } from '../ui/Avatar';
import { StatusDot } from '../ui/Indicators';
import { statusLabels } from '../ui/status';
import { CustomStatusPopover } from './CustomStatusPopover';
import css from './AccountButton.module.css';

/** "<emoji> <text>", trimmed; empty when there is nothing to show. */
export function customStatusText(status: CustomStatus | null | undefined): string {
  if (!status) return '';
  return `${status.emoji ?? ''} ${status.text ?? ''}`.trim();
}

/** What each kind of activity is called before its name; a custom one is its name alone. */
export const activityVerbs: Record<Activity['type'], string> = {
  playing: 'Playing',
  listening: 'Listening to',
  watching: 'Watching',
  competing: 'Competing in',
  custom: '',
};

/** A person's one-line activity: their first activity, else their custom status; empty when neither. */
export function activityLine(presence: Pick<Presence, 'customStatus' | 'activities'> | null | undefined): string {
  const activity = presence?.activities?.[0];
  // An activity kind this page does not know reads as its name alone.
  if (activity) return `${activityVerbs[activity.type] ?? ''} ${activity.name}`.trim();
  return customStatusText(presence?.customStatus);
}

/** The account button's second line. */
export function accountStatusLine(state: AppState): string {
  const custom = customStatusText(state.myPresence.customStatus);
  if (custom) return custom;
  const me = state.me;
  if (!me || presenceOf(state, me.id) === 'offline') return 'Connecting…';
  if (state.myPresence.afk && state.myPresence.status === 'online') return 'Away';
  return statusLabels[state.myPresence.status];
}

const choosable: PresenceStatus[] = ['online', 'idle', 'dnd', 'invisible'];

/** The signed-in user with status and account menu, at the right of the title bar. */
export function AccountButton() {
  const me = appStore((s) => s.me);
  const presence = appStore((s) => (s.me ? presenceOf(s, s.me.id) : 'offline'));
  const line = appStore(accountStatusLine);
  const hasCustom = appStore((s) => customStatusText(s.myPresence.customStatus) !== '');
  const ref = useRef<HTMLButtonElement>(null);
  const [popover, setPopover] = useState<Box | null>(null);
  if (!me) return null;

  // From the keyboard (Enter or Space: a click with no pointer behind it;
  // the arrows) the menu opens with an item active, as a menu button's should.
  const openMenu = (key: string | null) => {
    const el = ref.current;
    if (!el) return;
    const items: MenuItems = [
      { kind: 'header', label: `${me.displayName} · @${me.username}` },
      ...choosable.map((status) => ({
        label: statusLabels[status],
        icon: <StatusDot status={status} />,
        onSelect: () => setPresence({ status }),
      })),
      { kind: 'separator' },
      {
        label: hasCustom ? 'Edit custom status' : 'Set custom status',
        onSelect: () => ref.current && setPopover(elementBox(ref.current)),
      },
      hasCustom && { label: 'Clear custom status', onSelect: () => setPresence({ customStatus: null }) },
      { kind: 'separator' },
      { label: 'Profile', onSelect: () => layoutActions.setModal({ kind: 'profile', userId: me.id }) },
      { label: 'Settings', shortcut: 'Ctrl ,', onSelect: () => layoutActions.setModal({ kind: 'settings' }) },
      { label: 'Keyboard shortcuts', shortcut: 'Ctrl /', onSelect: () => layoutActions.setModal({ kind: 'shortcuts' }) },
      { kind: 'separator' },
      { label: 'Log out', danger: true, onSelect: confirmLogOut },
    ];
    openMenuAt(el, items, key);
  };

  return (
    <>
      <button
        ref={ref}
        type="button"
        className={css.button}
        aria-label="Status and account"
        aria-haspopup="menu"
        data-no-drag=""
        onClick={(e) => openMenu(keyOfClick(e))}
        onKeyDown={(e) => {
          if (e.key !== 'ArrowDown' && e.key !== 'ArrowUp') return;
          e.preventDefault();
          openMenu(e.key);
        }}
      >
        <Avatar
          name={me.displayName || me.username}
          url={me.avatarUrl}
          animatedUrl={me.avatarAnimatedUrl}
          color={me.avatarColor}
          size={28}
          status={presence}
          ringColor="var(--bg-frame)"
          decoration={me.avatarDecoration}
        />
        <span className={css.text}>
          <span className={css.name}>{me.displayName || me.username}</span>
          <span className={css.status}>{line}</span>
        </span>
        <ChevronDown size={14} className={css.chevron} aria-hidden="true" />
      </button>
      {popover ? <CustomStatusPopover anchor={popover} onClose={() => setPopover(null)} /> : null}
    </>
  );
}
