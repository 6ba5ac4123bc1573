// TEMPORARY stand-in for web/src/native (the shell bridge module) until it
// lands: the same names and behaviour as agreed for it. Replace every import
// of this file with '../native' and delete it.

type Bridge = {
  invoke(cmd: string, args?: Record<string, unknown>): Promise<unknown>;
  listen(event: string, handler: (payload: unknown) => void): () => void;
};

function bridge(): Bridge | undefined {
  return typeof window !== 'undefined' ? (window as unknown as { __velko?: Bridge }).__velko : undefined;
}

export const isNative = bridge() !== undefined;

export function invokeCommand<T = unknown>(cmd: string, args?: Record<string, unknown>): Promise<T> {
  const b = bridge();
  if (!b) return Promise.reject(new Error(`Command ${cmd} needs the desktop shell`));
  return b.invoke(cmd, args) as Promise<T>;
}

export const windowControls = {
  available: isNative,
  minimize: () => invokeCommand<void>('window:minimize'),
  toggleMaximize: () => invokeCommand<void>('window:toggle_maximize'),
  close: () => invokeCommand<void>('window:close'),
  isMaximized: async (): Promise<boolean> => (isNative ? Boolean(await invokeCommand('window:is_maximized')) : false),
  startDragging: () => invokeCommand<void>('window:start_dragging'),
  toggleMaximizeFromDrag: () => invokeCommand<void>('window:internal_toggle_maximize'),
  onResized(callback: (maximized: boolean) => void): () => void {
    const b = bridge();
    if (!b) return () => {};
    return b.listen('window-resized', (payload) => callback(Boolean((payload as { maximized?: unknown })?.maximized)));
  },
};
