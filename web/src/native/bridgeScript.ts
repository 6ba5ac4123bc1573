// The page half of the shell's bridge: defines `window.__velko` (invoke,
// listen, ready) over the object the shell exposes on its web channel as
// `velko` (src/core/bridge.h). The shell builds this file with bridgeEntry.ts
// into one classic script and injects it into the main world before any page
// script runs, right after the web channel client, with the launch key in
// place of the entry's placeholder. The key lives only inside this closure:
// page code reaches the shell through __velko alone.

import { base64Bytes } from './base64';

/**
 * A channel for binary messages from the shell, passed to a command as an
 * argument (`onData` of app_audio_start). It serializes to the reference the
 * shell's decoder takes; each message reaches `onMessage` as one ArrayBuffer.
 */
export type ShellChannel = {
  readonly id: number;
  toJSON(): { __channel: number };
  /** Stops delivery; later messages to it are dropped. */
  close(): void;
};

/** What the page sees as `window.__velko`. */
export type ShellBridge = {
  invoke(cmd: string, args?: unknown): Promise<unknown>;
  listen(event: string, handler: (payload: unknown) => void): () => void;
  channel(onMessage: (data: ArrayBuffer) => void): ShellChannel;
  ready: Promise<void>;
};

type Signal<Args extends unknown[]> = { connect(handler: (...args: Args) => void): void };

/** The shell's bridge object as the web channel client presents it. */
export type ChannelBridge = {
  answered: Signal<[id: number, ok: boolean, text: string]>;
  shellEvent: Signal<[name: string, payloadJson: string]>;
  /** A channel message: the web channel carries text, so the bytes come as base64. */
  channelMessage?: Signal<[channel: number, base64: string]>;
  /**
   * The arguments go as a JSON value inside the channel's own message (which
   * the channel serializes, throwing when it cannot), so a large argument is
   * written and read once, not as JSON text inside JSON.
   */
  invoke(key: string, id: number, command: string, args: unknown): void;
};

type WebChannelClient = new (transport: unknown, onReady: (channel: { objects: { velko: ChannelBridge } }) => void) => unknown;

/** The parts of the window the bridge uses (a fake one in the unit tests). */
export type BridgeHost = {
  qt?: { webChannelTransport?: unknown };
  QWebChannel?: WebChannelClient;
  crypto: { getRandomValues(array: Uint32Array): Uint32Array };
  setTimeout(handler: () => void, ms: number): unknown;
  console: { error(...data: unknown[]): void };
  __velko?: ShellBridge;
};

/** The channel transport comes a moment after the script; this long it is waited for. */
export const CONNECT_ATTEMPTS = 2000;
export const CONNECT_INTERVAL_MS = 5;

type Pending = { resolve(value: unknown): void; reject(reason: unknown): void };

function parse(text: string): unknown {
  return text === '' ? null : JSON.parse(text);
}

export function installBridge(host: BridgeHost, key: string): void {
  if (host.__velko) return;
  // Request ids start at a random point: an answer still on its way to a
  // document that has since been reloaded must not settle a request of the
  // new document that happens to have the same id.
  let nextId = 1 + (host.crypto.getRandomValues(new Uint32Array(1))[0] >>> 2);
  const pending = new Map<number, Pending>();
  const listeners = new Map<string, Set<(payload: unknown) => void>>();
  const channels = new Map<number, (data: ArrayBuffer) => void>();
  // Channel ids start at a random point too: a capture of the previous
  // document still sending must not reach a channel of this one.
  let nextChannel = 1 + (host.crypto.getRandomValues(new Uint32Array(1))[0] >>> 2);
  let bridge: ChannelBridge | null = null;
  let resolveReady!: () => void;
  let rejectReady!: (reason: unknown) => void;
  const ready = new Promise<void>((resolve, reject) => {
    resolveReady = resolve;
    rejectReady = reject;
  });
  // Callers waiting on a bridge that never came up get an answer instead of hanging.
  ready.catch(() => {});

  function onAnswer(id: number, ok: boolean, text: string): void {
    const p = pending.get(id);
    if (!p) return;
    pending.delete(id);
    if (!ok) {
      p.reject(text);
      return;
    }
    let value: unknown;
    try {
      value = parse(text);
    } catch (e) {
      p.reject(String(e));
      return;
    }
    p.resolve(value);
  }

  function onEvent(name: string, text: string): void {
    const set = listeners.get(name);
    if (!set || set.size === 0) return;
    let payload: unknown = null;
    try {
      payload = parse(text);
    } catch {
      return;
    }
    Array.from(set).forEach((handler) => {
      try {
        handler(payload);
      } catch (e) {
        host.console.error(e);
      }
    });
  }

  function onChannelMessage(id: number, text: string): void {
    const handler = channels.get(id);
    if (!handler) return;
    let data: ArrayBuffer;
    try {
      data = base64Bytes(text);
    } catch {
      return;
    }
    try {
      handler(data);
    } catch (e) {
      host.console.error(e);
    }
  }

  function connect(attempt: number): void {
    const transport = host.qt?.webChannelTransport;
    if (!transport || !host.QWebChannel) {
      if (attempt < CONNECT_ATTEMPTS) host.setTimeout(() => connect(attempt + 1), CONNECT_INTERVAL_MS);
      else rejectReady('the shell bridge is not available');
      return;
    }
    new host.QWebChannel(transport, (channel) => {
      const shell = channel.objects.velko;
      shell.answered.connect(onAnswer);
      shell.shellEvent.connect(onEvent);
      shell.channelMessage?.connect(onChannelMessage);
      bridge = shell;
      resolveReady();
    });
  }
  connect(0);

  const api: ShellBridge = {
    invoke(cmd, args) {
      return ready.then(
        () =>
          new Promise<unknown>((resolve, reject) => {
            const id = nextId++;
            // What JSON leaves out at the top (undefined, a function, a
            // symbol) is no arguments; a function would also be taken for
            // the channel's reply callback.
            const value = args === undefined || typeof args === 'function' || typeof args === 'symbol' ? {} : args;
            pending.set(id, { resolve, reject });
            try {
              bridge!.invoke(key, id, String(cmd), value);
            } catch (e) {
              pending.delete(id);
              reject(String(e));
            }
          }),
      );
    },
    listen(event, handler) {
      const name = String(event);
      let set = listeners.get(name);
      if (!set) {
        set = new Set();
        listeners.set(name, set);
      }
      set.add(handler);
      return () => {
        set.delete(handler);
      };
    },
    channel(onMessage) {
      const id = nextChannel++;
      channels.set(id, onMessage);
      return Object.freeze({
        id,
        toJSON: () => ({ __channel: id }),
        close: () => {
          channels.delete(id);
        },
      });
    },
    ready,
  };
  Object.defineProperty(host, '__velko', {
    value: Object.freeze(api),
    writable: false,
    configurable: false,
    enumerable: false,
  });
}
