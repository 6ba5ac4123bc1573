import { afterEach, describe, expect, it, vi } from 'vitest';
import type { Settings } from './settingsStore';

async function freshStore(stored?: string) {
  if (stored !== undefined) localStorage.setItem('qn.settings', stored);
  vi.resetModules();
  return (await import('./settingsStore')).settingsStore;
}

afterEach(() => vi.resetModules());

describe('settingsStore', () => {
  it('starts from the defaults merged with the stored record', async () => {
    const store = await freshStore('{"themeId":"midnight","fontScale":"big","uiScale":1e999,"clock24":false,"legacy":1}');
    const s = store.getState();
    expect(s.themeId).toBe('midnight');
    expect(s.clock24).toBe(false);
    expect(s.fontScale).toBe(1);
    expect(s.uiScale).toBe(1);
    expect(s.closeToTray).toBe(true);
  });

  it('gives the defaults for a record that is not an object', async () => {
    const store = await freshStore('[1,2,3]');
    expect(store.getState().accent).toBe('#ff8a4c');
  });

  it('set writes exactly the fifteen keys at once and re-applies the look', async () => {
    const store = await freshStore('{"legacy":1}');
    store.getState().set('accent', '#4cc2ff');
    const saved = JSON.parse(localStorage.getItem('qn.settings')!) as Settings;
    expect(Object.keys(saved).sort()).toEqual([
      'accent',
      'chatFontPx',
      'clock24',
      'closeToTray',
      'compactAvatars',
      'density',
      'fontScale',
      'groupSpacing',
      'reducedMotion',
      'replyPing',
      'sendTyping',
      'shareActivity',
      'showDevOverlay',
      'themeId',
      'uiScale',
    ]);
    expect(saved.accent).toBe('#4cc2ff');
    expect(document.documentElement.style.getPropertyValue('--accent')).toBe('rgb(76 194 255)');
  });

  it('keeps a value that cannot be applied, and shows the fallback', async () => {
    const store = await freshStore();
    store.getState().set('themeId', 'sepia');
    expect(store.getState().themeId).toBe('sepia');
    expect(document.documentElement.style.getPropertyValue('--bg-frame')).toBe('#09090b');
  });

  it('reset puts the appearance back and leaves the behaviour switches alone', async () => {
    const store = await freshStore();
    const { set } = store.getState();
    const changed: Partial<Settings> = {
      themeId: 'midnight',
      accent: '#8b8cff',
      density: 'compact',
      fontScale: 1.2,
      uiScale: 1.5,
      reducedMotion: 'on',
      clock24: false,
      chatFontPx: 18,
      groupSpacing: 4,
      compactAvatars: true,
      showDevOverlay: true,
      sendTyping: false,
      shareActivity: false,
      closeToTray: false,
      replyPing: false,
    };
    for (const [key, value] of Object.entries(changed)) set(key as keyof Settings, value as never);
    store.getState().reset();
    const s = store.getState();
    expect([
      s.themeId,
      s.accent,
      s.density,
      s.fontScale,
      s.uiScale,
      s.reducedMotion,
      s.clock24,
      s.chatFontPx,
      s.groupSpacing,
      s.compactAvatars,
    ]).toEqual(['graphite', '#ff8a4c', 'cozy', 1, 1, 'system', true, 14, 14, false]);
    expect([s.showDevOverlay, s.sendTyping, s.shareActivity, s.closeToTray, s.replyPing]).toEqual([
      true,
      false,
      false,
      false,
      false,
    ]);
    const saved = JSON.parse(localStorage.getItem('qn.settings')!) as Settings;
    expect(saved.themeId).toBe('graphite');
    expect(saved.shareActivity).toBe(false);
    expect(document.documentElement.getAttribute('data-density')).toBe('cozy');
    expect(document.documentElement.style.getPropertyValue('--font-scale')).toBe('1');
  });

  it('keeps the in-memory value when storage refuses the write', async () => {
    const store = await freshStore();
    vi.spyOn(Storage.prototype, 'setItem').mockImplementation(() => {
      throw new DOMException('full', 'QuotaExceededError');
    });
    store.getState().set('density', 'compact');
    expect(store.getState().density).toBe('compact');
    expect(document.documentElement.getAttribute('data-density')).toBe('compact');
  });
});
