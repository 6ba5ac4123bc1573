// Records of the navigation store: what the user looks at, which dialog is
// open, and the persisted layout.
import type { Box } from '../overlays/zoom';
import type { Id } from '../stores/records';

export type HomeTab = 'activity' | 'online' | 'all' | 'pending' | 'blocked' | 'add';

export const homeTabs: readonly HomeTab[] = ['activity', 'online', 'all', 'pending', 'blocked', 'add'];

export type View =
  | { kind: 'home'; tab: HomeTab | string; channelId: null }
  | { kind: 'dm'; channelId: Id }
  | { kind: 'space'; spaceId: Id; channelId: Id | null };

export const defaultView: View = { kind: 'home', tab: 'activity', channelId: null };

/** The channel a view shows: none for Home. */
export function currentChannelId(view: View): Id | null {
  return view.kind === 'home' ? null : view.channelId;
}

/** The Space a view shows: none for Home and conversations. */
export function currentSpaceId(view: View): Id | null {
  return view.kind === 'space' ? view.spaceId : null;
}

export type SpaceSettingsTab = 'overview' | 'roles' | 'members' | 'emoji' | 'stickers' | 'sounds';
export type SettingsSection =
  | 'account'
  | 'profile'
  | 'privacy'
  | 'appearance'
  | 'accessibility'
  | 'keybinds'
  | 'voice'
  | 'notifications'
  | 'advanced'
  | 'status';

export interface ConfirmFields {
  title: string;
  body: string;
  confirmLabel: string;
  danger: boolean;
  /** May return a promise; a rejection keeps the dialog open with an error toast. */
  onConfirm: () => unknown;
}

/** The open dialog: one of fifteen kinds with that kind's fields. */
export type ModalRequest =
  | { kind: 'createSpace' }
  | { kind: 'joinSpace'; code?: string }
  | { kind: 'invite'; spaceId: Id }
  | { kind: 'createChannel'; spaceId: Id; parentId: Id | null; type: 'text' | 'voice' | 'category' }
  | { kind: 'editChannel'; channelId: Id }
  | { kind: 'spaceSettings'; spaceId: Id; tab?: SpaceSettingsTab }
  | { kind: 'settings'; section?: SettingsSection }
  | { kind: 'profile'; userId: Id }
  | ({ kind: 'confirm' } & ConfirmFields)
  | { kind: 'shortcuts' }
  | { kind: 'word'; channelId: Id }
  | { kind: 'size'; channelId: Id }
  | { kind: 'tod'; spaceId: Id }
  | { kind: 'imageViewer'; url: string; filename: string }
  /** Set-up, unlock and the security code of encrypted chats; a conversation's switch when given one. */
  | { kind: 'encryption'; channelId: Id | null };

export type ModalKind = ModalRequest['kind'];

export const modalKinds: readonly ModalKind[] = [
  'createSpace',
  'joinSpace',
  'invite',
  'createChannel',
  'editChannel',
  'spaceSettings',
  'settings',
  'profile',
  'confirm',
  'shortcuts',
  'word',
  'size',
  'tod',
  'imageViewer',
  'encryption',
];

/** The user popout; `anchor` is a rectangle in layout pixels. */
export interface Popout {
  userId: Id;
  anchor: Box;
  spaceId: Id | null;
}

export interface MessageTarget {
  channelId: Id;
  messageId: Id;
}

/**
 * A message the timeline is asked to show. `takeFocus`: the keyboard goes on
 * to its row once the row is in view, for a jump from a control that goes or
 * scrolls out of sight with it (a pin of the popover, which would hand it back
 * to its opener; a reply's quote).
 */
export interface HighlightTarget extends MessageTarget {
  takeFocus?: boolean;
}

/** The record kept in local storage under the layout key. */
export interface PersistedLayout {
  railCollapsed: boolean;
  sidebarCollapsed: boolean;
  sidebarWidth: number;
  memberListOpen: boolean;
  memberListWidth: number;
  lastChannelBySpace: Record<Id, Id>;
  collapsedCategories: Record<Id, boolean>;
  lastView: View | null;
}

export const layoutDefaults: Readonly<PersistedLayout> = {
  railCollapsed: false,
  sidebarCollapsed: false,
  sidebarWidth: 248,
  memberListOpen: true,
  memberListWidth: 248,
  lastChannelBySpace: {},
  collapsedCategories: {},
  lastView: null,
};

/** Width ranges of the resizable panes. */
export const SIDEBAR_MIN = 200;
export const SIDEBAR_MAX = 380;
export const MEMBER_LIST_MIN = 200;
export const MEMBER_LIST_MAX = 340;
/** The search panel is this much wider than the member list. */
export const SEARCH_EXTRA = 120;
