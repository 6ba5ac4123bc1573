// Where the timeline's time goes, in Debian's Chromium on the frame test page
// built without minifying, against the demo world with a `benchmark` channel:
//   scroll:  wheeled back like run.ts under a trace: forced layouts (a layout a
//            script asked for, with the script's stack), time in layout, style
//            and script, and the functions with the most self time
//   switch:  clicks between channels already visited, under the sampling
//            profiler: the functions with the most self time per switch, the
//            style recalcs and layouts (forced or the frame's own) with the
//            elements and objects they cover; then,
//            untraced, the React commits and components each switch renders
//
//   node --import tsx bench/timeline/profile.ts [--seed-scale 20000] [--wheels 600] [--switches 40] [--parts renders]
import { writeFileSync } from 'node:fs';
import { parseArgs } from 'node:util';
import type { CDPSession, Page } from 'playwright-core';
import {
  DEMO_LOGIN,
  PAGES,
  Teardown,
  launchBrowser,
  newContext,
  servePage,
  startTestServer,
} from '../../tests/browser/harness.ts';
import { LIST, wheelBack } from './wheel.ts';

const { values: opts } = parseArgs({
  options: {
    'seed-scale': { type: 'string', default: '20000' },
    wheels: { type: 'string', default: '600' },
    'wheel-px': { type: 'string', default: '100' },
    'wheel-ms': { type: 'string', default: '16' },
    switches: { type: 'string', default: '40' },
    out: { type: 'string', default: '/tmp' },
    // `renders`: only the untraced count of what each warm switch renders and builds.
    parts: { type: 'string', default: 'all' },
  },
});
const teardown = new Teardown();
const sleep = (ms: number) => new Promise((r) => setTimeout(r, ms));

interface TraceEvent {
  name: string;
  ph: string;
  ts: number;
  dur?: number;
  tid: number;
  args?: {
    beginData?: { stackTrace?: { functionName: string; url: string; lineNumber: number }[]; dirtyObjects?: number };
    data?: { type?: string };
    elementCount?: number;
  };
}

async function trace(cdp: CDPSession, run: () => Promise<void>): Promise<TraceEvent[]> {
  const events: TraceEvent[] = [];
  cdp.on('Tracing.dataCollected', (e) => events.push(...(e.value as unknown as TraceEvent[])));
  const done = new Promise<void>((resolve) => cdp.once('Tracing.tracingComplete', () => resolve()));
  await cdp.send('Tracing.start', {
    transferMode: 'ReportEvents',
    traceConfig: {
      includedCategories: [
        'toplevel',
        'devtools.timeline',
        'disabled-by-default-devtools.timeline',
        'disabled-by-default-devtools.timeline.stack',
        'blink.user_timing',
      ],
    },
  } as never);
  await run();
  await cdp.send('Tracing.end');
  await done;
  return events;
}

function summariseTrace(events: TraceEvent[]): void {
  const main = events.find((e) => e.name === 'ParseHTML' || e.name === 'FunctionCall')?.tid;
  const on = events.filter((e) => e.tid === main && e.ph === 'X');
  const total = (name: string) => on.filter((e) => e.name === name).reduce((a, e) => a + (e.dur ?? 0), 0) / 1000;
  for (const name of [
    'FunctionCall',
    'EventDispatch',
    'TimerFire',
    'FireAnimationFrame',
    'Layout',
    'UpdateLayoutTree',
    'Paint',
    'RunMicrotasks',
  ])
    console.log(`  ${name.padEnd(20)} ${total(name).toFixed(0).padStart(7)} ms  (${on.filter((e) => e.name === name).length})`);
  const forced = new Map<string, { n: number; ms: number }>();
  for (const e of on) {
    if (e.name !== 'Layout' && e.name !== 'UpdateLayoutTree') continue;
    const stack = e.args?.beginData?.stackTrace;
    if (!stack?.length) continue;
    const key = `${e.name} ← ${stack
      .slice(0, 4)
      .map((f) => `${f.functionName || '(anonymous)'}:${f.lineNumber}`)
      .join(' ← ')}`;
    const f = forced.get(key) ?? { n: 0, ms: 0 };
    f.n++;
    f.ms += (e.dur ?? 0) / 1000;
    forced.set(key, f);
  }
  // The tasks over 50 ms, each with where its time went.
  const tasks = on.filter((e) => e.name === 'RunTask' && (e.dur ?? 0) > 50_000).sort((a, b) => b.dur! - a.dur!);
  console.log(`  tasks over 50 ms: ${tasks.length}`);
  for (const t of tasks.slice(0, 5)) {
    const inside = new Map<string, number>();
    for (const e of on)
      if (e !== t && e.ts >= t.ts && e.ts + (e.dur ?? 0) <= t.ts + t.dur! && e.name !== 'RunTask') {
        const frame = e.args?.beginData?.stackTrace?.[0];
        const key = frame ? `${e.name} ← ${frame.functionName || '(anonymous)'}:${frame.lineNumber}` : e.name;
        inside.set(key, (inside.get(key) ?? 0) + (e.dur ?? 0) / 1000);
      }
    const parts = [...inside].sort((a, b) => b[1] - a[1]).slice(0, 6);
    console.log(`    ${(t.dur! / 1000).toFixed(1)} ms: ${parts.map(([k, ms]) => `${k} ${ms.toFixed(1)}`).join('; ')}`);
  }
  console.log('  forced by script:');
  for (const [k, f] of [...forced].sort((a, b) => b[1].ms - a[1].ms).slice(0, 12))
    console.log(`    ${f.n.toString().padStart(5)} × ${f.ms.toFixed(1).padStart(7)} ms  ${k}`);
}

