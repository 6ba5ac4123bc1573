// The busy call stage (see README.md): the frame times of a page on the stage of a
// voice channel with 25 people, 4 cameras and 2 streams while speaking flips 20
// times a second, against the same stage with nobody's speaking changing, in
// interleaved windows of one run.
//
//   node --import tsx bench/video/stage.ts [--seconds 8] [--rounds 4]
import { mkdtempSync } from 'node:fs';
import { loadavg, tmpdir } from 'node:os';
import { join } from 'node:path';
import { parseArgs } from 'node:util';
import WebSocket from 'ws';
import type { Page } from 'playwright-core';
import { PAGES, Teardown, servePage, serveStatic, startTestServer, until } from '../../tests/browser/harness.ts';
import { joinVoice, signedInPerson } from '../../tests/browser/voicePeople.ts';
import { invalidations, paintsByElement, recordTrace, scriptSelfTimes, selfTimes, workCounts } from './traceSummary.ts';

const { values } = parseArgs({
  options: {
    seconds: { type: 'string', default: '8' },
    rounds: { type: 'string', default: '4' },
    /** Also records the engine timeline of one more flipping window and prints where its time went. */
    profile: { type: 'boolean', default: false },
    /** A built frame page to serve instead of this tree's (main's build, for an A/B between runs). */
    page: { type: 'string' },
  },
});
const seconds = Number(values.seconds);
const rounds = Number(values.rounds);
/** People on the stage besides the three browsers and Echo: seats held by bare gateway sessions. */
const BOTS = 21;
/** Speaking changes per second, and how many tiles each change flips. */
const FLIPS_PER_S = 20;
const FLIPPED_PER_CHANGE = 3;
const teardown = new Teardown();
const sleep = (ms: number) => new Promise((r) => setTimeout(r, ms));

/** A gateway session of `token` that stays open (heartbeats) until the run ends; resolves with its session id. */
function gatewaySession(serverUrl: string, token: string): Promise<string> {
  return new Promise((resolve, reject) => {
    const ws = new WebSocket(serverUrl.replace(/^http/, 'ws') + '/gateway');
    teardown.add('bot gateway session', () => ws.terminate());
    ws.on('message', (data) => {
      const f = JSON.parse(data.toString());
      if (f.op === 'hello') {
        ws.send(JSON.stringify({ op: 'identify', token, client: { version: '0.19.2', platform: 'linux' } }));
        const beat = setInterval(
          () => ws.readyState === 1 && ws.send(JSON.stringify({ op: 'heartbeat', t: Date.now() })),
          f.heartbeatIntervalMs,
        );
        beat.unref();
        ws.on('close', () => clearInterval(beat));
      } else if (f.t === 'READY') resolve(f.d.sessionId as string);
    });
    ws.on('error', reject);
  });
}

/**
 * Counts React's work on the page from before its first script: commits, and the
 * components each commit rendered (by name), through the hook React offers its developer
 * tools, which production builds call too. A component rendered when its fiber did work
 * in the commit; a subtree React did not enter keeps its child list, so the walk skips it
 * (as the developer tools do). Works on any build of the page, so an A/B with `--page`
 * counts both alike.
 */
function countReactWork(): void {
  const work = { commits: 0, rendered: 0, byName: {} as Record<string, number> };
  (window as any).__reactWork = work;
  const PERFORMED_WORK = 1;
  // Function, class, forwardRef and simple memo components.
  const COMPONENT_TAGS = new Set([0, 1, 11, 15]);
  const nameOf = (f: any): string => {
    const t = f.type;
    return t?.displayName || t?.name || t?.render?.name || t?.type?.name || '(anonymous)';
  };
  const walk = (next: any, prev: any): void => {
    if (COMPONENT_TAGS.has(next.tag) && (!prev || next.flags & PERFORMED_WORK)) {
      work.rendered++;
      const name = nameOf(next);
      work.byName[name] = (work.byName[name] ?? 0) + 1;
    }
    if (prev && next.child === prev.child) return;
    for (let c = next.child; c; c = c.sibling) walk(c, c.alternate);
  };
  (window as any).__REACT_DEVTOOLS_GLOBAL_HOOK__ = {
    isDisabled: false,
    supportsFiber: true,
    renderers: new Map(),
    inject: () => 1,
    onCommitFiberRoot: (_id: number, root: any) => {
      work.commits++;
      walk(root.current, root.current.alternate);
    },
    onCommitFiberUnmount: () => {},
    onPostCommitFiberRoot: () => {},
    setStrictMode: () => {},
  };
}

