// REST calls on the current server: with the access token (`apiRequest`),
// without it (`publicRequest`), and file uploads (`uploadFile`).
import { ApiError, UPLOAD_ABORTED_TEXT, UPLOAD_NETWORK_TEXT, apiErrorFromAnswer } from './errors';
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
 * never retried: a refused token is the caller's failure.
 */
/** Where, what and how to upload: path, file, file name, progress callback, method (POST by default). */
type UploadArgs = [path: string, file: Blob, fileName: string, onProgress?: (fraction: number) => void, method?: 'POST' | 'PUT'];

export function uploadFileWith<T = unknown>(
  tokens: TokenManager,
  ...[path, file, fileName, onProgress, method = 'POST']: UploadArgs
): Upload<T> {
  const xhr = new XMLHttpRequest();
  let aborted = false;
  let rejectEarly: ((error: ApiError) => void) | null = null;
  const cancelled = () => new ApiError({ code: 'ABORTED', message: UPLOAD_ABORTED_TEXT, status: 0 });

  const promise = new Promise<T>((resolve, reject) => {
    rejectEarly = reject;
    tokens.token().then(
      (token) => {
        if (aborted) return reject(cancelled());
        xhr.open(method, `${restRoot(tokens.serverUrl)}${path}`);
        xhr.setRequestHeader('authorization', `Bearer ${token}`);
        xhr.upload.onprogress = (event) => {
          if (event.lengthComputable && event.total > 0) onProgress?.(event.loaded / event.total);
        };
        xhr.onload = () => {
          let parsed: unknown = null;
          try {
            parsed = xhr.responseText === '' ? null : JSON.parse(xhr.responseText);
          } catch {
            parsed = null;
          }
          if (xhr.status >= 200 && xhr.status <= 299) resolve(parsed as T);
          else reject(apiErrorFromAnswer(xhr.status, parsed, 'Upload'));
        };
        xhr.onerror = () => reject(new ApiError({ code: 'NETWORK', message: UPLOAD_NETWORK_TEXT, status: 0 }));
        xhr.onabort = () => reject(cancelled());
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
      if (xhr.readyState === 0) rejectEarly?.(cancelled());
      else xhr.abort();
    },
  };
}

export function uploadFile<T = unknown>(...args: UploadArgs): Upload<T> {
  return uploadFileWith<T>(tokenManager, ...args);
}
