// A small Chrome DevTools Protocol client over a raw WebSocket.
//
// The shell's web engine exposes the protocol when QTWEBENGINE_REMOTE_DEBUGGING
// is set, but it has no browser-level target management, so Playwright's
// connectOverCDP refuses it. Talking to the page target's own socket with a
// handful of domains (Runtime, Input, Page) is all the suites need.
import { writeFile, mkdir } from 'node:fs/promises';
import { dirname } from 'node:path';
import http from 'node:http';
import WebSocket from 'ws';

export interface CdpTarget {
  id: string;
  type: string;
  title: string;
  url: string;
  webSocketDebuggerUrl?: string;
}

export interface ConnectOptions {
  /** Picks the target to attach to; default: the first target of type "page". */
  filter?: (t: CdpTarget) => boolean;
  /** How long to keep polling the endpoint for a matching target. */
  timeoutMs?: number;
  host?: string;
}

/** Rejection of a protocol call, or a script exception surfaced by evaluate. */
export class CdpError extends Error {}

/** Outcome of a promise in the page that may reject with any value. */
export type Settled<T = unknown> = { ok: true; value: T } | { ok: false; error: unknown; errorType: string };

export function sleep(ms: number): Promise<void> {
  return new Promise((r) => setTimeout(r, ms));
}

/** Rejects with a clear message when `p` does not settle within `ms`. */
export function withTimeout<T>(p: Promise<T>, ms: number, what: string): Promise<T> {
  let timer: NodeJS.Timeout | undefined;
  const t = new Promise<never>((_, reject) => {
    timer = setTimeout(() => reject(new Error(`timed out after ${ms} ms: ${what}`)), ms);
  });
  return Promise.race([p, t]).finally(() => clearTimeout(timer));
}

/** Polls `probe` until it returns a value other than undefined/false/null. */
export async function waitUntil<T>(
  probe: () => Promise<T | undefined | null | false> | T | undefined | null | false,
  opts: { timeoutMs?: number; intervalMs?: number; what?: string } = {},
): Promise<T> {
  const timeoutMs = opts.timeoutMs ?? 10_000;
  const intervalMs = opts.intervalMs ?? 100;
  const deadline = Date.now() + timeoutMs;
  let lastError: unknown;
  for (;;) {
    try {
      const v = await probe();
      if (v !== undefined && v !== null && v !== false) return v as T;
      lastError = undefined;
    } catch (e) {
      lastError = e;
    }
    if (Date.now() >= deadline) {
      const why = lastError instanceof Error ? ` (last error: ${lastError.message})` : '';
      throw new Error(`timed out after ${timeoutMs} ms waiting for ${opts.what ?? 'condition'}${why}`);
    }
    await sleep(intervalMs);
  }
}

function getJson(url: string, timeoutMs: number): Promise<unknown> {
  return new Promise((resolve, reject) => {
    const req = http.get(url, { timeout: timeoutMs }, (res) => {
      let body = '';
      res.setEncoding('utf8');
      res.on('data', (c: string) => (body += c));
      res.on('end', () => {
        try {
          resolve(JSON.parse(body));
        } catch (e) {
          reject(e);
        }
      });
    });
    req.on('timeout', () => req.destroy(new Error(`GET ${url} timed out`)));
    req.on('error', reject);
  });
}

/** Lists the debuggable targets of the endpoint at host:port. */
export async function listTargets(port: number, host = '127.0.0.1'): Promise<CdpTarget[]> {
  const list = await getJson(`http://${host}:${port}/json/list`, 2000);
  if (!Array.isArray(list)) throw new CdpError(`unexpected /json answer: ${JSON.stringify(list)}`);
  return list as CdpTarget[];
}

type Pending = {
  resolve: (v: any) => void;
  reject: (e: Error) => void;
  method: string;
  timer: NodeJS.Timeout;
};

type Listener = (params: any) => void;

export class CdpClient {
  private nextId = 1;
  private pending = new Map<number, Pending>();
  private listeners = new Map<string, Set<Listener>>();
  private closedError: Error | undefined;
  /** Default timeout of a single protocol call. */
  callTimeoutMs = 15_000;

  private constructor(
    private readonly ws: WebSocket,
    readonly target: CdpTarget,
  ) {
    ws.on('message', (data) => this.onMessage(data.toString()));
    ws.on('close', () => this.onClosed(new CdpError('DevTools socket closed')));
    ws.on('error', (e) => this.onClosed(new CdpError(`DevTools socket error: ${e.message}`)));
  }

  /**
   * Waits for a target on the endpoint (the engine opens it a little after
   * the process starts) and attaches to it.
   */
  static async connect(port: number, opts: ConnectOptions = {}): Promise<CdpClient> {
    const filter = opts.filter ?? ((t: CdpTarget) => t.type === 'page');
    const target = await waitUntil(
      async () => (await listTargets(port, opts.host)).find((t) => filter(t) && !!t.webSocketDebuggerUrl),
      { timeoutMs: opts.timeoutMs ?? 20_000, intervalMs: 150, what: `a DevTools page target on port ${port}` },
    );
    return CdpClient.attach(target);
  }

