/** The error every handler throws; the HTTP layer turns it into the `{error: {...}}` body. */
export class ApiError extends Error {
  constructor(
    readonly status: number,
    readonly code: string,
    message: string,
    readonly fields: Record<string, string> = {},
    readonly retryAfterMs?: number,
  ) {
    super(message);
  }

  body(): { error: { code: string; message: string; fields: Record<string, string>; retryAfterMs?: number } } {
    const error: { code: string; message: string; fields: Record<string, string>; retryAfterMs?: number } = {
      code: this.code,
      message: this.message,
      fields: this.fields,
    };
    if (this.retryAfterMs !== undefined) error.retryAfterMs = this.retryAfterMs;
    return { error };
  }
}

export const notFound = (what: string) => new ApiError(404, 'NOT_FOUND', `Unknown ${what}`);
export const missingPermissions = (message = 'You do not have permission to do that') =>
  new ApiError(403, 'MISSING_PERMISSIONS', message);
export const invalid = (field: string, message: string) => new ApiError(400, 'VALIDATION', message, { [field]: message });
export const unauthorized = (message = 'Not logged in') => new ApiError(401, 'UNAUTHORIZED', message);
export const rateLimited = (retryAfterMs: number) =>
  new ApiError(429, 'RATE_LIMITED', 'You are doing that too often', {}, retryAfterMs);
