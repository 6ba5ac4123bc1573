import { describe, expect, it, vi } from 'vitest';
import { comboLabels, comboVk, defaultBindings, sameCombo, type Keybinding } from './keybindActions';
import { conflicts, loadBindings } from './keybindStore';
import { keyMatches, zoomKeyMatches, type KeyLike } from './match';
import { createGlobalHotkeys, unavailableWarning, type HotkeyShell } from './globalHotkeys';
import { stepZoom } from '../settings/zoomSteps';
import type { Bind } from '../native';

const ptt = (bindings: Keybinding[]) => bindings.filter((b) => b.action === 'pushToTalk').map((b) => b.combo);

describe('loading the bindings', () => {
  it.each([
    ['nothing stored: the defaults', null, null, defaultBindings.length, [{ code: 'Backquote' }]],
    [
      'an old voice record with a mouse push-to-talk',
      null,
      { pttKey: { kind: 'mouse', button: 3 } },
      defaultBindings.length,
      [{ mouse: 3 }],
    ],
    [
      'an old voice record with a key',
      null,
      { pttKey: { kind: 'key', code: 'KeyV' } },
      defaultBindings.length,
      [{ code: 'KeyV' }],
    ],
    [
      'a version 2 record is taken as it is',
      { bindings: [{ id: 'a', action: 'pushToTalk', combo: { code: 'KeyT' } }], v: 2 },
      null,
      1,
      [{ code: 'KeyT' }],
    ],
  ])('%s', (_name, stored, voice, count, pttCombos) => {
    const bindings = loadBindings(stored as never, voice as never);
    expect(bindings).toHaveLength(count);
    expect(ptt(bindings)).toEqual(pttCombos);
  });

  it('a version 1 record gains every zoom default whose key nothing uses (Ctrl+Equal taken)', () => {
    const bindings = loadBindings({ bindings: [{ id: 'x', action: 'settings', combo: { code: 'Equal', ctrl: true } }] }, null);
    expect(bindings.map((b) => `${b.action}:${b.combo.code}`)).toEqual([
      'settings:Equal',
      'zoomIn:NumpadAdd',
      'zoomOut:Minus',
      'zoomOut:NumpadSubtract',
      'zoomReset:Digit0',
    ]);
  });

  it('drops stored entries that are not bindings', () => {
    expect(loadBindings({ bindings: [null, { id: 1 }, { id: 'b', action: 'nope', combo: {} }], v: 2 }, null)).toEqual([]);
  });
});

describe('combinations', () => {
  it.each([
    [{ code: 'KeyM', ctrl: true, shift: true }, ['Ctrl', 'Shift', 'M']],
    [{ code: 'Backquote' }, ['`']],
    [{ code: 'Numpad7', alt: true }, ['Alt', 'Num 7']],
    [{ code: 'ControlLeft' }, ['Left Ctrl']],
    [{ mouse: 3 }, ['Mouse back']],
    [{ mouse: 7 }, ['Mouse 8']],
    [{}, []],
  ])('%j shows as %j', (combo, caps) => {
    expect(comboLabels(combo)).toEqual(caps);
  });

  it('compare flags as booleans and map to the keys the shell watches', () => {
    expect(sameCombo({ code: 'KeyA', ctrl: false }, { code: 'KeyA' })).toBe(true);
    expect(sameCombo({ code: 'KeyA' }, { mouse: 3 })).toBe(false);
    expect([
      comboVk({ code: 'KeyA' }),
      comboVk({ code: 'F24' }),
      comboVk({ mouse: 3 }),
      comboVk({ mouse: 0 }),
      comboVk({ code: 'MetaLeft' }),
    ]).toEqual([65, 135, 5, undefined, undefined]);
  });

  it('an unset binding is never a conflict; a shared combination marks both', () => {
    const list: Keybinding[] = [
      { id: 'a', action: 'toggleMute', combo: { code: 'KeyX', ctrl: true } },
      { id: 'b', action: 'inbox', combo: { code: 'KeyX', ctrl: true } },
      { id: 'c', action: 'settings', combo: {} },
      { id: 'd', action: 'shortcuts', combo: {} },
    ];
    expect(list.map((b) => conflicts(list, b))).toEqual([true, true, false, false]);
  });
});

const key = (code: string, k: string, mods: Partial<Pick<KeyLike, 'ctrlKey' | 'shiftKey' | 'altKey'>> = {}): KeyLike => ({
  code,
  key: k,
  ctrlKey: false,
  shiftKey: false,
  altKey: false,
  ...mods,
});

