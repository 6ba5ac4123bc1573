import { apiErrorText } from '../api/errors';
import { toast } from '../overlays/toast';
import { appActions } from '../stores/appStore';
import type { User } from '../stores/records';

/** Show "<label>: <error text>" (or just the text) as an error toast. */
export function toastFailure(error: unknown, label?: string): void {
  const text = apiErrorText(error);
  toast.error(label ? `${label}: ${text}` : text);
}

/** Wait for a request; on failure show an error toast and resolve with nothing. */
export async function withErrorToast<T>(pending: Promise<T>, label?: string): Promise<T | undefined> {
  try {
    return await pending;
  } catch (error) {
    toastFailure(error, label);
    return undefined;
  }
}

/** Merge a partial record of me into `me` and my entry in `users`. */
export function mergeMe(partial: Partial<User> | null | undefined): void {
  if (partial) appActions.mergeMe(partial);
}
