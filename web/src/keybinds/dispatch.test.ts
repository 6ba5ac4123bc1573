import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { defaultBindings, type Keybinding } from './keybindActions';
import { createHolds } from './holds';
import { createInAppKeys, type InAppContext } from './inAppKeys';
import { globalBindings } from './useKeybinds';
import { runKeybindAction } from './runKeybindAction';
import { settingsStore } from '../settings/settingsStore';
import { registerFeature, resetFeaturesForTests } from '../features/registry';
import type { VoiceFeature } from '../features/contracts';

const ids = (list: Keybinding[]) => list.map((b) => b.action);
const mute: Keybinding = { id: 'm', action: 'pushToMute', combo: { code: 'KeyQ' } };
const answer: Keybinding = { id: 'a', action: 'answerCall', combo: { code: 'KeyY', ctrl: true } };
const all = [...defaultBindings, mute, answer];

describe('the set handed to the shell', () => {
  it.each([
    ['outside voice, nothing rings: empty', { inVoice: false, ringing: false, pttMode: true }, []],
    ['a call rings me: only the call keys', { inVoice: false, ringing: true, pttMode: true }, ['answerCall']],
    [
      'in voice, push-to-talk mode',
      { inVoice: true, ringing: false, pttMode: true },
      ['pushToTalk', 'toggleMute', 'toggleDeafen', 'pushToMute'],
    ],
    [
      'in voice, voice activity: no push-to-talk',
      { inVoice: true, ringing: false, pttMode: false },
      ['toggleMute', 'toggleDeafen', 'pushToMute'],
    ],
    [
      'in voice and ringing',
      { inVoice: true, ringing: true, pttMode: false },
      ['toggleMute', 'toggleDeafen', 'pushToMute', 'answerCall'],
    ],
  ])('%s', (_n, state, expected) => {
    expect(ids(globalBindings(all, state))).toEqual(expected);
  });
});

describe('hold actions', () => {
  it('are down while any binding holds them, from either side', () => {
    const runs: string[] = [];
    const holds = createHolds((a, d) => runs.push(`${a}${d ? 'v' : '^'}`));
    holds.press('pushToMute', 'app:1');
    holds.press('pushToMute', 'shell:2');
    holds.release('pushToMute', 'app:1');
    expect(runs).toEqual(['pushToMutev']);
    holds.release('pushToMute', 'shell:2');
    holds.release('pushToMute', 'shell:2');
    expect(runs).toEqual(['pushToMutev', 'pushToMute^']);
  });
});

function context(over: Partial<InAppContext> = {}) {
  const runs: string[] = [];
  const run = (a: string, d: boolean) => runs.push(`${a}${d ? 'v' : '^'}`);
  const ctx: InAppContext = {
    bindings: () => all,
    shellHandled: () => new Set(),
    native: true,
    pttMode: () => true,
    capturing: () => false,
    overlayOpen: () => false,
    viewShowsChannel: () => false,
    run,
    holds: createHolds(run),
    ...over,
  };
  return { keys: createInAppKeys(ctx), runs };
}

const down = (code: string, key: string, init: KeyboardEventInit = {}, target?: Element) => {
  const e = new KeyboardEvent('keydown', { code, key, cancelable: true, ...init });
  if (target) Object.defineProperty(e, 'target', { value: target });
  return e;
};

