import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';

type Module = typeof import('./index');

type FakeBridge = {
  invoke: ReturnType<typeof vi.fn>;
  listen: ReturnType<typeof vi.fn>;
  ready: Promise<void>;
  emit(event: string, payload: unknown): void;
};

function fakeBridge(answers: Record<string, unknown> = {}): FakeBridge {
  const handlers = new Map<string, Set<(p: unknown) => void>>();
  return {
    invoke: vi.fn(async (cmd: string) => {
      if (cmd in answers) return answers[cmd];
      throw `Command ${cmd} not found`;
    }),
    listen: vi.fn((event: string, handler: (p: unknown) => void) => {
      const set = handlers.get(event) ?? new Set();
      handlers.set(event, set);
      set.add(handler);
      return () => set.delete(handler);
    }),
    ready: Promise.resolve(),
    emit(event, payload) {
      handlers.get(event)?.forEach((h) => h(payload));
    },
  };
}

async function load(bridge?: FakeBridge): Promise<Module> {
  vi.resetModules();
  const w = window as unknown as { __velko?: FakeBridge };
  if (bridge) w.__velko = bridge;
  else delete w.__velko;
  return import('./index');
}

afterEach(() => {
  delete (window as unknown as { __velko?: unknown }).__velko;
});

describe('clientPlatform', () => {
  it.each([
    ['Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 QtWebEngine/6.4.2 Chrome/102.0', true, 'windows'],
    ['Mozilla/5.0 (Macintosh; Intel Mac OS X 13_0) AppleWebKit/537.36 Chrome/102.0', true, 'macos'],
    ['Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/537.36 QtWebEngine/6.4.2 Chrome/102.0', true, 'linux'],
    ['', true, 'linux'],
    ['Mozilla/5.0 (Windows NT 10.0; Win64; x64) Chrome/130.0', false, 'web'],
    ['Mozilla/5.0 (X11; Linux x86_64) Chrome/130.0', false, 'web'],
  ])('%s (shell: %s) is %s', async (ua, native, expected) => {
    const { platformFromUserAgent } = await load();
    expect(platformFromUserAgent(ua, native)).toBe(expected);
  });

  it('is "web" outside the shell and a desktop name inside it', async () => {
    expect((await load()).clientPlatform).toBe('web');
    const inShell = await load(fakeBridge());
    expect(inShell.isNative).toBe(true);
    expect(['windows', 'macos', 'linux']).toContain(inShell.clientPlatform);
    expect(inShell.appVersion).toBe('0.19.2');
  });
});

describe('openExternal', () => {
  const cases: Array<[string, boolean]> = [
    ['https://example.org/a?b=1', true],
    ['http://example.org', true],
    ['HTTPS://EXAMPLE.ORG', true],
    ['HtTp://example.org', true],
    ['ftp://example.org', false],
    ['mailto:someone@example.org', false],
    ['tel:+15551234', false],
    ['javascript:alert(1)', false],
    ['//example.org', false],
    [' https://example.org', false],
    ['', false],
  ];

  it.each(cases)('shell: %s opens: %s', async (url, opens) => {
    const bridge = fakeBridge({ 'opener:open_url': null });
    const m = await load(bridge);
    await m.openExternal(url);
    if (opens) expect(bridge.invoke).toHaveBeenCalledWith('opener:open_url', { url });
    else expect(bridge.invoke).not.toHaveBeenCalled();
  });

  it.each(cases)('browser: %s opens: %s', async (url, opens) => {
    const open = vi.spyOn(window, 'open').mockReturnValue(null);
    const m = await load();
    await m.openExternal(url);
    if (opens) expect(open).toHaveBeenCalledWith(url, '_blank', 'noopener,noreferrer');
    else expect(open).not.toHaveBeenCalled();
  });

  it('passes the opener failure on to the caller', async () => {
    const bridge = fakeBridge();
    bridge.invoke.mockRejectedValueOnce('Failed to open url https://example.org');
    const m = await load(bridge);
    await expect(m.openExternal('https://example.org')).rejects.toBe('Failed to open url https://example.org');
  });
});

