// Whether a key event is a binding's combination.
import type { KeyCombo, KeybindActionId } from './keybindActions';

export interface KeyLike {
  code: string;
  key: string;
  ctrlKey: boolean;
  shiftKey: boolean;
  altKey: boolean;
}

// A modifier's own key going down reports that modifier held; it does not count.
const ownModifier = (code: string): 'ctrl' | 'shift' | 'alt' | null =>
  code.startsWith('Control') ? 'ctrl' : code.startsWith('Shift') ? 'shift' : code.startsWith('Alt') ? 'alt' : null;

export function keyMatches(combo: KeyCombo, e: KeyLike): boolean {
  if (combo.code === undefined || combo.code !== e.code) return false;
  const own = ownModifier(e.code);
  return (
    !!combo.ctrl === (e.ctrlKey && own !== 'ctrl') &&
    !!combo.shift === (e.shiftKey && own !== 'shift') &&
    !!combo.alt === (e.altKey && own !== 'alt')
  );
}

// The character each zoom key stands for, wherever the layout puts it.
const zoomCharacters: Partial<Record<KeybindActionId, { code: string; keys: string[] }>> = {
  zoomOut: { code: 'Minus', keys: ['-'] },
  zoomIn: { code: 'Equal', keys: ['+', '='] },
  zoomReset: { code: 'Digit0', keys: ['0'] },
};

/** The zoom keys also match by the character they produce (Ctrl held, Alt not). */
export function zoomKeyMatches(action: KeybindActionId, combo: KeyCombo, e: KeyLike): boolean {
  const zoom = zoomCharacters[action];
  if (!zoom || combo.code !== zoom.code || !combo.ctrl) return false;
  return e.ctrlKey && !e.altKey && zoom.keys.includes(e.key);
}

export function isTypingTarget(target: EventTarget | null): boolean {
  if (!(target instanceof Element)) return false;
  return target.closest('input, textarea, select, [contenteditable="true"]') !== null;
}

/** Controls a Space presses (or ticks): there the key is the control's own, not text for the message box. */
const SPACE_PRESSES = [
  'button',
  'summary',
  '[role="button"]',
  '[role="checkbox"]',
  '[role="switch"]',
  '[role="radio"]',
  '[role="tab"]',
  '[role="option"]',
  '[role^="menuitem"]',
].join(', ');

/** Whether `e` is a Space on a control that it presses. */
export function pressesControl(e: { key: string; target: EventTarget | null }): boolean {
  return e.key === ' ' && e.target instanceof Element && e.target.matches(SPACE_PRESSES);
}

/** Whether the key produces one character (a letter, a digit, a sign). */
export const producesCharacter = (e: { key: string }): boolean => [...e.key].length === 1;
