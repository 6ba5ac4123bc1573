// A private desktop for one test suite: its own X server (Xvfb), window
// manager (openbox), D-Bus session bus (with no service activation, so
// nothing from the host's desktop sneaks in), optionally a Secret Service
// (gnome-keyring, unlocked) and a fake tray host, and throw-away HOME and
// XDG folders. dispose() ends every process it started and removes the
// folders; it is safe to call after any failure.
import { mkdtemp, mkdir, rm, writeFile, chmod } from 'node:fs/promises';
import { rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { Managed, run } from './procs.ts';
import { X11 } from './x11.ts';
import { TrayWatcher } from './tray.ts';
import { waitUntil, withTimeout } from './cdp.ts';

const SECRET_ITEMS = fileURLToPath(new URL('./secret_items.py', import.meta.url));

export interface WorldOptions {
  /** Start gnome-keyring's Secret Service on the bus, unlocked (empty password). */
  keyring?: boolean;
  /** Start the fake StatusNotifier watcher before anything else uses the bus. */
  trayWatcher?: boolean;
  /** Screen size; default 1600x1000x24. */
  screen?: string;
  /** Keep the folders after dispose (for debugging). Also VELKO_KEEP_WORLD=1. */
  keep?: boolean;
  label?: string;
}

export interface WorldDirs {
  root: string;
  home: string;
  config: string;
  data: string;
  cache: string;
  runtime: string;
}

// Folders of worlds not yet disposed: removed even when the test process is
// interrupted (the processes themselves are killed by procs.ts's exit hook).
const liveRoots = new Set<string>();
process.on('exit', () => {
  if (process.env.VELKO_KEEP_WORLD === '1') return;
  for (const root of liveRoots) {
    try {
      rmSync(root, { recursive: true, force: true, maxRetries: 3 });
    } catch {
      // Best effort at exit.
    }
  }
});

export class World {
  private procs: Managed[] = [];
  private keyring?: Managed;
  tray: TrayWatcher | undefined;
  x11!: X11;

  private constructor(
    readonly dirs: WorldDirs,
    private readonly opts: WorldOptions,
  ) {}

  /** Environment for programs living in this world. */
  env: NodeJS.ProcessEnv = {};

  get display(): string {
    return this.env.DISPLAY!;
  }

  static async create(opts: WorldOptions = {}): Promise<World> {
    const root = await mkdtemp(join(tmpdir(), `velko-${opts.label ?? 'world'}-`));
    const dirs: WorldDirs = {
      root,
      home: join(root, 'home'),
      config: join(root, 'config'),
      data: join(root, 'data'),
      cache: join(root, 'cache'),
      runtime: join(root, 'runtime'),
    };
    for (const d of [dirs.home, dirs.config, dirs.data, dirs.cache, dirs.runtime, join(root, 'bus-services')]) {
      await mkdir(d, { recursive: true });
    }
    await chmod(dirs.runtime, 0o700);
    liveRoots.add(root);
    const world = new World(dirs, opts);
    try {
      await world.boot();
    } catch (e) {
      const detail = world.procs.map((p) => p.describe(15)).join('\n');
      await world.dispose();
      throw new Error(`test world failed to start: ${(e as Error).message}\n${detail}`);
    }
    return world;
  }

  private baseEnv(): NodeJS.ProcessEnv {
    return {
      PATH: process.env.PATH ?? '/usr/local/bin:/usr/bin:/bin',
      LANG: 'C.UTF-8',
      LC_ALL: 'C.UTF-8',
      TZ: process.env.TZ ?? 'UTC',
      HOME: this.dirs.home,
      XDG_CONFIG_HOME: this.dirs.config,
      XDG_DATA_HOME: this.dirs.data,
      XDG_CACHE_HOME: this.dirs.cache,
      XDG_RUNTIME_DIR: this.dirs.runtime,
      // No accessibility bus on the private session: keep toolkits from looking for one.
      NO_AT_BRIDGE: '1',
    };
  }

  private track(p: Managed): Managed {
    this.procs.push(p);
    return p;
  }

  private async boot(): Promise<void> {
    this.env = this.baseEnv();

    // X server: -displayfd lets Xvfb pick a free display and tell us which.
    const xvfb = this.track(
      new Managed(
        'Xvfb',
        'Xvfb',
        ['-displayfd', '3', '-screen', '0', this.opts.screen ?? '1600x1000x24', '-nolisten', 'tcp', '-noreset'],
        {
          env: this.env,
          extraPipes: 1,
        },
      ),
    );
    const fd3 = xvfb.child.stdio[3] as NodeJS.ReadableStream;
    const displayNumber = await withTimeout(
      new Promise<string>((resolve, reject) => {
        let text = '';
        fd3.setEncoding('utf8');
        fd3.on('data', (c: string) => {
          text += c;
          if (text.includes('\n')) resolve(text.trim());
        });
        void xvfb.exited.then((e) => reject(new Error(`Xvfb exited (${e.code ?? e.signal})`)));
      }),
      10_000,
      'Xvfb to report its display',
    );
    this.env.DISPLAY = `:${displayNumber}`;
    this.x11 = new X11(this.env);

    // Session bus with a config of our own: no standard service folders, so
    // nothing gets auto-started (e.g. a keyring in the "no keyring" world).
    const busConf = join(this.dirs.root, 'session-bus.conf');
    const busSocket = join(this.dirs.runtime, 'bus');
    await writeFile(
      busConf,
      `<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:path=${busSocket}</listen>
  <auth>EXTERNAL</auth>
  <servicedir>${join(this.dirs.root, 'bus-services')}</servicedir>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
`,
    );
    const bus = this.track(
      new Managed('dbus-daemon', 'dbus-daemon', [`--config-file=${busConf}`, '--nofork', '--print-address=1'], { env: this.env }),
    );
    const address = await bus.waitForLine(/^unix:/, 10_000, 'stdout');
    this.env.DBUS_SESSION_BUS_ADDRESS = address.trim();

    // Window manager: maximize, moves and focus requests need one.
    this.track(new Managed('openbox', 'openbox', ['--sm-disable'], { env: this.env }));
    await waitUntil(() => this.x11.hasWindowManager(), { timeoutMs: 10_000, what: 'openbox to manage the screen' });

    if (this.opts.keyring) await this.startKeyring();
    // The tray host must be there before the shell asks whether one exists.
    if (this.opts.trayWatcher) {
      this.tray = await TrayWatcher.start(this.env);
      this.procs.push(this.tray.proc);
    }
  }

  private async startKeyring(): Promise<void> {
    // An empty line on stdin is the (empty) login password: the daemon creates
    // the "login" collection, unlocks it and makes it the default one.
    this.keyring = this.track(
      new Managed('gnome-keyring', 'gnome-keyring-daemon', ['--unlock', '--components=secrets', '--foreground'], {
        env: this.env,
        stdin: '\n',
        closeStdin: true,
      }),
    );
    await waitUntil(
      async () => {
        const r = await this.askSecretService('ReadAlias', 'string:default');
        return r.code === 0 && /collection\/login/.test(r.stdout);
      },
      { timeoutMs: 10_000, what: 'the keyring to serve an unlocked default collection' },
    );
  }

  /** One call of the Secret Service's own interface, with dbus-send's typed arguments. */
  private askSecretService(method: string, ...args: string[]) {
    return run(
      'dbus-send',
      [
        '--session',
        '--print-reply',
        '--dest=org.freedesktop.secrets',
        '/org/freedesktop/secrets',
        `org.freedesktop.Secret.Service.${method}`,
        ...args,
      ],
      { env: this.env, timeoutMs: 3000 },
    );
  }

  /**
   * Stops the keyring daemon (SIGSTOP) or lets it go on: a secret store that
   * answers late, as one busy or waiting on a prompt. Calls made meanwhile
   * wait on the bus and are answered once it goes on.
   */
  pauseKeyring(paused: boolean): void {
    if (!this.keyring?.running) throw new Error('this world has no keyring');
    process.kill(this.keyring.pid, paused ? 'SIGSTOP' : 'SIGCONT');
  }

  /** Locks the default collection, as a desktop does when its screen locks. */
  async lockKeyring(): Promise<void> {
    const r = await this.askSecretService('Lock', 'array:objpath:/org/freedesktop/secrets/collection/login');
    if (r.code !== 0) throw new Error(`locking the keyring failed: ${r.stderr}`);
  }

  /** Every item the world's Secret Service holds: label and attributes, never the secret. */
  async keyringItems(): Promise<{ label: string; attributes: Record<string, string> }[]> {
    const r = await run('/usr/bin/python3', [SECRET_ITEMS], { env: this.env, timeoutMs: 10_000 });
    if (r.code !== 0) throw new Error(`reading the keyring failed: ${r.stderr}`);
    return JSON.parse(r.stdout);
  }

  /** Tracks a process started by a test so dispose() ends it too. */
  adopt(p: Managed): Managed {
    return this.track(p);
  }

  /** Text for failure messages: the stderr tails of every process of the world (shells included). */
  describe(lines = 12): string {
    // Helpers that are still running have nothing to say; programs under test always do.
    return this.procs
      .filter((p) => !p.running || p.name.startsWith('velko'))
      .map((p) => p.describe(lines))
      .join('\n');
  }

  async dispose(): Promise<void> {
    // Newest first: programs before the bus and the X server they use.
    for (const p of [...this.procs].reverse()) await p.stop(2000);
    this.procs = [];
    if (!(this.opts.keep || process.env.VELKO_KEEP_WORLD === '1')) {
      // A helper process that was just killed may still have had a file open: retry.
      for (let attempt = 0; attempt < 5; attempt++) {
        try {
          await rm(this.dirs.root, { recursive: true, force: true, maxRetries: 3, retryDelay: 100 });
          break;
        } catch {
          await new Promise((r) => setTimeout(r, 200));
        }
      }
    }
    liveRoots.delete(this.dirs.root);
  }
}

/**
 * Runs a test's body; when it fails, its message gains the last `lines` of
 * each process's log in `world` (and, with `screenshot`, the X screen is saved
 * there first), which is what a failure under Xvfb needs to be read later.
 */
export async function withWorldTails(
  world: World | undefined,
  body: () => Promise<void>,
  { lines = 40, screenshot }: { lines?: number; screenshot?: string } = {},
): Promise<void> {
  try {
    await body();
  } catch (e) {
    if (screenshot) await world?.x11.captureScreen(screenshot).catch(() => {});
    const err = e instanceof Error ? e : new Error(String(e));
    err.message = `${err.message}\n${world?.describe(lines) ?? ''}`;
    throw err;
  }
}