/**
 * The page's frame intervals (requestAnimationFrame to requestAnimationFrame) over
 * `ms`, while `flip` changes the speaking flags of people who are not heard (their
 * meters would not set them back) `FLIPS_PER_S` times a second.
 */
function frameIntervals(page: Page, ms: number, flip: boolean, flipped: string[]): Promise<number[]> {
  return page.evaluate(
    ([span, on, who, perS, perChange]) =>
      new Promise<number[]>((resolve) => {
        const { voiceStateActions, voiceStateStore, speakingStore } = (window as any).__frame.voice;
        // Where the flags live: their own store on a page that keeps them out of the voice store.
        const flagStore = speakingStore ?? voiceStateStore;
        const stores = [voiceStateStore, speakingStore].filter(Boolean);
        const counts = ((window as any).__stageWrites ??= { writes: 0, reads: 0, ms: 0 });
        // One write, counted: each store's next state is a proxy that counts the reads of
        // its fields while the write runs. Every subscriber of a store runs its selector on a
        // write, and a selector reads at least one field, so the reads count the selectors
        // (and the listeners) a write woke, whatever the machine's load.
        const countedWrite = (write: () => void) => {
          let counting = false;
          const originals = stores.map((st: any) => st.setState);
          stores.forEach((st: any, i: number) => {
            st.setState = (partial: any, replace?: boolean) => {
              const current = st.getState();
              const patch = typeof partial === 'function' ? partial(current) : partial;
              const next = replace ? patch : { ...current, ...patch };
              const proxy = new Proxy(next, {
                get(t, k, r) {
                  if (counting && typeof k === 'string') counts.reads++;
                  return Reflect.get(t, k, r);
                },
              });
              counting = true;
              originals[i](proxy, true);
              counting = false;
            };
          });
          const t0 = performance.now();
          try {
            write();
          } finally {
            stores.forEach((st: any, i: number) => (st.setState = originals[i]));
          }
          counts.ms += performance.now() - t0;
          counts.writes++;
        };
        let seed = 1;
        const random = () => ((seed = (seed * 16807) % 2147483647) - 1) / 2147483646;
        const timer = on
          ? setInterval(() => {
              const speaking = flagStore.getState().speaking;
              const flags: Record<string, boolean> = {};
              for (let i = 0; i < perChange; i++) {
                const u = who[Math.floor(random() * who.length)];
                flags[u] = !(flags[u] ?? speaking[u]);
              }
              (window as any).__stageFlips = ((window as any).__stageFlips ?? 0) + 1;
              // A meter tick's reading, written as the page's meter writes it (one flag at a
              // time on a page built before the batched write).
              countedWrite(() => {
                if (voiceStateActions.setSpeakingMany) voiceStateActions.setSpeakingMany(flags);
                else for (const u in flags) voiceStateActions.setSpeaking(u, flags[u]);
              });
            }, 1000 / perS)
          : 0;
        const out: number[] = [];
        let last = 0;
        const start = performance.now();
        const frame = (now: number) => {
          if (last) out.push(now - last);
          last = now;
          if (now - start < span) requestAnimationFrame(frame);
          else {
            clearInterval(timer);
            for (const u of who) voiceStateActions.setSpeaking(u, false);
            resolve(out);
          }
        };
        requestAnimationFrame(frame);
      }),
    [ms, flip, flipped, FLIPS_PER_S, FLIPPED_PER_CHANGE] as const,
  );
}

