import { useLayoutEffect, useRef, useState, type RefObject } from 'react';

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

export interface FocusReturn {
  /** The leaving layer's element: a focus inside it has fallen too, as it leaves with it. */
  layer?: () => Element | null;
  /** Where the keyboard goes on when the element it came from is gone (else the composer). */
  next?: () => HTMLElement | null;
  /**
   * A layer that takes the keyboard by itself (a ringing card) hands on a
   * keyboard it took from the page itself too; one a person opened (a menu, a
   * popover) leaves such a page as it was.
   */
  fromPage?: boolean;
  /** The element the layer took the keyboard from, when that is not the one focused now. */
  from?: Element | null;
}

/**
 * Remembers the element focused now, as a layer takes the keyboard. The
 * returned function, called as the layer goes, gives the focus back to that
 * element when it is still in the document and the focus fell to the page (or
 * is inside the leaving layer); when that element is gone, a fallen focus goes
 * on with `catchFallenFocus(next)`. It is called from the layer's cleanup,
 * before the change is done: the layer's element is still on the page, and
 * what the focus went back to may leave with it (answering a call opens its
 * conversation), so the hand-on waits for the change.
 */
export function rememberFocus({ layer, next, fromPage = false, from = document.activeElement }: FocusReturn = {}): () => void {
  const before = from;
  const cameFrom = before instanceof HTMLElement && before !== document.body ? before : null;
  return () => {
    const now = document.activeElement;
    const root = layer?.() ?? null;
    const fell = !now || now === document.body || (root !== null && root.contains(now));
    if (!fell) return;
    if (cameFrom?.isConnected && !root?.contains(cameFrom)) cameFrom.focus({ preventScroll: true });
    if (!cameFrom && !fromPage) return;
    setTimeout(() => {
      if (!cameFrom?.isConnected) catchFallenFocus(next);
    });
  };
}

/**
 * `rememberFocus` for a layer drawn while `active`: remembers on mount and
 * gives back on unmount, unless `letGo()` says a press of the pointer
 * elsewhere already put the focus where it went.
 */
export function useFocusReturn(
  layer: RefObject<Element | null>,
  { active = true, letGo }: { active?: boolean; letGo?: () => boolean } = {},
): void {
  const latestLetGo = useRef(letGo);
  useLayoutEffect(() => {
    latestLetGo.current = letGo;
  });
  // The element focused as the layer first renders. A control inside with
  // autoFocus takes the focus in the commit, before the layer's own effects
  // run: the layer was then opened from this element, not from that control.
  const [focusedAtRender] = useState(() => document.activeElement);
  useLayoutEffect(() => {
    if (!active) return;
    // Held from the mount: the ref is let go of as the layer leaves.
    const root = layer.current;
    const now = document.activeElement;
    const from = root && now && root.contains(now) ? focusedAtRender : now;
    const giveBack = rememberFocus({ layer: () => root, from });
    return () => {
      if (!latestLetGo.current?.()) giveBack();
    };
  }, [active, layer, focusedAtRender]);
}

const FOCUSABLE =
  'button:not([disabled]), input:not([disabled]), textarea:not([disabled]), select:not([disabled]), a[href], [tabindex]';

/** The elements Tab visits inside `root`, in document order. */
export function focusableIn(root: Element): HTMLElement[] {
  return Array.from(root.querySelectorAll<HTMLElement>(FOCUSABLE)).filter(
    (el) => el.getAttribute('tabindex') !== '-1' && !el.hasAttribute('disabled'),
  );
}

/** A hidden control (one shown only under the pointer) refuses the focus: Tab passes it by. */
function hidden(el: HTMLElement): boolean {
  const visibility = getComputedStyle(el).visibility;
  return visibility === 'hidden' || visibility === 'collapse';
}

/** A control the engine's Tab can stop at: drawn, and not hidden. */
function tabbable(el: HTMLElement): boolean {
  return el.getClientRects().length > 0 && !hidden(el);
}

/**
 * The band of the scroller `root` that can be seen: its box less what `covers`
 * (bars drawn over it at an edge) hide. A bar nearer the top edge hides the
 * band down to its bottom, one nearer the bottom edge from its top down.
 */
function bandInSight(root: HTMLElement, covers: readonly Element[]): { top: number; bottom: number } {
  const box = root.getBoundingClientRect();
  let { top, bottom } = box;
  const middle = (box.top + box.bottom) / 2;
  for (const cover of covers) {
    const c = cover.getBoundingClientRect();
    if (c.height <= 0 || c.bottom <= box.top || c.top >= box.bottom) continue;
    if ((c.top + c.bottom) / 2 < middle) top = Math.max(top, c.bottom);
    else bottom = Math.min(bottom, c.top);
  }
  return { top, bottom };
}

