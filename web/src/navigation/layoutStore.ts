// The single source of what the user is looking at: the current view, the
// open dialog, the user popout, per-channel reply and edit state, the quick
// switcher and inbox switches, the message to highlight, and the persisted
// layout (pane widths, collapsed panes and categories, the last channel of
// every Space, the last view).
//
// The layout record is written after a quiet time and at once when the page
// goes away; the transient fields are never written.
import { create } from 'zustand';
import { debouncedSaver, loadMerged } from '../persist/storage';
import { storedRecords } from '../persist/keys';
import { box, elementBox, type Box } from '../overlays/zoom';
import type { NavigationFeature } from '../features/contracts';
import type { Id } from '../stores/records';
import {
  defaultView,
  homeTabs,
  layoutDefaults,
  MEMBER_LIST_MAX,
  MEMBER_LIST_MIN,
  SIDEBAR_MAX,
  SIDEBAR_MIN,
  type HighlightTarget,
  type MessageTarget,
  type ModalRequest,
  type PersistedLayout,
  type Popout,
  type View,
} from './types';

export interface LayoutState extends PersistedLayout {
  view: View;
  modal: ModalRequest | null;
  popout: Popout | null;
  replyTo: Record<Id, Id>;
  editing: MessageTarget | null;
  quickSwitcherOpen: boolean;
  inboxOpen: boolean;
  highlight: HighlightTarget | null;
}

/** The layout fields `setLayout` accepts (the last view follows `view`). */
export type LayoutFields = Partial<Omit<PersistedLayout, 'lastView'>>;

export interface LayoutActions {
  go(view: View): void;
  openChannel(spaceId: Id, channelId: Id | null): void;
  setModal(request: ModalRequest | null): void;
  openPopout(
    userId: Id,
    anchor: Element | { left: number; top: number; width: number; height: number },
    spaceId?: Id | null,
  ): void;
  closePopout(): void;
  setLayout(fields: LayoutFields): void;
  toggleCategory(id: Id): void;
  setReplyTo(channelId: Id, messageId?: Id | null): void;
  setEditing(target: MessageTarget | null): void;
  setQuickSwitcher(open: boolean): void;
  setInboxOpen(open: boolean): void;
  setHighlight(target: HighlightTarget | null): void;
}

const ID = /^\d{1,20}$/;

function isId(value: unknown): value is Id {
  return typeof value === 'string' && ID.test(value);
}

function clampWidth(value: number, min: number, max: number): number {
  return Math.round(Math.min(max, Math.max(min, value)));
}

/** A stored view, or null when it is not one the page can show. */
export function sanitizeView(value: unknown): View | null {
  if (!value || typeof value !== 'object') return null;
  const v = value as Record<string, unknown>;
  switch (v.kind) {
    case 'home':
      return {
        kind: 'home',
        tab: typeof v.tab === 'string' && (homeTabs as readonly string[]).includes(v.tab) ? v.tab : 'activity',
        channelId: null,
      };
    case 'dm':
      return isId(v.channelId) ? { kind: 'dm', channelId: v.channelId } : null;
    case 'space':
      if (!isId(v.spaceId)) return null;
      return { kind: 'space', spaceId: v.spaceId, channelId: isId(v.channelId) ? v.channelId : null };
    default:
      return null;
  }
}

function sanitizeMap<T>(value: unknown, keep: (entry: unknown) => entry is T): Record<Id, T> {
  const out: Record<Id, T> = {};
  if (!value || typeof value !== 'object' || Array.isArray(value)) return out;
  for (const [key, entry] of Object.entries(value as Record<string, unknown>)) {
    if (isId(key) && keep(entry)) out[key] = entry;
  }
  return out;
}

/**
 * The stored layout merged over the defaults, each key checked: wrong types
 * fall back to the default, widths are pulled into their pane's range, map
 * entries that are not id → id (or id → boolean) are dropped, and a view the
 * page cannot show is forgotten. Nothing stored is ever fatal.
 */
export function loadLayout(): PersistedLayout {
  const merged = loadMerged<PersistedLayout>(storedRecords.layout.name, {
    ...layoutDefaults,
    lastChannelBySpace: {},
    collapsedCategories: {},
  });
  const sidebarCollapsed = merged.sidebarCollapsed;
  return {
    railCollapsed: sidebarCollapsed,
    sidebarCollapsed,
    sidebarWidth: clampWidth(merged.sidebarWidth, SIDEBAR_MIN, SIDEBAR_MAX),
    memberListOpen: merged.memberListOpen,
    memberListWidth: clampWidth(merged.memberListWidth, MEMBER_LIST_MIN, MEMBER_LIST_MAX),
    lastChannelBySpace: sanitizeMap(merged.lastChannelBySpace, isId),
    collapsedCategories: sanitizeMap(merged.collapsedCategories, (e): e is boolean => typeof e === 'boolean'),
    lastView: sanitizeView(merged.lastView),
  };
}