type Profile = {
  nodes: {
    id: number;
    callFrame: { functionName: string; url: string; lineNumber: number; columnNumber: number };
    hitCount?: number;
  }[];
  samples?: number[];
  startTime: number;
  endTime: number;
};

function selfTimes(profile: Profile, per: number, label: string): void {
  const interval = (profile.endTime - profile.startTime) / profile.samples!.length;
  const self = new Map<string, number>();
  for (const n of profile.nodes) {
    const f = n.callFrame;
    const key = `${f.functionName || '(anonymous)'} ${f.url.split('/').pop()}:${f.lineNumber + 1}`;
    self.set(key, (self.get(key) ?? 0) + (n.hitCount ?? 0) * interval);
  }
  self.delete('(idle) :0');
  const busy = [...self.values()].reduce((a, b) => a + b, 0) / 1000;
  console.log(`  busy ${busy.toFixed(0)} ms, ${(busy / per).toFixed(1)} ms per ${label}; self time:`);
  for (const [k, us] of [...self].sort((a, b) => b[1] - a[1]).slice(0, 30))
    console.log(`    ${(us / 1000).toFixed(1).padStart(8)} ms  ${k}`);
}

/** How long after the click a switch's main-thread work is counted: its first frames. */
const SWITCH_WINDOW_US = 100_000;

/**
 * Where a switch's time goes, per switch: from the trace, every task that runs
 * in the click and the 100 ms after it, split by self time (each event's time
 * less that of the events inside it), so that what is neither script, style nor
 * layout (pre-paint, paint, layerizing, the compositor commit, garbage
 * collection, the task's own overhead) shows too; from the sampling profile,
 * React's phases (render, DOM mutations, layout effects with the layouts they
 * force, passive effects).
 */
