// A "local trial" shell for the start-up tests and benchmark: the page built
// with a 127.0.0.1 address as its built-in default server (so the address the
// user types on the sign-in screen, a local one, is honoured after a restart,
// as in scripts/run.sh), embedded into its own CMake build. The build folders
// live under the system's temporary folder and are reused: a second run only
// repacks the page and relinks.
//
// VELKO_START_BIN names a shell built this way already and skips all of it.
import { spawn } from 'node:child_process';
import { existsSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { REPO_ROOT } from '../lib/shell.ts';

/** Nothing listens here; the tests type the test server's address instead. */
export const TRIAL_DEFAULT_SERVER = 'http://127.0.0.1:47';

const BUILD_ROOT = process.env.VELKO_START_BUILD_DIR ?? join(tmpdir(), 'velko-start-shell');
const PAGE_DIR = join(BUILD_ROOT, 'web-dist');
const CMAKE_DIR = join(BUILD_ROOT, 'build');

function run(cmd: string, args: string[], env: NodeJS.ProcessEnv = process.env, cwd = REPO_ROOT, timeoutMs = 900_000): Promise<void> {
  return new Promise((ok, fail) => {
    const child = spawn(cmd, args, { cwd, env, stdio: ['ignore', 'pipe', 'pipe'] });
    let out = '';
    child.stdout.on('data', (d) => (out = (out + d).slice(-20_000)));
    child.stderr.on('data', (d) => (out = (out + d).slice(-20_000)));
    const timer = setTimeout(() => child.kill('SIGKILL'), timeoutMs);
    child.on('error', fail);
    child.on('exit', (code) => {
      clearTimeout(timer);
      if (code === 0) ok();
      else fail(new Error(`${cmd} ${args.join(' ')} failed (${code}):\n${out}`));
    });
  });
}

let built: Promise<string> | undefined;

/** Builds (once per process) and returns the path of the trial shell. */
export function trialShell(): Promise<string> {
  const given = process.env.VELKO_START_BIN;
  if (given) return Promise.resolve(given);
  built ??= (async () => {
    await run(process.execPath, [join(REPO_ROOT, 'node_modules/vite/bin/vite.js'), 'build', '--outDir', PAGE_DIR, '--emptyOutDir'],
      { ...process.env, VITE_DEFAULT_SERVER: TRIAL_DEFAULT_SERVER },
      join(REPO_ROOT, 'web'),
    );
    if (!existsSync(join(CMAKE_DIR, 'build.ninja'))) {
      await run('cmake', ['-S', '.', '-B', CMAKE_DIR, '-G', 'Ninja', '-DCMAKE_BUILD_TYPE=Release', '-DVELKO_BUILD_TESTS=OFF', `-DVELKO_WEB_DIST=${PAGE_DIR}`]);
    }
    await run('cmake', ['--build', CMAKE_DIR, '--target', 'velko']);
    return join(CMAKE_DIR, 'src', 'velko');
  })();
  return built;
}
