// Client of notify_server.py: a fake desktop notification server on a test
// world's session bus, with a log of what the shell asked of it.
import { fileURLToPath } from 'node:url';
import { BusFake } from './busFake.ts';
import { waitUntil } from './cdp.ts';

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

export class NotifyServer extends BusFake {
  /** Starts the server on the bus in `env` offering `capabilities`, once it owns its name. */
  static async start(env: NodeJS.ProcessEnv, capabilities: string[], python = '/usr/bin/python3'): Promise<NotifyServer> {
    const proc = BusFake.spawn('notify-server', NOTIFY_SERVER_SCRIPT, [capabilities.join(',')], env, python);
    const server = new NotifyServer(proc, 'notify server');
    await BusFake.whenReady(proc);
    return server;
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
}
