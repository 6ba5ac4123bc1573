// The client half of bus_fake.py: starts one of the fake desktop services
// (notify_server.py, tray_watcher.py) under the system python on a test
// world's bus and talks to it one JSON line at a time.
import { Managed } from './procs.ts';
import { withTimeout } from './cdp.ts';

export class BusFake {
  private nextId = 1;
  private waiting = new Map<number, { resolve: (v: any) => void; reject: (e: Error) => void }>();

  /** `onEvent` sees every line that is not an answer (events such as "registered"). */
  protected constructor(
    readonly proc: Managed,
    private readonly what: string,
    onEvent: (msg: any) => void = () => {},
  ) {
    proc.onLine((line, stream) => {
      if (stream !== 'stdout' || !line.trim()) return;
      let msg: any;
      try {
        msg = JSON.parse(line);
      } catch {
        return;
      }
      if (typeof msg.id !== 'number') {
        onEvent(msg);
        return;
      }
      const w = this.waiting.get(msg.id);
      if (!w) return;
      this.waiting.delete(msg.id);
      if (msg.ok) w.resolve(msg.result);
      else w.reject(new Error(`${what}: ${msg.error}`));
    });
    void proc.exited.then(() => {
      for (const [, w] of this.waiting) w.reject(new Error(`${what} exited`));
      this.waiting.clear();
    });
  }

  /** Runs `script` with `args`; the subclass attaches itself, then waits with `whenReady`. */
  protected static spawn(what: string, script: string, args: string[], env: NodeJS.ProcessEnv, python: string): Managed {
    // -B: importing bus_fake.py must not leave a bytecode folder in the tree.
    return new Managed(what, python, ['-u', '-B', script, ...args], { env });
  }

  /** Waits for the service's "ready" line; stops it and says why when it never comes. */
  protected static async whenReady(proc: Managed): Promise<void> {
    try {
      await proc.waitForLine(/"event": "ready"/, 10_000, 'stdout');
    } catch (e) {
      await proc.stop();
      throw new Error(`${(e as Error).message}\n${proc.describe()}`);
    }
  }

  request<T = any>(op: string, params: Record<string, unknown> = {}, timeoutMs = 8000): Promise<T> {
    const id = this.nextId++;
    const p = new Promise<T>((resolve, reject) => {
      this.waiting.set(id, { resolve, reject });
      this.proc.child.stdin!.write(JSON.stringify({ id, op, ...params }) + '\n');
    });
    return withTimeout(p, timeoutMs, `${this.what} ${op}`).finally(() => this.waiting.delete(id));
  }

  async stop(): Promise<void> {
    this.proc.child.stdin!.end();
    await this.proc.stop(1500);
  }
}