describe('matching key events', () => {
  it.each([
    ['Ctrl+K', { code: 'KeyK', ctrl: true }, key('KeyK', 'k', { ctrlKey: true }), true],
    ['Ctrl+K without Ctrl', { code: 'KeyK', ctrl: true }, key('KeyK', 'k'), false],
    ['K with an extra Shift', { code: 'KeyK' }, key('KeyK', 'K', { shiftKey: true }), false],
    ['Left Ctrl alone going down', { code: 'ControlLeft' }, key('ControlLeft', 'Control', { ctrlKey: true }), true],
    [
      'Alt+Shift+↓',
      { code: 'ArrowDown', alt: true, shift: true },
      key('ArrowDown', 'ArrowDown', { altKey: true, shiftKey: true }),
      true,
    ],
  ])('%s', (_n, combo, e, expected) => {
    expect(keyMatches(combo, e)).toBe(expected);
  });

  it.each([
    ['zoomIn', { code: 'Equal', ctrl: true }, key('BracketRight', '+', { ctrlKey: true, shiftKey: true }), true],
    ['zoomIn', { code: 'Equal', ctrl: true }, key('Digit0', '=', { ctrlKey: true, shiftKey: true }), true],
    ['zoomOut', { code: 'Minus', ctrl: true }, key('Slash', '-', { ctrlKey: true }), true],
    ['zoomReset', { code: 'Digit0', ctrl: true }, key('Digit0', '0', { ctrlKey: true, altKey: true }), false],
    ['zoomOut', { code: 'NumpadSubtract', ctrl: true }, key('Slash', '-', { ctrlKey: true }), false],
    ['settings', { code: 'Equal', ctrl: true }, key('Slash', '=', { ctrlKey: true }), false],
  ] as const)('%s on %j by character %j: %s', (action, combo, e, expected) => {
    expect(zoomKeyMatches(action, combo, e)).toBe(expected);
  });
});

describe('zoom steps', () => {
  it.each([
    [1, 'in', 1.1],
    [1, 'out', 0.9],
    [0.5, 'out', 0.5],
    [2, 'in', 2],
    [1.3, 'in', 1.5],
    [1.3, 'out', 1.25],
    [0.6701, 'out', 0.5],
    [1.75, 'reset', 1],
  ] as const)('%s %s → %s', (from, dir, to) => {
    expect(stepZoom(from, dir)).toBe(to);
  });
});

function fakeShell() {
  let listener: ((p: unknown) => void) | null = null;
  const sets: Bind[][] = [];
  const shell: HotkeyShell & { fail?: unknown } = {
    async setBinds(binds) {
      if (shell.fail) throw shell.fail;
      sets.push(binds);
      return null;
    },
    listen(h) {
      if (listener) throw new Error('subscribed twice');
      listener = h;
    },
  };
  return { shell, sets, send: (id: number, down: boolean) => listener?.({ id, down }) };
}

const binding = (id: string, action: Keybinding['action'], combo: Keybinding['combo']): Keybinding => ({ id, action, combo });

describe('system-wide keys', () => {
  it('outside the shell nothing is sent', async () => {
    expect(await createGlobalHotkeys(null).register([binding('a', 'pushToTalk', { code: 'Backquote' })], () => {})).toBe(false);
  });

  it('numbers bindings once, skips keys the shell cannot watch, and runs the actions of the events', async () => {
    const { shell, sets, send } = fakeShell();
    const runs: string[] = [];
    const hotkeys = createGlobalHotkeys(shell);
    const talk = binding('a', 'pushToTalk', { code: 'Backquote' });
    const meta = binding('b', 'toggleMute', { code: 'MetaLeft' });
    const mute = binding('c', 'toggleMute', { code: 'KeyM', ctrl: true, shift: true });
    expect(await hotkeys.register([talk, meta, mute], (action, down) => runs.push(`${action}${down ? 'v' : '^'}`))).toBe(true);
    expect(sets[0]).toEqual([
      { id: 1, vk: 192, ctrl: false, shift: false, alt: false },
      { id: 2, vk: 77, ctrl: true, shift: true, alt: false },
    ]);
    await hotkeys.register([mute, talk], (action, down) => runs.push(`${action}${down ? 'v' : '^'}`));
    expect(sets[1]!.map((b) => b.id)).toEqual([2, 1]);
    send(1, true);
    send(1, true); // a repeat of a held binding
    send(1, false);
    send(7, false); // never pressed
    expect(runs).toEqual(['pushToTalkv', 'pushToTalk^']);
  });

  it('a release reaches the action pressed, after the set changed or the binding was edited or removed', async () => {
    const { shell, send } = fakeShell();
    const runs: string[] = [];
    const h = (action: string, down: boolean) => runs.push(`${action}${down ? 'v' : '^'}`);
    const hotkeys = createGlobalHotkeys(shell);
    const talk = binding('a', 'pushToTalk', { code: 'Backquote' });
    await hotkeys.register([talk], h);
    send(1, true);
    // The binding becomes push-to-mute on another key while held; the shell's release of id 1 still ends push-to-talk.
    await hotkeys.register([binding('a', 'pushToMute', { code: 'KeyQ' })], h);
    send(1, false);
    // A press in flight for a binding no longer sent is ignored.
    send(1, true);
    await hotkeys.register([], h);
    expect(runs).toEqual(['pushToTalkv', 'pushToTalk^']);
  });

  it('a refused set falls back to in-app keys with the warning', async () => {
    const { shell, send } = fakeShell();
    shell.fail = "System-wide keys aren't available on this desktop";
    const warn = vi.fn();
    const runs: string[] = [];
    const hotkeys = createGlobalHotkeys(shell, warn);
    expect(await hotkeys.register([binding('a', 'pushToTalk', { code: 'Backquote' })], (a) => runs.push(a))).toBe(false);
    expect(warn).toHaveBeenCalledWith(unavailableWarning, shell.fail);
    send(1, true);
    expect(runs).toEqual([]);
  });
});
