// Hands bindings to the shell's system-wide key watcher and turns its
// "hotkey" events back into binding edges.
//
// Each binding gets a number the first time it is sent, never reused in this
// page, and the action it had when its press arrived is the one its release
// runs. So a release from an older set (the shell sends one for every held key
// when the set changes) reaches the binding that was pressed, a press in
// flight for a binding no longer sent is ignored, and a binding edited or
// removed while held still lets go.
import type { Bind } from '../native';
import { comboVk, type KeybindActionId, type Keybinding } from './keybindActions';

export type HotkeyHandler = (action: KeybindActionId, down: boolean, bindingId: string) => void;

export interface HotkeyShell {
  setBinds(binds: Bind[]): Promise<unknown>;
  /** Subscribes to "hotkey" events; called once per page. */
  listen(handler: (payload: unknown) => void): void;
}

export interface GlobalHotkeys {
  /** Sends `bindings`; true when the shell took them. */
  register(bindings: readonly Keybinding[], handler: HotkeyHandler): Promise<boolean>;
}

export const unavailableWarning = '[keybinds] system-wide keybinds unavailable, using in-app keys';

export function createGlobalHotkeys(
  shell: HotkeyShell | null,
  warn: (msg: string, err: unknown) => void = console.warn,
): GlobalHotkeys {
  const numbers = new Map<string, number>();
  let nextNumber = 1;
  let sent = new Map<number, Keybinding>(); // the current set by number
  const pressed = new Map<number, { action: KeybindActionId; bindingId: string }>();
  let handler: HotkeyHandler | null = null;
  let listening = false;

  const onEvent = (payload: unknown) => {
    const e = payload as { id?: unknown; down?: unknown } | null;
    if (!e || typeof e.id !== 'number' || typeof e.down !== 'boolean') return;
    if (e.down) {
      const binding = sent.get(e.id);
      if (!binding || pressed.has(e.id)) return;
      pressed.set(e.id, { action: binding.action, bindingId: binding.id });
      handler?.(binding.action, true, binding.id);
    } else {
      const held = pressed.get(e.id);
      if (!held) return;
      pressed.delete(e.id);
      handler?.(held.action, false, held.bindingId);
    }
  };

  return {
    async register(bindings, h) {
      if (!shell) return false;
      handler = h;
      if (!listening) {
        shell.listen(onEvent);
        listening = true;
      }
      const next = new Map<number, Keybinding>();
      const binds: Bind[] = [];
      for (const b of bindings) {
        const vk = comboVk(b.combo);
        if (vk === undefined) continue;
        let n = numbers.get(b.id);
        if (n === undefined) {
          n = nextNumber++;
          numbers.set(b.id, n);
        }
        // An edited combination is a new binding as far as the shell knows.
        if (sent.get(n) && JSON.stringify(sent.get(n)!.combo) !== JSON.stringify(b.combo)) {
          n = nextNumber++;
          numbers.set(b.id, n);
        }
        next.set(n, b);
        binds.push({ id: n, vk, ctrl: !!b.combo.ctrl, shift: !!b.combo.shift, alt: !!b.combo.alt });
      }
      sent = next;
      try {
        await shell.setBinds(binds);
        return true;
      } catch (err) {
        sent = new Map();
        warn(unavailableWarning, err);
        return false;
      }
    },
  };
}
