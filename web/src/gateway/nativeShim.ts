// TEMPORARY shim until web/src/native/index.ts lands (shell package); replace
// every import of this file with '../native' and delete it.
type Bridge = { invoke(cmd: string, args?: Record<string, unknown>): Promise<unknown> };

function bridge(): Bridge | undefined {
  return typeof window !== 'undefined' ? (window as unknown as { __velko?: Bridge }).__velko : undefined;
}

export const isNative = bridge() !== undefined;

export const clientPlatform: string = (() => {
  if (!isNative) return 'web';
  const ua = typeof navigator !== 'undefined' ? navigator.userAgent : '';
  if (ua.includes('Windows')) return 'windows';
  if (ua.includes('Mac')) return 'macos';
  return 'linux';
})();

export const appVersion = '0.19.2';

export function invokeCommand<T = unknown>(cmd: string, args?: Record<string, unknown>): Promise<T> {
  const b = bridge();
  if (!b) return Promise.reject(new Error(`Command ${cmd} needs the desktop shell`));
  return b.invoke(cmd, args) as Promise<T>;
}
