// The keybinds feature's places in the frame: the shortcuts sheet's groups,
// the voice settings' push-to-talk recorder and the frame-wide hook.
import { lazy } from 'react';
import { registerFrameSlot, type KeybindGroup } from '../frame/slots';
import { comboLabels, fixedMessageKeys, isSet, keybindActions, keybindGroups, type Keybinding } from './keybindActions';
import { keybindStore } from './keybindStore';
import { useKeybinds } from './useKeybinds';

export { keybindStore } from './keybindStore';
export { keybindCapture } from './keybindCapture';
export { runKeybindAction } from './runKeybindAction';

/** Bindings grouped as the shortcuts sheet shows them: groups in order, actions in table order. */
export function groupBindings(bindings: readonly Keybinding[]): KeybindGroup[] {
  return keybindGroups
    .map((name) => ({
      name,
      rows: keybindActions
        .filter((a) => a.group === name)
        .map((a) => ({
          label: a.label,
          chords: bindings.filter((b) => b.action === a.id && isSet(b.combo)).map((b) => comboLabels(b.combo)),
        }))
        .filter((row) => row.chords.length > 0),
    }))
    .filter((g) => g.rows.length > 0);
}

function useGroups(): KeybindGroup[] {
  const bindings = keybindStore((s) => s.bindings);
  return groupBindings(bindings);
}

// The recorder lives with the settings section, which start-up does not load.
const PushToTalkRecorder = lazy(() => import('./KeybindsSection').then((m) => ({ default: m.PushToTalkRecorder })));

export function registerKeybinds(): () => void {
  const undo = [
    registerFrameSlot('keybinds', { useGroups, fixedMessageKeys, PushToTalkRecorder }),
    registerFrameSlot('useKeybinds', useKeybinds),
  ];
  return () => undo.forEach((u) => u());
}
