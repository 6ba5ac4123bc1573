// The frame's keybinds hook: in-app keys while mounted, and the voice and
// call keys handed to the shell while they matter.
import { useEffect, useState, useSyncExternalStore } from 'react';
import { feature } from '../features/registry';
import { invokeCommand, isNative, listenShellEvent } from '../native';
import { layoutStore } from '../navigation/layoutStore';
import { actionOf, type Keybinding } from './keybindActions';
import { keybindCapture } from './keybindCapture';
import { keybindStore } from './keybindStore';
import { createGlobalHotkeys, type HotkeyHandler } from './globalHotkeys';
import { createHolds } from './holds';
import { createInAppKeys } from './inAppKeys';
import { runKeybindAction } from './runKeybindAction';

export interface KeyState {
  inVoice: boolean;
  ringing: boolean;
  pttMode: boolean;
}

/** The bindings the shell should watch now: call keys while a call rings me, the other global keys in voice. */
export function globalBindings(bindings: readonly Keybinding[], state: KeyState): Keybinding[] {
  return bindings.filter((b) => {
    const action = actionOf(b.action);
    if (!action.global) return false;
    if (action.group === 'Calls') return state.ringing;
    if (!state.inVoice) return false;
    return b.action !== 'pushToTalk' || state.pttMode;
  });
}

function keyState(): KeyState {
  const voice = feature('voice');
  const myChannel = voice?.myChannelId() ?? null;
  return {
    inVoice: (voice?.myStatus() ?? 'idle') !== 'idle',
    ringing: (feature('calls')?.incomingCalls?.(myChannel) ?? []).length > 0,
    pttMode: (voice?.inputMode?.() ?? 'ptt') === 'ptt',
  };
}

const holds = createHolds(runKeybindAction);

/** The shell's side, once per page. */
export const globalHotkeys = createGlobalHotkeys(
  isNative
    ? {
        setBinds: (binds) => invokeCommand('hotkeys_set', { binds }),
        listen: (handler) => void listenShellEvent('hotkey', handler),
      }
    : null,
);

/** Shell edges: presses are ignored while a recorder records, releases never. */
export const onShellHotkey: HotkeyHandler = (action, down, bindingId) => {
  const holder = `shell:${bindingId}`;
  if (actionOf(action).hold) {
    if (down && !keybindCapture.getState().active) holds.press(action, holder);
    else if (!down) holds.release(action, holder);
  } else if (down && !keybindCapture.getState().active) {
    runKeybindAction(action, true);
  }
};

function subscribeVoice(listener: () => void): () => void {
  return feature('voice')?.subscribeKeyState?.(listener) ?? (() => {});
}
const voiceSnapshot = () => JSON.stringify(keyState());

export function useKeybinds(): void {
  const bindings = keybindStore((s) => s.bindings);
  const stateText = useSyncExternalStore(subscribeVoice, voiceSnapshot);
  const [shellHandled, setShellHandled] = useState<ReadonlySet<string>>(new Set());

  useEffect(() => {
    let current = true;
    const set = globalBindings(bindings, JSON.parse(stateText) as KeyState);
    void globalHotkeys.register(set, onShellHotkey).then((taken) => {
      if (current) setShellHandled(taken ? new Set(set.map((b) => b.id)) : new Set());
    });
    return () => {
      current = false;
    };
  }, [bindings, stateText]);

  useEffect(() => {
    const keys = createInAppKeys({
      bindings: () => keybindStore.getState().bindings,
      shellHandled: () => shellHandled,
      native: isNative,
      pttMode: () => keyState().pttMode,
      capturing: () => keybindCapture.getState().active,
      overlayOpen: () => {
        const l = layoutStore.getState();
        return l.modal !== null || l.quickSwitcherOpen;
      },
      viewShowsChannel: () => layoutStore.getState().view.channelId !== null,
      run: runKeybindAction,
      holds,
    });
    return keys.install();
  }, [shellHandled]);
}