describe('invokeCommand and events', () => {
  it('resolves with the answer and rejects with the plain error text', async () => {
    const bridge = fakeBridge({ app_info: { version: '0.19.2', os: 'linux', arch: 'x86_64' } });
    const m = await load(bridge);
    await expect(m.invokeCommand('app_info')).resolves.toEqual({ version: '0.19.2', os: 'linux', arch: 'x86_64' });
    expect(bridge.invoke).toHaveBeenCalledWith('app_info', {});
    // @ts-expect-error a name outside the command table still reaches the shell, which refuses it
    await expect(m.invokeCommand('App_info')).rejects.toBe('Command App_info not found');
  });

  it('refuses outside the shell and listens to nothing', async () => {
    const m = await load();
    await expect(m.invokeCommand('app_info')).rejects.toMatch(/needs the desktop shell/);
    const unlisten = m.listenShellEvent('second-instance', () => {});
    expect(unlisten).toBeTypeOf('function');
    unlisten();
  });

  it('delivers shell events until unsubscribed', async () => {
    const bridge = fakeBridge();
    const m = await load(bridge);
    const seen: unknown[] = [];
    const stop = m.listenShellEvent('second-instance', (p) => seen.push(p));
    bridge.emit('second-instance', null);
    stop();
    bridge.emit('second-instance', null);
    expect(seen).toEqual([null]);
  });
});

describe('windowControls', () => {
  it('in a browser: no controls, never maximized, onResized never calls back', async () => {
    const m = await load();
    expect(m.windowControls.available).toBe(false);
    await expect(m.windowControls.isMaximized()).resolves.toBe(false);
    const cb = vi.fn();
    m.windowControls.onResized(cb)();
    expect(cb).not.toHaveBeenCalled();
  });

  it('in a browser: fullscreen toggles the document', async () => {
    const request = vi.fn(async () => {});
    document.documentElement.requestFullscreen = request;
    const m = await load();
    await m.windowControls.toggleFullscreen();
    expect(request).toHaveBeenCalledOnce();
  });

  it('in the shell: commands by name, fullscreen flips the window state, resize payloads', async () => {
    const bridge = fakeBridge({
      'window:minimize': null,
      'window:toggle_maximize': null,
      'window:close': null,
      'window:is_maximized': true,
      'window:is_fullscreen': false,
      'window:set_fullscreen': null,
      'window:start_dragging': null,
      'window:internal_toggle_maximize': null,
    });
    const m = await load(bridge);
    const w = m.windowControls;
    expect(w.available).toBe(true);
    await w.minimize();
    await w.toggleMaximize();
    await w.close();
    await w.startDragging();
    await w.toggleMaximizeFromDrag();
    await expect(w.isMaximized()).resolves.toBe(true);
    await w.toggleFullscreen();
    expect(bridge.invoke.mock.calls.map((c) => c[0])).toEqual([
      'window:minimize',
      'window:toggle_maximize',
      'window:close',
      'window:start_dragging',
      'window:internal_toggle_maximize',
      'window:is_maximized',
      'window:is_fullscreen',
      'window:set_fullscreen',
    ]);
    expect(bridge.invoke).toHaveBeenLastCalledWith('window:set_fullscreen', { value: true });

    const states: boolean[] = [];
    const stop = w.onResized((maximized) => states.push(maximized));
    bridge.emit('window-resized', { maximized: true });
    bridge.emit('window-resized', { maximized: false });
    bridge.emit('window-resized', null);
    stop();
    bridge.emit('window-resized', { maximized: true });
    expect(states).toEqual([true, false, false]);
  });
});

describe('copyText', () => {
  let original: PropertyDescriptor | undefined;
  beforeEach(() => {
    original = Object.getOwnPropertyDescriptor(navigator, 'clipboard');
  });
  afterEach(() => {
    if (original) Object.defineProperty(navigator, 'clipboard', original);
    else delete (navigator as unknown as { clipboard?: unknown }).clipboard;
  });

  it.each([
    ['writes', { writeText: async () => {} }, true],
    ['is refused', { writeText: async () => Promise.reject(new Error('denied')) }, false],
    ['is missing', undefined, false],
  ])('true only when the clipboard write succeeds (%s)', async (_name, clipboard, expected) => {
    Object.defineProperty(navigator, 'clipboard', { value: clipboard, configurable: true });
    const m = await load();
    await expect(m.copyText('hello')).resolves.toBe(expected);
  });
});
