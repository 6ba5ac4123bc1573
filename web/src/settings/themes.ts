// The colour themes and the accent presets. Each theme colour key is written
// to the custom property named by its words in lower case joined by hyphens
// (bgFrame -> --bg-frame).

export interface ThemeColors {
  bgFrame: string;
  bgSidebar: string;
  bgPrimary: string;
  bgElevated: string;
  bgOverlay: string;
  bgHover: string;
  bgActive: string;
  textPrimary: string;
  textSecondary: string;
  textMuted: string;
  textOnAccent: string;
  border: string;
  borderSubtle: string;
  borderStrong: string;
  danger: string;
  success: string;
  warning: string;
  mention: string;
  statusOnline: string;
  statusIdle: string;
  statusDnd: string;
  statusOffline: string;
  shadow: string;
}

export interface Theme extends ThemeColors {
  id: ThemeId;
  name: string;
  scheme: 'dark' | 'light';
}

export type ThemeId = 'graphite' | 'midnight';

export const themes: Readonly<Record<ThemeId, Theme>> = {
  graphite: {
    id: 'graphite',
    name: 'Graphite',
    scheme: 'dark',
    bgFrame: '#09090b',
    bgSidebar: '#111114',
    bgPrimary: '#151519',
    bgElevated: 'rgb(29, 29, 34)',
    bgOverlay: 'rgba(5, 6, 8, 0.72)',
    bgHover: 'rgba(255, 255, 255, 0.045)',
    bgActive: 'rgba(255, 255, 255, 0.08)',
    textPrimary: '#ececef',
    textSecondary: '#a6a6b0',
    textMuted: '#6e6e79',
    textOnAccent: '#07111a',
    border: 'rgba(255, 255, 255, 0.085)',
    borderSubtle: 'rgba(255, 255, 255, 0.05)',
    borderStrong: 'rgba(255, 255, 255, 0.14)',
    danger: '#f0525a',
    success: '#3fb68b',
    warning: '#e0b34a',
    mention: '#e0b34a',
    statusOnline: '#3fb68b',
    statusIdle: '#e0b34a',
    statusDnd: '#f0525a',
    statusOffline: '#666a77',
    shadow: '0 12px 32px rgba(0, 0, 0, 0.45), 0 2px 6px rgba(0, 0, 0, 0.3)',
  },
  midnight: {
    id: 'midnight',
    name: 'Midnight',
    scheme: 'dark',
    bgFrame: '#000000',
    bgSidebar: '#07080a',
    bgPrimary: '#0b0c0e',
    bgElevated: '#15161a',
    bgOverlay: 'rgba(0, 0, 0, 0.8)',
    bgHover: 'rgba(255, 255, 255, 0.05)',
    bgActive: 'rgba(255, 255, 255, 0.09)',
    textPrimary: '#ececf0',
    textSecondary: '#a0a3ad',
    textMuted: '#696c77',
    textOnAccent: '#07111a',
    border: 'rgba(255, 255, 255, 0.08)',
    borderSubtle: 'rgba(255, 255, 255, 0.045)',
    borderStrong: 'rgba(255, 255, 255, 0.14)',
    danger: '#f0525a',
    success: '#3fb68b',
    warning: '#e0b34a',
    mention: '#e0b34a',
    statusOnline: '#3fb68b',
    statusIdle: '#e0b34a',
    statusDnd: '#f0525a',
    statusOffline: '#5d606b',
    shadow: '0 12px 32px rgba(0, 0, 0, 0.6), 0 2px 6px rgba(0, 0, 0, 0.4)',
  },
};

/** Custom property of a theme colour key: bgFrame -> --bg-frame. */
export function themeProperty(key: string): string {
  return `--${key.replace(/[A-Z]/g, (c) => `-${c.toLowerCase()}`)}`;
}

export interface AccentPreset {
  id: string;
  name: string;
  value: string;
}

/** Accent presets in display order. */
export const accents: readonly AccentPreset[] = [
  { id: 'ember', name: 'Ember', value: '#ff8a4c' },
  { id: 'sky', name: 'Sky', value: '#4cc2ff' },
  { id: 'iris', name: 'Iris', value: '#8b8cff' },
  { id: 'mint', name: 'Mint', value: '#3ddcab' },
  { id: 'rose', name: 'Rose', value: '#ff6b9a' },
  { id: 'gold', name: 'Gold', value: '#f2c14e' },
];

/** Whether a preset shows as chosen for an accent setting (case-insensitive). */
export function isAccentChosen(preset: AccentPreset, accent: string): boolean {
  return accent.toLowerCase() === preset.value;
}
