// Client of notify_server.py: a fake desktop notification server on a test
// world's session bus, with a log of what the shell asked of it.
import { fileURLToPath } from 'node:url';
import { Managed } from './procs.ts';
import { waitUntil, withTimeout } from './cdp.ts';

export const NOTIFY_SERVER_SCRIPT = fileURLToPath(new URL('./notify_server.py', import.meta.url));

export interface NotifyImage {
  width: number;
  height: number;
  stride: number;
  alpha: boolean;
  bits: number;
  channels: number;
  bytes: number;
  firstPixel: number[];
}

export type NotifyRecord =
  | {
      kind: 'notify';
      nid: number;
      app: string;
      replaces: number;
      summary: string;
      body: string;
      actions: string[];
      hints: Record<string, unknown> & { 'image-data'?: NotifyImage };
    }
  | { kind: 'close'; nid: number }
  | { kind: 'launcher'; app: string; props: { count?: number; 'count-visible'?: boolean }; path: string };

export type NotifyCall = Extract<NotifyRecord, { kind: 'notify' }>;

export class NotifyServer {
  private nextId = 1;
  private waiting = new Map<number, { resolve: (v: any) => void; reject: (e: Error) => void }>();

  private constructor(readonly proc: Managed) {
    proc.onLine((line, stream) => {
      if (stream !== 'stdout' || !line.trim()) return;
      let msg: any;
      try {
        msg = JSON.parse(line);
      } catch {
        return;
      }
      if (typeof msg.id !== 'number') return;
      const w = this.waiting.get(msg.id);
      if (!w) return;
      this.waiting.delete(msg.id);
      if (msg.ok) w.resolve(msg.result);
      else w.reject(new Error(`notify server: ${msg.error}`));
    });
    void proc.exited.then(() => {
      for (const [, w] of this.waiting) w.reject(new Error('notify server exited'));
      this.waiting.clear();
    });
  }

  /** Starts the server on the bus in `env` offering `capabilities`, once it owns its name. */
  static async start(env: NodeJS.ProcessEnv, capabilities: string[], python = '/usr/bin/python3'): Promise<NotifyServer> {
    const proc = new Managed('notify-server', python, ['-u', NOTIFY_SERVER_SCRIPT, capabilities.join(',')], { env });
    const server = new NotifyServer(proc);
    try {
      await proc.waitForLine(/"event": "ready"/, 10_000, 'stdout');
    } catch (e) {
      await proc.stop();
      throw new Error(`${(e as Error).message}\n${proc.describe()}`);
    }
    return server;
  }

  request<T = any>(op: string, params: Record<string, unknown> = {}, timeoutMs = 8000): Promise<T> {
    const id = this.nextId++;
    const p = new Promise<T>((resolve, reject) => {
      this.waiting.set(id, { resolve, reject });
      this.proc.child.stdin!.write(JSON.stringify({ id, op, ...params }) + '\n');
    });
    return withTimeout(p, timeoutMs, `notify server ${op}`).finally(() => this.waiting.delete(id));
  }

  log(): Promise<NotifyRecord[]> {
    return this.request('log');
  }

  async notifications(): Promise<NotifyCall[]> {
    return (await this.log()).filter((r): r is NotifyCall => r.kind === 'notify');
  }

  /** Waits until `count` Notify calls have arrived; returns them all. */
  waitForNotifications(count: number, timeoutMs = 10_000): Promise<NotifyCall[]> {
    return waitUntil(
      async () => {
        const all = await this.notifications();
        return all.length >= count ? all : undefined;
      },
      { timeoutMs, what: `${count} Notify call(s) at the fake notification server` },
    );
  }

  /** The user picks an action (the body click is "default"); the server then closes it. */
  invoke(nid: number, action: string): Promise<void> {
    return this.request('invoke', { nid, action });
  }

  reply(nid: number, text: string): Promise<void> {
    return this.request('reply', { nid, text });
  }

  /** A signal of the notification interface, from the server or from another connection. */
  signal(
    name: 'ActionInvoked' | 'NotificationReplied' | 'NotificationClosed',
    args: [number, string | number],
    fromOther = false,
  ): Promise<void> {
    return this.request('signal', { name, args, from_other: fromOther });
  }

  async stop(): Promise<void> {
    this.proc.child.stdin!.end();
    await this.proc.stop(1500);
  }
}
