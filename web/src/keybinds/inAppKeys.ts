// Bindings while the window has the focus: keydown, keyup, the extra mouse
// buttons and blur, for every binding the shell does not handle.
import { actionOf, isZoomAction, type KeybindActionId, type Keybinding } from './keybindActions';
import type { Holds } from './holds';
import { isTypingTarget, keyMatches, pressesControl, producesCharacter, zoomKeyMatches } from './match';

export interface InAppContext {
  bindings(): readonly Keybinding[];
  shellHandled(): ReadonlySet<string>;
  native: boolean;
  pttMode(): boolean;
  capturing(): boolean;
  /** A dialog or the quick switcher is open. */
  overlayOpen(): boolean;
  viewShowsChannel(): boolean;
  run(action: KeybindActionId, down: boolean): void;
  holds: Holds;
}

const HOLDER = 'app:';

export function createInAppKeys(ctx: InAppContext) {
  const held = new Set<string>(); // binding ids held through a key

  function keydown(e: KeyboardEvent): void {
    if (ctx.capturing()) return;
    const typing = isTypingTarget(e.target);
    const handled = ctx.shellHandled();
    for (const b of ctx.bindings()) {
      if (handled.has(b.id)) continue;
      if (!keyMatches(b.combo, e) && !zoomKeyMatches(b.action, b.combo, e)) continue;
      const action = actionOf(b.action);
      if (!ctx.native && isZoomAction(b.action)) continue;
      if (typing && !b.combo.ctrl && !b.combo.alt && (producesCharacter(e) || action.hold)) continue;
      if (b.action === 'pushToTalk' && !ctx.pttMode()) continue;
      e.preventDefault();
      if (action.hold) {
        if (e.repeat || held.has(b.id)) return;
        held.add(b.id);
        ctx.holds.press(b.action, HOLDER + b.id);
        return;
      }
      ctx.run(b.action, true);
      return;
    }
    if (ctx.overlayOpen()) return;
    if (e.key === 'Escape' && !typing) {
      ctx.run('markRead', true);
      return;
    }
    // A character typed with nothing to type into goes to the message box; a
    // Space on a focused button (a reply's quote, a row's toolbar) presses it.
    if (
      !typing &&
      !e.ctrlKey &&
      !e.metaKey &&
      !e.altKey &&
      producesCharacter(e) &&
      !pressesControl(e) &&
      ctx.viewShowsChannel()
    ) {
      const box = [...document.querySelectorAll<HTMLTextAreaElement>('textarea[aria-label^="Message"]')].find((t) => !t.disabled);
      box?.focus();
    }
  }

  function keyup(e: KeyboardEvent): void {
    for (const b of ctx.bindings()) {
      if (b.combo.code !== e.code || !held.has(b.id)) continue;
      held.delete(b.id);
      ctx.holds.release(b.action, HOLDER + b.id);
    }
  }

  function mouse(e: MouseEvent, down: boolean): void {
    if (ctx.capturing() && down) return;
    const handled = ctx.shellHandled();
    for (const b of ctx.bindings()) {
      if (handled.has(b.id) || b.combo.mouse !== e.button) continue;
      if (!!b.combo.ctrl !== e.ctrlKey || !!b.combo.shift !== e.shiftKey || !!b.combo.alt !== e.altKey) continue;
      if (b.action === 'pushToTalk' && !ctx.pttMode() && down) continue;
      if (actionOf(b.action).hold) {
        if (down) ctx.holds.press(b.action, `${HOLDER}mouse:${b.id}`);
        else ctx.holds.release(b.action, `${HOLDER}mouse:${b.id}`);
      } else if (down) {
        ctx.run(b.action, true);
      }
    }
  }

  function releaseAll(): void {
    held.clear();
    ctx.holds.releaseAll(HOLDER);
  }

  const onMouseDown = (e: MouseEvent) => mouse(e, true);
  const onMouseUp = (e: MouseEvent) => mouse(e, false);

  return {
    keydown,
    keyup,
    releaseAll,
    /** Installs the window listeners; the returned function removes them and releases what is held. */
    install(target: Window = window): () => void {
      target.addEventListener('keydown', keydown);
      target.addEventListener('keyup', keyup);
      target.addEventListener('mousedown', onMouseDown, true);
      target.addEventListener('mouseup', onMouseUp, true);
      target.addEventListener('blur', releaseAll);
      return () => {
        target.removeEventListener('keydown', keydown);
        target.removeEventListener('keyup', keyup);
        target.removeEventListener('mousedown', onMouseDown, true);
        target.removeEventListener('mouseup', onMouseUp, true);
        target.removeEventListener('blur', releaseAll);
        releaseAll();
      };
    },
  };
}
