// Appearance entry points: the theme and accent tables, applyAppearance and
// the start-up hook that keeps the look in step with the system's motion
// preference.

import { applyAppearance, REDUCED_MOTION_QUERY } from './applyAppearance';
import { settingsStore } from './settingsStore';

export { themes, accents, isAccentChosen, themeProperty } from './themes';
export type { Theme, ThemeId, AccentPreset } from './themes';
export { applyAppearance } from './applyAppearance';

let started = false;

/**
 * Applies the current settings once and re-applies them whenever the system's
 * reduced-motion preference changes. Called once before the first render;
 * a later call only re-applies (it adds no second listener).
 */
export function initAppearance(): void {
  applyAppearance(settingsStore.getState());
  if (started) return;
  started = true;
  if (typeof window === 'undefined' || typeof window.matchMedia !== 'function') return;
  const query = window.matchMedia(REDUCED_MOTION_QUERY);
  const reapply = () => applyAppearance(settingsStore.getState());
  if (typeof query.addEventListener === 'function') query.addEventListener('change', reapply);
  else query.addListener(reapply);
}
