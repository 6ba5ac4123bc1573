import { afterEach, describe, expect, it, vi } from 'vitest';
import { ApiError, apiErrorText, errorText } from './errors';
import { REQUEST_TIME_LIMIT_MS, serverRequest } from './request';

const BASE = 'https://chat.example.org';

function answer(status: number, body: string | null, contentType = 'application/json') {
  return vi.fn(async () => new Response(body, { status, headers: { 'content-type': contentType } }));
}

afterEach(() => vi.unstubAllGlobals());

describe('serverRequest answers', () => {
  type Case = {
    name: string;
    fetch: () => ReturnType<typeof vi.fn>;
    result?: unknown;
    error?: Partial<Pick<ApiError, 'code' | 'message' | 'status' | 'fields' | 'retryAfterMs'>>;
    text?: string;
  };
  const cases: Case[] = [
    { name: '204 yields nothing', fetch: () => answer(204, null), result: undefined },
    { name: '200 with an empty body yields null', fetch: () => answer(200, ''), result: null },
    { name: '200 with JSON yields the value', fetch: () => answer(200, '{"id":"12"}'), result: { id: '12' } },
    {
      name: 'HTML 502',
      fetch: () => answer(502, '<html><body>Bad gateway</body></html>', 'text/html'),
      error: { code: 'INTERNAL', message: 'Request failed (502)', status: 502, fields: {} },
      text: 'Request failed (502)',
    },
    {
      name: '422 with only a code and fields',
      fetch: () => answer(422, JSON.stringify({ error: { code: 'INVALID_BODY', fields: { username: 'Taken' } } })),
      error: { code: 'INVALID_BODY', message: 'Request failed (422)', status: 422, fields: { username: 'Taken' } },
    },
    {
      name: 'RATE_LIMITED with 1500 ms names the wait, rounded up',
      fetch: () => answer(429, JSON.stringify({ error: { code: 'RATE_LIMITED', message: 'Too fast', retryAfterMs: 1500 } })),
      error: { code: 'RATE_LIMITED', status: 429, retryAfterMs: 1500 },
      text: 'Slow down — try again in 2s',
    },
    {
      name: 'RATE_LIMITED with 0 ms shows the server message',
      fetch: () => answer(429, JSON.stringify({ error: { code: 'RATE_LIMITED', message: 'Too fast', retryAfterMs: 0 } })),
      error: { code: 'RATE_LIMITED', retryAfterMs: 0 },
      text: 'Too fast',
    },
    {
      name: 'a server message of megabytes is cut to a sane length',
      fetch: () => answer(400, JSON.stringify({ error: { code: 'BAD', message: 'x'.repeat(5_000_000) } })),
      error: { code: 'BAD', message: `${'x'.repeat(300)}…`, status: 400 },
    },
    {
      name: 'RATE_LIMITED without a delay shows the server message',
      fetch: () => answer(429, JSON.stringify({ error: { code: 'RATE_LIMITED', message: 'Too fast' } })),
      error: { code: 'RATE_LIMITED', retryAfterMs: undefined },
      text: 'Too fast',
    },
    {
      name: 'network failure',
      fetch: () => vi.fn(async () => Promise.reject(new TypeError('Failed to fetch'))),
      error: { code: 'NETWORK', message: "Can't reach the server", status: 0, fields: {} },
    },
    {
      name: 'a body that breaks off half-way is a network failure',
      fetch: () =>
        vi.fn(async () => ({ status: 200, text: () => Promise.reject(new TypeError('network error')) }) as unknown as Response),
      error: { code: 'NETWORK', status: 0 },
    },
  ];

  it.each(cases)('$name', async (c) => {
    vi.stubGlobal('fetch', c.fetch());
    const call = serverRequest(BASE, 'GET', '/things');
    if (!c.error) {
      await expect(call).resolves.toEqual(c.result);
      return;
    }
    const error = await call.then(
      () => {
        throw new Error('expected a failure');
      },
      (e: unknown) => e,
    );
    expect(error).toBeInstanceOf(ApiError);
    expect(error).toMatchObject(c.error);
    if (c.text) {
      expect(apiErrorText(error)).toBe(c.text);
      expect(errorText(error)).toBe(c.text);
    }
  });

  it('an abort gives ABORTED with status 0', async () => {
    vi.stubGlobal(
      'fetch',
      vi.fn(
        (_url: string, init: RequestInit) =>
          new Promise((_resolve, reject) =>
            init.signal!.addEventListener('abort', () => reject(new DOMException('aborted', 'AbortError'))),
          ),
      ),
    );
    const controller = new AbortController();
    const call = serverRequest(BASE, 'GET', '/slow', undefined, null, controller.signal);
    controller.abort();
    await expect(call).rejects.toMatchObject({ code: 'ABORTED', message: 'Request cancelled', status: 0, fields: {} });
  });

  it.each([
    ['a fetch that never settles', () => new Promise(() => {})],
    ['an answer whose body never ends', async () => ({ status: 200, text: () => new Promise(() => {}) })],
  ])('%s fails as a slow server after the time limit and cancels the fetch', async (_label, respond) => {
    vi.useFakeTimers();
    try {
      let signal: AbortSignal | undefined;
      vi.stubGlobal(
        'fetch',
        vi.fn((_url: string, init: RequestInit) => ((signal = init.signal ?? undefined), respond())),
      );
      const call = serverRequest(BASE, 'POST', '/auth/refresh', { refreshToken: 'x' });
      const outcome = call.catch((e: unknown) => e);
      await vi.advanceTimersByTimeAsync(REQUEST_TIME_LIMIT_MS - 1);
      expect(signal?.aborted).toBe(false);
      await vi.advanceTimersByTimeAsync(1);
      expect(await outcome).toMatchObject({
        code: 'TIMEOUT',
        message: 'The server is slow to answer',
        status: 0,
        isNetwork: true,
      });
      expect(signal?.aborted).toBe(true);
      expect(vi.getTimerCount()).toBe(0);
    } finally {
      vi.useRealTimers();
    }
  });

  it('sends JSON and the bearer token only when given', async () => {
    const fetchMock = answer(200, '{}');
    vi.stubGlobal('fetch', fetchMock);
    await serverRequest(BASE, 'POST', '/channels/5/ack', { messageId: '7' }, 'tok');
    await serverRequest(BASE, 'GET', '/meta');
    const [url, withBody] = fetchMock.mock.calls[0] as unknown as [string, RequestInit];
    expect(url).toBe('https://chat.example.org/api/v1/channels/5/ack');
    expect(withBody.headers).toEqual({ 'content-type': 'application/json', authorization: 'Bearer tok' });
    expect(withBody.body).toBe('{"messageId":"7"}');
    const [, bare] = fetchMock.mock.calls[1] as unknown as [string, RequestInit];
    expect(bare.headers).toEqual({});
    expect(bare.body).toBeUndefined();
  });
});

describe('error texts', () => {
  it.each([
    ['ApiError', new ApiError({ code: 'X', message: 'Nope', status: 400 }), 'Nope', 'Nope'],
    ['plain Error', new Error('Disk full'), 'Something went wrong', 'Disk full'],
    ['Error without message', new Error(''), 'Something went wrong', 'Something went wrong'],
    ['bare text', 'boom', 'Something went wrong', 'Something went wrong'],
    ['nothing', undefined, 'Something went wrong', 'Something went wrong'],
  ])('%s', (_name, error, api, any) => {
    expect(apiErrorText(error)).toBe(api);
    expect(errorText(error)).toBe(any);
  });

  it('isNetwork is true only for NETWORK', () => {
    expect(new ApiError({ code: 'NETWORK', message: '', status: 0 }).isNetwork).toBe(true);
    expect(new ApiError({ code: 'ABORTED', message: '', status: 0 }).isNetwork).toBe(false);
  });
});
