// Start-up of the real shell against the seeded chat test server (see
// README.md in this folder):
//   signIn:  process spawn → first paint of the sign-in form (no stored session)
//   stored:  process spawn → READY applied (the frame replaced the splash) and
//            → the channel list painted, with a stored session on a Space view
//   memory:  PSS/RSS summed over the shell and all its processes, idle after READY
//
//   npx tsx bench/startup/run.ts [--runs 5] [--idle-ms 5000] [--out file.json]
import { parseArgs } from 'node:util';
import { World } from '../../tests/lib/world.ts';
import { Shell, shellBinary, shellBuilt } from '../../tests/lib/shell.ts';
import { CdpClient, sleep } from '../../tests/lib/cdp.ts';
import { findEntry } from '../../tests/lib/tray.ts';
import { asRemoteServer, startTestServer } from '../../tests/lib/testserver.ts';
import { clickOn, signInThroughForm, SIDEBAR_CHANNELS, waitForSelector } from '../../tests/shell/start-page.ts';
import { machine, nowEpoch, report, round, sampleTree, stats } from '../shell-start/run.ts';

const { values: opts } = parseArgs({
  options: {
    runs: { type: 'string', default: '5' },
    'idle-ms': { type: 'string', default: '5000' },
    out: { type: 'string' },
  },
});
const RUNS = Number(opts.runs);
const IDLE_MS = Number(opts['idle-ms']);

/** The test server as a named server (see asRemoteServer), so the stored session is kept across starts. */
let remote: { address: string; shellArgs: string[] } = { address: '', shellArgs: [] };

/** PSS and RSS summed over the shell and every process below it, in MiB. */
function memoryOfTree(root: number): { pssMiB: number; rssMiB: number; processes: number } {
  const m = sampleTree(root);
  return { pssMiB: round(m.pssKiB / 1024), rssMiB: round(m.rssKiB / 1024), processes: m.processes };
}

/**
 * Records, in the page, when the frame first shows its sidebar (the data store
 * is ready: READY applied) and when a channel row first shows, each at the
 * next animation frame (the frame that paints it). Installed as soon as the
 * DevTools connection is up, normally while the splash still waits for READY.
 */
const INSTALL_PROBE = `(() => {
  if (location.protocol !== 'velko:' || !document.getElementById('root')) return null; // not the app's document yet
  if (window.__startProbe) return true;
  const probe = window.__startProbe = { ready: null, channels: null, late: false };
  const at = (key) => requestAnimationFrame(() => { if (probe[key] === null) probe[key] = performance.now(); });
  const check = () => {
    if (probe.ready === null && document.querySelector('nav[aria-label="Channels"], nav[aria-label="Direct messages"]')) at('ready');
    if (probe.channels === null && document.querySelector('nav[aria-label="Channels"] [data-channel-id]')) at('channels');
  };
  if (document.querySelector('nav[aria-label]')) probe.late = true;
  new MutationObserver(check).observe(document.documentElement, { childList: true, subtree: true });
  check();
  return true;
})()`;

/** The sign-in heading's first paint, from the page's element-timing buffer. */
const SIGNIN_PAINT = `new Promise((resolve) => {
  const pick = (list) => list.find((e) => e.identifier === 'signin-heading');
  const observer = new PerformanceObserver((l) => {
    const e = pick(l.getEntries());
    if (e) { observer.disconnect(); resolve({ origin: performance.timeOrigin, at: e.renderTime || e.loadTime }); }
  });
  observer.observe({ type: 'element', buffered: true });
})`;

/** Connects as soon as the page target exists and its document is the app's own. */
async function connectEarly(shell: Shell): Promise<CdpClient> {
  const page = await CdpClient.connect(shell.debugPort!, { timeoutMs: 60_000, filter: (t) => t.type === 'page' });
  await page.waitForExpression(`location.protocol === 'velko:' && !!document.getElementById('root')`, 60_000, 'the app document');
  return page;
}

async function quitFromTray(world: World, shell: Shell): Promise<void> {
  const tray = world.tray!;
  const item = await tray.waitForItem();
  await tray.click(item, findEntry(await tray.layout(item), 'Quit Velko')!.id);
  await shell.waitForExit(15_000);
}

interface SignInRun {
  /** Spawn → the sign-in form's first paint. */
  formPaintMs: number;
  /** Spawn → the page's time origin (process, window and engine start). */
  navigationStartMs: number;
  /** Spawn → the first contentful paint (the splash). */
  firstContentfulPaintMs: number | null;
}

async function signInRun(): Promise<SignInRun> {
  const world = await World.create({ keyring: true, trayWatcher: true, label: 'bench-signin' });
  let shell: Shell | undefined;
  try {
    const spawnedAt = nowEpoch();
    shell = await Shell.launch(world, { args: remote.shellArgs });
    const page = await connectEarly(shell);
    const paint = await page.evaluate<{ origin: number; at: number }>(SIGNIN_PAINT, { timeoutMs: 60_000 });
    const fcp = await page.evaluate<number | null>(
      `(() => { const e = performance.getEntriesByName('first-contentful-paint')[0]; return e ? e.startTime : null; })()`,
    );
    const origin = paint.origin - spawnedAt;
    return {
      formPaintMs: round(origin + paint.at),
      navigationStartMs: round(origin),
      firstContentfulPaintMs: fcp === null ? null : round(origin + fcp),
    };
  } finally {
    await shell?.stop();
    await world.dispose();
  }
}

