// What the shell's engine keeps of local storage (where drafts live) when a
// process dies. The page's writes reach the engine's browser process at once,
// so a dead page process loses nothing; the browser process commits them to
// disk in batches, so a hard kill of the whole shell loses what it had not
// committed yet. The second test measures that window and prints it.
//
// The page here writes `qn.drafts` itself, in the shape the drafts module
// writes, to time the engine alone; outbox-restart.test.ts types a draft
// through the composer and kills the page process.
import { after, before, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { World } from '../lib/world.ts';
import { Shell, shellBinary, shellBuilt } from '../lib/shell.ts';
import { descendants } from '../lib/procs.ts';
import { findEntry } from '../lib/tray.ts';

function killTree(shell: Shell): void {
  for (const pid of [shell.pid, ...descendants(shell.pid)]) {
    try {
      process.kill(pid, 'SIGKILL');
    } catch {
      // Already gone.
    }
  }
}

describe('shell: local storage when a process dies', () => {
  let world: World;
  const shells: Shell[] = [];

  before(
    async () => {
      assert.ok(shellBuilt(), `the shell is not built (${shellBinary()})`);
      world = await World.create({ keyring: true, trayWatcher: true, label: 'storage-kill' });
    },
    { timeout: 60_000 },
  );

  after(
    async () => {
      for (const s of shells) await s.stop();
      await world?.dispose();
    },
    { timeout: 30_000 },
  );

  async function launch(): Promise<Shell> {
    const shell = await Shell.launch(world);
    shells.push(shell);
    await shell.waitForPage(60_000);
    return shell;
  }

  it('keeps a draft written just before the page process was killed', { timeout: 120_000 }, async () => {
    const first = await launch();
    const page = await first.page();
    const drafts = { 'http://127.0.0.1:1 10': { '21': `written ${Date.now()}` } };
    const renderer = first.pageProcess();
    assert.ok(renderer, 'the engine runs a page process');
    await page.evaluate(`localStorage.setItem('qn.drafts', ${JSON.stringify(JSON.stringify(drafts))}); true`);
    process.kill(renderer, 'SIGKILL');

    const tray = world.tray!;
    const item = await tray.waitForItem();
    await tray.click(item, findEntry(await tray.layout(item), 'Quit Velko')!.id);
    assert.deepEqual(await first.waitForExit(15_000), { code: 0, signal: null });

    const second = await launch();
    const kept = await (await second.page()).evaluate<string | null>(`localStorage.getItem('qn.drafts')`);
    assert.deepEqual(JSON.parse(kept ?? 'null'), drafts);
    await second.stop();
  });

  it('measures how much a hard kill of the whole shell loses', { timeout: 180_000 }, async () => {
    const rounds: number[] = [];
    for (let round = 0; round < 3; round++) {
      const shell = await launch();
      const page = await shell.page();
      await page.evaluate(`localStorage.clear(); true`);
      // A write every 100 ms for 12 s; each key holds the time it was written.
      await page.evaluate(`new Promise((done) => {
        let i = 0;
        const timer = setInterval(() => {
          localStorage.setItem('qn.probe.' + i++, String(Date.now()));
          if (i === 120) { clearInterval(timer); done(true); }
        }, 100);
      })`);
      const killedAt = Date.now();
      killTree(shell);
      await shell.waitForExit(15_000);

      const next = await launch();
      const stored = await (
        await next.page()
      ).evaluate<string>(
        `JSON.stringify(Object.keys(localStorage).filter((k) => k.startsWith('qn.probe.')).map((k) => [Number(k.slice(9)), Number(localStorage.getItem(k))]))`,
      );
      await next.stop();
      const kept = (JSON.parse(stored) as [number, number][]).sort((a, b) => a[0] - b[0]);
      // The engine commits in order: what survived is every write up to the newest kept one.
      assert.deepEqual(
        kept.map(([i]) => i),
        kept.map((_, i) => i),
      );
      const newestKept = kept.length ? kept[kept.length - 1][1] : killedAt - 12_000;
      rounds.push(killedAt - newestKept);
    }
    const worst = Math.max(...rounds);
    process.stdout.write(
      `# local storage lost by a hard kill: writes of the last ${rounds.join(' / ')} ms (worst ${worst} ms)\n`,
    );
    assert.ok(worst < 60_000, 'the engine commits at all');
  });
});
