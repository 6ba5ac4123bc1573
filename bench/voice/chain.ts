// Microphone chain benchmark (see README.md): the voice gate, and RNNoise
// followed by the gate, rendered offline with the page's own worklets and
// binaries, each against a pass-through render of the same input in the same
// run, in Debian's Chromium and in the shell's engine (Qt WebEngine, through a
// bare viewer under a private X server; skipped when the viewer cannot be built).
//   added delay:   when the output first reaches a tenth of its peak after the onset
//   audio cost:    (render time − pass-through render time) ÷ audio length, % of a core
//
//   node --import tsx bench/voice/chain.ts [--seconds 60] [--rounds 3]
import { spawnSync } from 'node:child_process';
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { parseArgs } from 'node:util';
import { PAGES, Teardown, launchBrowser, newContext, repoRoot, servePage } from '../../tests/browser/harness.ts';
import { CdpClient } from '../../tests/lib/cdp.ts';
import { Managed } from '../../tests/lib/procs.ts';
import { freePort } from '../../tests/lib/shell.ts';
import { World } from '../../tests/lib/world.ts';

const { values } = parseArgs({
  options: { seconds: { type: 'string', default: '60' }, rounds: { type: 'string', default: '3' } },
});
const seconds = Number(values.seconds);
const rounds = Number(values.rounds);
const teardown = new Teardown();
const median = (v: number[]) => [...v].sort((a, b) => a - b)[Math.floor(v.length / 2)];

type Render = (kind: string, seconds: number) => Promise<{ ms: number; delayMs: number }>;

/** Interleaved rounds, so a change of machine load falls on every kind alike; figures against pass-through. */
async function measure(engine: string, render: Render) {
  const kinds = ['pass', 'gate', 'rnnoise'] as const;
  const runs: Record<string, { ms: number[]; delayMs: number[] }> = {};
  for (const k of kinds) runs[k] = { ms: [], delayMs: [] };
  for (let r = 0; r < rounds; r++) {
    for (const k of kinds) {
      const res = await render(k, seconds);
      runs[k].ms.push(res.ms);
      runs[k].delayMs.push(res.delayMs);
    }
  }
  const pass = { ms: median(runs.pass.ms), delayMs: median(runs.pass.delayMs) };
  const goals = { gate: { delay: 10, cost: 1 }, rnnoise: { delay: 25, cost: 3 } };
  const rows = (['gate', 'rnnoise'] as const).map((k) => {
    const ms = median(runs[k].ms);
    return {
      chain: k === 'gate' ? 'gate' : 'RNNoise + gate',
      renderMs: Math.round(ms),
      passMs: Math.round(pass.ms),
      addedDelayMs: Number((median(runs[k].delayMs) - pass.delayMs).toFixed(2)),
      delayGoalMs: goals[k].delay,
      costPctOfCore: Number((((ms - pass.ms) / (seconds * 1000)) * 100).toFixed(2)),
      costGoalPct: goals[k].cost,
    };
  });
  return { engine, rows };
}

async function shellEngine(pageUrl: string): Promise<Render | string> {
  const dir = mkdtempSync(join(tmpdir(), 'velko-qt-viewer-'));
  teardown.add('viewer build', () => rmSync(dir, { recursive: true, force: true }));
  const binary = process.env.QT_VIEWER ?? join(dir, 'viewer');
  if (!process.env.QT_VIEWER) {
    const built = spawnSync('bash', [join(repoRoot, 'tests/browser/fixtures/qt-viewer/build.sh'), binary], {
      encoding: 'utf8',
      timeout: 300_000,
    });
    if (built.status !== 0) return `viewer not built: ${(built.stderr || '').slice(0, 300)}`;
  }
  const world = await World.create({ label: 'voice-bench' });
  teardown.add('world', () => world.dispose());
  const port = await freePort();
  const proc = new Managed('qt-viewer', binary, [pageUrl], {
    env: {
      ...world.env,
      QTWEBENGINE_DISABLE_SANDBOX: '1',
      QTWEBENGINE_REMOTE_DEBUGGING: `127.0.0.1:${port}`,
      QTWEBENGINE_CHROMIUM_FLAGS: '--disable-gpu',
    },
  });
  teardown.add('viewer', async () => void (await proc.stop()));
  const cdp = await CdpClient.connect(port, { filter: (t) => t.type === 'page' && t.url.startsWith('http'), timeoutMs: 30_000 });
  teardown.add('cdp', () => cdp.close());
  await cdp.waitForExpression(`document.documentElement.dataset.ready === '1' || undefined`, 30_000, 'the voice test page');
  return (kind, s) =>
    cdp.evaluate(`window.__vt.renderChain(${JSON.stringify(kind)}, ${s})`, { timeoutMs: 300_000 }) as ReturnType<Render>;
}

async function main(): Promise<void> {
  try {
    const pageUrl = (await servePage(PAGES.voice, teardown)).url;
    const browser = await launchBrowser(teardown);
    const page = await (await newContext(browser, { timeoutMs: 600_000 })).newPage();
    await page.goto(pageUrl);
    await page.waitForSelector('html[data-ready="1"]');
    const results = [
      await measure(`chromium ${browser.version()}`, (k, s) =>
        page.evaluate(([k, s]) => (window as any).__vt.renderChain(k, s), [k, s] as const),
      ),
    ];
    const shell = await shellEngine(pageUrl);
    if (typeof shell === 'string') console.error(`shell engine skipped: ${shell}`);
    else results.push(await measure('Qt WebEngine (the shell engine)', shell));
    console.log(JSON.stringify({ seconds, rounds, results }, null, 2));
  } finally {
    await teardown.run();
  }
}

void main().catch((e) => {
  console.error(e);
  process.exitCode = 1;
});
