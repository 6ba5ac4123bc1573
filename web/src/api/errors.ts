// The one error type every server call rejects with, and the texts users see.
import { cutText } from '../format/format';

/** The server's error body: `{error: {code, message, fields, retryAfterMs}}`, any part may be missing. */
export interface ApiErrorBody {
  error?: {
    code?: string;
    message?: string;
    fields?: Record<string, string>;
    retryAfterMs?: number;
  };
}

export interface ApiErrorInit {
  code: string;
  message: string;
  status: number;
  fields?: Record<string, string>;
  retryAfterMs?: number;
}

export class ApiError extends Error {
  readonly code: string;
  readonly status: number;
  readonly fields: Record<string, string>;
  readonly retryAfterMs: number | undefined;

  constructor(init: ApiErrorInit) {
    super(init.message);
    this.name = 'ApiError';
    this.code = init.code;
    this.status = init.status;
    this.fields = init.fields ?? {};
    this.retryAfterMs = init.retryAfterMs;
  }

  /**
   * No answer came: the connection failed, or the server took longer than the
   * time limit (`TIMEOUT`). Code that retries on its own (outbox, gateway)
   * tests this.
   */
  get isNetwork(): boolean {
    return this.code === 'NETWORK' || this.code === 'TIMEOUT';
  }
}

export const NETWORK_TEXT = "Can't reach the server";
/** The server took the connection but no answer came in time: it is there, only slow. */
export const SLOW_TEXT = 'The server is slow to answer';
export const UPLOAD_NETWORK_TEXT = 'Upload failed — check your connection';
export const REDIRECTED_TEXT = 'The server sent this request on to another address; it was not followed';
export const UPLOAD_REDIRECTED_TEXT = 'The server sent this upload on to another address; it was not followed';
export const UPLOAD_UNCONFINED_TEXT = "Uploads can't be sent to a server at this address";
export const ABORTED_TEXT = 'Request cancelled';
export const UPLOAD_ABORTED_TEXT = 'Upload cancelled';
export const NOT_LOGGED_IN_TEXT = 'Not logged in';
export const FALLBACK_TEXT = 'Something went wrong';
/** A 2xx answer whose body is not what the request returns (an HTML page, nothing, a wrong shape). */
export const UNREADABLE_ANSWER_TEXT = "The server sent an answer this client can't read";

/** The failure of a call whose 2xx answer is not what it returns: shown with the caller's Retry. */
export function unreadableAnswer(): ApiError {
  return new ApiError({ code: 'UNREADABLE', message: UNREADABLE_ANSWER_TEXT, status: 200 });
}

export function isApiError(error: unknown): error is ApiError {
  return error instanceof ApiError;
}

/** Pick the server's `error` object out of a parsed body, if it has one. */
export function errorObjectOf(parsed: unknown): NonNullable<ApiErrorBody['error']> | undefined {
  if (parsed === null || typeof parsed !== 'object') return undefined;
  const inner = (parsed as ApiErrorBody).error;
  return inner !== null && typeof inner === 'object' ? inner : undefined;
}

/** The longest server's error text shown, in characters: past it the text is cut and ends with "…". */
export const SERVER_MESSAGE_LIMIT = 300;

/** Build the error for a failed answer; each missing part has its own default. The server's text is cut to a sane length. */
export function apiErrorFromAnswer(status: number, parsed: unknown, what: 'Request' | 'Upload' = 'Request'): ApiError {
  const body = errorObjectOf(parsed);
  const code = typeof body?.code === 'string' && body.code !== '' ? body.code : 'INTERNAL';
  const message =
    typeof body?.message === 'string' && body.message !== ''
      ? cutText(body.message, SERVER_MESSAGE_LIMIT)
      : `${what} failed (${status})`;
  if (what === 'Upload') return new ApiError({ code, message, status });
  const fields = body?.fields !== null && typeof body?.fields === 'object' ? body.fields : {};
  const retryAfterMs = typeof body?.retryAfterMs === 'number' ? body.retryAfterMs : undefined;
  return new ApiError({ code, message, status, fields, retryAfterMs });
}

/** What a rate limit says while `waitMs` of its wait is left (whole seconds, rounded up). */
export function slowDownText(waitMs: number): string {
  return `Slow down — try again in ${Math.ceil(waitMs / 1000)}s`;
}

/** Text for toasts about a server call: a rate limit with a wait names it. */
export function apiErrorText(error: unknown): string {
  if (!(error instanceof ApiError)) return FALLBACK_TEXT;
  if (error.code === 'RATE_LIMITED' && error.retryAfterMs) return slowDownText(error.retryAfterMs);
  return error.message;
}

/** Text for any failure: server errors as above, other errors by their message. */
export function errorText(error: unknown): string {
  if (error instanceof ApiError) return apiErrorText(error);
  if (error instanceof Error && error.message !== '') return error.message;
  return FALLBACK_TEXT;
}
