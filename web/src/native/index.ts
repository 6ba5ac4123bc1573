// The page's side of the desktop shell's bridge. Inside the shell, the shell
// injects `window.__velko` (bridgeScript.ts) before any page script runs; in a
// plain browser it is absent and every function here falls back to what a web
// page can do.

import type { ShellBridge, ShellChannel } from './bridgeScript';
import type { CommandAnswer, CommandArgList, ShellCommand } from './commands';

export type { ShellBridge, ShellChannel } from './bridgeScript';
export type {
  AppInfo,
  AudioApp,
  Bind,
  ChannelRef,
  CommandAnswer,
  CommandArgs,
  ShellCommand,
  ShellCommandTable,
} from './commands';

function bridge(): ShellBridge | undefined {
  return typeof window !== 'undefined' ? (window as unknown as { __velko?: ShellBridge }).__velko : undefined;
}

/** True when the page runs inside the desktop shell. */
export const isNative: boolean = bridge() !== undefined;

export type ClientPlatform = 'windows' | 'macos' | 'linux' | 'web';

/** The platform named by a user-agent text; "web" outside the shell. */
export function platformFromUserAgent(userAgent: string, native: boolean): ClientPlatform {
  if (!native) return 'web';
  if (userAgent.includes('Windows')) return 'windows';
  if (userAgent.includes('Mac')) return 'macos';
  return 'linux';
}

export const clientPlatform: ClientPlatform = platformFromUserAgent(
  typeof navigator !== 'undefined' ? navigator.userAgent : '',
  isNative,
);

export const appVersion = '0.19.2';

/**
 * Calls a shell command of the command table (commands.ts) with its
 * arguments. Resolves with its JSON answer; rejects with the shell's plain
 * error text. Callers check `isNative` first.
 */
export function invokeCommand<C extends ShellCommand>(cmd: C, ...args: CommandArgList<C>): Promise<CommandAnswer<C>> {
  const b = bridge();
  if (!b) return Promise.reject(`Command ${cmd} needs the desktop shell`);
  return b.invoke(cmd, args[0] ?? {}) as Promise<CommandAnswer<C>>;
}

/** Subscribes to a shell event ("second-instance", ...); returns the unsubscribe function. */
export function listenShellEvent(name: string, handler: (payload: unknown) => void): () => void {
  const b = bridge();
  if (!b) return () => {};
  return b.listen(name, handler);
}

/**
 * Opens a channel for a command's stream of binary messages (each one
 * ArrayBuffer); pass it as the command's argument and close it when done.
 * Null outside the shell.
 */
export function openShellChannel(onMessage: (data: ArrayBuffer) => void): ShellChannel | null {
  return bridge()?.channel(onMessage) ?? null;
}

async function toggleDocumentFullscreen(): Promise<void> {
  if (document.fullscreenElement) await document.exitFullscreen();
  else await document.documentElement.requestFullscreen();
}

export const windowControls = {
  available: isNative,
  minimize: async (): Promise<void> => {
    await invokeCommand('window:minimize');
  },
  toggleMaximize: async (): Promise<void> => {
    await invokeCommand('window:toggle_maximize');
  },
  /** A close request: hides the window while close-to-tray is on. */
  close: async (): Promise<void> => {
    await invokeCommand('window:close');
  },
  isMaximized: async (): Promise<boolean> => (isNative ? Boolean(await invokeCommand('window:is_maximized')) : false),
  toggleFullscreen: async (): Promise<void> => {
    if (!isNative) return toggleDocumentFullscreen();
    const fullscreen = Boolean(await invokeCommand('window:is_fullscreen'));
    await invokeCommand('window:set_fullscreen', { value: !fullscreen });
  },
  /** Calls back with the maximized state on every resize of the window (never in a browser). */
  onResized(callback: (maximized: boolean) => void): () => void {
    return listenShellEvent('window-resized', (payload) =>
      callback(Boolean((payload as { maximized?: unknown } | null)?.maximized)),
    );
  },
  /** Starts a system move of the window; call on the primary button's press. */
  startDragging: async (): Promise<void> => {
    await invokeCommand('window:start_dragging');
  },
  /** Maximize or restore, as a double click on a drag region does. */
  toggleMaximizeFromDrag: async (): Promise<void> => {
    await invokeCommand('window:internal_toggle_maximize');
  },
};

const WEB_LINK = /^https?:\/\//i;

/**
 * Opens an http or https URL in the system browser (inside the shell) or a
 * new tab (in a browser). Any other URL is ignored.
 */
export async function openExternal(url: string): Promise<void> {
  if (!WEB_LINK.test(url)) return;
  if (isNative) {
    await invokeCommand('opener:open_url', { url });
    return;
  }
  window.open(url, '_blank', 'noopener,noreferrer');
}

/**
 * Writes text to the clipboard; false when that fails. Call it while handling
 * the user's click or key: the shell lets no script write the clipboard on
 * its own and refuses the clipboard API, so there the text is copied as a
 * selection is, which the engine allows during the user's gesture.
 */
export async function copyText(text: string): Promise<boolean> {
  if (isNative) return copyBySelection(text);
  try {
    await navigator.clipboard.writeText(text);
    return true;
  } catch {
    return false;
  }
}

function copyBySelection(text: string): boolean {
  const field = document.createElement('textarea');
  field.value = text;
  field.setAttribute('readonly', '');
  field.style.position = 'fixed';
  field.style.opacity = '0';
  const focused = document.activeElement as HTMLElement | null;
  document.body.appendChild(field);
  field.select();
  try {
    return document.execCommand('copy');
  } catch {
    return false;
  } finally {
    field.remove();
    focused?.focus?.();
  }
}

/**
 * Puts a PNG on the clipboard. Inside the shell the engine's clipboard API is
 * off, so the picture goes through the shell's clipboard_write_image command;
 * a browser takes it through the clipboard API.
 */
export async function copyPng(png: Blob): Promise<void> {
  if (!isNative) {
    await navigator.clipboard.write([new ClipboardItem({ 'image/png': png })]);
    return;
  }
  const dataUrl = await new Promise<string>((resolve, reject) => {
    const reader = new FileReader();
    reader.onload = () => resolve(String(reader.result));
    reader.onerror = () => reject(reader.error ?? new Error("Couldn't read the image"));
    reader.readAsDataURL(png);
  });
  await invokeCommand('clipboard_write_image', { png: dataUrl.slice(dataUrl.indexOf(',') + 1) });
}

/**
 * Loads one of the page's own files (or any URL) as a blob. The shell's
 * engine cannot fetch() its app scheme, so files on the page's own origin are
 * read with XMLHttpRequest; callers use this instead of fetch for them.
 */
export function loadFile(url: string): Promise<Blob> {
  const target = new URL(url, document.baseURI);
  if (target.origin !== window.location.origin || /^https?:$/.test(target.protocol)) {
    return fetch(target.href).then((response) => {
      if (!response.ok) throw new Error(`Couldn't load ${target.pathname} (${response.status})`);
      return response.blob();
    });
  }
  return new Promise<Blob>((resolve, reject) => {
    const request = new XMLHttpRequest();
    request.open('GET', target.href);
    request.responseType = 'blob';
    request.onload = () => {
      // A custom scheme answers status 0 on success.
      if (request.status === 0 || (request.status >= 200 && request.status < 300)) resolve(request.response as Blob);
      else reject(new Error(`Couldn't load ${target.pathname} (${request.status})`));
    };
    request.onerror = () => reject(new Error(`Couldn't load ${target.pathname}`));
    request.send();
  });
}
