import { afterEach, describe, expect, it, vi } from 'vitest';
import { accents, applyAppearance, isAccentChosen, themes } from './appearance';
import { settingsDefaults, type Settings } from './settingsStore';

function applied(overrides: Partial<Settings>, systemReduced = false) {
  const root = document.createElement('div');
  const written = zoomWrites(root);
  applyAppearance({ ...settingsDefaults, ...overrides }, root, systemReduced);
  const prop = (name: string) => (name === 'zoom' ? (written.at(-1) ?? '') : root.style.getPropertyValue(name));
  return { root, prop };
}

// jsdom's style object drops the non-standard `zoom` property, so the writes
// are observed on their way in (the browser test checks the real zoom).
function zoomWrites(root: HTMLElement): string[] {
  const written: string[] = [];
  const original = root.style.setProperty.bind(root.style);
  vi.spyOn(root.style, 'setProperty').mockImplementation((name, value, priority) => {
    if (name === 'zoom') written.push(String(value));
    original(name, value, priority);
  });
  return written;
}

describe('applyAppearance', () => {
  it('writes every theme colour of the chosen theme, and Graphite for an unknown id', () => {
    for (const [themeId, theme] of [
      ['midnight', themes.midnight],
      ['graphite', themes.graphite],
      ['nope', themes.graphite],
    ] as const) {
      const { prop } = applied({ themeId });
      expect(prop('--bg-frame')).toBe(theme.bgFrame);
      expect(prop('--status-online')).toBe(theme.statusOnline);
      expect(prop('--border-subtle')).toBe(theme.borderSubtle);
      expect(prop('--shadow')).toBe(theme.shadow);
      expect(prop('--id')).toBe('');
      expect(prop('--scheme')).toBe('');
    }
  });

  it.each([
    // accent, --accent, --accent-hover (86 % accent, 14 % white), text on accent
    ['#ff8a4c', 'rgb(255 138 76)', 'rgb(255 154 101)', '#07111a'],
    ['#FF8A4C', 'rgb(255 138 76)', 'rgb(255 154 101)', '#07111a'],
    ['#4cc2ff', 'rgb(76 194 255)', 'rgb(101 203 255)', '#07111a'],
    ['#8b8cff', 'rgb(139 140 255)', 'rgb(155 156 255)', '#ffffff'],
    ['#3ddcab', 'rgb(61 220 171)', 'rgb(88 225 183)', '#07111a'],
    ['#ff6b9a', 'rgb(255 107 154)', 'rgb(255 128 168)', '#ffffff'],
    ['#f2c14e', 'rgb(242 193 78)', 'rgb(244 202 103)', '#07111a'],
    ['#000000', 'rgb(0 0 0)', 'rgb(36 36 36)', '#ffffff'],
    ['red', 'rgb(255 138 76)', 'rgb(255 154 101)', '#07111a'],
    ['#ff8a4', 'rgb(255 138 76)', 'rgb(255 154 101)', '#07111a'],
  ])('accent %s', (accent, rgb, hover, onAccent) => {
    const { prop } = applied({ accent });
    expect(prop('--accent')).toBe(rgb);
    expect(prop('--accent-hover')).toBe(hover);
    expect(prop('--text-on-accent')).toBe(onAccent);
    const bytes = rgb.slice(4, -1);
    expect(prop('--accent-rgb')).toBe(bytes);
    expect(prop('--accent-soft')).toBe(`rgb(${bytes} / 0.14)`);
    expect(prop('--accent-softer')).toBe(`rgb(${bytes} / 0.08)`);
  });

  it.each([
    // fontScale, uiScale, chatFontPx, groupSpacing -> font scale, zoom, chat scale, gap
    [1, 1, 14, 14, '1', '1', '1', '14px'],
    [2, 0.2, 40, 30, '1.3', '0.5', String(24 / 14), '24px'],
    [0.5, 3, 8, -4, '0.85', '2', String(12 / 14), '0px'],
    [1.1, 1.5, 16, 6, '1.1', '1.5', String(16 / 14), '6px'],
    [Number.NaN, Number.POSITIVE_INFINITY, Number.NaN, Number.NaN, '1', '1', '1', '14px'],
    [undefined, undefined, undefined, undefined, '1', '1', '1', '14px'],
  ])('scales %s/%s/%s/%s', (fontScale, uiScale, chatFontPx, groupSpacing, fs, zoom, chat, gap) => {
    const { prop } = applied({ fontScale, uiScale, chatFontPx, groupSpacing } as Partial<Settings>);
    expect(prop('--font-scale')).toBe(fs);
    expect(prop('zoom')).toBe(zoom);
    expect(prop('--chat-scale')).toBe(chat);
    expect(prop('--group-gap')).toBe(gap);
  });

  it.each([
    ['on', false, 'reduced'],
    ['on', true, 'reduced'],
    ['off', true, 'full'],
    ['system', true, 'reduced'],
    ['system', false, 'full'],
  ] as const)('reducedMotion %s with system reduced %s -> %s', (reducedMotion, system, motion) => {
    const { root } = applied({ reducedMotion }, system);
    expect(root.getAttribute('data-motion')).toBe(motion);
  });

  it('sets the density attribute as stored', () => {
    expect(applied({ density: 'compact' }).root.getAttribute('data-density')).toBe('compact');
    expect(applied({ density: 'cozy' }).root.getAttribute('data-density')).toBe('cozy');
  });

  it('writes to the document element by default', () => {
    const zoom = zoomWrites(document.documentElement);
    applyAppearance({ ...settingsDefaults, themeId: 'midnight', uiScale: 1.25 }, undefined, false);
    const style = document.documentElement.style;
    expect(style.getPropertyValue('--bg-frame')).toBe('#000000');
    expect(zoom).toEqual(['1.25']);
    expect(document.documentElement.getAttribute('data-motion')).toBe('full');
  });
});

describe('accent presets', () => {
  it('count as chosen when the accent equals the value in lower case', () => {
    const sky = accents.find((a) => a.id === 'sky')!;
    expect(isAccentChosen(sky, '#4CC2FF')).toBe(true);
    expect(isAccentChosen(sky, '#4cc2fe')).toBe(false);
    expect(accents.map((a) => a.id)).toEqual(['ember', 'sky', 'iris', 'mint', 'rose', 'gold']);
  });
});

describe('initAppearance', () => {
  afterEach(() => {
    vi.unstubAllGlobals();
    vi.resetModules();
  });

  it('re-applies the motion attribute when the system preference changes', async () => {
    let matches = false;
    const listeners: Array<() => void> = [];
    vi.stubGlobal('matchMedia', (query: string) => ({
      media: query,
      get matches() {
        return matches;
      },
      addEventListener: (_type: string, fn: () => void) => listeners.push(fn),
    }));
    vi.resetModules();
    const { initAppearance } = await import('./appearance');
    initAppearance();
    initAppearance();
    expect(listeners).toHaveLength(1);
    expect(document.documentElement.getAttribute('data-motion')).toBe('full');
    matches = true;
    listeners[0]();
    expect(document.documentElement.getAttribute('data-motion')).toBe('reduced');
  });
});
