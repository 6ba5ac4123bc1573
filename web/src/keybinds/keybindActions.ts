// What can be bound, the default bindings, and how a combination is written
// and told apart. Plain data and pure functions: the store, the editor, the
// shortcuts sheet and the shell's key list all read them from here.

export type KeybindGroupName = 'Voice' | 'Calls' | 'Navigation' | 'Layout' | 'App';
export const keybindGroups: readonly KeybindGroupName[] = ['Voice', 'Calls', 'Navigation', 'Layout', 'App'];

export interface KeybindAction {
  id: string;
  label: string;
  group: KeybindGroupName;
  /** Runs on press and release (held), not on press only. */
  hold: boolean;
  /** Can be handed to the shell to work while another program has the focus. */
  global: boolean;
  hint?: string;
}

const action = (
  id: string,
  label: string,
  group: KeybindGroupName,
  flags: { hold?: boolean; global?: boolean; hint?: string } = {},
): KeybindAction => ({
  id,
  label,
  group,
  hold: flags.hold ?? false,
  global: flags.global ?? false,
  ...(flags.hint ? { hint: flags.hint } : {}),
});

export const keybindActions = [
  action('pushToTalk', 'Push to talk', 'Voice', {
    hold: true,
    global: true,
    hint: 'Hold to talk (when your input mode is push to talk)',
  }),
  action('pushToMute', 'Push to mute', 'Voice', {
    hold: true,
    global: true,
    hint: 'Hold to mute yourself for a moment (coughing, eating…)',
  }),
  action('toggleMute', 'Toggle mute', 'Voice', { global: true }),
  action('toggleDeafen', 'Toggle deafen', 'Voice', { global: true }),
  action('toggleCamera', 'Toggle camera', 'Voice', { global: true }),
  action('disconnect', 'Leave the call', 'Voice', { global: true }),
  action('answerCall', 'Answer a call', 'Calls', { global: true }),
  action('declineCall', 'Decline a call', 'Calls', { global: true }),
  action('quickSwitcher', 'Quick switcher', 'Navigation'),
  action('inbox', 'Open inbox', 'Navigation'),
  action('prevChannel', 'Previous channel', 'Navigation'),
  action('nextChannel', 'Next channel', 'Navigation'),
  action('prevUnread', 'Previous unread channel', 'Navigation'),
  action('nextUnread', 'Next unread channel', 'Navigation'),
  action('prevSpace', 'Previous Space', 'Navigation'),
  action('nextSpace', 'Next Space', 'Navigation'),
  action('markRead', 'Mark channel as read', 'Navigation'),
  action('toggleMembers', 'Toggle member list', 'Layout'),
  action('toggleSidebars', 'Toggle sidebars', 'Layout'),
  action('fullscreen', 'Full screen', 'Layout'),
  action('zoomIn', 'Zoom in', 'Layout'),
  action('zoomOut', 'Zoom out', 'Layout'),
  action('zoomReset', 'Reset zoom', 'Layout'),
  action('settings', 'Settings', 'App'),
  action('shortcuts', 'Keyboard shortcuts', 'App'),
  action('devOverlay', 'Developer overlay', 'App'),
] as const satisfies readonly KeybindAction[];

export type KeybindActionId = (typeof keybindActions)[number]['id'];

export function actionOf(id: KeybindActionId): KeybindAction {
  return keybindActions.find((a) => a.id === id)!;
}

/** A key (KeyboardEvent code) or a mouse button, with modifiers; {} is not set yet. */
export interface KeyCombo {
  code?: string;
  mouse?: number;
  ctrl?: boolean;
  shift?: boolean;
  alt?: boolean;
}

export interface Keybinding {
  id: string;
  action: KeybindActionId;
  combo: KeyCombo;
}

const defaults: [KeybindActionId, KeyCombo][] = [
  ['pushToTalk', { code: 'Backquote' }],
  ['toggleMute', { code: 'KeyM', ctrl: true, shift: true }],
  ['toggleDeafen', { code: 'KeyH', ctrl: true, shift: true }],
  ['quickSwitcher', { code: 'KeyK', ctrl: true }],
  ['inbox', { code: 'KeyI', ctrl: true }],
  ['prevChannel', { code: 'ArrowUp', alt: true }],
  ['nextChannel', { code: 'ArrowDown', alt: true }],
  ['prevUnread', { code: 'ArrowUp', alt: true, shift: true }],
  ['nextUnread', { code: 'ArrowDown', alt: true, shift: true }],
  ['prevSpace', { code: 'ArrowUp', ctrl: true, alt: true }],
  ['nextSpace', { code: 'ArrowDown', ctrl: true, alt: true }],
  ['toggleMembers', { code: 'KeyU', ctrl: true, shift: true }],
  ['toggleSidebars', { code: 'KeyB', ctrl: true, shift: true }],
  ['fullscreen', { code: 'F11' }],
  ['zoomIn', { code: 'Equal', ctrl: true }],
  ['zoomIn', { code: 'NumpadAdd', ctrl: true }],
  ['zoomOut', { code: 'Minus', ctrl: true }],
  ['zoomOut', { code: 'NumpadSubtract', ctrl: true }],
  ['zoomReset', { code: 'Digit0', ctrl: true }],
  ['settings', { code: 'Comma', ctrl: true }],
  ['shortcuts', { code: 'Slash', ctrl: true }],
  ['devOverlay', { code: 'KeyD', ctrl: true, shift: true }],
];

function numbered(rows: [KeybindActionId, KeyCombo][]): Keybinding[] {
  const counts = new Map<string, number>();
  return rows.map(([act, combo]) => {
    const n = (counts.get(act) ?? 0) + 1;
    counts.set(act, n);
    return { id: `d-${act}-${n}`, action: act, combo };
  });
}

