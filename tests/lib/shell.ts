// Launching the real shell inside a test world and driving its page.
import { existsSync, readFileSync } from 'node:fs';
import net from 'node:net';
import { fileURLToPath } from 'node:url';
import { CdpClient, type Settled } from './cdp.ts';
import { descendants, Managed, type ExitInfo } from './procs.ts';
import type { World } from './world.ts';

export const REPO_ROOT = fileURLToPath(new URL('../../', import.meta.url));

/** The shell executable: $VELKO_BIN, else the CMake build's output. */
export function shellBinary(): string {
  return process.env.VELKO_BIN ?? `${REPO_ROOT}build/src/velko`;
}

export function shellBuilt(): boolean {
  return existsSync(shellBinary());
}

/** The application identifier: the name of its configuration folder. */
export const APP_ID = 'dev.quenlark.app';
export const WINDOW_TITLE = 'Velko';

/** A TCP port that was free a moment ago. */
export function freePort(): Promise<number> {
  return new Promise((resolve, reject) => {
    const srv = net.createServer();
    srv.unref();
    srv.on('error', reject);
    srv.listen(0, '127.0.0.1', () => {
      const port = (srv.address() as net.AddressInfo).port;
      srv.close(() => resolve(port));
    });
  });
}

export interface LaunchOptions {
  args?: string[];
  env?: NodeJS.ProcessEnv;
  /** Expose DevTools (default true). The second-instance process does without. */
  debugging?: boolean;
  name?: string;
  /** Another program to start in the shell's place (the start-up benchmark's floor). */
  binary?: string;
}

export class Shell {
  private cdp: CdpClient | undefined;

  private constructor(
    readonly world: World,
    readonly proc: Managed,
    readonly debugPort: number | undefined,
  ) {}

  static async launch(world: World, opts: LaunchOptions = {}): Promise<Shell> {
    const debugging = opts.debugging ?? true;
    const port = debugging ? await freePort() : undefined;
    const env: NodeJS.ProcessEnv = {
      ...world.env,
      QT_QPA_PLATFORM: 'xcb',
      // The engine's sandbox cannot start as root; test runs only.
      QTWEBENGINE_DISABLE_SANDBOX: '1',
      ...(port ? { QTWEBENGINE_REMOTE_DEBUGGING: `127.0.0.1:${port}` } : {}),
      ...opts.env,
    };
    const proc = world.adopt(
      new Managed(opts.name ?? 'velko', opts.binary ?? shellBinary(), opts.args ?? [], {
        env,
        cwd: world.dirs.root,
        tailChars: 64_000,
      }),
    );
    return new Shell(world, proc, port);
  }

  get pid(): number {
    return this.proc.pid;
  }

  /** The engine's page process (a descendant started with `--type=renderer`), if one runs. */
  pageProcess(): number | undefined {
    return descendants(this.pid).find((pid) => {
      try {
        return readFileSync(`/proc/${pid}/cmdline`, 'utf8').includes('--type=renderer');
      } catch {
        return false; // gone meanwhile
      }
    });
  }

  /** The DevTools client of the shell's page (connects on first use). */
  async page(timeoutMs = 30_000): Promise<CdpClient> {
    if (this.cdp && !this.cdp.closed) return this.cdp;
    if (!this.debugPort) throw new Error('this shell was started without DevTools');
    const died = this.proc.exited.then((e) => {
      throw new Error(`the shell exited (${e.signal ?? e.code}) before its page could be reached\n${this.describe()}`);
    });
    died.catch(() => {}); // only meaningful while racing the connection below
    this.cdp = await Promise.race([CdpClient.connect(this.debugPort, { timeoutMs, filter: (t) => t.type === 'page' }), died]);
    return this.cdp;
  }

  /** Waits for the bridge object and the page's first rendering into #root. */
  async waitForPage(timeoutMs = 30_000): Promise<CdpClient> {
    const started = Date.now();
    const page = await this.page(timeoutMs);
    await page.waitForExpression(
      `!!window.__velko && !!document.getElementById('root') && document.getElementById('root').childElementCount > 0`,
      Math.max(1000, timeoutMs - (Date.now() - started)),
      'window.__velko and content in #root',
    );
    await page.evaluate('window.__velko.ready');
    return page;
  }

  /** Calls a shell command through the page's bridge and reports how it settled. */
  async invoke<T = unknown>(command: string, args?: Record<string, unknown>, timeoutMs = 15_000): Promise<Settled<T>> {
    const page = await this.page();
    const argText = args === undefined ? '' : `, ${JSON.stringify(args)}`;
    return page.settle<T>(`window.__velko.invoke(${JSON.stringify(command)}${argText})`, timeoutMs);
  }

  /** Like invoke, but throws with the error text when the command is refused. */
  async invokeOk<T = unknown>(command: string, args?: Record<string, unknown>, timeoutMs?: number): Promise<T> {
    const r = await this.invoke<T>(command, args, timeoutMs);
    if (!r.ok) throw new Error(`${command} was refused: ${String(r.error)}`);
    return r.value;
  }

  /**
   * Starts a command without waiting for its answer: for commands that end
   * or hide the process, whose answer may never come.
   */
  async fire(command: string, args?: Record<string, unknown>): Promise<void> {
    const page = await this.page();
    const argText = args === undefined ? '' : `, ${JSON.stringify(args)}`;
    await page
      .evaluate(`void window.__velko.invoke(${JSON.stringify(command)}${argText}).catch(() => {}); true`)
      .catch((e: Error) => {
        // The command may end the process before the evaluation's answer
        // comes back; the caller checks the effect.
        if (!/socket closed|socket error/.test(e.message)) throw e;
      });
  }

  /** Visible top-level windows of this process. */
  visibleWindows(): Promise<string[]> {
    return this.world.x11.visibleWindowsOf(this.pid);
  }

  /** The main window's X id (the one carrying the window title). */
  async mainWindow(onlyVisible = true): Promise<string | undefined> {
    const crit = [...(onlyVisible ? ['--onlyvisible'] : []), '--pid', String(this.pid), '--name', `^${WINDOW_TITLE}$`];
    const ids = await this.world.x11.search(...crit);
    return ids[0];
  }

  waitForExit(timeoutMs: number): Promise<ExitInfo> {
    return this.proc.waitForExit(timeoutMs);
  }

  describe(lines = 60): string {
    return this.proc.describe(lines);
  }

  async stop(): Promise<ExitInfo | undefined> {
    await this.cdp?.close().catch(() => {});
    return this.proc.stop(3000);
  }
}
