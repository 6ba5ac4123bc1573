// Suppression switches benchmark (see README.md), in Debian's Chromium on the voice
// test page against the test server: one person in the Echo channel switches the
// noise suppression ten times a round (off, AI, isolation and back, each waited for), and
// the page's renderer is measured against the same call before the switches, in
// the same browser. With --baseline-page, another build of the page (e.g. main's)
// does the same as another user in a browser of its own, in the same run.
//   processors:   suppression processors made during the switches, those that
//                 answered the chain's end message, and so those still running
//   filters:      isolation filters made in the call (each keeps its state in the
//                 filter's memory until the call's audio context closes), and those
//                 that answered the end message once the call was left
//   renderer:     RSS, private dirty memory and writable address space of the
//                 renderer processes, after a memory-pressure signal (every isolate collects)
//
//   node --import tsx bench/voice/switches.ts [--rounds 1] [--baseline-page <built voice test page dir>]
import { mkdtempSync, readFileSync } from 'node:fs';
import { loadavg, tmpdir } from 'node:os';
import { join } from 'node:path';
import { parseArgs } from 'node:util';
import type { Page } from 'playwright-core';
import {
  PAGES,
  Teardown,
  servePage,
  serveStatic,
  startTestServer,
  until,
  voiceParticipant,
} from '../../tests/browser/harness.ts';
import { writeNoiseWav } from '../../tests/lib/media.ts';

const { values } = parseArgs({
  options: {
    'baseline-page': { type: 'string' },
    'settle-ms': { type: 'string', default: '3000' },
    rounds: { type: 'string', default: '1' },
  },
});
const settleMs = Number(values['settle-ms']);
const rounds = Number(values.rounds);
const teardown = new Teardown();
const pause = (ms: number) => new Promise((r) => setTimeout(r, ms));
const STEPS = ['off', 'enhanced', 'isolation', 'off', 'isolation', 'enhanced', 'off', 'isolation', 'off', 'enhanced'];

const kib = (text: string, key: string) => Number(new RegExp(`^${key}:\\s+(\\d+) kB`, 'm').exec(text)?.[1] ?? 0);

/**
 * Address space mapped writable: a WebAssembly memory is committed this way in full (16 MiB
 * for each RNNoise instance) though RSS counts only the pages it has touched.
 */
function writableMiB(smaps: string): number {
  let kb = 0;
  let writable = false;
  for (const line of smaps.split('\n')) {
    const head = /^[0-9a-f]+-[0-9a-f]+ (\S+)/.exec(line);
    if (head) writable = head[1].startsWith('rw');
    else if (writable && line.startsWith('Size:')) kb += Number(/(\d+)/.exec(line)![1]);
  }
  return kb / 1024;
}

/** The renderer processes of the page's browser, summed, in MiB. */
async function renderers(page: Page) {
  const cdp = await page.context().browser()!.newBrowserCDPSession();
  const { processInfo } = (await cdp.send('SystemInfo.getProcessInfo' as never)) as {
    processInfo: { type: string; id: number }[];
  };
  await cdp.detach();
  const sum = { rss: 0, privateDirty: 0, writable: 0, processes: 0 };
  for (const p of processInfo.filter((x) => x.type === 'renderer')) {
    try {
      const rollup = readFileSync(`/proc/${p.id}/smaps_rollup`, 'utf8');
      sum.rss += kib(rollup, 'Rss') / 1024;
      sum.privateDirty += kib(rollup, 'Private_Dirty') / 1024;
      sum.writable += writableMiB(readFileSync(`/proc/${p.id}/smaps`, 'utf8'));
      sum.processes++;
    } catch {
      // a spare renderer that went away
    }
  }
  return sum;
}

async function settled(page: Page) {
  await pause(settleMs);
  const cdp = await page.context().newCDPSession(page);
  await cdp.send('Memory.simulatePressureNotification', { level: 'critical' });
  await cdp.send('HeapProfiler.collectGarbage');
  await cdp.detach();
  await pause(1000);
  return renderers(page);
}

