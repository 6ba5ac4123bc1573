// Child processes that are always cleaned up: each runs in its own process
// group, keeps the tail of its output for failure messages, and is killed
// with its whole tree (group and every descendant found in /proc) on stop,
// on test-runner exit and on SIGINT/SIGTERM.
import { spawn, execFile, type ChildProcess, type SpawnOptions } from 'node:child_process';
import { readdirSync, readFileSync } from 'node:fs';
import { withTimeout, sleep } from './cdp.ts';

export interface ExitInfo {
  code: number | null;
  signal: NodeJS.Signals | null;
}

/** Keeps the last `limit` characters of a stream. */
class Tail {
  private text = '';
  constructor(private readonly limit: number) {}
  push(chunk: string): void {
    this.text += chunk;
    if (this.text.length > this.limit * 2) this.text = this.text.slice(-this.limit);
  }
  get value(): string {
    return this.text.length > this.limit ? this.text.slice(-this.limit) : this.text;
  }
}

const live = new Set<Managed>();

export interface ManagedOptions extends Omit<SpawnOptions, 'detached' | 'stdio'> {
  /** Written to stdin and then stdin is kept open (or closed with closeStdin). */
  stdin?: string;
  closeStdin?: boolean;
  /** Extra pipe file descriptors beyond 0..2 (e.g. Xvfb's -displayfd 3). */
  extraPipes?: number;
  tailChars?: number;
}

export class Managed {
  readonly child: ChildProcess;
  readonly pid: number;
  readonly exited: Promise<ExitInfo>;
  exitInfo: ExitInfo | undefined;
  private readonly out: Tail;
  private readonly err: Tail;
  private lineListeners = new Set<(line: string, stream: 'stdout' | 'stderr') => void>();
  private partial = { stdout: '', stderr: '' };

  constructor(
    readonly name: string,
    command: string,
    args: string[],
    opts: ManagedOptions = {},
  ) {
    const extra = Array.from({ length: opts.extraPipes ?? 0 }, () => 'pipe' as const);
    this.out = new Tail(opts.tailChars ?? 16_000);
    this.err = new Tail(opts.tailChars ?? 16_000);
    // A group of its own lets stop() reach every process the child starts.
    this.child = spawn(command, args, { ...opts, detached: true, stdio: ['pipe', 'pipe', 'pipe', ...extra] });
    if (this.child.pid === undefined) {
      // spawn failed synchronously (e.g. ENOENT); the 'error' event says why.
      this.pid = -1;
    } else {
      this.pid = this.child.pid;
    }
    live.add(this);
    this.exited = new Promise<ExitInfo>((resolve) => {
      this.child.once('exit', (code, signal) => {
        this.exitInfo = { code, signal };
        resolve(this.exitInfo);
      });
      this.child.once('error', (e) => {
        this.err.push(`[spawn error] ${e.message}\n`);
        if (this.pid === -1) {
          this.exitInfo = { code: null, signal: null };
          resolve(this.exitInfo);
        }
      });
    });
    this.child.stdout!.setEncoding('utf8');
    this.child.stderr!.setEncoding('utf8');
    this.child.stdout!.on('data', (c: string) => this.onData('stdout', c));
    this.child.stderr!.on('data', (c: string) => this.onData('stderr', c));
    this.child.stdin!.on('error', () => {});
    if (opts.stdin !== undefined) this.child.stdin!.write(opts.stdin);
    if (opts.closeStdin) this.child.stdin!.end();
  }

  private onData(stream: 'stdout' | 'stderr', chunk: string): void {
    (stream === 'stdout' ? this.out : this.err).push(chunk);
    if (this.lineListeners.size === 0) {
      this.partial[stream] = '';
      return;
    }
    const text = this.partial[stream] + chunk;
    const lines = text.split('\n');
    this.partial[stream] = lines.pop() ?? '';
    for (const line of lines) for (const l of this.lineListeners) l(line, stream);
  }

  get stdoutTail(): string {
    return this.out.value;
  }

  get stderrTail(): string {
    return this.err.value;
  }

  get running(): boolean {
    return this.exitInfo === undefined;
  }

  onLine(listener: (line: string, stream: 'stdout' | 'stderr') => void): () => void {
    this.lineListeners.add(listener);
    return () => this.lineListeners.delete(listener);
  }

