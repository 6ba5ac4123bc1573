// The one open voice user menu: whose, and next to what.
import { create } from 'zustand';
import type { Id } from '../stores/records';

export interface MenuAnchor {
  left: number;
  top: number;
  right: number;
  bottom: number;
}

export const voiceUserMenuStore = create<{ open: { userId: Id; anchor: MenuAnchor } | null }>(() => ({ open: null }));

export const voiceUserMenu = {
  show(userId: Id, anchor: MenuAnchor): void {
    voiceUserMenuStore.setState({ open: { userId, anchor } });
  },
  close(): void {
    voiceUserMenuStore.setState({ open: null });
  },
};

/** Right click: the menu opens at the pointer. */
export function showAtPointer(userId: Id, e: { clientX: number; clientY: number; preventDefault(): void }): void {
  e.preventDefault();
  voiceUserMenu.show(userId, { left: e.clientX, top: e.clientY, right: e.clientX, bottom: e.clientY });
}
