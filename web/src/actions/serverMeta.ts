import { create } from 'zustand';
import { fetchServerDescription } from '../api/serverMeta';
import { tokenManager } from '../api/session';
import type { ServerMeta } from '../stores/records';

/** The current server's description; null until loaded. */
export const serverMetaStore = create<{ meta: ServerMeta | null }>()(() => ({ meta: null }));

/** Refreshed after each READY; a failure keeps what we had. */
export async function loadServerMeta(): Promise<void> {
  try {
    const meta = await fetchServerDescription(tokenManager.serverUrl);
    if (meta) serverMetaStore.setState({ meta });
  } catch {
    // The description only adds offers (name, password reset); carry on without it.
  }
}
