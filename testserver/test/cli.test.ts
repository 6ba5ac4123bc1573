import { describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';

const root = join(dirname(fileURLToPath(import.meta.url)), '..');

function run(args: string[]): Promise<{ stdout: string; stderr: string; code: number | null; url: string | null }> {
  return new Promise((resolve, reject) => {
    const child = spawn(process.execPath, ['--import', 'tsx', 'src/main.ts', ...args], {
      cwd: root,
      stdio: ['ignore', 'pipe', 'pipe'],
    });
    let stdout = '';
    let stderr = '';
    // A bound for a start that hangs; a cold tsx start under a busy machine takes over 20 s.
    const timer = setTimeout(() => child.kill('SIGKILL'), 90_000);
    child.stdout.on('data', async (d: Buffer) => {
      stdout += d.toString();
      const m = /VELKO_TESTSERVER_READY (\S+)\n/.exec(stdout);
      if (m) {
        // Ready: check that it answers, then stop it the way suites do.
        const health = await fetch(`${m[1]}/health`).then(
          (r) => r.status,
          () => 0,
        );
        stdout += `health ${health}\n`;
        child.kill('SIGTERM');
      }
    });
    child.stderr.on('data', (d: Buffer) => (stderr += d.toString()));
    child.on('error', reject);
    child.on('exit', (code) => {
      clearTimeout(timer);
      resolve({ stdout, stderr, code, url: /VELKO_TESTSERVER_READY (\S+)/.exec(stdout)?.[1] ?? null });
    });
  });
}

describe('command line', () => {
  it('prints exactly one ready line with the chosen port, answers, and stops on SIGTERM', async () => {
    const r = await run(['--port', '0', '--control', '--seed', 'empty']);
    assert.match(r.url ?? '', /^http:\/\/127\.0\.0\.1:\d+$/);
    assert.equal(r.stdout.split('\n').filter((l) => l.startsWith('VELKO_TESTSERVER_READY')).length, 1);
    assert.match(r.stdout, /health 200/);
    assert.equal(r.code, 0);
  });

  it('refuses addresses other than loopback and bad values', async () => {
    for (const args of [['--host', '0.0.0.0'], ['--host', '192.168.1.5'], ['--port', 'abc'], ['--seed', 'huge'], ['--bogus']]) {
      const r = await run(args);
      assert.equal(r.code, 2, args.join(' '));
      assert.equal(r.url, null);
      assert.ok(r.stderr.length > 0);
    }
  });
});
