import { create } from 'zustand';
import { publicRequest } from '../api/client';
import type { ServerMeta } from '../stores/records';

/** The current server's description; null until loaded. */
export const serverMetaStore = create<{ meta: ServerMeta | null }>()(() => ({ meta: null }));

/** Refreshed after each READY; a failure keeps what we had. */
export async function loadServerMeta(): Promise<void> {
  try {
    const meta = await publicRequest<ServerMeta>('GET', '/meta');
    if (meta && typeof meta === 'object') serverMetaStore.setState({ meta });
  } catch {
    // The description only adds offers (name, password reset); carry on without it.
  }
}