async function main(): Promise<void> {
  const mediaDir = mkdtempSync(join(tmpdir(), 'velko-bench-stage-'));
  const served = values.page ? await serveStatic(values.page) : await servePage(PAGES.frame, teardown);
  if (values.page) teardown.add('static server of the given page', () => served.close());
  const pageUrl = served.url;
  const server = await startTestServer({ seed: 'video-world' });
  teardown.add('test server', () => server.stop());
  const who = (login: string, hz: number, colour: [number, number, number], initScript?: () => void) =>
    signedInPerson({ login, hz, colour, pageUrl, serverUrl: server.url, teardown, mediaDir, quietConsole: /./, initScript });
  const demo = await who('demo', 440, [200, 40, 40], countReactWork);
  const others = [await who('mira', 880, [40, 200, 40]), await who('jonas', 660, [40, 40, 200])];
  const { channelId, spaceId } = await demo.page.evaluate(() => {
    const s = (window as any).__frame.appStore.getState();
    const space = Object.values(s.spaces as Record<string, any>).find((x) => x.name === 'Night Owls')!;
    const c = Object.values(s.channels as Record<string, any>).find((x) => x.spaceId === space.id && x.name === 'Echo')!;
    return { channelId: c.id as string, spaceId: space.id as string };
  });

  // Cameras: demo's own, Echo's copy of it, mira's and jonas's. Streams: demo's and Echo's copy.
  for (const p of [demo, ...others]) {
    await joinVoice(p, channelId);
    await p.page.getByRole('button', { name: 'Turn on camera' }).first().click();
  }
  await demo.page.locator('section button[aria-label="Share your screen"]').first().click();
  const popover = demo.page.getByRole('dialog', { name: 'Share your screen' });
  await popover.getByRole('radio', { name: '720p' }).click();
  await popover.getByRole('radio', { name: '30 FPS' }).click();
  await popover.getByRole('button', { name: 'Go live' }).click();
  await demo.page.locator('section button[aria-label="Stop streaming"]').first().waitFor({ timeout: 30_000 });
  // The bots sit after the browsers: tiles go by join time, and the grid scrolls, so the
  // cameras and streams stay in view (a video out of view is paused by the page).
  const bots = await server.control<{ id: string; accessToken: string }[]>('POST', '/users/bulk', {
    prefix: 'stagebot',
    count: BOTS,
    password: 'stage-bench',
    spaceIds: [spaceId],
  });
  for (const b of bots) {
    const sessionId = await gatewaySession(server.url, b.accessToken);
    await server.rest('POST', '/voice/join', { channelId, sessionId, selfMute: true }, b.accessToken);
  }

  const echoId = await demo.page.evaluate(
    () =>
      (Object.values((window as any).__frame.appStore.getState().users) as any[]).find((u) => u.username === 'echo')!
        .id as string,
  );
  await until(
    demo.page,
    "Echo's stream",
    (e) => (window as any).__frame.voice.voiceStateStore.getState().streams.some((x: any) => x.userId === e),
    30_000,
    echoId,
  );
  // Watch Echo's copy in its tile (the grid, not the focused view).
  await demo.page.evaluate((e) => {
    (window as any).__voice.watch(e, true);
    (window as any).__frame.voice.voiceStateStore.setState({ focused: null });
  }, echoId);
  const seen = async () =>
    demo.page.evaluate(() => {
      const playing = (sel: string) =>
        [...document.querySelectorAll<HTMLVideoElement>(sel)].filter((v) => v.videoWidth > 0 && !v.paused).length;
      return {
        tiles: document.querySelectorAll('section [role="group"][data-user-id]').length,
        cameras: playing('video[data-camera-of]'),
        streams: playing('video[data-stream-of]'),
      };
    });
  const t0 = Date.now();
  let stage = await seen();
  let rewatched = false;
  while ((stage.tiles < 25 || stage.cameras < 4 || stage.streams < 2) && Date.now() - t0 < 45_000) {
    await sleep(500);
    stage = await seen();
    // On a loaded machine the page sometimes pauses Echo's stream while its video moves from
    // the focused view to the tile (the media server shows it paused for demo): watch again once.
    if (!rewatched && stage.streams < 2 && Date.now() - t0 > 15_000) {
      rewatched = true;
      await demo.page.evaluate(async (e) => {
        const voice = (window as any).__voice;
        await voice.watch(e, false);
        await voice.watch(e, true);
        (window as any).__frame.voice.voiceStateStore.setState({ focused: null });
      }, echoId);
    }
  }
  if (stage.tiles < 25 || stage.cameras < 4 || stage.streams < 2) {
    const videos = await demo.page.evaluate(() =>
      [...document.querySelectorAll<HTMLVideoElement>('video')].map(
        (v) =>
          `${v.dataset.cameraOf ?? 'stream ' + v.dataset.streamOf} ${v.videoWidth}×${v.videoHeight} ${v.paused ? 'paused' : 'playing'}`,
      ),
    );
    const rooms = (await server.control('GET', '/media/rooms')).rooms.find((r: any) => r.name === channelId);
    for (const p of rooms?.participants ?? [])
      console.error(p.identity, JSON.stringify(p.tracks.map((t: any) => [t.source, t.forwardedTo, t.layerTo])));
    throw new Error(`the stage never filled: ${JSON.stringify(stage)}; ${videos.join('; ')}`);
  }
  const flipped = [...bots.map((b) => b.id), echoId];
  // The pictures are for an eye; on a loaded machine a screenshot can time out, and the
  // run's figures do not need it.
  const picture = (name: string) =>
    demo.page.screenshot({ path: join(mediaDir, name) }).catch((e) => console.error(`no ${name}: ${String(e).split('\n')[0]}`));
  await picture('stage.png');
  // The speaking look, for an eye: Echo (a camera) and the first bot (an avatar) speaking.
  const speak = (on: boolean) =>
    demo.page.evaluate(
      ([users, to]) => {
        for (const u of users) (window as any).__frame.voice.voiceStateActions.setSpeaking(u, to);
      },
      [[echoId, bots[0].id], on] as const,
    );
  await speak(true);
  await sleep(500);
  await picture('speaking.png');
  await speak(false);
  console.error(`the stage: ${join(mediaDir, 'stage.png')}, with two people speaking: ${join(mediaDir, 'speaking.png')}`);
  await sleep(2000);

  // The main thread's busy time beside the frame times: frame times under a loaded machine
  // measure the machine as much as the page; the work the page does is its own.
  const cdp = await demo.page.context().newCDPSession(demo.page);
  await cdp.send('Performance.enable');
  // The compositor's layers on the still stage, and with a third of the stage speaking: each
  // is drawn on every frame, and a count does not depend on the machine's load.
  // It also prints why each layer exists (the engine's compositing reasons, counted): a
  // speaking change that adds or removes layers costs a compositing update and new rasters.
  const layerCount = async (label: string) => {
    const tree = new Promise<{ layerId: string }[]>((resolve) =>
      cdp.once('LayerTree.layerTreeDidChange', (e) => resolve(e.layers ?? [])),
    );
    await cdp.send('LayerTree.enable');
    await demo.page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))));
    const layers = await Promise.race([tree, sleep(5000).then(() => null)]);
    if (layers) {
      const reasons = new Map<string, number>();
      for (const l of layers) {
        const r = await cdp.send('LayerTree.compositingReasons', { layerId: l.layerId }).catch(() => null);
        const key = r?.compositingReasonIds?.join('+') || '(none)';
        reasons.set(key, (reasons.get(key) ?? 0) + 1);
      }
      console.error(`layers ${label}: ${[...reasons].map(([k, n]) => `${n}× ${k}`).join(', ')}`);
    }
    await cdp.send('LayerTree.disable');
    return layers ? layers.length : NaN;
  };
  const stillLayers = await layerCount('on the still stage');
  await demo.page.evaluate(
    (users) => {
      for (const u of users) (window as any).__frame.voice.voiceStateActions.setSpeaking(u, true);
    },
    flipped.slice(0, 8),
  );
  await sleep(500);
  const speakingLayers = await layerCount('with 8 people speaking');
  await demo.page.evaluate((users) => {
    for (const u of users) (window as any).__frame.voice.voiceStateActions.setSpeaking(u, false);
  }, flipped);
  await sleep(1000);
  type ReactWork = { commits: number; rendered: number; byName: Record<string, number>; flips: number };
  const reactWork = (): Promise<ReactWork> =>
    demo.page.evaluate(() => {
      const w = (window as any).__reactWork;
      return { commits: w.commits, rendered: w.rendered, byName: { ...w.byName }, flips: (window as any).__stageFlips ?? 0 };
    });
  const metrics = async () => {
    const m = new Map((await cdp.send('Performance.getMetrics')).metrics.map((x) => [x.name, x.value]));
    return {
      react: await reactWork(),
      task: m.get('TaskDuration') ?? 0,
      script: m.get('ScriptDuration') ?? 0,
      style: (m.get('RecalcStyleDuration') ?? 0) + (m.get('LayoutDuration') ?? 0),
      layouts: m.get('LayoutCount') ?? 0,
      styles: m.get('RecalcStyleCount') ?? 0,
      at: performance.now(),
    };
  };
  // CPU time of every process of demo's browser (page, compositor and raster threads, GPU
  // process): the cost of a flip wherever it is paid, and unlike frame times it does not
  // grow with the machine's load.
  const browserCdp = await demo.page.context().browser()!.newBrowserCDPSession();
  const cpuByKind = async () => {
    const { processInfo } = (await browserCdp.send('SystemInfo.getProcessInfo' as any)) as {
      processInfo: { type: string; cpuTime: number }[];
    };
    const out: Record<string, number> = {};
    for (const p of processInfo) out[p.type] = (out[p.type] ?? 0) + p.cpuTime * 1000;
    return out;
  };
  type Busy = {
    task: number;
    script: number;
    style: number;
    layouts: number;
    styles: number;
    cpu: Record<string, number>;
    /** React's commits and components rendered over the window, the components by name, and the speaking writes. */
    react: ReactWork;
  };
  const busy: Record<'still' | 'flipping', Busy[]> = { still: [], flipping: [] };
  const runs: Record<'still' | 'flipping', number[][]> = { still: [], flipping: [] };
  const loads: number[] = [];
  for (let r = 0; r < rounds; r++) {
    // ABBA order, so a drift in the machine's load falls on both kinds alike.
    const order: ('still' | 'flipping')[] = r % 2 ? ['flipping', 'still'] : ['still', 'flipping'];
    for (const kind of order) {
      loads.push(loadavg()[0]);
      await sleep(1000);
      const before = await metrics();
      const cpuBefore = await cpuByKind();
      runs[kind].push(await frameIntervals(demo.page, seconds * 1000, kind === 'flipping', flipped));
      const after = await metrics();
      const cpuAfter = await cpuByKind();
      // Milliseconds of main-thread work per second of wall time.
      const per = 1e6 / (after.at - before.at);
      busy[kind].push({
        task: (after.task - before.task) * per,
        script: (after.script - before.script) * per,
        style: (after.style - before.style) * per,
        layouts: ((after.layouts - before.layouts) * per) / 1000,
        styles: ((after.styles - before.styles) * per) / 1000,
        cpu: Object.fromEntries(Object.entries(cpuAfter).map(([k, ms]) => [k, ((ms - (cpuBefore[k] ?? 0)) * per) / 1000])),
        react: {
          commits: after.react.commits - before.react.commits,
          rendered: after.react.rendered - before.react.rendered,
          byName: Object.fromEntries(
            Object.entries(after.react.byName)
              .map(([k, n]) => [k, n - (before.react.byName[k] ?? 0)])
              .filter(([, n]) => n),
          ),
          flips: after.react.flips - before.react.flips,
        },
      });
    }
    const last = (k: 'still' | 'flipping') => pct(runs[k][r], 0.95).toFixed(1);
    const work = (k: 'still' | 'flipping') => busy[k][r].task.toFixed(0);
    console.error(
      `round ${r + 1}: p95 still ${last('still')} ms, flipping ${last('flipping')} ms; main thread ${work('still')} / ${work('flipping')} ms/s`,
    );
  }
  const all = (k: 'still' | 'flipping') => runs[k].flat();
  const still = all('still');
  const flipping = all('flipping');
  const line = (name: string, v: number[]) =>
    `${name.padEnd(9)} ${v.length} frames, p50 ${pct(v, 0.5).toFixed(1)} ms, p95 ${pct(v, 0.95).toFixed(1)} ms, ` +
    `over 16.7 ms ${((100 * v.filter((x) => x > 16.7).length) / v.length).toFixed(1)} %, per-round p95 ` +
    runs[name as 'still' | 'flipping'].map((x) => pct(x, 0.95).toFixed(1)).join(', ');
  console.log(
    `call stage: ${stage.tiles} people, ${stage.cameras} cameras, ${stage.streams} streams; ` +
      `${rounds} interleaved rounds of ${seconds} s; load average ${loads.map((x) => x.toFixed(1)).join(', ')}`,
  );
  console.log(`composited layers: ${stillLayers} on the still stage, ${speakingLayers} with 8 people speaking`);
  console.log(line('still', still) + ' (reference)');
  console.log(line('flipping', flipping));
  const mean = (k: 'still' | 'flipping', f: Exclude<keyof Busy, 'cpu' | 'react'>) =>
    busy[k].reduce((a, x) => a + x[f], 0) / busy[k].length;
  for (const k of ['still', 'flipping'] as const)
    console.log(
      `${k.padEnd(9)} main thread busy ${mean(k, 'task').toFixed(0)} ms/s (script ${mean(k, 'script').toFixed(0)}, style and layout ${mean(k, 'style').toFixed(0)}; ` +
        `${mean(k, 'styles').toFixed(0)} style recalculations and ${mean(k, 'layouts').toFixed(0)} layouts a second)`,
    );
  console.log(`flipping main-thread work ${(mean('flipping', 'task') / mean('still', 'task')).toFixed(2)}× the still stage`);
  // React's work per speaking write: a count, whatever the machine's load. The still stage's
  // rate (the call timer, meters) is taken off the flipping windows' before dividing.
  const sum = (k: 'still' | 'flipping', f: 'commits' | 'rendered' | 'flips') => busy[k].reduce((a, x) => a + x.react[f], 0);
  const flips = sum('flipping', 'flips');
  const perFlip = (f: 'commits' | 'rendered') => (sum('flipping', f) - sum('still', f)) / Math.max(1, flips);
  const names = new Map<string, number>();
  for (const x of busy.flipping) for (const [k, n] of Object.entries(x.react.byName)) names.set(k, (names.get(k) ?? 0) + n);
  for (const x of busy.still) for (const [k, n] of Object.entries(x.react.byName)) names.set(k, (names.get(k) ?? 0) - n);
  console.log(
    `React per speaking write (${flips} writes): ${perFlip('commits').toFixed(2)} commits, ${perFlip('rendered').toFixed(1)} components rendered ` +
      `(still stage: ${sum('still', 'commits')} commits, ${sum('still', 'rendered')} components over its windows)` +
      [...names]
        .filter(([, n]) => n / Math.max(1, flips) >= 0.05)
        .sort((a, b) => b[1] - a[1])
        .slice(0, 8)
        .map(([k, n], i) => `${i ? ',' : ';'} ${k} ${(n / Math.max(1, flips)).toFixed(2)}`)
        .join(''),
  );
  const writes = await demo.page.evaluate(() => (window as any).__stageWrites as { writes: number; reads: number; ms: number });
  console.log(
    `store per speaking write (${writes.writes} writes): ${(writes.reads / Math.max(1, writes.writes)).toFixed(1)} field reads ` +
      `(the selectors and listeners it woke), ${((1000 * writes.ms) / Math.max(1, writes.writes)).toFixed(0)} µs of script inside the write`,
  );
  const cpu = (k: 'still' | 'flipping', kind?: string) =>
    busy[k].reduce((a, x) => a + (kind ? (x.cpu[kind] ?? 0) : Object.values(x.cpu).reduce((b, y) => b + y, 0)), 0) /
    busy[k].length;
  const kinds = [...new Set(busy.still.flatMap((x) => Object.keys(x.cpu)))].sort();
  for (const k of ['still', 'flipping'] as const)
    console.log(
      `${k.padEnd(9)} demo's browser CPU ${cpu(k).toFixed(0)} ms/s (${kinds.map((n) => `${n} ${cpu(k, n).toFixed(0)}`).join(', ')})`,
    );
  console.log(
    `a flip's CPU: ${(cpu('flipping') - cpu('still')).toFixed(0)} ms/s over the still stage ` +
      `(renderer ${(cpu('flipping', 'renderer') - cpu('still', 'renderer')).toFixed(0)}, GPU ${(cpu('flipping', 'GPU') - cpu('still', 'GPU')).toFixed(0)})`,
  );
  if (values.profile) {
    // The engine's own timeline of one flipping window: where the main thread's time went
    // (self time, so a paint inside a frame update counts once) and what asked for paint.
    const tracePath = join(mediaDir, 'flipping.trace.json');
    const flipsBefore = (await reactWork()).flips;
    const events = await recordTrace(cdp, () => frameIntervals(demo.page, seconds * 1000, true, flipped), tracePath);
    const tracedFlips = (await reactWork()).flips - flipsBefore;
    const top = (m: Map<string, number>, n: number) => [...m].sort((a, b) => b[1] - a[1]).slice(0, n);
    const self = new Map([...selfTimes(events)].map(([k, x]) => [`${k} (${x.n}×)`, x.ms]));
    console.log(`flipping window's main thread (${seconds} s), by self time (the trace: ${tracePath}):`);
    for (const [k, ms] of top(self, 16)) console.log(`  ${ms.toFixed(0).padStart(6)} ms  ${k}`);
    const w = workCounts(events);
    console.log(
      `  per second: ${(w.frames / seconds).toFixed(1)} main-thread frames, ${(w.paints / seconds).toFixed(1)} paints of ` +
        `${(w.megapixels / seconds).toFixed(2)} megapixels, ${(w.styled / seconds).toFixed(0)} elements restyled, ` +
        `${(w.transitionEvents / seconds).toFixed(1)} transition events; ` +
        (tracedFlips
          ? `${(w.styled / tracedFlips).toFixed(1)} elements restyled per speaking write (${tracedFlips} writes)`
          : 'no speaking write'),
    );
    const p = paintsByElement(events);
    console.log(`main-thread frames that painted: ${p.paintingFrames} of ${p.frames}; paints by element:`);
    for (const [k, n] of top(p.byElement, 10)) console.log(`  ${String(n).padStart(6)}  ${k}`);
    console.log('what asked for style and paint work, by count:');
    for (const [k, n] of top(invalidations(events), 12)) console.log(`  ${String(n).padStart(6)}  ${k}`);
    // Function names are readable with VELKO_PAGE_UNMINIFIED=1 (the page is then built unminified).
    const script = await scriptSelfTimes(cdp, () => frameIntervals(demo.page, seconds * 1000, true, flipped));
    console.log(`a further flipping window's script, by self time:`);
    for (const [k, ms] of top(script, 20)) console.log(`  ${ms.toFixed(0).padStart(6)} ms  ${k}`);
  }
  console.log(
    `flipping p95 ${pct(flipping, 0.95).toFixed(1)} ms = ${(pct(flipping, 0.95) / pct(still, 0.95)).toFixed(2)}× the still stage (goal ≤ 16.7 ms and ≤ 1.1×)`,
  );
}

function pct(v: number[], p: number): number {
  const s = [...v].sort((x, y) => x - y);
  return s[Math.min(s.length - 1, Math.max(0, Math.ceil(s.length * p) - 1))] ?? NaN;
}

main()
  .catch((e) => {
    console.error(e);
    process.exitCode = 1;
  })
  // The bots' sockets and the browsers are gone by now; nothing left is worth waiting for.
  .finally(() => teardown.run().then(() => process.exit()));