describe('in-app keys', () => {
  it('push-to-talk: held once through repeats, released on keyup, and only in push-to-talk mode', () => {
    const { keys, runs } = context();
    keys.keydown(down('Backquote', '`'));
    keys.keydown(down('Backquote', '`', { repeat: true }));
    keys.keyup(new KeyboardEvent('keyup', { code: 'Backquote', key: '`' }));
    expect(runs).toEqual(['pushToTalkv', 'pushToTalk^']);

    const vad = context({ pttMode: () => false });
    vad.keys.keydown(down('Backquote', '`'));
    expect(vad.runs).toEqual([]);
  });

  it('while typing: a character key stays in the field, Ctrl+K and F11 still run', () => {
    const field = document.createElement('textarea');
    const { keys, runs } = context();
    const typed = down('Backquote', '`', {}, field);
    keys.keydown(typed);
    expect(typed.defaultPrevented).toBe(false);
    keys.keydown(down('KeyK', 'k', { ctrlKey: true }, field));
    keys.keydown(down('F11', 'F11', {}, field));
    expect(runs).toEqual(['quickSwitcherv', 'fullscreenv']);
  });

  it.each([
    { what: 'a letter on the page', code: 'KeyH', key: 'h', markup: '<div tabindex="-1"></div>', to: 'the message box' },
    { what: 'a Space on the page', code: 'Space', key: ' ', markup: '<div tabindex="-1"></div>', to: 'the message box' },
    { what: 'a letter on a button', code: 'KeyH', key: 'h', markup: '<button>Quote</button>', to: 'the message box' },
    { what: 'a Space on a button', code: 'Space', key: ' ', markup: '<button>Quote</button>', to: 'the control' },
    {
      what: 'a Space on a role="button"',
      code: 'Space',
      key: ' ',
      markup: '<div role="button" tabindex="0"></div>',
      to: 'the control',
    },
    {
      what: 'a Space on a menu item',
      code: 'Space',
      key: ' ',
      markup: '<div role="menuitemcheckbox" tabindex="0"></div>',
      to: 'the control',
    },
  ])('with a channel shown, $what: the focus on $to', ({ code, key, markup, to }) => {
    document.body.innerHTML = `${markup}<textarea aria-label="Message #general"></textarea>`;
    const focused = document.body.firstElementChild as HTMLElement;
    focused.focus();
    const { keys } = context({ viewShowsChannel: () => true, bindings: () => [] });
    keys.keydown(down(code, key, {}, focused));
    expect(document.activeElement).toBe(to === 'the control' ? focused : document.querySelector('textarea'));
    document.body.innerHTML = '';
  });

  it('a shell-handled binding and a recorder leave the key alone; blur releases what is held', () => {
    const handled = context({ shellHandled: () => new Set(['d-pushToTalk-1']) });
    handled.keys.keydown(down('Backquote', '`'));
    expect(handled.runs).toEqual([]);

    const recording = context({ capturing: () => true });
    recording.keys.keydown(down('KeyK', 'k', { ctrlKey: true }));
    expect(recording.runs).toEqual([]);

    const { keys, runs } = context();
    keys.keydown(down('KeyQ', 'q'));
    keys.releaseAll();
    expect(runs).toEqual(['pushToMutev', 'pushToMute^']);
  });

  it('zoom keys by character only in the shell (the browser zooms itself)', () => {
    const shell = context();
    shell.keys.keydown(down('BracketRight', '+', { ctrlKey: true, shiftKey: true }));
    expect(shell.runs).toEqual(['zoomInv']);
    const browser = context({ native: false });
    browser.keys.keydown(down('Equal', '=', { ctrlKey: true }));
    expect(browser.runs).toEqual([]);
  });
});

describe('running zoom and voice keys', () => {
  beforeEach(() => {
    settingsStore.getState().set('uiScale', 1);
    resetFeaturesForTests();
  });
  afterEach(() => resetFeaturesForTests());

  it('zoom out at 0.5 stays there and still flashes "50%"', () => {
    settingsStore.getState().set('uiScale', 0.5);
    runKeybindAction('zoomOut', true);
    expect(settingsStore.getState().uiScale).toBe(0.5);
    expect(document.getElementById('zoom-flash')?.textContent).toBe('50%');
    runKeybindAction('zoomIn', true);
    runKeybindAction('zoomIn', false);
    expect(settingsStore.getState().uiScale).toBe(0.67);
    runKeybindAction('zoomReset', true);
    expect(settingsStore.getState().uiScale).toBe(1);
  });

  it('push-to-talk passes both edges; camera and leave only while connected', () => {
    const voice = {
      pushToTalk: vi.fn(),
      toggleCamera: vi.fn(),
      leave: vi.fn(),
      connected: () => false,
    } as unknown as VoiceFeature;
    registerFeature('voice', voice);
    runKeybindAction('pushToTalk', true);
    runKeybindAction('pushToTalk', false);
    runKeybindAction('toggleCamera', true);
    runKeybindAction('disconnect', true);
    expect(vi.mocked(voice.pushToTalk!).mock.calls).toEqual([[true], [false]]);
    expect(voice.toggleCamera).not.toHaveBeenCalled();
    expect(voice.leave).not.toHaveBeenCalled();
  });
});