  static async attach(target: CdpTarget, timeoutMs = 5000): Promise<CdpClient> {
    if (!target.webSocketDebuggerUrl) throw new CdpError(`target ${target.id} has no WebSocket URL`);
    const ws = new WebSocket(target.webSocketDebuggerUrl, { perMessageDeflate: false, maxPayload: 512 * 1024 * 1024 });
    await withTimeout(
      new Promise<void>((resolve, reject) => {
        ws.once('open', () => resolve());
        ws.once('error', reject);
      }),
      timeoutMs,
      `opening ${target.webSocketDebuggerUrl}`,
    ).catch((e) => {
      ws.terminate();
      throw e;
    });
    return new CdpClient(ws, target);
  }

  get closed(): boolean {
    return this.closedError !== undefined;
  }

  private onMessage(text: string): void {
    let msg: any;
    try {
      msg = JSON.parse(text);
    } catch {
      return;
    }
    if (typeof msg.id === 'number') {
      const p = this.pending.get(msg.id);
      if (!p) return;
      this.pending.delete(msg.id);
      clearTimeout(p.timer);
      if (msg.error) p.reject(new CdpError(`${p.method}: ${msg.error.message}${msg.error.data ? ` (${msg.error.data})` : ''}`));
      else p.resolve(msg.result ?? {});
    } else if (typeof msg.method === 'string') {
      for (const l of this.listeners.get(msg.method) ?? []) {
        try {
          l(msg.params ?? {});
        } catch {
          // A faulty listener must not break the socket's reader.
        }
      }
    }
  }

  private onClosed(err: Error): void {
    if (this.closedError) return;
    this.closedError = err;
    for (const [, p] of this.pending) {
      clearTimeout(p.timer);
      p.reject(new CdpError(`${p.method}: ${err.message}`));
    }
    this.pending.clear();
  }

  send<T = any>(method: string, params: Record<string, unknown> = {}, timeoutMs = this.callTimeoutMs): Promise<T> {
    if (this.closedError) return Promise.reject(new CdpError(`${method}: ${this.closedError.message}`));
    const id = this.nextId++;
    return new Promise<T>((resolve, reject) => {
      const timer = setTimeout(() => {
        this.pending.delete(id);
        reject(new CdpError(`${method}: no answer within ${timeoutMs} ms`));
      }, timeoutMs);
      this.pending.set(id, { resolve, reject, method, timer });
      this.ws.send(JSON.stringify({ id, method, params }), (err) => {
        if (!err) return;
        const p = this.pending.get(id);
        if (!p) return;
        this.pending.delete(id);
        clearTimeout(timer);
        reject(new CdpError(`${method}: ${err.message}`));
      });
    });
  }

  /** Subscribes to a protocol event; returns the unsubscribe function. */
  on(event: string, listener: Listener): () => void {
    let set = this.listeners.get(event);
    if (!set) this.listeners.set(event, (set = new Set()));
    set.add(listener);
    return () => set!.delete(listener);
  }

  /** Resolves with the params of the next `event` that satisfies `predicate`. */
  waitForEvent<T = any>(event: string, predicate: (p: T) => boolean = () => true, timeoutMs = 10_000): Promise<T> {
    let off = () => {};
    const p = new Promise<T>((resolve) => {
      off = this.on(event, (params) => {
        if (predicate(params)) resolve(params);
      });
    });
    return withTimeout(p, timeoutMs, `event ${event}`).finally(() => off());
  }

  /**
   * Evaluates an expression in the page; awaits a returned promise and brings
   * the value back by value. A thrown error or rejected promise becomes a
   * CdpError carrying the page's own text.
   */
  async evaluate<T = unknown>(expression: string, opts: { timeoutMs?: number; userGesture?: boolean } = {}): Promise<T> {
    const timeoutMs = opts.timeoutMs ?? this.callTimeoutMs;
    const res = await this.send(
      'Runtime.evaluate',
      { expression, awaitPromise: true, returnByValue: true, userGesture: opts.userGesture ?? false, timeout: timeoutMs },
      timeoutMs + 1000,
    );
    if (res.exceptionDetails) throw new CdpError(exceptionText(res.exceptionDetails));
    return res.result?.value as T;
  }

  /**
   * Runs an expression that yields a promise and reports how it settled,
   * without turning a rejection into an exception: for asserting error texts
   * and the type of the rejection value exactly.
   */
  settle<T = unknown>(promiseExpression: string, timeoutMs?: number): Promise<Settled<T>> {
    return this.evaluate<Settled<T>>(
      `Promise.resolve().then(() => (${promiseExpression})).then(
        (value) => ({ ok: true, value }),
        (e) => ({ ok: false, error: (e instanceof Error) ? e.message : e, errorType: (e instanceof Error) ? 'Error' : typeof e }))`,
      { timeoutMs },
    );
  }

