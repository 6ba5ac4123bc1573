// Turns a settings record into the page's look: theme and accent properties,
// text and zoom scales, density, spacing and the motion attribute, all on the
// document element's own style so they override the stylesheet defaults.

import type { Settings } from './settingsStore';
import { themeProperty, themes, type ThemeColors } from './themes';

const DEFAULT_ACCENT = '#ff8a4c';
const HEX_COLOR = /^#[0-9a-fA-F]{6}$/;
const NON_COLOR_KEYS = new Set(['id', 'name', 'scheme']);

export const REDUCED_MOTION_QUERY = '(prefers-reduced-motion: reduce)';

function clamp(value: number, min: number, max: number): number {
  return Math.min(max, Math.max(min, value));
}

function finiteOr(value: unknown, fallback: number): number {
  return typeof value === 'number' && Number.isFinite(value) ? value : fallback;
}

export interface Rgb {
  r: number;
  g: number;
  b: number;
}

/** The accent as bytes; anything but "#" and six hex digits gives Ember. */
export function accentRgb(accent: unknown): Rgb {
  const hex = typeof accent === 'string' && HEX_COLOR.test(accent) ? accent : DEFAULT_ACCENT;
  const n = parseInt(hex.slice(1), 16);
  return { r: (n >> 16) & 255, g: (n >> 8) & 255, b: n & 255 };
}

/** WCAG relative luminance of a colour. */
export function relativeLuminance({ r, g, b }: Rgb): number {
  const lin = (byte: number) => {
    const c = byte / 255;
    return c <= 0.03928 ? c / 12.92 : ((c + 0.055) / 1.055) ** 2.4;
  };
  return 0.2126 * lin(r) + 0.7152 * lin(g) + 0.0722 * lin(b);
}

/** Text colour on an accent surface. */
export function textOnAccent(rgb: Rgb): string {
  return relativeLuminance(rgb) > 0.35 ? '#07111a' : '#ffffff';
}

/**
 * The colour `weight` of the way from white to `rgb` (sRGB mix). Computed here
 * because the shell's engine has no color-mix().
 */
export function mixWithWhite({ r, g, b }: Rgb, weight: number): Rgb {
  const mix = (c: number) => Math.round(c * weight + 255 * (1 - weight));
  return { r: mix(r), g: mix(g), b: mix(b) };
}

export function systemPrefersReducedMotion(): boolean {
  return typeof window !== 'undefined' && typeof window.matchMedia === 'function'
    ? window.matchMedia(REDUCED_MOTION_QUERY).matches
    : false;
}

/** Writes the run-time appearance tokens for a settings record. */
export function applyAppearance(
  settings: Partial<Settings>,
  root: HTMLElement = document.documentElement,
  systemReducedMotion: boolean = systemPrefersReducedMotion(),
): void {
  const style = root.style;

  // 1. Theme colours; an unknown id shows Graphite.
  const theme = Object.prototype.hasOwnProperty.call(themes, settings.themeId ?? '')
    ? themes[settings.themeId as keyof typeof themes]
    : themes.graphite;
  for (const [key, value] of Object.entries(theme)) {
    if (NON_COLOR_KEYS.has(key)) continue;
    style.setProperty(themeProperty(key), value as ThemeColors[keyof ThemeColors]);
  }

  // 2. Accent and its shades.
  const rgb = accentRgb(settings.accent);
  const bytes = `${rgb.r} ${rgb.g} ${rgb.b}`;
  const hover = mixWithWhite(rgb, 0.86);
  style.setProperty('--accent', `rgb(${bytes})`);
  style.setProperty('--accent-rgb', bytes);
  style.setProperty('--accent-soft', `rgb(${bytes} / 0.14)`);
  style.setProperty('--accent-softer', `rgb(${bytes} / 0.08)`);
  style.setProperty('--accent-hover', `rgb(${hover.r} ${hover.g} ${hover.b})`);

  // 3. Text on accent surfaces (overrides the theme's value).
  style.setProperty('--text-on-accent', textOnAccent(rgb));

  // 4. Text scale and whole-page zoom.
  style.setProperty('--font-scale', String(clamp(finiteOr(settings.fontScale, 1), 0.85, 1.3)));
  style.setProperty('zoom', String(clamp(finiteOr(settings.uiScale, 1), 0.5, 2)));

  // 5. Density.
  root.setAttribute('data-density', settings.density ?? 'cozy');

  // 6. Message text scale.
  style.setProperty('--chat-scale', String(clamp(finiteOr(settings.chatFontPx, 14) / 14, 12 / 14, 24 / 14)));

  // 7. Gap between message groups.
  style.setProperty('--group-gap', `${clamp(finiteOr(settings.groupSpacing, 14), 0, 24)}px`);

  // 8. Motion.
  const reduced = settings.reducedMotion === 'on' || (settings.reducedMotion === 'system' && systemReducedMotion);
  root.setAttribute('data-motion', reduced ? 'reduced' : 'full');
}