/** The eight persisted keys of a state; `lastView` is the current view. */
export function persistedRecord(state: LayoutState): PersistedLayout {
  return {
    railCollapsed: state.railCollapsed,
    sidebarCollapsed: state.sidebarCollapsed,
    sidebarWidth: state.sidebarWidth,
    memberListOpen: state.memberListOpen,
    memberListWidth: state.memberListWidth,
    lastChannelBySpace: state.lastChannelBySpace,
    collapsedCategories: state.collapsedCategories,
    lastView: state.view,
  };
}

const layoutRecord = storedRecords.layout;
export const LAYOUT_SAVE_DELAY_MS = layoutRecord.delayMs;
const saveLayout = debouncedSaver<PersistedLayout>(layoutRecord.name, LAYOUT_SAVE_DELAY_MS);

/** Writes a pending layout now (the saver also does this on page hide and unload). */
export function flushLayout(): void {
  saveLayout.flush();
}

function initialState(): LayoutState {
  return {
    ...loadLayout(),
    view: defaultView,
    modal: null,
    popout: null,
    replyTo: {},
    editing: null,
    quickSwitcherOpen: false,
    inboxOpen: false,
    highlight: null,
  };
}

export const layoutStore = create<LayoutState>()(() => initialState());

const set = layoutStore.setState;
const get = layoutStore.getState;

function save(): void {
  saveLayout(persistedRecord(get()));
}

function toBox(anchor: Element | { left: number; top: number; width: number; height: number }): Box {
  if (typeof Element !== 'undefined' && anchor instanceof Element) return elementBox(anchor);
  const r = anchor as { left: number; top: number; width: number; height: number };
  return box(r.left, r.top, r.width, r.height);
}

export const layoutActions: LayoutActions = {
  go(view) {
    const next: Partial<LayoutState> = { view, editing: null };
    if (view.kind === 'space' && view.channelId) {
      const last = get().lastChannelBySpace;
      if (last[view.spaceId] !== view.channelId) next.lastChannelBySpace = { ...last, [view.spaceId]: view.channelId };
    }
    set(next);
    save();
  },
  openChannel(spaceId, channelId) {
    layoutActions.go({ kind: 'space', spaceId, channelId });
  },
  setModal(request) {
    set({ modal: request, popout: null });
  },
  openPopout(userId, anchor, spaceId = null) {
    set({ popout: { userId, anchor: toBox(anchor), spaceId } });
  },
  closePopout() {
    if (get().popout) set({ popout: null });
  },
  setLayout(fields) {
    const next: Partial<LayoutState> = { ...fields };
    // The rail and the sidebar card collapse together, always.
    const collapsed = fields.sidebarCollapsed ?? fields.railCollapsed;
    if (collapsed !== undefined) {
      next.sidebarCollapsed = collapsed;
      next.railCollapsed = collapsed;
    }
    if (fields.sidebarWidth !== undefined) next.sidebarWidth = clampWidth(fields.sidebarWidth, SIDEBAR_MIN, SIDEBAR_MAX);
    // The member list always gets a width it can hold, whoever writes it.
    if (fields.memberListWidth !== undefined) {
      next.memberListWidth = clampWidth(fields.memberListWidth, MEMBER_LIST_MIN, MEMBER_LIST_MAX);
    }
    set(next);
    save();
  },
  toggleCategory(id) {
    const current = get().collapsedCategories;
    set({ collapsedCategories: { ...current, [id]: !current[id] } });
    save();
  },
  setReplyTo(channelId, messageId) {
    const current = get().replyTo;
    if (messageId) {
      if (current[channelId] !== messageId) set({ replyTo: { ...current, [channelId]: messageId } });
    } else if (channelId in current) {
      const next = { ...current };
      delete next[channelId];
      set({ replyTo: next });
    }
  },
  setEditing(target) {
    set({ editing: target });
  },
  setQuickSwitcher(open) {
    set({ quickSwitcherOpen: open });
  },
  setInboxOpen(open) {
    set({ inboxOpen: open });
  },
  setHighlight(target) {
    set({ highlight: target });
  },
};

/**
 * Navigation as the other features reach it: the session restores the last
 * view at boot, repairs the view after READY and deletions, and resets it at
 * sign-out; the REST actions open channels, conversations and confirmations.
 */
export const navigationFeature: NavigationFeature = {
  getView: () => get().view,
  go: (view) => layoutActions.go(view),
  openChannel: (spaceId, channelId) => layoutActions.openChannel(spaceId, channelId),
  setModal: (request) => layoutActions.setModal(request),
  getLastView: () => get().lastView,
  closeDialogs: () => set({ modal: null, popout: null, quickSwitcherOpen: false, inboxOpen: false, editing: null }),
};

/** Test helper: back to the stored layout and the default view, nothing open. */
export function resetLayoutStoreForTests(): void {
  saveLayout.cancel();
  set(initialState(), true);
}