  /** Polls a page expression until it is truthy; resolves with its value. */
  waitForExpression<T = unknown>(expression: string, timeoutMs = 10_000, what?: string): Promise<T> {
    return waitUntil(() => this.evaluate<T>(expression, { timeoutMs: 3000 }), {
      timeoutMs,
      intervalMs: 100,
      what: what ?? `page expression ${expression}`,
    });
  }

  // Input. Coordinates are CSS pixels of the page's viewport.

  async mouseMove(x: number, y: number): Promise<void> {
    await this.send('Input.dispatchMouseEvent', { type: 'mouseMoved', x, y });
  }

  async mouseDown(x: number, y: number, opts: { button?: MouseButton; clickCount?: number } = {}): Promise<void> {
    const button = opts.button ?? 'left';
    await this.send('Input.dispatchMouseEvent', {
      type: 'mousePressed',
      x,
      y,
      button,
      buttons: buttonsMask(button),
      clickCount: opts.clickCount ?? 1,
    });
  }

  async mouseUp(x: number, y: number, opts: { button?: MouseButton; clickCount?: number } = {}): Promise<void> {
    const button = opts.button ?? 'left';
    await this.send('Input.dispatchMouseEvent', {
      type: 'mouseReleased',
      x,
      y,
      button,
      buttons: 0,
      clickCount: opts.clickCount ?? 1,
    });
  }

  /** A click, or with `count` 2 a double click (two presses with rising click counts). */
  async click(x: number, y: number, opts: { button?: MouseButton; count?: number } = {}): Promise<void> {
    await this.mouseMove(x, y);
    for (let i = 1; i <= (opts.count ?? 1); i++) {
      await this.mouseDown(x, y, { button: opts.button, clickCount: i });
      await this.mouseUp(x, y, { button: opts.button, clickCount: i });
    }
  }

  /** Presses and releases one key, e.g. "Enter", "Escape", "a". */
  async press(key: string, modifiers = 0): Promise<void> {
    const def = KEYS[key] ?? {
      code: key.length === 1 ? `Key${key.toUpperCase()}` : key,
      keyCode: key.length === 1 ? key.toUpperCase().charCodeAt(0) : 0,
    };
    const text = key.length === 1 ? key : def.text;
    await this.send('Input.dispatchKeyEvent', {
      type: text ? 'keyDown' : 'rawKeyDown',
      key,
      code: def.code,
      windowsVirtualKeyCode: def.keyCode,
      text,
      unmodifiedText: text,
      modifiers,
    });
    await this.send('Input.dispatchKeyEvent', {
      type: 'keyUp',
      key,
      code: def.code,
      windowsVirtualKeyCode: def.keyCode,
      modifiers,
    });
  }

  /** Types text into the focused element. */
  async insertText(text: string): Promise<void> {
    await this.send('Input.insertText', { text });
  }

  /** Saves a PNG of the page's viewport; returns the bytes. */
  async screenshot(path?: string): Promise<Buffer> {
    const { data } = await this.send<{ data: string }>('Page.captureScreenshot', { format: 'png' }, 30_000);
    const buf = Buffer.from(data, 'base64');
    if (path) {
      await mkdir(dirname(path), { recursive: true });
      await writeFile(path, buf);
    }
    return buf;
  }

  async close(): Promise<void> {
    if (this.ws.readyState === WebSocket.CLOSED) return;
    await withTimeout(
      new Promise<void>((resolve) => {
        this.ws.once('close', () => resolve());
        this.ws.close();
      }),
      2000,
      'closing the DevTools socket',
    ).catch(() => this.ws.terminate());
  }
}

export type MouseButton = 'left' | 'middle' | 'right';

function buttonsMask(b: MouseButton): number {
  return b === 'left' ? 1 : b === 'right' ? 2 : 4;
}

const KEYS: Record<string, { code: string; keyCode: number; text?: string }> = {
  Enter: { code: 'Enter', keyCode: 13, text: '\r' },
  Escape: { code: 'Escape', keyCode: 27 },
  Tab: { code: 'Tab', keyCode: 9 },
  Backspace: { code: 'Backspace', keyCode: 8 },
  ArrowUp: { code: 'ArrowUp', keyCode: 38 },
  ArrowDown: { code: 'ArrowDown', keyCode: 40 },
  ArrowLeft: { code: 'ArrowLeft', keyCode: 37 },
  ArrowRight: { code: 'ArrowRight', keyCode: 39 },
  PageUp: { code: 'PageUp', keyCode: 33 },
  PageDown: { code: 'PageDown', keyCode: 34 },
  ' ': { code: 'Space', keyCode: 32, text: ' ' },
};

/** Modifier bits of Input.dispatchKeyEvent / dispatchMouseEvent. */
export const Modifiers = { Alt: 1, Ctrl: 2, Meta: 4, Shift: 8 } as const;

function exceptionText(d: any): string {
  const ex = d.exception;
  if (ex) {
    if (ex.type === 'string') return ex.value;
    if (ex.description) return ex.description;
    if ('value' in ex) return JSON.stringify(ex.value);
  }
  return d.text ?? 'script exception';
}
