import { afterEach, describe, expect, it, vi } from 'vitest';

const invokeCommand = vi.fn<(cmd: string, args?: Record<string, unknown>) => Promise<unknown>>(() => Promise.resolve(null));
let native = true;

vi.mock('../native', () => ({
  get isNative() {
    return native;
  },
  invokeCommand: (cmd: string, args?: Record<string, unknown>) => invokeCommand(cmd, args),
}));

async function load(inShell: boolean) {
  native = inShell;
  vi.resetModules();
  const { syncCloseToTray } = await import('./syncCloseToTray');
  const { settingsStore } = await import('../settings/settingsStore');
  return { syncCloseToTray, settingsStore };
}

afterEach(() => {
  invokeCommand.mockReset();
  invokeCommand.mockImplementation(() => Promise.resolve(null));
});

describe('syncCloseToTray', () => {
  it('sends the stored value at start, then every change, and starts only once', async () => {
    localStorage.setItem('qn.settings', '{"closeToTray":false}');
    const { syncCloseToTray, settingsStore } = await load(true);
    syncCloseToTray();
    syncCloseToTray();
    expect(invokeCommand.mock.calls).toEqual([['set_close_to_tray', { enabled: false }]]);
    settingsStore.getState().set('closeToTray', true);
    settingsStore.getState().set('accent', '#4cc2ff');
    settingsStore.getState().set('closeToTray', false);
    expect(invokeCommand.mock.calls).toEqual([
      ['set_close_to_tray', { enabled: false }],
      ['set_close_to_tray', { enabled: true }],
      ['set_close_to_tray', { enabled: false }],
    ]);
  });

  it('swallows a failing or throwing call', async () => {
    const { syncCloseToTray, settingsStore } = await load(true);
    invokeCommand.mockImplementationOnce(() => Promise.reject('no shell'));
    expect(() => syncCloseToTray()).not.toThrow();
    invokeCommand.mockImplementationOnce(() => {
      throw new Error('bridge gone');
    });
    expect(() => settingsStore.getState().set('closeToTray', false)).not.toThrow();
    await Promise.resolve();
    expect(invokeCommand).toHaveBeenCalledTimes(2);
  });

  it('does nothing outside the shell', async () => {
    const { syncCloseToTray, settingsStore } = await load(false);
    syncCloseToTray();
    settingsStore.getState().set('closeToTray', false);
    expect(invokeCommand).not.toHaveBeenCalled();
  });
});
