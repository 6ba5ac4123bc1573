// What a key recorder makes of the keys and buttons pressed while it records.
import { isModifierCode, type KeyCombo } from './keybindActions';

export type RecorderStep =
  | { kind: 'pending'; ctrl: boolean; shift: boolean; alt: boolean; lone: string | null }
  | { kind: 'done'; combo: KeyCombo }
  | { kind: 'cancel' };

export const startRecording = (): RecorderStep => ({ kind: 'pending', ctrl: false, shift: false, alt: false, lone: null });

const mods = (e: { ctrlKey: boolean; shiftKey: boolean; altKey: boolean }): KeyCombo => ({
  ...(e.ctrlKey ? { ctrl: true } : {}),
  ...(e.shiftKey ? { shift: true } : {}),
  ...(e.altKey ? { alt: true } : {}),
});

export function recordKeyDown(
  step: RecorderStep,
  e: { code: string; ctrlKey: boolean; shiftKey: boolean; altKey: boolean; metaKey?: boolean; repeat?: boolean },
): RecorderStep {
  if (step.kind !== 'pending' || e.repeat) return step;
  if (e.code === 'Escape' && !e.ctrlKey && !e.shiftKey && !e.altKey) return { kind: 'cancel' };
  if (isModifierCode(e.code)) return { kind: 'pending', ctrl: e.ctrlKey, shift: e.shiftKey, alt: e.altKey, lone: e.code };
  return { kind: 'done', combo: { code: e.code, ...mods(e) } };
}

export function recordKeyUp(step: RecorderStep, e: { code: string }): RecorderStep {
  if (step.kind !== 'pending' || step.lone !== e.code) return step;
  return { kind: 'done', combo: { code: e.code } };
}

export function recordMouseDown(
  step: RecorderStep,
  e: { button: number; ctrlKey: boolean; shiftKey: boolean; altKey: boolean },
): RecorderStep {
  if (step.kind !== 'pending' || e.button === 0 || e.button === 2) return step;
  return { kind: 'done', combo: { mouse: e.button, ...mods(e) } };
}
