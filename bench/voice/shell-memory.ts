// The shell's memory in a two-person call (see README.md): the real shell under
// Xvfb with PulseAudio (a Feed microphone playing a tone), signed in to the
// test server; its process tree's RSS and PSS idle after READY, then in the
// Lounge with a Chromium participant speaking, in the same run.
//
//   node --import tsx bench/voice/shell-memory.ts [--settle-ms 10000] [--engine-flag=<flag>]…
//   (another build: VELKO_BIN=<binary>; --engine-flag adds a flag to the engine's own;
//   --voice-settings '{"noiseSuppression":"off"}' starts the page with those voice settings)
import { mkdtempSync, readFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { parseArgs } from 'node:util';
import { PAGES, Teardown, servePage, voiceParticipant } from '../../tests/browser/harness.ts';
import { sleep, type CdpClient } from '../../tests/lib/cdp.ts';
import { writeToneWav } from '../../tests/lib/media.ts';
import { Managed, descendants } from '../../tests/lib/procs.ts';
import { addFeedMicrophone, playerProgram, startPulse, toneArgs } from '../../tests/lib/pulse.ts';
import { Shell, shellBinary, shellBuilt } from '../../tests/lib/shell.ts';
import { asRemoteServer, startTestServer } from '../../tests/lib/testserver.ts';
import { World } from '../../tests/lib/world.ts';
import {
  clickOn,
  findChannelRow,
  signInThroughForm,
  SIDEBAR_CHANNELS,
  SIDEBAR_DMS,
  waitForSelector,
} from '../../tests/shell/start-page.ts';
import { machine, round, sampleTree } from '../shell-start/run.ts';

const { values } = parseArgs({
  options: {
    'settle-ms': { type: 'string', default: '10000' },
    'engine-flag': { type: 'string', multiple: true },
    'voice-settings': { type: 'string' },
  },
});
const SETTLE_MS = Number(values['settle-ms']);
const teardown = new Teardown();
const median = (v: number[]) => [...v].sort((a, b) => a - b)[Math.floor(v.length / 2)];

/** Median of five samples a second apart, in MiB. */
async function memory(root: number): Promise<{ rssMiB: number; pssMiB: number; processes: number }> {
  const samples = [];
  for (let i = 0; i < 5; i++) {
    samples.push(sampleTree(root));
    await sleep(1000);
  }
  return {
    rssMiB: round(median(samples.map((s) => s.rssKiB)) / 1024),
    pssMiB: round(median(samples.map((s) => s.pssKiB)) / 1024),
    processes: samples[0].processes,
  };
}

function kib(text: string, field: string): number {
  const m = new RegExp(`^${field}:\\s+(\\d+) kB`, 'm').exec(text);
  return m ? Number(m[1]) : 0;
}

/**
 * Each process of the tree by its kind (the engine's `--type`, and the
 * service a utility process runs), with its RSS, PSS and private dirty
 * memory in MiB: where a call's memory lands.
 */
function byProcess(root: number): Record<string, { rss: number; pss: number; dirty: number }> {
  const out: Record<string, { rss: number; pss: number; dirty: number }> = {};
  for (const pid of [root, ...descendants(root)]) {
    try {
      const cmd = readFileSync(`/proc/${pid}/cmdline`, 'utf8');
      const type = /--type=([a-z-]+)/.exec(cmd)?.[1] ?? 'shell';
      const service = /--utility-sub-type=([A-Za-z.]+)/.exec(cmd)?.[1];
      let name = service ? `${type} ${service}` : type;
      while (out[name]) name += "'";
      const rollup = readFileSync(`/proc/${pid}/smaps_rollup`, 'utf8');
      out[name] = {
        rss: round(kib(readFileSync(`/proc/${pid}/status`, 'utf8'), 'VmRSS') / 1024),
        pss: round(kib(rollup, 'Pss') / 1024),
        dirty: round(kib(rollup, 'Private_Dirty') / 1024),
      };
    } catch {
      // Ended meanwhile.
    }
  }
  return out;
}

/** The page's JavaScript heap in use, in MiB. */
async function jsHeapMiB(page: CdpClient): Promise<number> {
  return round((await page.evaluate<number>('performance.memory.usedJSHeapSize')) / 1048576);
}

async function main(): Promise<void> {
  if (!shellBuilt()) throw new Error(`the shell is not built (${shellBinary()})`);
  try {
    const server = await startTestServer();
    teardown.add('test server', () => server.stop());
    const world = await World.create({ keyring: true, label: 'voice-memory' });
    teardown.add('world', () => world.dispose());
    await startPulse(world);
    await addFeedMicrophone(world);
    const player = await playerProgram(world, 'feed');
    world.adopt(new Managed('feed', player, await toneArgs(world, 440, 600), { env: { ...world.env, PULSE_SINK: 'Feed' } }));

    const remote = asRemoteServer(server);
    const shell = await Shell.launch(world, { args: [...remote.shellArgs, ...(values['engine-flag'] ?? [])] });
    teardown.add('shell', () => shell.stop());
    let page = await shell.waitForPage(60_000);
    if (values['voice-settings']) {
      // Stored before the page reads them: the page starts again with them.
      await page.evaluate(`localStorage.setItem('qn.voice', ${JSON.stringify(values['voice-settings'])}); location.reload()`);
      await sleep(2000);
      page = await shell.waitForPage(60_000);
    }
    await signInThroughForm(page, remote.address, 'demo', 'velko-demo');
    await waitForSelector(page, SIDEBAR_DMS);
    const lounge = await findChannelRow(page, 'Lounge');
    if (!lounge) throw new Error('no Lounge channel');
    await sleep(SETTLE_MS);
    const idle = await memory(shell.pid);
    const idleProcesses = byProcess(shell.pid);
    const idleJsHeap = await jsHeapMiB(page);

    const dir = mkdtempSync(join(tmpdir(), 'velko-voice-memory-'));
    writeToneWav(join(dir, 'a880.wav'), 880);
    const pageUrl = (await servePage(PAGES.voice, teardown)).url;
    const other = await voiceParticipant({ teardown, pageUrl, serverUrl: server.url, login: 'mira', wav: join(dir, 'a880.wav') });
    await other.page.evaluate((id) => (window as any).__vt.join(id), lounge);
    await clickOn(page, `${SIDEBAR_CHANNELS} [data-channel-id="${lounge}"]`);
    await page.waitForExpression(
      `window.__voice?.debugState.status === 'connected' && window.__voice.remote.size > 0`,
      30_000,
      'the shell in a call with the other',
    );
    await sleep(SETTLE_MS);
    const inCall = await memory(shell.pid);
    const inCallProcesses = byProcess(shell.pid);
    const inCallJsHeap = await jsHeapMiB(page);
    console.log(
      JSON.stringify(
        {
          machine: machine(),
          settleMs: SETTLE_MS,
          idle,
          inCall,
          processesMiB: { idle: idleProcesses, inCall: inCallProcesses },
          pageJsHeapMiB: { idle: idleJsHeap, inCall: inCallJsHeap },
          figures: {
            rssAddedMiB: round(inCall.rssMiB - idle.rssMiB),
            pssAddedMiB: round(inCall.pssMiB - idle.pssMiB),
            goal: 'RSS ≤ +40 MiB against idle after READY',
          },
        },
        null,
        2,
      ),
    );
  } finally {
    await teardown.run();
  }
}

void main().catch((e) => {
  console.error(e);
  process.exitCode = 1;
});
