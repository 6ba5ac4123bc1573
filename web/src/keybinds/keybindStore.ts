// The user's key bindings, kept under the `keybinds` record ({bindings, v: 2}).
import { create } from 'zustand';
import { storedRecords } from '../persist/keys';
import { debouncedSaver, loadStored } from '../persist/storage';
import {
  defaultBindings,
  keybindActions,
  sameCombo,
  zoomBindings,
  type KeyCombo,
  type KeybindActionId,
  type Keybinding,
} from './keybindActions';

const RECORD_VERSION = 2;
const record = storedRecords.keybinds;

interface StoredKeybinds {
  bindings?: unknown;
  v?: unknown;
}
interface StoredPttKey {
  kind?: unknown;
  code?: unknown;
  button?: unknown;
}

const actionIds = new Set<string>(keybindActions.map((a) => a.id));

function validBinding(value: unknown): value is Keybinding {
  if (!value || typeof value !== 'object') return false;
  const b = value as Record<string, unknown>;
  return (
    typeof b.id === 'string' &&
    typeof b.action === 'string' &&
    actionIds.has(b.action) &&
    !!b.combo &&
    typeof b.combo === 'object'
  );
}

const sameKey = (a: KeyCombo, b: KeyCombo): boolean =>
  (a.code ?? null) === (b.code ?? null) && !!a.ctrl === !!b.ctrl && !!a.shift === !!b.shift && !!a.alt === !!b.alt;

/**
 * The bindings to start with, from the stored records: the stored list (an
 * older one gains the zoom keys nothing else uses), else the defaults with
 * the push-to-talk key of the older voice settings.
 */
export function loadBindings(stored: StoredKeybinds | null, voice: { pttKey?: StoredPttKey } | null): Keybinding[] {
  if (stored && Array.isArray(stored.bindings)) {
    const bindings = stored.bindings.filter(validBinding);
    const version = typeof stored.v === 'number' ? stored.v : 1;
    if (version >= RECORD_VERSION) return bindings;
    const missingZoom = zoomBindings.filter(
      (z) => !bindings.some((b) => b.combo.code !== undefined && sameKey(b.combo, z.combo)),
    );
    return [...bindings, ...missingZoom];
  }
  const ptt = voice?.pttKey;
  if (!ptt || typeof ptt !== 'object') return [...defaultBindings];
  const combo: KeyCombo | null =
    ptt.kind === 'key'
      ? typeof ptt.code === 'string'
        ? { code: ptt.code }
        : null
      : typeof ptt.button === 'number'
        ? { mouse: ptt.button }
        : null;
  if (!combo) return [...defaultBindings];
  return defaultBindings.map((b) => (b.action === 'pushToTalk' ? { ...b, combo } : b));
}

// Added bindings: the time in base 36, then a page-wide counter in base 36.
let addedCounter = 0;
function newBindingId(): string {
  addedCounter += 1;
  return Date.now().toString(36) + addedCounter.toString(36);
}

export interface KeybindState {
  bindings: Keybinding[];
  add(action: KeybindActionId, combo: KeyCombo): string;
  update(id: string, combo: KeyCombo): void;
  setAction(id: string, action: KeybindActionId): void;
  remove(id: string): void;
  reset(): void;
}

const save = debouncedSaver<{ bindings: Keybinding[]; v: number }>(record.name, record.delayMs);

export const keybindStore = create<KeybindState>()((set, get) => {
  const commit = (bindings: Keybinding[]) => {
    set({ bindings });
    save({ bindings, v: RECORD_VERSION });
  };
  return {
    bindings: loadBindings(
      loadStored<StoredKeybinds | null>(record.name, null),
      loadStored<{ pttKey?: StoredPttKey } | null>(storedRecords.voice.name, null),
    ),
    add(action, combo) {
      const id = newBindingId();
      commit([...get().bindings, { id, action, combo }]);
      return id;
    },
    update(id, combo) {
      commit(get().bindings.map((b) => (b.id === id ? { ...b, combo } : b)));
    },
    setAction(id, action) {
      commit(get().bindings.map((b) => (b.id === id ? { ...b, action } : b)));
    },
    remove(id) {
      commit(get().bindings.filter((b) => b.id !== id));
    },
    reset() {
      commit([...defaultBindings]);
    },
  };
});

/** The first binding whose combination another binding also uses (an unset one never). */
export function conflicts(bindings: readonly Keybinding[], binding: Keybinding): boolean {
  if (binding.combo.code === undefined && binding.combo.mouse === undefined) return false;
  return bindings.some((other) => other.id !== binding.id && sameCombo(other.combo, binding.combo));
}

export function flushKeybindsForTests(): void {
  save.flush();
}