async function measure(label: string, page: Page, echo: string) {
  const setting = (k: string, v: unknown) =>
    page.evaluate(([key, value]) => (window as any).__vt.voiceSettingsActions.set(key, value), [k, v] as const);
  await setting('noiseSuppression', 'enhanced');
  await page.evaluate(() => {
    const Base = AudioWorkletNode;
    const made: { name: string; ended: boolean }[] = ((window as any).__processors = []);
    (window as any).AudioWorkletNode = class extends Base {
      constructor(ctx: BaseAudioContext, name: string, options?: AudioWorkletNodeOptions) {
        super(ctx, name, options);
        if (name === 'voice-gate') return;
        const record = { name, ended: false };
        made.push(record);
        this.port.addEventListener('message', (e) => void (e.data === 'ended' && (record.ended = true)));
        this.port.start();
      }
    };
  });
  await page.evaluate((id) => (window as any).__vt.join(id), echo);
  await until(page, 'connected', () => (window as any).__vt.voiceStateStore.getState().status === 'connected', 30_000);
  const before = await settled(page);
  const madeBefore = await page.evaluate(() => (window as any).__processors.length as number);
  for (const kind of Array.from({ length: rounds }, () => STEPS).flat()) {
    await setting('noiseSuppression', kind);
    await until(
      page,
      `${kind} in the chain`,
      (k) => {
        const mic = (window as any).__voice.mic;
        return k === 'enhanced' ? !!mic?.denoise : k === 'isolation' ? !!mic?.isolation : !mic?.denoise && !mic?.isolation;
      },
      30_000,
      kind,
    );
  }
  const after = await settled(page);
  const processors = await page.evaluate(() => {
    const all = (window as any).__processors as { ended: boolean }[];
    return { made: all.length, ended: all.filter((p) => p.ended).length };
  });
  const filtersOf = () =>
    page.evaluate(() =>
      ((window as any).__processors as { name: string; ended: boolean }[]).filter((p) => p.name === 'deepfilter-audio-processor'),
    );
  const filtersMade = (await filtersOf()).length;
  await page.evaluate(() => (window as any).__voice.leave());
  await pause(settleMs);
  const filtersEndedAfterLeaving = (await filtersOf()).filter((p) => p.ended).length;
  const d = (k: keyof typeof before) => Number((after[k] - before[k]).toFixed(1));
  return {
    build: label,
    processorsMadeInCall: processors.made,
    madeBeforeSwitches: madeBefore,
    ended: processors.ended,
    stillRunning: processors.made - processors.ended,
    isolationFiltersMade: filtersMade,
    isolationFiltersEndedAfterLeaving: filtersEndedAfterLeaving,
    rendererBefore: {
      rssMiB: before.rss.toFixed(1),
      privateDirtyMiB: before.privateDirty.toFixed(1),
      writableMiB: before.writable.toFixed(1),
    },
    addedBySwitches: { rssMiB: d('rss'), privateDirtyMiB: d('privateDirty'), writableMiB: d('writable') },
  };
}

async function main(): Promise<void> {
  try {
    const dir = mkdtempSync(join(tmpdir(), 'velko-voice-bench-'));
    writeNoiseWav(join(dir, 'noise.wav'));
    const server = await startTestServer();
    teardown.add('test server', () => server.stop());
    const pages: [string, string, string][] = [['this tree', (await servePage(PAGES.voice, teardown)).url, 'jonas']];
    if (values['baseline-page']) {
      const served = await serveStatic(values['baseline-page']);
      teardown.add('static server of the baseline page', () => served.close());
      pages.push(['baseline', served.url, 'lena']);
    }
    const rows = [];
    for (const [label, pageUrl, login] of pages) {
      const { page } = await voiceParticipant({ teardown, pageUrl, serverUrl: server.url, login, wav: join(dir, 'noise.wav') });
      const echo = await page.evaluate(() => {
        const s = (window as any).__vt.appStore.getState();
        return Object.values(s.channels as Record<string, any>).find((c) => c.name === 'Echo')!.id as string;
      });
      rows.push(await measure(label, page, echo));
    }
    console.log(
      JSON.stringify({ load: loadavg().map((l) => Number(l.toFixed(1))), switches: STEPS.length * rounds, rows }, null, 2),
    );
  } finally {
    await teardown.run();
  }
}

void main().catch((e) => {
  console.error(e);
  process.exitCode = 1;
});