  /** Resolves with the first output line matching `re`; rejects on exit or timeout. */
  waitForLine(re: RegExp, timeoutMs: number, stream?: 'stdout' | 'stderr'): Promise<string> {
    let off = () => {};
    const p = new Promise<string>((resolve, reject) => {
      off = this.onLine((line, s) => {
        if ((!stream || s === stream) && re.test(line)) resolve(line);
      });
      void this.exited.then((e) => reject(new Error(`${this.name} exited (${describeExit(e)}) before printing ${re}`)));
    });
    return withTimeout(p, timeoutMs, `${this.name} to print ${re}`).finally(() => off());
  }

  /** Waits for the process to end by itself, at most `timeoutMs`. */
  waitForExit(timeoutMs: number): Promise<ExitInfo> {
    return withTimeout(this.exited, timeoutMs, `${this.name} (pid ${this.pid}) to exit`);
  }

  /**
   * Ends the process and everything it started: SIGTERM to the tree, then
   * SIGKILL after `graceMs`. Bounded; never throws.
   */
  async stop(graceMs = 3000): Promise<ExitInfo | undefined> {
    if (this.pid > 0) {
      const tree = [this.pid, ...descendants(this.pid)];
      signalTree(this.pid, tree, 'SIGTERM');
      const ended = await withTimeout(this.exited, graceMs, 'graceful stop').then(
        () => true,
        () => false,
      );
      // Children may linger after the leader is gone: sweep them too.
      const rest = [...tree, ...descendants(this.pid)];
      if (!ended || rest.some(alive)) {
        signalTree(this.pid, rest, 'SIGKILL');
        await withTimeout(this.exited, 2000, 'kill').catch(() => {});
      }
      await waitGone(rest, 2000);
    }
    live.delete(this);
    return this.exitInfo;
  }

  /** A readable block for failure messages. */
  describe(lines = 40): string {
    const state = this.exitInfo ? `exited ${describeExit(this.exitInfo)}` : 'running';
    const tail = this.stderrTail.split('\n').slice(-lines).join('\n');
    return `--- ${this.name} (pid ${this.pid}, ${state}) stderr tail ---\n${tail}\n--- end of ${this.name} ---`;
  }
}

export function describeExit(e: ExitInfo): string {
  return e.signal ? `signal ${e.signal}` : `code ${e.code}`;
}

/** Every live process whose ancestry leads to `root` (not including it). */
export function descendants(root: number): number[] {
  const parentOf = new Map<number, number>();
  for (const d of readdirSync('/proc')) {
    if (!/^\d+$/.test(d)) continue;
    try {
      const stat = readFileSync(`/proc/${d}/stat`, 'utf8');
      // Field 4 follows the command name, which may itself contain spaces and parentheses.
      const after = stat.slice(stat.lastIndexOf(')') + 2).split(' ');
      parentOf.set(Number(d), Number(after[1]));
    } catch {
      // The process ended while we looked.
    }
  }
  const out: number[] = [];
  const frontier = [root];
  while (frontier.length) {
    const p = frontier.pop()!;
    for (const [pid, ppid] of parentOf) {
      if (ppid === p && !out.includes(pid)) {
        out.push(pid);
        frontier.push(pid);
      }
    }
  }
  return out;
}

/** The C library's thread arenas are heaps of this size, each reserved at an address it divides. */
const ARENA_HEAP_BYTES = 64n << 20n;

/**
 * Where each of the C library's thread arenas of `pid` starts (its main heap, the brk heap, is
 * not one of them): an anonymous read-write mapping at a 64 MiB boundary, written from its start,
 * that with the inaccessible rest of its reservation after it spans 64 MiB.
 */
export function threadArenaStarts(pid: number): Set<bigint> {
  const maps = readFileSync(`/proc/${pid}/maps`, 'utf8')
    .split('\n')
    .map((line) => /^([0-9a-f]+)-([0-9a-f]+) (\S+) \S+ \S+ \S+\s*(.*)$/.exec(line))
    .filter((m) => m !== null)
    .map((m) => ({ start: BigInt(`0x${m[1]}`), end: BigInt(`0x${m[2]}`), perms: m[3], anonymous: m[4] === '' }));
  const starts = new Set<bigint>();
  maps.forEach((m, i) => {
    const next = maps[i + 1];
    const reservedTo =
      next?.anonymous && next.perms === '---p' && next.start === m.end && next.end - m.start === ARENA_HEAP_BYTES
        ? next.end
        : m.end;
    if (m.anonymous && m.perms === 'rw-p' && m.start % ARENA_HEAP_BYTES === 0n && reservedTo - m.start === ARENA_HEAP_BYTES)
      starts.add(m.start);
  });
  return starts;
}

