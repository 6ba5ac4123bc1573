/** The page event the composer answers by taking the keyboard. */
export const FOCUS_COMPOSER_EVENT = 'qn:focus-composer';

export function focusComposer(): void {
  document.dispatchEvent(new CustomEvent(FOCUS_COMPOSER_EVENT));
}

/**
 * A control that goes away with the focus leaves it on the page itself, where
 * Tab starts again from the top. Then the keyboard goes on from `next()` when
 * that finds an element, else from the composer; a focus held elsewhere stays.
 */
export function catchFallenFocus(next?: () => HTMLElement | null): void {
  const active = document.activeElement;
  if (active && active !== document.body) return;
  const target = next?.();
  if (target) target.focus();
  else focusComposer();
}

const FOCUSABLE =
  'button:not([disabled]), input:not([disabled]), textarea:not([disabled]), select:not([disabled]), a[href], [tabindex]';

/** The elements Tab visits inside `root`, in document order. */
export function focusableIn(root: Element): HTMLElement[] {
  return Array.from(root.querySelectorAll<HTMLElement>(FOCUSABLE)).filter(
    (el) => el.getAttribute('tabindex') !== '-1' && !el.hasAttribute('disabled'),
  );
}

/** The element a dialog focuses when it opens. */
export function initialFocusIn(root: HTMLElement): HTMLElement {
  return root.querySelector<HTMLElement>('input, textarea, select, [data-autofocus]') ?? root;
}

/**
 * Keeps Tab inside `root`: Shift+Tab on the first element goes to the last and
 * Tab on the last to the first. Returns true when it moved the focus.
 */
export function trapTab(event: KeyboardEvent, root: HTMLElement): boolean {
  if (event.key !== 'Tab') return false;
  const items = focusableIn(root);
  if (items.length === 0) {
    event.preventDefault();
    root.focus();
    return true;
  }
  const first = items[0];
  const last = items[items.length - 1];
  const active = document.activeElement;
  const inside = active instanceof Node && root.contains(active);
  if (event.shiftKey && (active === first || active === root || !inside)) {
    event.preventDefault();
    last.focus();
    return true;
  }
  if (!event.shiftKey && (active === last || !inside)) {
    event.preventDefault();
    first.focus();
    return true;
  }
  return false;
}