function switchPhases(events: TraceEvent[], profile: Profile, switches: number): void {
  const main = events.find((e) => e.name === 'FunctionCall')?.tid;
  const on = events.filter((e) => e.tid === main && e.ph === 'X').sort((a, b) => a.ts - b.ts || b.dur! - a.dur!);
  const clicks = on.filter((e) => e.name === 'EventDispatch' && e.args?.data?.type === 'click');
  // Each event's self time and the top-level task it runs in.
  const self = new Map<TraceEvent, number>();
  const top = new Map<TraceEvent, TraceEvent>();
  const open: TraceEvent[] = [];
  for (const e of on) {
    while (open.length && open.at(-1)!.ts + (open.at(-1)!.dur ?? 0) <= e.ts) open.pop();
    self.set(e, e.dur ?? 0);
    const outer = open.at(-1);
    if (outer) self.set(outer, self.get(outer)! - (e.dur ?? 0));
    top.set(e, open[0] ?? e);
    open.push(e);
  }
  const spent = new Map<string, { ms: number; n: number }>();
  // Style recalcs and layouts, those a script forced apart from the frame's
  // own: a forced one left out often reappears as one of the frame's, so
  // only their sum and the elements and objects they cover show a cut.
  const passes = { style: { n: 0, forced: 0, elements: 0 }, layout: { n: 0, forced: 0, objects: 0 } };
  let busy = 0;
  for (const click of clicks) {
    const tasks = new Set(
      on.filter((e) => top.get(e) === e && e.ts + (e.dur ?? 0) >= click.ts && e.ts < click.ts + SWITCH_WINDOW_US),
    );
    for (const t of tasks) busy += (t.dur ?? 0) / 1000;
    for (const e of on) {
      if (!tasks.has(top.get(e)!)) continue;
      const forced = e.args?.beginData?.stackTrace?.length ? 1 : 0;
      if (e.name === 'UpdateLayoutTree' && e.args?.elementCount) {
        passes.style.n++;
        passes.style.forced += forced;
        passes.style.elements += e.args.elementCount;
      } else if (e.name === 'Layout') {
        passes.layout.n++;
        passes.layout.forced += forced;
        passes.layout.objects += e.args?.beginData?.dirtyObjects ?? 0;
      }
      const stack = e.args?.beginData?.stackTrace?.[0];
      let key = e.name === 'FunctionCall' || e.name === 'v8.callFunction' ? 'script' : e.name;
      if (e.name === 'EventDispatch') key = `event ${e.args?.data?.type}`;
      else if ((e.name === 'Layout' || e.name === 'UpdateLayoutTree') && stack)
        key += ` forced by ${stack.functionName || '(anonymous)'}`;
      const s = spent.get(key) ?? { ms: 0, n: 0 };
      s.ms += self.get(e)! / 1000;
      s.n++;
      spent.set(key, s);
    }
  }
  const n = Math.max(1, clicks.length);
  console.log(
    `  per switch, main-thread tasks in the click and the ${SWITCH_WINDOW_US / 1000} ms after it (${clicks.length} clicks): ${(busy / n).toFixed(1)} ms; self time (count):`,
  );
  for (const [k, s] of [...spent].sort((a, b) => b[1].ms - a[1].ms).slice(0, 16))
    console.log(`    ${(s.ms / n).toFixed(1).padStart(6)} ms  (${(s.n / n).toFixed(1)})  ${k}`);
  const { style, layout } = passes;
  console.log(
    `  per switch: ${(style.n / n).toFixed(2)} style recalcs of some element (${(style.forced / n).toFixed(2)} forced) over ${(style.elements / n).toFixed(0)} elements; ${(layout.n / n).toFixed(2)} layouts (${(layout.forced / n).toFixed(2)} forced) over ${(layout.objects / n).toFixed(0)} objects`,
  );

  const byId = new Map(profile.nodes.map((n) => [n.id, n]));
  const parent = new Map<number, number>();
  for (const n of profile.nodes as { id: number; children?: number[] }[]) for (const c of n.children ?? []) parent.set(c, n.id);
  const interval = (profile.endTime - profile.startTime) / profile.samples!.length / 1000;
  const phases = new Map<string, number>();
  const PHASES: [string, RegExp][] = [
    ['layout effects (and the layouts they force)', /^commitHookEffectListMount$|^commitLayoutEffects$/],
    ['passive effects', /^commitPassive(Un)?[mM]ount/],
    ['DOM mutations', /^recursivelyTraverseMutationEffects$|^commitMutationEffects/],
    ['render', /^(workLoopSync|renderRootSync|workLoopConcurrent)$/],
  ];
  for (const sample of profile.samples!) {
    const names: string[] = [];
    for (let id: number | undefined = sample; id !== undefined; id = parent.get(id))
      names.push(byId.get(id)!.callFrame.functionName);
    const phase = PHASES.find(([, re]) => names.some((n) => re.test(n)))?.[0];
    if (phase) phases.set(phase, (phases.get(phase) ?? 0) + interval);
  }
  console.log('  per switch, React:');
  for (const [k] of PHASES) console.log(`    ${((phases.get(k) ?? 0) / switches).toFixed(1).padStart(6)} ms  ${k}`);
}

async function profiled(cdp: CDPSession, run: () => Promise<void>): Promise<Profile> {
  await cdp.send('Profiler.enable');
  await cdp.send('Profiler.setSamplingInterval', { interval: 100 });
  await cdp.send('Profiler.start');
  await run();
  return (await cdp.send('Profiler.stop')).profile as Profile;
}

/**
 * Installed before the page's scripts: React's devtools hook, which while
 * `window.__renders` is set counts the commits and the components each commit
 * rendered (by name: the page is built without minifying). A component counts
 * when its fiber is new in this commit's tree and either mounted or did work;
 * a subtree React skipped keeps the fibers of the commit before.
 */