/**
 * The elements Tab visits inside the scroller `root` that are in sight in it,
 * in document order: those wholly in sight whose item (`itemOf`: a list's row
 * holding it) starts in sight. When there are none (a row taller than the
 * view, a control cut by the bottom edge), those wholly in sight, else those
 * whose top is in sight, else those in sight at all.
 * Only a row that starts in sight counts: a control reached by the keyboard
 * brings its row's top (its toolbar) into sight, and a row cut by the top
 * edge would scroll the list up by as much, onto the row above, and so on.
 * What `covers` (bars drawn over the scroller) hide is out of sight: a control
 * under one would take the focus with its ring hidden.
 */
export function focusablesInView(
  root: HTMLElement,
  itemOf: (el: HTMLElement) => Element = (el) => el,
  covers: readonly Element[] = [],
): HTMLElement[] {
  const view = bandInSight(root, covers);
  const shown = focusableIn(root)
    .map((el) => ({ el, box: el.getBoundingClientRect() }))
    .filter(({ el, box }) => box.height > 0 && box.bottom > view.top && box.top < view.bottom && !hidden(el));
  const topInSight = (box: DOMRect) => box.top >= view.top;
  const whole = (box: DOMRect) => topInSight(box) && box.bottom <= view.bottom;
  const tiers: ((seen: { el: HTMLElement; box: DOMRect }) => boolean)[] = [
    ({ el, box }) => whole(box) && topInSight(itemOf(el).getBoundingClientRect()),
    ({ box }) => whole(box),
    ({ box }) => topInSight(box),
    () => true,
  ];
  for (const tier of tiers) {
    const found = shown.filter(tier);
    if (found.length > 0) return found.map(({ el }) => el);
  }
  return [];
}

/** `a` comes before `b` in document order (an element comes before what it holds). */
function before(a: Node, b: Node): boolean {
  return (a.compareDocumentPosition(b) & Node.DOCUMENT_POSITION_FOLLOWING) !== 0;
}

/** The page's controls in the order Tab visits them (Shift+Tab: `backwards`), those `skip` names left out. */
function pageStops(backwards: boolean, skip: (el: HTMLElement) => boolean = () => false): HTMLElement[] {
  const items = focusableIn(document.body).filter((el) => !skip(el));
  return backwards ? items.reverse() : items;
}

/**
 * Where Tab (Shift+Tab: `backwards`) goes when, inside the scroller `root`, it
 * stops only at the controls in sight (`focusablesInView`); null when the press
 * is the engine's: the focus is outside `root` and Tab does not enter it.
 * - Entering `root` from outside: its first control in sight (its last, from
 *   after it); with none in sight, `root` itself, as the list is focusable.
 * - Inside `root`: the next control in sight in document order (the one
 *   before); past the last (before the first) out of `root`, to the page's
 *   next control after it (before it), wrapping round the page's ends as the
 *   shell does.
 * Left to the engine, Tab went into the rows drawn beyond the view and
 * scrolled them in; a list that loads older rows as its top comes near then
 * loaded them one after another, and Shift+Tab never got past it.
 */
export function tabStopInView(
  root: HTMLElement,
  backwards: boolean,
  itemOf?: (el: HTMLElement) => Element,
  covers?: readonly Element[],
): HTMLElement | null {
  const active = document.activeElement;
  if (!(active instanceof HTMLElement) || active === document.body) return null;
  const onward = (from: Node) => (el: HTMLElement) => (backwards ? before(el, from) : before(from, el));
  if (!root.contains(active)) {
    const next = pageStops(backwards).find((el) => onward(active)(el) && tabbable(el));
    if (!next || !root.contains(next)) return null;
    const stops = focusablesInView(root, itemOf, covers);
    return (backwards ? stops[stops.length - 1] : stops[0]) ?? root;
  }
  const stops = focusablesInView(root, itemOf, covers);
  const inView = (backwards ? stops.reverse() : stops).find(onward(active));
  if (inView) return inView;
  const outside = pageStops(backwards, (el) => root.contains(el));
  return outside.find((el) => onward(root)(el) && tabbable(el)) ?? outside.find(tabbable) ?? root;
}

/**
 * Moves Tab and Shift+Tab as `tabStopInView` says, for a keydown that no
 * control handled. A control whose top is in sight stays where it is; one
 * taller than the view would be scrolled to whichever edge the engine picks.
 */