export const defaultBindings: readonly Keybinding[] = numbered(defaults);

const zoomActions: readonly string[] = ['zoomIn', 'zoomOut', 'zoomReset'];
export const isZoomAction = (id: string): boolean => zoomActions.includes(id);
export const zoomBindings: readonly Keybinding[] = defaultBindings.filter((b) => isZoomAction(b.action));

export const fixedMessageKeys: readonly { label: string; keys: string }[] = [
  { keys: 'Enter', label: 'Send message' },
  { keys: 'Shift Enter', label: 'New line' },
  { keys: '↑', label: 'Edit your last message (empty message box)' },
  { keys: 'Ctrl B / I / E', label: 'Bold / italic / code' },
  { keys: 'Tab', label: 'Accept autocomplete' },
  { keys: 'Escape', label: 'Mark channel as read / close' },
];

const fixedKeyLabels: Record<string, string> = {
  Space: 'Space',
  CapsLock: 'Caps Lock',
  ShiftLeft: 'Left Shift',
  ShiftRight: 'Right Shift',
  ControlLeft: 'Left Ctrl',
  ControlRight: 'Right Ctrl',
  AltLeft: 'Left Alt',
  AltRight: 'Right Alt',
  Minus: '-',
  Equal: '=',
  BracketLeft: '[',
  BracketRight: ']',
  Semicolon: ';',
  Quote: "'",
  Comma: ',',
  Period: '.',
  Slash: '/',
  ArrowUp: '↑',
  ArrowDown: '↓',
  ArrowLeft: '←',
  ArrowRight: '→',
  Escape: 'Esc',
  PageUp: 'Page Up',
  PageDown: 'Page Down',
  Backquote: '`',
  Backslash: '\\',
};

export function keyLabel(code: string): string {
  if (code in fixedKeyLabels) return fixedKeyLabels[code]!;
  if (code.startsWith('Key')) return code.slice(3);
  if (code.startsWith('Digit')) return code.slice(5);
  if (code.startsWith('Numpad')) return `Num ${code.slice(6)}`;
  return code;
}

export function mouseLabel(button: number): string {
  if (button === 1) return 'Middle click';
  if (button === 3) return 'Mouse back';
  if (button === 4) return 'Mouse forward';
  return `Mouse ${button + 1}`;
}

/** The caps of a combination: modifiers in a fixed order, then the key or button. */
export function comboLabels(combo: KeyCombo): string[] {
  const out: string[] = [];
  if (combo.ctrl) out.push('Ctrl');
  if (combo.shift) out.push('Shift');
  if (combo.alt) out.push('Alt');
  if (combo.code) out.push(keyLabel(combo.code));
  else if (combo.mouse !== undefined) out.push(mouseLabel(combo.mouse));
  return out;
}

export function sameCombo(a: KeyCombo, b: KeyCombo): boolean {
  return (
    (a.code ?? null) === (b.code ?? null) &&
    (a.mouse ?? null) === (b.mouse ?? null) &&
    !!a.ctrl === !!b.ctrl &&
    !!a.shift === !!b.shift &&
    !!a.alt === !!b.alt
  );
}

export const isSet = (combo: KeyCombo): boolean => combo.code !== undefined || combo.mouse !== undefined;

const modifierCodes = ['ControlLeft', 'ControlRight', 'ShiftLeft', 'ShiftRight', 'AltLeft', 'AltRight', 'MetaLeft', 'MetaRight'];
export const isModifierCode = (code: string): boolean => modifierCodes.includes(code);

/** KeyboardEvent code → Windows virtual-key code, for keys the shell can watch. */
export const vkCodes: Readonly<Record<string, number>> = (() => {
  const table: Record<string, number> = {
    Backquote: 192,
    Minus: 189,
    Equal: 187,
    BracketLeft: 219,
    BracketRight: 221,
    Backslash: 220,
    Semicolon: 186,
    Quote: 222,
    Comma: 188,
    Period: 190,
    Slash: 191,
    Space: 32,
    Tab: 9,
    CapsLock: 20,
    ShiftLeft: 160,
    ShiftRight: 161,
    ControlLeft: 162,
    ControlRight: 163,
    AltLeft: 164,
    AltRight: 165,
    Insert: 45,
    Delete: 46,
    Home: 36,
    End: 35,
    PageUp: 33,
    PageDown: 34,
    ArrowUp: 38,
    ArrowDown: 40,
    ArrowLeft: 37,
    ArrowRight: 39,
    NumpadAdd: 107,
    NumpadSubtract: 109,
    NumpadMultiply: 106,
    NumpadDivide: 111,
    NumpadDecimal: 110,
    NumpadEnter: 13,
    Enter: 13,
    Escape: 27,
    Backspace: 8,
    Pause: 19,
    ScrollLock: 145,
  };
  for (let i = 0; i < 26; i++) table[`Key${String.fromCharCode(65 + i)}`] = 65 + i;
  for (let i = 0; i < 10; i++) {
    table[`Digit${i}`] = 48 + i;
    table[`Numpad${i}`] = 96 + i;
  }
  for (let i = 1; i <= 24; i++) table[`F${i}`] = 111 + i;
  return table;
})();

/** Mouse button (MouseEvent.button) → virtual-key code; the main buttons never. */
export function mouseVk(button: number): number | undefined {
  return ({ 1: 4, 3: 5, 4: 6 } as Record<number, number>)[button];
}

/** The virtual-key code the shell watches for a combination, if it can. */
export function comboVk(combo: KeyCombo): number | undefined {
  if (combo.mouse !== undefined) return mouseVk(combo.mouse);
  return combo.code !== undefined ? vkCodes[combo.code] : undefined;
}
