// REST calls on the current server: with the access token (`apiRequest`),
// without it (`publicRequest`), and file uploads (`uploadFile`).
import {
  ApiError,
  UPLOAD_ABORTED_TEXT,
  UPLOAD_NETWORK_TEXT,
  UPLOAD_REDIRECTED_TEXT,
  UPLOAD_UNCONFINED_TEXT,
  apiErrorFromAnswer,
  unreadableAnswer,
} from './errors';
import { ANSWER_SIZE_LIMIT } from './answerSize';
import { openConfinedXhr, type ConfinedXhr } from './confinedXhr';
import { restRoot } from './address';
import { serverRequest, type HttpMethod } from './request';
import { withTimeLimit } from './timeLimit';
import type { TokenManager } from './tokenManager';
import { tokenManager } from './session';

/**
 * A call with the access token of `tokens`. On `TOKEN_EXPIRED` the call is
 * sent once more, and that second outcome is final: with the current token
 * when the one it used has been replaced meanwhile (a burst reported expired
 * costs one refresh, not one per late answer), else after a refresh (always,
 * even if the token looked valid).
 */
export async function authorizedRequest<T = unknown>(
  tokens: TokenManager,
  method: HttpMethod,
  path: string,
  body?: unknown,
  signal?: AbortSignal,
): Promise<T> {
  const token = await tokens.token();
  try {
    return await serverRequest<T>(tokens.serverUrl, method, path, body, token, signal);
  } catch (error) {
    if (!(error instanceof ApiError) || error.code !== 'TOKEN_EXPIRED') throw error;
  }
  const replaced = tokens.access !== null && tokens.access.token !== token;
  const fresh = replaced ? await tokens.token() : await tokens.refresh();
  return serverRequest<T>(tokens.serverUrl, method, path, body, fresh, signal);
}

export function apiRequest<T = unknown>(method: HttpMethod, path: string, body?: unknown, signal?: AbortSignal): Promise<T> {
  return authorizedRequest<T>(tokenManager, method, path, body, signal);
}

/**
 * How long signing out waits for an access token (it may need a refresh)
 * before it signs out with the stored refresh token instead. 2 s leaves
 * that second request 3 s of the 5 s sign-out limit.
 */
export const LOGOUT_TOKEN_WAIT_MS = 2000;

/**
 * Tell the server this device signs out: with the access token when it can be
 * had in time, else (a refresh that hangs, an expired token) with the stored
 * refresh token, so the device session never stays valid on the server.
 * Rejects with the request's error; the caller signs out locally either way.
 */
export async function logOutOnServerWith(tokens: TokenManager): Promise<void> {
  const token = await withTimeLimit(
    tokens.token().catch(() => null),
    LOGOUT_TOKEN_WAIT_MS,
    () => null,
  );
  if (token !== null) {
    try {
      await serverRequest(tokens.serverUrl, 'POST', '/auth/logout', undefined, token);
      return;
    } catch (error) {
      if (!(error instanceof ApiError) || error.code !== 'TOKEN_EXPIRED') throw error;
    }
  }
  const refreshToken = await tokens.storedRefreshToken();
  if (refreshToken === null) return;
  await serverRequest(tokens.serverUrl, 'POST', '/auth/logout', { refreshToken });
}

export function logOutOnServer(): Promise<void> {
  return logOutOnServerWith(tokenManager);
}

/** Server description, status, invite preview and the sign-in family: no token, no abort. */
export function publicRequest<T = unknown>(method: HttpMethod, path: string, body?: unknown): Promise<T> {
  return serverRequest<T>(tokenManager.serverUrl, method, path, body);
}

export interface Upload<T> {
  promise: Promise<T>;
  abort: () => void;
}

/**
 * Multipart upload (one part `file`) with progress and abort. Uploads are
 * never retried: a refused token is the caller's failure. The request can
 * reach the server's origin only (`openConfinedXhr`): a redirect elsewhere
 * fails it before the file or the token goes there.
 */
/** Where, what and how to upload: path, file, file name, progress callback, method (POST by default). */
type UploadArgs = [path: string, file: Blob, fileName: string, onProgress?: (fraction: number) => void, method?: 'POST' | 'PUT'];

export function uploadFileWith<T = unknown>(
  tokens: TokenManager,
  ...[path, file, fileName, onProgress, method = 'POST']: UploadArgs
): Upload<T> {
  let request: ConfinedXhr | null = null;
  let aborted = false;
  let rejectEarly: ((error: ApiError) => void) | null = null;
  const cancelled = () => new ApiError({ code: 'ABORTED', message: UPLOAD_ABORTED_TEXT, status: 0 });

  const promise = new Promise<T>((resolve, reject) => {
    rejectEarly = reject;
    tokens.token().then(
      (token) => {
        if (aborted) return reject(cancelled());
        const url = `${restRoot(tokens.serverUrl)}${path}`;
        const confined = openConfinedXhr(url);
        if (confined === null) return reject(new ApiError({ code: 'NETWORK', message: UPLOAD_UNCONFINED_TEXT, status: 0 }));
        request = confined;
        const { xhr } = confined;
        // The frame goes once the request has settled and its answer is read:
        // removing it earlier would abort the request and clear its status.
        const fail = (error: ApiError) => {
          confined.release();
          reject(error);
        };
        xhr.open(method, url);
        xhr.setRequestHeader('authorization', `Bearer ${token}`);
        xhr.upload.onprogress = (event) => {
          if (event.lengthComputable && event.total > 0) onProgress?.(event.loaded / event.total);
        };
        // An answer longer than any real one is not read on: by its length
        // when it names one, else once that much has come.
        let pastLimit: ApiError | null = null;
        xhr.onprogress = (event) => {
          if (pastLimit !== null) return;
          if (event.loaded <= ANSWER_SIZE_LIMIT && !(event.lengthComputable && event.total > ANSWER_SIZE_LIMIT)) return;
          const ok = xhr.status >= 200 && xhr.status <= 299;
          pastLimit = ok ? unreadableAnswer() : apiErrorFromAnswer(xhr.status, null, 'Upload');
          xhr.abort();
        };
        xhr.onload = () => {
          let parsed: unknown = null;
          try {
            parsed = xhr.responseText === '' ? null : JSON.parse(xhr.responseText);
          } catch {
            parsed = null;
          }
          if (xhr.status < 200 || xhr.status > 299) return fail(apiErrorFromAnswer(xhr.status, parsed, 'Upload'));
          confined.release();
          resolve(parsed as T);
        };
        // The engine reports a refused redirect as a network failure, and its
        // report of the policy's refusal may come a task later.
        xhr.onerror = () =>
          setTimeout(() =>
            fail(
              confined.refusedElsewhere()
                ? new ApiError({ code: 'REDIRECTED', message: UPLOAD_REDIRECTED_TEXT, status: 0 })
                : new ApiError({ code: 'NETWORK', message: UPLOAD_NETWORK_TEXT, status: 0 }),
            ),
          );
        xhr.onabort = () => fail(pastLimit ?? cancelled());
        const form = new FormData();
        form.append('file', file, fileName);
        xhr.send(form);
      },
      (error) => reject(error),
    );
  });

  return {
    promise,
    abort: () => {
      if (aborted) return;
      aborted = true;
      // Before the request is open there is nothing to cancel on the wire;
      // settle at once so the caller is not left waiting for the token.
      if (request === null) rejectEarly?.(cancelled());
      else request.xhr.abort();
    },
  };
}

export function uploadFile<T = unknown>(...args: UploadArgs): Upload<T> {
  return uploadFileWith<T>(tokenManager, ...args);
}