export function tabAmongInView(
  event: KeyboardEvent,
  root: HTMLElement,
  itemOf?: (el: HTMLElement) => Element,
  covers: readonly Element[] = [],
): void {
  if (event.key !== 'Tab' || event.defaultPrevented || event.ctrlKey || event.altKey || event.metaKey) return;
  const to = tabStopInView(root, event.shiftKey, itemOf, covers);
  if (!to) return;
  event.preventDefault();
  const inSight = root.contains(to) && to.getBoundingClientRect().top >= bandInSight(root, covers).top;
  to.focus({ preventScroll: inSight });
}

/** The element a dialog focuses when it opens. */
export function initialFocusIn(root: HTMLElement): HTMLElement {
  return root.querySelector<HTMLElement>('input, textarea, select, [data-autofocus]') ?? root;
}

/**
 * A dialog whose next step replaces the control that held the keyboard (a
 * passphrase form done, its field and button gone) left the focus on the page
 * behind it, where no key reached the dialog. The focus goes back into the
 * dialog as when it opened. Removing the focused element fires no event in
 * every engine, so the dialog's own changes are watched.
 * Only a control taken away with the focus counts: a focus the person moved
 * out (a press on a toast's text) stays where they put it, however the dialog
 * changes afterwards; Tab still leads back into the dialog.
 * A control disabled while it has the keyboard (a button waiting on its
 * request) loses it to the page too. The dialog itself holds it meanwhile:
 * keys still reach the dialog, and a second Enter lands on nothing (a
 * neighbour such as Cancel would take it). The control gets it back once it
 * is enabled, unless the person has moved on.
 */
export function useKeyboardKeptIn(dialogRef: RefObject<HTMLElement | null>): void {
  useLayoutEffect(() => {
    const dialog = dialogRef.current;
    if (!dialog) return;
    // The control inside that has the keyboard, until the person takes the keyboard from it.
    let holder: Element | null = dialog.contains(document.activeElement) ? document.activeElement : null;
    // The disabled control whose keyboard the dialog itself holds.
    let waiting: HTMLElement | null = null;
    const onFocusIn = (event: FocusEvent) => {
      holder = event.target instanceof Element ? event.target : null;
      if (event.target !== dialog) waiting = null;
    };
    const onFocusOut = (event: FocusEvent) => {
      const left = holder;
      if (!left || event.target !== left) return;
      // Told once the change is done: an engine that tells of the blur of a control being removed
      // tells it while the control is still on the page. A control gone, disabled or drawn no more
      // lost the keyboard to the dialog's own change, which is still the dialog's to put back.
      queueMicrotask(() => {
        if (holder !== left || !left.isConnected || left.matches(':disabled') || left.getClientRects().length === 0) return;
        holder = null;
      });
    };
    const watch = new MutationObserver(() => {
      if (!dialog.isConnected) return;
      const active = document.activeElement;
      const fell = !active || active === document.body;
      if (fell && holder && !holder.isConnected) {
        holder = null;
        initialFocusIn(dialog).focus();
      } else if ((fell || active === holder) && holder instanceof HTMLElement && holder.matches(':disabled')) {
        // An engine may still name the disabled control as focused, though no key reaches it.
        const control = holder;
        dialog.focus({ preventScroll: true });
        waiting = control;
      } else if (waiting && active === dialog && waiting.isConnected && !waiting.matches(':disabled')) {
        const control = waiting;
        waiting = null;
        control.focus({ preventScroll: true });
      }
    });
    dialog.addEventListener('focusin', onFocusIn);
    dialog.addEventListener('focusout', onFocusOut);
    watch.observe(dialog, { childList: true, subtree: true, attributes: true, attributeFilter: ['disabled'] });
    return () => {
      watch.disconnect();
      dialog.removeEventListener('focusin', onFocusIn);
      dialog.removeEventListener('focusout', onFocusOut);
    };
  }, [dialogRef]);
}

/**
 * Tab on the page's last control goes to its first, and Shift+Tab on the first
 * to the last. In the shell there is nothing outside the page to visit: the
 * engine hands the focus to the window, which gives it back to the page
 * itself, so one press landed on no control. A layer that keeps Tab inside
 * itself (`trapTab`) has already handled the press.
 */
export function wrapTabAtPageEnds(event: KeyboardEvent): void {
  if (event.key !== 'Tab' || event.defaultPrevented || event.ctrlKey || event.altKey || event.metaKey) return;
  // Only the ends are looked for: reading the style of every control on each press would cost more.
  const items = focusableIn(document.body);
  const first = items.find(tabbable);
  if (!first) return;
  let end = items.length - 1;
  while (!tabbable(items[end])) end--;
  const last = items[end];
  const active = document.activeElement;
  const to = event.shiftKey ? (active === first ? last : null) : active === last ? first : null;
  if (!to) return;
  event.preventDefault();
  to.focus();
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
