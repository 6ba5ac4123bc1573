import { afterEach, describe, expect, it, vi } from 'vitest';
import { ANSWER_SIZE_LIMIT, readAnswerText } from './answerSize';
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
        vi.fn(
          async () => new Response(new ReadableStream({ pull: (c) => c.error(new TypeError('network error')) }), { status: 200 }),
        ),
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
    ['an answer whose body never ends', async () => new Response(new ReadableStream(), { status: 200 })],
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

/** A body that hands out `chunks` one read at a time, and counts what was read of it and whether it was cancelled. */
function countedBody(chunks: Uint8Array[]) {
  const seen = { reads: 0, cancelled: false };
  let next = 0;
  const stream = new ReadableStream<Uint8Array>({
    pull(controller) {
      seen.reads += 1;
      if (next < chunks.length) controller.enqueue(chunks[next++]);
      else controller.close();
    },
    cancel() {
      seen.cancelled = true;
    },
  });
  return { stream, seen };
}

describe('answers longer than any real one', () => {
  const MIB = 1024 * 1024;
  /** `count` chunks of 1 MiB of "x", all one buffer: cheap to hand out however many. */
  const mebibytes = (count: number) => Array.from({ length: count }, () => new Uint8Array(MIB).fill(0x78));
  const unreadable = { code: 'UNREADABLE', message: "The server sent an answer this client can't read" };

  it.each([
    ['a 2xx answer whose length names 50 MB is not read at all', 200, { 'content-length': String(50 * MIB) }, 50, 0, unreadable],
    ['one without a length is read until the limit is past, no further', 200, {}, 50, 33, unreadable],
    [
      'a failing one past the limit counts as bodiless',
      502,
      { 'content-length': String(50 * MIB) },
      50,
      0,
      { code: 'INTERNAL', message: 'Request failed (502)', status: 502 },
    ],
  ] as const)('%s', async (_name, status, headers, sent, read, expected) => {
    const { stream, seen } = countedBody(mebibytes(sent));
    vi.stubGlobal(
      'fetch',
      vi.fn(async () => new Response(stream, { status, headers })),
    );
    await expect(serverRequest(BASE, 'GET', '/channels/5/messages')).rejects.toMatchObject(expected);
    expect(seen.reads - (seen.cancelled ? 1 : 0)).toBeLessThanOrEqual(read + 1);
    expect(seen.cancelled).toBe(true);
  });

  it('the limit leaves room for the largest real answer, and one that large is read whole', async () => {
    expect(ANSWER_SIZE_LIMIT).toBe(32 * MIB);
    const { stream, seen } = countedBody(mebibytes(32));
    const text = await readAnswerText(new Response(stream, { status: 200, headers: { 'content-length': String(32 * MIB) } }));
    expect(text?.length).toBe(32 * MIB);
    expect(seen.cancelled).toBe(false);
  });

  /** The UTF-8 bytes of `text`, cut at the byte offsets `at`. */
  const cutAt = (text: string, ...at: number[]) => {
    const bytes = new TextEncoder().encode(text);
    return [0, ...at].map((from, i) => bytes.slice(from, at[i] ?? bytes.length));
  };

  it.each([
    // "é" is bytes 6–7 and "漢" bytes 8–10: each is split between two reads.
    ['at the limit, its characters split across reads', cutAt('{"a":"é漢"}', 7, 10), {}, 13, '{"a":"é漢"}'],
    ['one byte past it', cutAt('{"a":"xxxxxxxx"}', 6), {}, 15, null],
    ['no body at all', null, {}, 15, ''],
    ['a length that is no number is not trusted, the bytes are counted', cutAt('{}'), { 'content-length': '9e99' }, 15, '{}'],
    ['a length past the limit, whatever follows', cutAt('{}'), { 'content-length': '16' }, 15, null],
  ] as const)('readAnswerText: %s', async (_name, chunks, headers, limit, text) => {
    const body = chunks === null ? null : countedBody([...chunks]).stream;
    expect(await readAnswerText(new Response(body, { status: 200, headers }), limit)).toBe(text);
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
