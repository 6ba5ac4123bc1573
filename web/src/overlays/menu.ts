import type { MouseEvent as ReactMouseEvent, ReactNode } from 'react';
import { create } from 'zustand';
import { box, elementBox, pointToLayout, type Box } from './zoom';

/** One entry of a context menu. */
export interface MenuItem {
  kind?: 'item' | 'separator' | 'header';
  label?: ReactNode;
  icon?: ReactNode;
  shortcut?: string;
  danger?: boolean;
  disabled?: boolean;
  /** Runs after the menu has closed. */
  onSelect?: () => void;
}

/** A list may hold falsy entries (from `cond && {...}`); they are skipped. */
export type MenuItems = ReadonlyArray<MenuItem | false | null | undefined | 0 | ''>;

export interface OpenMenu {
  /** Grows with every opening. */
  id: number;
  /** Layout pixels (see zoom.ts). */
  x: number;
  y: number;
  items: MenuItem[];
  /** The rectangle of the element the menu belongs to; null for a pointer menu. */
  anchor: Box | null;
  /** The item active as it opens: none, unless a menu button was opened from the keyboard. */
  active: number | null;
}

interface MenuState {
  open: OpenMenu | null;
  show: (x: number, y: number, items: MenuItems, anchor?: Box | null, active?: number | null) => void;
  close: () => void;
}

let openings = 0;

export const useMenu = create<MenuState>((set) => ({
  open: null,
  show: (x, y, items, anchor = null, active = null) => {
    set({ open: { id: ++openings, x, y, items: items.filter(Boolean) as MenuItem[], anchor, active } });
  },
  close: () => set({ open: null }),
}));

type PointerLike = Pick<MouseEvent, 'clientX' | 'clientY' | 'preventDefault' | 'stopPropagation'> &
  Partial<Pick<MouseEvent, 'button' | 'target'>>;

/**
 * The focused element a `contextmenu` event came from the keyboard on (the
 * menu key, Shift+F10), else null. The engine sends that event aimed at the
 * focused element, at a point of its own choosing inside it, with no button
 * (`button` 0 in the shell's engine, -1 in newer ones; the pointer's
 * secondary button is 2).
 */
function keyboardMenuOwner(event: PointerLike): Element | null {
  const focused = document.activeElement;
  if (event.button === undefined || event.button === 2 || !focused || focused === document.body) return null;
  return event.target instanceof Node && focused.contains(event.target) ? focused : null;
}

/**
 * For a right-click handler: opens the menu at the pointer. Opened from the
 * keyboard it opens under the focused element as a menu button's does: at the
 * engine's point (the element's centre) it covered the element and the one
 * below.
 */
export function openContextMenu(event: PointerLike | ReactMouseEvent, items: MenuItems): void {
  event.preventDefault();
  event.stopPropagation();
  const kept = items.filter(Boolean) as MenuItem[];
  if (kept.length === 0) return;
  const owner = keyboardMenuOwner(event);
  if (owner) {
    openMenuAt(owner, kept);
  } else {
    const p = pointToLayout(event.clientX, event.clientY);
    useMenu.getState().show(p.x, p.y, kept, null);
  }
}

/**
 * For a menu button: opens the menu under the element's left edge. Opened
 * from the keyboard (`key`: Enter, Space, ArrowDown or ArrowUp) it opens with
 * an item active, the one that key would take in an open menu with none, so
 * the next Enter chooses it: the first, or the last for ArrowUp.
 */
export function openMenuAt(element: Element, items: MenuItems, key: string | null = null): void {
  const r = elementBox(element);
  const kept = items.filter(Boolean) as MenuItem[];
  const moved = key === null ? null : menuKey(kept, null, key === 'ArrowUp' ? 'ArrowUp' : 'ArrowDown');
  const active = moved?.type === 'move' ? moved.active : null;
  useMenu.getState().show(r.left, r.bottom + 4, kept, box(r.left, r.top, r.width, r.height), active);
}

/**
 * The key a menu button's click stands for: Enter and Space press a button
 * with a click that has no pointer behind it (`detail` 0), and a menu opened
 * so starts on its first item, as `openMenuAt` takes it.
 */
export function keyOfClick(e: { detail: number }): string | null {
  return e.detail === 0 ? 'Enter' : null;
}

export function closeMenu(): void {
  useMenu.getState().close();
}

/** The id of the menu open now; null when none is. */
export function openMenuId(): number | null {
  return useMenu.getState().open?.id ?? null;
}

/** Closes the menu `id` names while it is the one open; a menu opened since stays. */
export function closeMenuIfOpen(id: number | null): void {
  if (id !== null && openMenuId() === id) closeMenu();
}

export function isSelectable(item: MenuItem): boolean {
  return (item.kind ?? 'item') === 'item' && !item.disabled;
}

export type MenuKeyResult =
  { type: 'move'; active: number | null } | { type: 'select'; index: number } | { type: 'close' } | { type: 'none' };

/**
 * What a key does in an open menu with `active` as the active item index.
 * Arrows cycle over enabled items only; with no active item ArrowDown takes
 * the first and ArrowUp the last.
 */
export function menuKey(items: readonly MenuItem[], active: number | null, key: string): MenuKeyResult {
  const enabled: number[] = [];
  items.forEach((it, i) => isSelectable(it) && enabled.push(i));
  switch (key) {
    case 'Escape':
      return { type: 'close' };
    case 'ArrowDown':
    case 'ArrowUp': {
      if (enabled.length === 0) return { type: 'move', active: null };
      const at = active === null ? -1 : enabled.indexOf(active);
      if (at < 0) return { type: 'move', active: key === 'ArrowDown' ? enabled[0] : enabled[enabled.length - 1] };
      const step = key === 'ArrowDown' ? 1 : -1;
      return { type: 'move', active: enabled[(at + step + enabled.length) % enabled.length] };
    }
    case 'Home':
      return { type: 'move', active: enabled.length ? enabled[0] : null };
    case 'End':
      return { type: 'move', active: enabled.length ? enabled[enabled.length - 1] : null };
    case 'Enter':
    case ' ':
      return active !== null && items[active] && isSelectable(items[active])
        ? { type: 'select', index: active }
        : { type: 'none' };
    default:
      return { type: 'none' };
  }
}

const EDGE = 8;

/**
 * Moves a measured menu back inside the window: past the right edge it opens
 * to the left of the pointer (or aligns with the anchor's right edge); past
 * the bottom it opens above the pointer (or 4 px above the anchor).
 */
export function menuPosition(
  open: Pick<OpenMenu, 'x' | 'y' | 'anchor'>,
  width: number,
  height: number,
  viewport: { width: number; height: number },
): { x: number; y: number } {
  let { x, y } = open;
  const a = open.anchor;
  if (x + width > viewport.width - EDGE) x = Math.max(EDGE, a ? a.right - width : x - width);
  if (y + height > viewport.height - EDGE) y = Math.max(EDGE, a ? a.top - 4 - height : y - height);
  return { x, y };
}
