// The single place where a REST call meets `fetch`.
import { ABORTED_TEXT, ApiError, NETWORK_TEXT, REDIRECTED_TEXT, SLOW_TEXT, apiErrorFromAnswer, unreadableAnswer } from './errors';
import { restRoot } from './address';
import { readAnswerText } from './answerSize';
import { withTimeLimit } from './timeLimit';

export type HttpMethod = 'GET' | 'POST' | 'PUT' | 'PATCH' | 'DELETE';

/**
 * A call with no complete answer after 15 s fails as a network failure
 * (`TIMEOUT`, which `isNetwork` counts), so that the callers' retry rules
 * apply (the gateway reconnects, the outbox keeps its message) instead of
 * everything waiting on a server that went silent. Its text says the server
 * is slow, not unreachable: it may well be there. 15 s leaves room for a slow
 * answer on a poor connection.
 */
export const REQUEST_TIME_LIMIT_MS = 15_000;

function isAbort(error: unknown, signal: AbortSignal | undefined): boolean {
  if (signal?.aborted) return true;
  return typeof error === 'object' && error !== null && (error as { name?: unknown }).name === 'AbortError';
}

/**
 * Call `<base>/api/v1<path>`. Resolves with the parsed JSON answer (null for an
 * empty or unparsable 2xx body, undefined for 204); rejects with `ApiError`.
 * A 2xx answer longer than any real one (`ANSWER_SIZE_LIMIT`) is not read
 * past that size and fails as unreadable; a failing one counts as bodiless.
 */
export async function serverRequest<T = unknown>(
  base: string,
  method: HttpMethod,
  path: string,
  body?: unknown,
  token?: string | null,
  signal?: AbortSignal,
): Promise<T> {
  const headers: Record<string, string> = {};
  if (body !== undefined) headers['content-type'] = 'application/json';
  if (token) headers.authorization = `Bearer ${token}`;

  // The caller's abort and the time limit both cancel the fetch.
  const controller = new AbortController();
  const forwardAbort = () => controller.abort();
  if (signal?.aborted) controller.abort();
  else signal?.addEventListener('abort', forwardAbort, { once: true });
  let timedOut = false;

  let response: Response;
  let text: string | null;
  try {
    const exchange = (async () => {
      const answer = await fetch(`${restRoot(base)}${path}`, {
        method,
        headers,
        body: body === undefined ? undefined : JSON.stringify(body),
        signal: controller.signal,
        // A redirect is never followed: the engine would send the body (a
        // password, a refresh token) and, in the shell's engine, the bearer
        // token on to whatever host the answer names.
        redirect: 'manual',
      });
      if (answer.type === 'opaqueredirect') return { answer, text: '' };
      // Reading the body is part of receiving the answer: a connection that
      // drops (or an abort) half-way is a failure without an answer.
      return { answer, text: answer.status === 204 ? '' : await readAnswerText(answer) };
    })();
    exchange.catch(() => {}); // settled by the race below when the time limit wins
    ({ answer: response, text } = await withTimeLimit(exchange, REQUEST_TIME_LIMIT_MS, () => {
      timedOut = true;
      controller.abort();
      throw new Error('time limit');
    }));
  } catch (error) {
    if (timedOut) throw new ApiError({ code: 'TIMEOUT', message: SLOW_TEXT, status: 0 });
    if (isAbort(error, signal)) throw new ApiError({ code: 'ABORTED', message: ABORTED_TEXT, status: 0 });
    throw new ApiError({ code: 'NETWORK', message: NETWORK_TEXT, status: 0 });
  } finally {
    signal?.removeEventListener('abort', forwardAbort);
  }
  if (response.type === 'opaqueredirect') throw new ApiError({ code: 'REDIRECTED', message: REDIRECTED_TEXT, status: 0 });
  if (response.status === 204) return undefined as T;

  const ok = response.status >= 200 && response.status <= 299;
  if (text === null && ok) throw unreadableAnswer();
  let parsed: unknown = null;
  if (text !== null && text !== '') {
    try {
      parsed = JSON.parse(text);
    } catch {
      parsed = null;
    }
  }
  if (!ok) throw apiErrorFromAnswer(response.status, parsed);
  return parsed as T;
}
