// The user's appearance and behaviour settings for this device, kept in local
// storage (qn.settings) and written at once on every change.

import { create } from 'zustand';
import { loadMerged, saveStored } from '../persist/storage';
import { storedRecords } from '../persist/keys';
import { applyAppearance } from './applyAppearance';
import type { ThemeId } from './themes';

export interface Settings {
  themeId: ThemeId | string;
  accent: string;
  density: 'cozy' | 'compact';
  fontScale: number;
  uiScale: number;
  reducedMotion: 'system' | 'on' | 'off';
  clock24: boolean;
  showDevOverlay: boolean;
  sendTyping: boolean;
  shareActivity: boolean;
  closeToTray: boolean;
  replyPing: boolean;
  chatFontPx: number;
  groupSpacing: number;
  compactAvatars: boolean;
}

export type SettingsKey = keyof Settings;

export const settingsDefaults: Readonly<Settings> = {
  themeId: 'graphite',
  accent: '#ff8a4c',
  density: 'cozy',
  fontScale: 1,
  uiScale: 1,
  reducedMotion: 'system',
  clock24: true,
  showDevOverlay: false,
  sendTyping: true,
  shareActivity: true,
  closeToTray: true,
  replyPing: true,
  chatFontPx: 14,
  groupSpacing: 14,
  compactAvatars: false,
};

/**
 * The keys "Reset appearance" puts back. The behaviour switches
 * (showDevOverlay, sendTyping, shareActivity, closeToTray, replyPing) are
 * left alone: resetting the look must not turn activity sharing, typing
 * indicators or close-to-tray back on behind the user's back.
 */
export const appearanceKeys = [
  'themeId',
  'accent',
  'density',
  'fontScale',
  'uiScale',
  'reducedMotion',
  'clock24',
  'chatFontPx',
  'groupSpacing',
  'compactAvatars',
] as const satisfies readonly SettingsKey[];

const settingsKeys = Object.keys(settingsDefaults) as SettingsKey[];

export interface SettingsState extends Settings {
  /** Stores one key, writes the record at once and re-applies the look. */
  set<K extends SettingsKey>(key: K, value: Settings[K]): void;
  /** Puts the appearance keys back to their defaults, writes and re-applies. */
  reset(): void;
}

/** The fifteen keys of a state, without the actions. */
export function settingsRecord(state: Settings): Settings {
  const record = {} as Record<SettingsKey, unknown>;
  for (const key of settingsKeys) record[key] = state[key];
  return record as unknown as Settings;
}

function persistAndApply(state: Settings): void {
  const record = settingsRecord(state);
  saveStored(storedRecords.settings.name, record);
  applyAppearance(record);
}

export const settingsStore = create<SettingsState>()((setState, getState) => ({
  ...loadMerged<Settings>(storedRecords.settings.name, { ...settingsDefaults }),
  set(key, value) {
    setState({ [key]: value } as Partial<SettingsState>);
    persistAndApply(getState());
  },
  reset() {
    const defaults: Partial<Settings> = {};
    for (const key of appearanceKeys) (defaults as Record<string, unknown>)[key] = settingsDefaults[key];
    setState(defaults);
    persistAndApply(getState());
  },
}));

/** Hook form for components: `useSettings((s) => s.clock24)`. */
export const useSettings = settingsStore;