/** The /proc directory of the thread of `pid` named `name`, if it has one. */
export function threadTask(pid: number, name: string): string | undefined {
  for (const tid of readdirSync(`/proc/${pid}/task`)) {
    try {
      if (readFileSync(`/proc/${pid}/task/${tid}/comm`, 'utf8').trim() === name) return `/proc/${pid}/task/${tid}`;
    } catch {
      // The thread ended while we looked.
    }
  }
  return undefined;
}

/** How often the thread at `task` has been switched in so far: its wakes, and its preemptions. */
export function taskWakes(task: string): number {
  const status = readFileSync(`${task}/status`, 'utf8');
  const n = (key: string) => Number(new RegExp(`${key}:\\s+(\\d+)`).exec(status)?.[1] ?? 0);
  return n('voluntary_ctxt_switches') + n('nonvoluntary_ctxt_switches');
}

export function alive(pid: number): boolean {
  try {
    const stat = readFileSync(`/proc/${pid}/stat`, 'utf8');
    return stat.slice(stat.lastIndexOf(')') + 2)[0] !== 'Z';
  } catch {
    return false;
  }
}

function signalTree(leader: number, pids: number[], sig: NodeJS.Signals): void {
  try {
    process.kill(-leader, sig);
  } catch {
    // The group is already gone.
  }
  for (const pid of pids) {
    try {
      process.kill(pid, sig);
    } catch {
      // Already gone.
    }
  }
}

async function waitGone(pids: number[], timeoutMs: number): Promise<void> {
  const deadline = Date.now() + timeoutMs;
  while (pids.some(alive) && Date.now() < deadline) await sleep(50);
}

/** Kills every process still tracked; synchronous so it works in an exit handler. */
export function killAllNow(): void {
  for (const m of live) {
    if (m.pid > 0) signalTree(m.pid, [m.pid, ...descendants(m.pid)], 'SIGKILL');
  }
  live.clear();
}

/** Stops every tracked process, newest first (e.g. the shell before its bus). */
export async function stopAll(): Promise<void> {
  for (const m of [...live].reverse()) await m.stop(1500);
}

let hooked = false;
export function installExitHooks(): void {
  if (hooked) return;
  hooked = true;
  process.on('exit', killAllNow);
  for (const sig of ['SIGINT', 'SIGTERM', 'SIGHUP'] as const) {
    process.once(sig, () => {
      killAllNow();
      process.exit(128 + (sig === 'SIGINT' ? 2 : sig === 'SIGTERM' ? 15 : 1));
    });
  }
}
installExitHooks();

/** Runs a short command to completion with a time bound; never a shell. */
export function run(
  command: string,
  args: string[],
  opts: { env?: NodeJS.ProcessEnv; timeoutMs?: number; input?: string; encoding?: 'utf8' | 'buffer'; maxBuffer?: number } = {},
): Promise<{ code: number | null; stdout: string; stderr: string; stdoutBuf: Buffer }> {
  return new Promise((resolve, reject) => {
    const child = execFile(
      command,
      args,
      {
        env: opts.env,
        timeout: opts.timeoutMs ?? 10_000,
        killSignal: 'SIGKILL',
        encoding: 'buffer',
        maxBuffer: opts.maxBuffer ?? 64 * 1024 * 1024,
      },
      (err, stdout, stderr) => {
        const code = err ? ((err as any).code ?? null) : 0;
        if (err && typeof (err as any).code !== 'number') {
          if ((err as any).killed) return reject(new Error(`${command} ${args.join(' ')}: timed out`));
          return reject(err);
        }
        resolve({ code, stdout: stdout.toString('utf8'), stderr: stderr.toString('utf8'), stdoutBuf: stdout });
      },
    );
    if (opts.input !== undefined) child.stdin?.end(opts.input);
  });
}