function countRenders(): void {
  const w = window as any;
  let before = new Set<object>();
  const nameOf = (type: any): string | null => {
    if (typeof type === 'function') return type.displayName || type.name || '(anonymous)';
    const inner = type && typeof type === 'object' ? type.render || type.type : null;
    return inner ? nameOf(inner) : null;
  };
  w.__REACT_DEVTOOLS_GLOBAL_HOOK__ = {
    supportsFiber: true,
    renderers: new Map(),
    inject: () => 1,
    onCommitFiberRoot: (_id: unknown, root: any) => {
      const r = w.__renders;
      if (!r) return;
      r.commits++;
      const now = new Set<object>();
      // Each fiber with the name of the nearest named component above it: an
      // anonymous one (a library's inner component, an inline memo) is told
      // apart by where it sits.
      const stack: [any, string][] = [[root.current, '']];
      while (stack.length) {
        const [f, owner] = stack.pop()!;
        now.add(f);
        let name = nameOf(f.type);
        if (name === '(anonymous)') name = `(anonymous in ${owner})`;
        // Flag 1 is React's PerformedWork: the component's function ran.
        if (name && !before.has(f) && (f.alternate === null || f.flags & 1)) r.byName[name] = (r.byName[name] ?? 0) + 1;
        for (let c = f.child; c; c = c.sibling) stack.push([c, name && !name.startsWith('(') ? name : owner]);
      }
      before = now;
    },
    onCommitFiberUnmount: () => {},
    onPostCommitFiberRoot: () => {},
    checkDCE: () => {},
  };
  // Elements put into and taken out of the document while counting, each
  // with the elements inside it.
  const size = (n: Node) => (n instanceof Element ? 1 + n.getElementsByTagName('*').length : 0);
  const count = (records: MutationRecord[]) => {
    const r = w.__renders;
    if (!r) return;
    for (const m of records) {
      for (const n of m.addedNodes) r.added += size(n);
      for (const n of m.removedNodes) r.removed += size(n);
    }
  };
  const observer = new MutationObserver(count);
  w.__takeMutations = () => count(observer.takeRecords());
  const watch = () => observer.observe(document, { childList: true, subtree: true });
  if (document.documentElement) watch();
  else document.addEventListener('readystatechange', watch, { once: true });
}

interface Renders {
  commits: number;
  byName: Record<string, number>;
  /** Elements put into the document, and taken out of it. */
  added: number;
  removed: number;
}

/**
 * Per warm switch: React commits and components rendered until the frame after
 * the channel's newest row exists (what that first frame waited for), and
 * those 500 ms after the click, with the components most rendered first.
 */
async function rendersPerSwitch(page: Page, channels: { id: string; last: string | null }[], switches: number): Promise<void> {
  const sum = (r: Renders) => Object.values(r.byName).reduce((a, b) => a + b, 0);
  const first: Renders[] = [];
  const all: Renders[] = [];
  for (let i = 0; i < switches; i++) {
    const c = channels[i % channels.length];
    await sleep(300);
    const painted = page.evaluate(
      (last) =>
        new Promise<Renders>((resolve) => {
          const w = window as any;
          w.__renders = { commits: 0, byName: {}, added: 0, removed: 0 };
          const look = () => {
            if (!document.querySelector(`[data-message-id="${last}"]`)) return requestAnimationFrame(look);
            w.__takeMutations();
            const snap = structuredClone(w.__renders);
            requestAnimationFrame(() => resolve(snap));
          };
          requestAnimationFrame(look);
        }),
      c.last,
    );
    await page.locator(`nav[data-region="sidebar"] [data-channel-id="${c.id}"]`).first().click();
    first.push(await painted);
    await sleep(500);
    all.push(
      await page.evaluate(() => {
        (window as any).__takeMutations();
        return structuredClone((window as any).__renders) as Renders;
      }),
    );
  }
  await page.evaluate(() => ((window as any).__renders = null));
  const mean = (xs: number[]) => (xs.reduce((a, b) => a + b, 0) / xs.length).toFixed(1);
  console.log(
    `  per switch (${switches}): until the newest row is painted ${mean(first.map((r) => r.commits))} commits, ${mean(first.map(sum))} components; within 500 ms ${mean(all.map((r) => r.commits))} commits, ${mean(all.map(sum))} components`,
  );
  console.log(
    `    elements added / removed: until painted ${mean(first.map((r) => r.added))} / ${mean(first.map((r) => r.removed))}; within 500 ms ${mean(all.map((r) => r.added))} / ${mean(all.map((r) => r.removed))}`,
  );
  const byName = new Map<string, number>();
  for (const r of first) for (const [k, n] of Object.entries(r.byName)) byName.set(k, (byName.get(k) ?? 0) + n);
  console.log(
    `    until painted: ${[...byName]
      .sort((a, b) => b[1] - a[1])
      .slice(0, 40)
      .map(([k, n]) => `${k} ${(n / switches).toFixed(1)}`)
      .join(', ')}`,
  );
}