interface StoredRun {
  navigationStartMs: number;
  refreshAnsweredMs: number | null;
  readyMs: number;
  channelListMs: number;
  idlePssMiB: number;
  idleRssMiB: number;
  processes: number;
}

async function storedRun(world: World): Promise<StoredRun> {
  const spawnedAt = nowEpoch();
  const shell = await Shell.launch(world, { args: remote.shellArgs });
  const page = await connectEarly(shell);
  await page.waitForExpression(INSTALL_PROBE, 60_000, 'the probe installed');
  const probe = await page.waitForExpression<{ ready: number; channels: number; late: boolean; origin: number }>(
    `(() => { const p = window.__startProbe; return p.ready !== null && p.channels !== null ? { ...p, origin: performance.timeOrigin } : null; })()`,
    60_000,
    'READY applied and the channel list painted',
  );
  if (probe.late) throw new Error('the frame was up before the probe could be installed: figures would be wrong');
  // Where the time went: page load began, then the token refresh answered (the gateway's hello needs it).
  const refreshEnd = await page.evaluate<number | null>(`(() => {
    const e = performance.getEntriesByType('resource').find((r) => /\\/auth\\/refresh$/.test(r.name));
    return e ? e.responseEnd : null;
  })()`);
  await sleep(IDLE_MS);
  const memory = memoryOfTree(shell.pid);
  await page.close().catch(() => {});
  await quitFromTray(world, shell);
  const since = (t: number | null) => (t === null ? null : round(probe.origin + t - spawnedAt));
  return {
    navigationStartMs: round(probe.origin - spawnedAt),
    refreshAnsweredMs: since(refreshEnd),
    readyMs: round(probe.origin + probe.ready - spawnedAt),
    channelListMs: round(probe.origin + probe.channels - spawnedAt),
    idlePssMiB: memory.pssMiB,
    idleRssMiB: memory.rssMiB,
    processes: memory.processes,
  };
}

/** Signs in once through the form and opens a Space, so later starts restore onto its channel list. */
async function storeSession(world: World): Promise<void> {
  const shell = await Shell.launch(world, { args: remote.shellArgs });
  try {
    const page = await shell.waitForPage(60_000);
    await signInThroughForm(page, remote.address, 'demo', 'velko-demo');
    await waitForSelector(page, 'button[data-space-id]');
    await clickOn(page, 'button[data-space-id]');
    await waitForSelector(page, `${SIDEBAR_CHANNELS} [data-channel-id]`);
    await sleep(600); // the layout (last view) is written 300 ms after the change
    await quitFromTray(world, shell);
  } catch (e) {
    await shell.stop();
    throw e;
  }
}

async function main(): Promise<void> {
  if (!shellBuilt()) {
    console.error(`bench: the shell is not built (${shellBinary()})`);
    process.exit(2);
  }
  const server = await startTestServer();
  remote = asRemoteServer(server);
  const storedWorld = await World.create({ keyring: true, trayWatcher: true, label: 'bench-stored' });
  try {
    const signIn: SignInRun[] = [];
    for (let i = 0; i < RUNS; i++) {
      signIn.push(await signInRun());
      console.error(`sign-in form run ${i + 1}/${RUNS}: form painted ${signIn[i].formPaintMs} ms after spawn (page load began at ${signIn[i].navigationStartMs} ms)`);
    }
    await storeSession(storedWorld);
    const stored: StoredRun[] = [];
    for (let i = 0; i < RUNS; i++) {
      const r = await storedRun(storedWorld);
      stored.push(r);
      console.error(`stored-session run ${i + 1}/${RUNS}: READY ${r.readyMs} ms, channel list ${r.channelListMs} ms, idle PSS ${r.idlePssMiB} MiB`);
    }
    const seed = await server.control<Record<string, number>>('GET', '/stats');
    const summary = {
      binary: shellBinary(),
      date: new Date().toISOString(),
      machine: machine(),
      settings: { runs: RUNS, idleMs: IDLE_MS, screen: '1600x1000x24 Xvfb', seed: 'demo', seedSize: { users: seed.users, spaces: seed.spaces, channels: seed.channels, messages: seed.messages } },
      signInFirstPaintMs: stats(signIn.map((r) => r.formPaintMs)),
      signInNavigationStartMs: stats(signIn.map((r) => r.navigationStartMs)),
      signInSplashFirstContentfulPaintMs: stats(signIn.flatMap((r) => (r.firstContentfulPaintMs === null ? [] : [r.firstContentfulPaintMs]))),
      storedNavigationStartMs: stats(stored.map((r) => r.navigationStartMs)),
      storedRefreshAnsweredMs: stats(stored.flatMap((r) => (r.refreshAnsweredMs === null ? [] : [r.refreshAnsweredMs]))),
      storedReadyMs: stats(stored.map((r) => r.readyMs)),
      storedChannelListMs: stats(stored.map((r) => r.channelListMs)),
      idleAfterReadyPssMiB: stats(stored.map((r) => r.idlePssMiB)),
      idleAfterReadyRssMiB: stats(stored.map((r) => r.idleRssMiB)),
      processes: Math.max(...stored.map((r) => r.processes)),
      runs: { signIn, stored },
    };
    await report(summary, opts.out);
  } finally {
    await storedWorld.dispose();
    await server.stop();
  }
}

main().catch((e) => {
  console.error(e);
  process.exit(1);
});
