import type { ReactNode } from 'react';
import { create } from 'zustand';
import type { Box } from './zoom';

export type ToastKind = 'info' | 'error' | 'success';

export interface ToastAction {
  label: string;
  run: () => void;
}

export interface Toast {
  id: number;
  kind: ToastKind;
  text: string;
  action?: ToastAction;
  icon?: ReactNode;
}

export const useToasts = create<{ toasts: Toast[] }>(() => ({ toasts: [] }));

/**
 * The attribute of a row of controls at the window's foot that toasts rise
 * above while it is on screen (a call's Mute, Deafen and camera buttons):
 * drawn over it, a toast hid the buttons and the focus ring on them.
 */
export const TOASTS_ABOVE = 'data-toasts-above';

/** The toasts' gap above the window's bottom edge, and above controls they keep clear of. */
const STACK_GAP = 20;
const CLEAR_GAP = 8;

/**
 * The stack's distance from the window's bottom edge, in layout pixels: 20 px,
 * or 8 px above the highest of the drawn boxes `clear` (those of
 * `TOASTS_ABOVE` controls) within a window `height` high. With `across` (the
 * toasts' own left and right edges) a box wholly beside the toasts counts for
 * nothing: the call's mini player in a corner of a wide window is not under
 * them.
 */
export function toastStackBottom(clear: readonly Box[], height: number, across?: { left: number; right: number }): number {
  let bottom = STACK_GAP;
  for (const b of clear) {
    if (b.height <= 0 || b.top >= height) continue;
    if (across && (b.right <= across.left || b.left >= across.right)) continue;
    bottom = Math.max(bottom, height - b.top + CLEAR_GAP);
  }
  return bottom;
}

/** At most this many toasts are on screen; the oldest leaves first. */
const MAX_SHOWN = 4;

let nextId = 1;
const timers = new Map<number, ReturnType<typeof setTimeout>>();

export function dismissToast(id: number): void {
  clearTimeout(timers.get(id));
  timers.delete(id);
  const { toasts } = useToasts.getState();
  if (toasts.some((t) => t.id === id)) useToasts.setState({ toasts: toasts.filter((t) => t.id !== id) });
}

function dismissAfter(id: number, ms: number): void {
  clearTimeout(timers.get(id));
  timers.set(
    id,
    setTimeout(() => dismissToast(id), ms),
  );
}

/**
 * Shows a toast for `ms`; a text already on screen is not shown twice, but
 * stays its full time from the latest request: the same news again (a second
 * call declined) must not vanish with the first one's time.
 */
export function pushToast(kind: ToastKind, text: string, ms: number, action?: ToastAction, icon?: ReactNode): number | null {
  const { toasts } = useToasts.getState();
  const shown = toasts.find((t) => t.text === text);
  if (shown) {
    dismissAfter(shown.id, ms);
    return null;
  }
  const t: Toast = { id: nextId++, kind, text, action, icon };
  useToasts.setState({ toasts: [...toasts.slice(-(MAX_SHOWN - 1)), t] });
  dismissAfter(t.id, ms);
  return t.id;
}

/** Presses a toast's button: the toast goes first, then its action runs. */
export function runToastAction(t: Toast): void {
  dismissToast(t.id);
  t.action?.run();
}

export const toast = {
  info: (text: string) => void pushToast('info', text, 4000),
  success: (text: string) => void pushToast('success', text, 4000),
  error: (text: string) => void pushToast('error', text, 6000),
  action: (text: string, label: string, run: () => void, icon?: ReactNode, ms = 12000) =>
    void pushToast('info', text, ms, { label, run }, icon),
};