async function openChannel(page: Page, space: string, channelId: string): Promise<void> {
  await page.locator('nav[aria-label="Spaces"] [data-space-id]', { hasText: space }).click();
  await page.locator(`nav[data-region="sidebar"] [data-channel-id="${channelId}"]`).first().click();
}

async function main(): Promise<void> {
  try {
    const server = await startTestServer({ seed: 'demo', seedScale: Number(opts['seed-scale']) });
    teardown.add('test server', () => server.stop());
    const { url } = await servePage({ ...PAGES.frame, env: { VELKO_PAGE_UNMINIFIED: '1' } }, teardown);
    const browser = await launchBrowser(teardown);
    const page = await (await newContext(browser, { viewport: { width: 1280, height: 800 }, timeoutMs: 60_000 })).newPage();
    await page.addInitScript(countRenders);
    await page.goto(`${url}index.html?server=${encodeURIComponent(server.url)}`);
    await page.waitForSelector('html[data-ready="1"]');
    await page.evaluate((body) => (window as any).__frame.authenticate('login', body), DEMO_LOGIN);
    await page.waitForSelector('nav[aria-label="Spaces"] [data-space-id]');
    const channels = await page.evaluate(() => {
      const s = (window as any).__frame.appStore.getState();
      return Object.values(s.channels)
        .filter((c: any) => c.spaceId && c.type === 'text')
        .map((c: any) => ({
          id: c.id as string,
          name: c.name as string,
          space: s.spaces[c.spaceId].name as string,
          last: (c.lastMessageId ?? null) as string | null,
        }));
    });
    const bench = channels.find((c) => c.name === 'benchmark')!;
    await openChannel(page, bench.space, bench.id);
    await page.waitForSelector(`section[aria-label="#benchmark"] ${LIST} [data-message-id]`);
    await sleep(1500);
    const cdp = await page.context().newCDPSession(page);
    const traced = opts.parts !== 'renders';
    let profile: Profile | undefined;

    if (traced) {
      console.log(`scroll: ${opts.wheels} wheel events of ${opts['wheel-px']} px every ${opts['wheel-ms']} ms`);
      const events = await trace(cdp, async () => {
        profile = await profiled(cdp, () =>
          wheelBack(page, cdp, Number(opts.wheels), Number(opts['wheel-px']), Number(opts['wheel-ms'])),
        );
      });
      summariseTrace(events);
      writeFileSync(`${opts.out}/timeline-scroll.trace.json`, JSON.stringify(events));
      selfTimes(profile!, Number(opts.wheels), 'wheel event');
      writeFileSync(`${opts.out}/timeline-scroll.cpuprofile`, JSON.stringify(profile));
    }

    // Warm switches: every Night Owls text channel with messages visited once, then clicked in turn.
    const owls = channels.filter((c) => c.space === bench.space && c.id !== bench.id);
    for (const c of owls) {
      await openChannel(page, c.space, c.id);
      await sleep(400);
    }
    const switches = Number(opts.switches);
    const clickAll = async () => {
      for (let i = 0; i < switches; i++) {
        const c = owls[i % owls.length];
        await page.locator(`nav[data-region="sidebar"] [data-channel-id="${c.id}"]`).first().click();
        await page.waitForSelector(`section[aria-label="#${c.name}"]`);
        await page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))));
      }
    };
    console.log(`switch: ${switches} warm switches among ${owls.length} channels`);
    if (traced) {
      const switchEvents = await trace(cdp, async () => {
        profile = await profiled(cdp, clickAll);
      });
      summariseTrace(switchEvents);
      writeFileSync(`${opts.out}/timeline-switch.trace.json`, JSON.stringify(switchEvents));
      selfTimes(profile!, switches, 'switch');
      switchPhases(switchEvents, profile!, switches);
      writeFileSync(`${opts.out}/timeline-switch.cpuprofile`, JSON.stringify(profile));
    }
    await rendersPerSwitch(
      page,
      owls.filter((c) => c.last),
      switches,
    );
  } finally {
    await teardown.run();
  }
}

main().catch((e) => {
  console.error(e);
  process.exitCode = 1;
});
