// The single place where a REST call meets `fetch`.
import { ABORTED_TEXT, ApiError, NETWORK_TEXT, apiErrorFromAnswer } from './errors';
import { restRoot } from './address';

export type HttpMethod = 'GET' | 'POST' | 'PUT' | 'PATCH' | 'DELETE';

function isAbort(error: unknown, signal: AbortSignal | undefined): boolean {
  if (signal?.aborted) return true;
  return typeof error === 'object' && error !== null && (error as { name?: unknown }).name === 'AbortError';
}

/**
 * Call `<base>/api/v1<path>`. Resolves with the parsed JSON answer (null for an
 * empty or unparsable 2xx body, undefined for 204); rejects with `ApiError`.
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

  let response: Response;
  let text: string;
  try {
    response = await fetch(`${restRoot(base)}${path}`, {
      method,
      headers,
      body: body === undefined ? undefined : JSON.stringify(body),
      signal,
    });
    if (response.status === 204) return undefined as T;
    // Reading the body is part of receiving the answer: a connection that
    // drops (or an abort) half-way is a failure without an answer.
    text = await response.text();
  } catch (error) {
    if (isAbort(error, signal)) throw new ApiError({ code: 'ABORTED', message: ABORTED_TEXT, status: 0 });
    throw new ApiError({ code: 'NETWORK', message: NETWORK_TEXT, status: 0 });
  }

  let parsed: unknown = null;
  if (text !== '') {
    try {
      parsed = JSON.parse(text);
    } catch {
      parsed = null;
    }
  }
  if (response.status < 200 || response.status > 299) throw apiErrorFromAnswer(response.status, parsed);
  return parsed as T;
}
