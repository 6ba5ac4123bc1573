import { afterEach, describe, expect, it, vi } from 'vitest';

const invokeCommand = vi.fn<(cmd: string, args?: Record<string, unknown>) => Promise<unknown>>();
let native = false;

vi.mock('../native', () => ({
  get isNative() {
    return native;
  },
  invokeCommand: (cmd: string, args?: Record<string, unknown>) => invokeCommand(cmd, args),
}));

async function load(inShell: boolean) {
  native = inShell;
  vi.resetModules();
  return (await import('./secureStorage')).secureStorage;
}

afterEach(() => {
  invokeCommand.mockReset();
});

describe('secureStorage inside the shell', () => {
  it('calls the three commands with the key and value', async () => {
    const store = await load(true);
    invokeCommand
      .mockResolvedValueOnce('token-1')
      .mockResolvedValueOnce(null)
      .mockResolvedValueOnce(null)
      .mockResolvedValueOnce(null);
    expect(await store.get('refresh_token:a')).toBe('token-1');
    await store.set('refresh_token:a', 'token-2');
    await store.delete('refresh_token:a');
    expect(await store.get('refresh_token:a')).toBeNull();
    expect(invokeCommand.mock.calls).toEqual([
      ['secure_get', { key: 'refresh_token:a' }],
      ['secure_set', { key: 'refresh_token:a', value: 'token-2' }],
      ['secure_delete', { key: 'refresh_token:a' }],
      ['secure_get', { key: 'refresh_token:a' }],
    ]);
    expect(localStorage.length).toBe(0);
  });

  it.each([
    ['get', (s: Awaited<ReturnType<typeof load>>) => s.get('bad')],
    ['set', (s: Awaited<ReturnType<typeof load>>) => s.set('bad', 'v')],
    ['delete', (s: Awaited<ReturnType<typeof load>>) => s.delete('bad')],
  ])('%s passes the shell error on and never touches local storage', async (_name, call) => {
    const store = await load(true);
    localStorage.setItem('qn.secure.bad', 'stale');
    invokeCommand.mockRejectedValueOnce('key not allowed');
    await expect(call(store)).rejects.toBe('key not allowed');
    expect(localStorage.getItem('qn.secure.bad')).toBe('stale');
    expect(localStorage.length).toBe(1);
  });

  it('rejects an answer that is not text', async () => {
    const store = await load(true);
    invokeCommand.mockResolvedValueOnce({ token: 'x' });
    await expect(store.get('e2e:anon')).rejects.toThrow(/other than text/);
  });
});

describe('secureStorage in a plain browser', () => {
  it('keeps values under qn.secure. and never calls the shell', async () => {
    const store = await load(false);
    expect(await store.get('e2e:1')).toBeNull();
    await store.set('e2e:1', 'keys');
    expect(localStorage.getItem('qn.secure.e2e:1')).toBe('keys');
    expect(await store.get('e2e:1')).toBe('keys');
    await store.delete('e2e:1');
    expect(localStorage.getItem('qn.secure.e2e:1')).toBeNull();
    expect(invokeCommand).not.toHaveBeenCalled();
  });

  it('swallows storage failures', async () => {
    const store = await load(false);
    for (const method of ['getItem', 'setItem', 'removeItem'] as const) {
      vi.spyOn(Storage.prototype, method).mockImplementation(() => {
        throw new DOMException('denied', 'SecurityError');
      });
    }
    await expect(store.get('k')).resolves.toBeNull();
    await expect(store.set('k', 'v')).resolves.toBeUndefined();
    await expect(store.delete('k')).resolves.toBeUndefined();
  });
});
