// Test doubles shared by this folder's tests.
import { vi } from 'vitest';
import type { SecretStore } from './tokenManager';

/** An in-memory secure store that can be made to fail. */
export function memorySecrets(initial: Record<string, string> = {}) {
  const entries = new Map(Object.entries(initial));
  const store = {
    entries,
    failGet: false,
    get: vi.fn(async (key: string) => {
      if (store.failGet) throw new Error('key not allowed');
      return entries.get(key) ?? null;
    }),
    set: vi.fn(async (key: string, value: string) => {
      entries.set(key, value);
    }),
    delete: vi.fn(async (key: string) => {
      entries.delete(key);
    }),
  };
  return store satisfies SecretStore;
}

export interface Route {
  method: string;
  path: string;
  status: number;
  body?: unknown;
}

/** A fake fetch that answers by method and REST path and logs every call. */
export function fakeServer(handler: (method: string, path: string, init: RequestInit) => Route | Promise<Route>) {
  const log: { method: string; path: string; authorization?: string; body?: unknown }[] = [];
  const fetchMock = vi.fn(async (url: string, init: RequestInit = {}) => {
    const method = init.method ?? 'GET';
    const path = new URL(url).pathname.replace(/^\/api\/v1/, '');
    const headers = (init.headers ?? {}) as Record<string, string>;
    log.push({ method, path, authorization: headers.authorization, body: init.body ? JSON.parse(String(init.body)) : undefined });
    const route = await handler(method, path, init);
    const text = route.body === undefined ? null : JSON.stringify(route.body);
    return new Response(route.status === 204 ? null : text, { status: route.status });
  });
  return { fetch: fetchMock, log };
}
