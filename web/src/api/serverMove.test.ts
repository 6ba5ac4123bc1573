import { afterEach, describe, expect, it, vi } from 'vitest';
import { refreshTokenKey } from './address';
import { checkServerMoveWith, fetchServerMetaUrl } from './serverMove';
import { TokenManager } from './tokenManager';
import { memorySecrets } from './testing';

const OLD = 'https://old.example.org';
const NEW = 'https://new.example.org';

afterEach(() => vi.unstubAllGlobals());

describe('checkServerMove', () => {
  type Case = {
    name: string;
    server: string;
    meta: Record<string, string | null | Error>;
    browser?: boolean;
    result: boolean;
    finalServer: string;
    navigated?: string;
    tokenAt?: string;
  };
  const cases: Case[] = [
    {
      name: 'an http server is not asked',
      server: 'http://127.0.0.1:8080',
      meta: {},
      result: false,
      finalServer: 'http://127.0.0.1:8080',
    },
    {
      name: 'a server reporting its own address',
      server: OLD,
      meta: { [OLD]: `${OLD}/` },
      result: false,
      finalServer: OLD,
      tokenAt: OLD,
    },
    { name: 'no announced address', server: OLD, meta: { [OLD]: null }, result: false, finalServer: OLD, tokenAt: OLD },
    {
      name: 'an http announcement is ignored',
      server: OLD,
      meta: { [OLD]: 'http://new.example.org' },
      result: false,
      finalServer: OLD,
      tokenAt: OLD,
    },
    {
      name: 'the announced address names yet another one',
      server: OLD,
      meta: { [OLD]: NEW, [NEW]: 'https://third.example.org' },
      result: false,
      finalServer: OLD,
      tokenAt: OLD,
    },
    {
      name: 'the announced address is unreachable',
      server: OLD,
      meta: { [OLD]: NEW, [NEW]: new Error('timeout') },
      result: false,
      finalServer: OLD,
      tokenAt: OLD,
    },
    {
      name: 'the meta request fails',
      server: OLD,
      meta: { [OLD]: new Error('network') },
      result: false,
      finalServer: OLD,
      tokenAt: OLD,
    },
    {
      name: 'shell: a confirmed move carries the session over',
      server: OLD,
      meta: { [OLD]: NEW, [NEW]: `${NEW}/` },
      result: false,
      finalServer: NEW,
      tokenAt: NEW,
    },
    {
      name: 'browser over https navigates',
      server: OLD,
      meta: { [OLD]: NEW },
      browser: true,
      result: true,
      finalServer: OLD,
      navigated: NEW,
      tokenAt: OLD,
    },
  ];

  it.each(cases)('$name', async (c) => {
    const secrets = memorySecrets({ [refreshTokenKey(c.server)]: 'rt' });
    const tokens = new TokenManager({ serverUrl: c.server, secrets, persistServerUrl: () => {} });
    const fetchMetaUrl = vi.fn(async (base: string) => {
      const value = c.meta[base];
      if (value instanceof Error) throw value;
      return value === undefined ? null : value;
    });
    const navigate = vi.fn();
    const result = await checkServerMoveWith({ tokens, secrets, browserOverHttps: !!c.browser, navigate, fetchMetaUrl });
    expect(result).toBe(c.result);
    expect(tokens.serverUrl).toBe(c.finalServer);
    if (c.navigated) expect(navigate).toHaveBeenCalledWith(c.navigated);
    else expect(navigate).not.toHaveBeenCalled();
    if (!c.server.startsWith('https://')) expect(fetchMetaUrl).not.toHaveBeenCalled();
    if (c.tokenAt) expect([...secrets.entries.keys()]).toEqual([refreshTokenKey(c.tokenAt)]);
  });

  it('a secure-storage failure during the move leaves the address alone', async () => {
    const secrets = memorySecrets({ [refreshTokenKey(OLD)]: 'rt' });
    secrets.set.mockRejectedValueOnce(new Error('Platform secure storage failure'));
    const tokens = new TokenManager({ serverUrl: OLD, secrets, persistServerUrl: () => {} });
    const fetchMetaUrl = async () => NEW;
    expect(await checkServerMoveWith({ tokens, secrets, browserOverHttps: false, navigate: vi.fn(), fetchMetaUrl })).toBe(false);
    expect(tokens.serverUrl).toBe(OLD);
    expect(secrets.entries.get(refreshTokenKey(OLD))).toBe('rt');
  });
});

describe('fetchServerMetaUrl', () => {
  it.each([
    ['a url member', 200, '{"name":"X","url":"https://x.example.org//"}', 'https://x.example.org'],
    ['no url member', 200, '{"name":"X"}', null],
    ['a url that is no text', 200, '{"url":5}', null],
    ['a failing answer', 503, '{"error":{}}', null],
  ])('%s', async (_name, status, body, expected) => {
    const fetchMock = vi.fn(async () => new Response(body, { status }));
    vi.stubGlobal('fetch', fetchMock);
    await expect(fetchServerMetaUrl('https://chat.example.org')).resolves.toBe(expected);
    expect(fetchMock).toHaveBeenCalledWith(
      'https://chat.example.org/api/v1/meta',
      expect.objectContaining({ cache: 'no-store' }),
    );
  });

  it('an unparsable body is a failure', async () => {
    vi.stubGlobal(
      'fetch',
      vi.fn(async () => new Response('<html>', { status: 200 })),
    );
    await expect(fetchServerMetaUrl('https://chat.example.org')).rejects.toThrow();
  });

  it('gives up after 2500 ms', async () => {
    vi.useFakeTimers();
    try {
      vi.stubGlobal(
        'fetch',
        vi.fn(
          (_url: string, init: RequestInit) =>
            new Promise((_r, reject) =>
              init.signal!.addEventListener('abort', () => reject(new DOMException('aborted', 'AbortError'))),
            ),
        ),
      );
      const call = fetchServerMetaUrl('https://chat.example.org');
      const settled = expect(call).rejects.toThrow();
      await vi.advanceTimersByTimeAsync(2500);
      await settled;
    } finally {
      vi.useRealTimers();
    }
  });
});
