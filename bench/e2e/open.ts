// Opening encrypted conversations, cold, as a person does after unlocking, and
// the 600-message window, each against the plain twin measured in the same
// page; with --against, the same rounds on another tree's frame page (main's,
// say) in the same browser against the same server, the pages taking turns.
//
// Each round is a fresh page: signed in, unlocked, a third conversation opened
// (the chat screen's code compiled), then the sealed and plain conversations
// opened cold (messages fetched; for the sealed one the peer's keys looked up,
// the conversation key derived and every drawn row decrypted), opened again
// warm, and their 600-message windows loaded. The order of sealed and plain,
// and of the pages, alternates by round.
//
//   node --import tsx bench/e2e/open.ts [--messages 600] [--rounds 5] [--against /path/to/other/tree]
//
// --trace adds, for each cold open, the main thread's tasks from its messages
// held to its draw, and for each window from its first older page to its last
// opened (a trace); --profile a CPU profile of each cold open and window and
// React's commits and component renders, and which were mounts
// (VELKO_PAGE_UNMINIFIED=1 keeps the names). Both slow the page: read their
// counts, not their times.
import { loadavg } from 'node:os';
import { parseArgs } from 'node:util';
import type { Browser } from 'playwright-core';
import {
  Teardown,
  encryptedDmId,
  newContext,
  signInFrame,
  startFrameWorld,
  until,
  withTimeout,
} from '../../tests/browser/harness.ts';
import { E2E_LINES } from '../../testserver/src/seedE2e.ts';
import { LIST, addPlainWorld, go, median, openTime, otherPage, unlockTime, windowTime } from './steps.ts';

const { values } = parseArgs({
  options: {
    messages: { type: 'string', default: '600' },
    rounds: { type: 'string', default: '5' },
    // Another checkout (with node_modules) whose frame page runs beside this one's.
    against: { type: 'string' },
    // A trace of each cold open: the main thread's tasks from the messages held to the draw.
    trace: { type: 'boolean', default: false },
    // A CPU profile of each cold open: the functions whose own time differs most, sealed against plain.
    profile: { type: 'boolean', default: false },
  },
});
const extra = Number(values.messages);
const rounds = Number(values.rounds);
const WINDOW = 600;
const teardown = new Teardown();

type Kind = 'sealed' | 'plain';

interface Pair {
  sealed: number;
  plain: number;
}

interface Round {
  cold: Pair;
  warm: Pair;
  window: Pair;
  /** The page's main-thread task time during each (less swayed by the machine's load than the wall clock). */
  coldCpu: Pair;
  warmCpu: Pair;
  windowCpu: Pair;
  /** The sealed cold open's steps, ms from the navigation: its messages held, the peer's keys known, every held one opened. */
  stages: { messages: number; peerKeys: number; opened: number };
  /** Both cold opens: ms from the navigation until the conversation's messages are held. */
  held: Pair;
  /** Both cold opens, from the messages held to the newest row drawn: the main thread's work (a trace). */
  afterHeld: Record<Kind, TraceSpan>;
  /** With --profile: each cold open's own time by function (ms), and React's commits and components rendered by name. */
  selfTime?: Record<Kind, Record<string, number>>;
  renders?: Record<Kind, { commits: number; byName: Record<string, number> }>;
  /** Both cold opens: Intl formatters constructed and script chunks fetched between the navigation and the draw. */
  coldBuilt: Record<Kind, { formatters: number; chunks: number }>;
  /** Both cold opens: the requests that went out from the navigation on, ms from it to sent and to answered (resource timing). */
  coldRequests: Record<Kind, Record<string, { sent: number; answered: number }>>;
  /** ECDH derivations the page asked for from the unlock on (one per conversation is the goal). */
  derivations: number;
  /** Web Crypto calls the sealed cold open made, by method (each is a round trip to the crypto thread). */
  coldCrypto: Record<string, number>;
  /** With --profile or --trace: the same as the cold open's for each window (the trace from its first older page to the last opened). */
  windowWatched?: Record<Kind, Watched>;
  /** Web Crypto calls the sealed window made, by method. */
  windowCrypto: Record<string, number>;
  /** What the timeline drew during the cold opens and the windows (counts, not times: the load does not sway them). */
  rows: { cold: Record<Kind, RowCounts>; window: Record<Kind, RowCounts> };
}

interface RowCounts {
  /** Message rows the DOM changed in, summed over commits: a row drawn twice counts twice. */
  draws: number;
  /** Row sizes the timeline's ResizeObserver was given. */
  measured: number;
  /** Distinct rows ever drawn as "Decrypting…". */
  notices: number;
}

/** What --profile and --trace recorded around one step. */
interface Watched {
  selfTime?: Record<string, number>;
  renders?: { commits: number; byName: Record<string, number>; mounts?: Record<string, number> };
  span?: TraceSpan;
}

const noRows = (): RowCounts => ({ draws: 0, measured: 0, notices: 0 });

/** The main thread between two of the page's marks, from a trace: its tasks, and their time by what ran. */
interface TraceSpan {
  tasks: number;
  taskMs: number;
  /** Ms by event name (script, style, layout, paint, collection…), nested events counted inside their parents too. */
  byName: Record<string, number>;
  /** Tasks by what ran at their top (an event's name and what it names: a timer's function, an event's type). */
  taskKinds: Record<string, number>;
}

const TRACED = [
  'FunctionCall',
  'TimerFire',
  'FireAnimationFrame',
  'RunMicrotasks',
  'v8.callFunction',
  'EventDispatch',
  'UpdateLayoutTree',
  'Layout',
  'PrePaint',
  'Paint',
  'Layerize',
  'MinorGC',
  'MajorGC',
  'V8.GC_SCAVENGER',
  'V8.GC_MC_BACKGROUND_MARKING',
  'ResizeObserver',
  'IntersectionObserverController::computeIntersections',
  'v8.compile',
  'v8.compileModule',
  'v8.evaluateModule',
  'ParseHTML',
  'ParseAuthorStyleSheet',
  'XHRReadyStateChange',
  'ResourceReceiveResponse',
];

interface CpuProfile {
  nodes: { id: number; callFrame: { functionName: string; url: string; lineNumber: number; columnNumber: number } }[];
  samples: number[];
  timeDeltas: number[];
}

/** Own time by function ("name file:line:column"), ms. */
function selfTimes(profile: CpuProfile): Record<string, number> {
  const byId = new Map(profile.nodes.map((n) => [n.id, n.callFrame]));
  const out: Record<string, number> = {};
  profile.samples.forEach((id, i) => {
    const f = byId.get(id);
    if (!f) return;
    const where = f.url ? ` ${f.url.split('/').pop()}:${f.lineNumber + 1}:${f.columnNumber + 1}` : '';
    const key = `${f.functionName || '(anonymous)'}${where}`;
    out[key] = (out[key] ?? 0) + (profile.timeDeltas[i + 1] ?? 0) / 1000;
  });
  return out;
}

/** Sums the renderer main thread's events between the page's marks `from` and `to` (user timing marks in the trace). */
function traceSpan(events: any[], from: string, to: string): TraceSpan {
  const mark = (name: string) => events.find((e) => e.name === name && e.cat?.includes('blink.user_timing'));
  const a = mark(from);
  const b = mark(to);
  const span: TraceSpan = { tasks: 0, taskMs: 0, byName: {}, taskKinds: {} };
  if (!a || !b) return span;
  const main = events.find((e) => e.name === 'thread_name' && e.args?.name === 'CrRendererMain' && e.pid === a.pid);
  const onMain = (e: any) => e.pid === a.pid && (!main || e.tid === main.tid) && e.ph === 'X' && e.ts >= a.ts && e.ts <= b.ts;
  const inRange = events.filter(onMain);
  const isTask = (e: any) => e.name === 'RunTask' || e.name === 'ThreadControllerImpl::RunTask';
  for (const e of inRange) {
    if (isTask(e)) {
      span.tasks++;
      span.taskMs += (e.dur ?? 0) / 1000;
      const top = inRange
        .filter((c) => !isTask(c) && c.ts >= e.ts && c.ts + (c.dur ?? 0) <= e.ts + (e.dur ?? 0))
        .sort((x, y) => (y.dur ?? 0) - (x.dur ?? 0))[0];
      const d = top?.args?.data ?? {};
      const label = top
        ? `${top.name} ${d.functionName ?? d.type ?? (d.url ? String(d.url).split('/').pop() : '') ?? ''}`.trim()
        : '(empty)';
      span.taskKinds[label] = (span.taskKinds[label] ?? 0) + 1;
    } else if (TRACED.includes(e.name)) span.byName[e.name] = (span.byName[e.name] ?? 0) + (e.dur ?? 0) / 1000;
  }
  return span;
}

async function round(
  browser: Browser,
  pageUrl: string,
  ids: { sealed: string; plain: string; warmup: string },
  newest: string,
  sealedFirst: boolean,
): Promise<Round> {
  const context = await newContext(browser, { viewport: { width: 1280, height: 800 }, timeoutMs: 120_000 });
  try {
    // Counts the conversation keys derived: each is one ECDH derivation (of bits, or of a key).
    await context.addInitScript(() => {
      const w = window as any;
      w.__ecdh = 0;
      for (const method of ['deriveBits', 'deriveKey'] as const) {
        const derive = SubtleCrypto.prototype[method] as (...args: unknown[]) => unknown;
        (SubtleCrypto.prototype as any)[method] = function (this: SubtleCrypto, algorithm: any, ...rest: unknown[]) {
          if (algorithm?.name === 'ECDH') w.__ecdh++;
          return derive.call(this, algorithm, ...rest);
        };
      }
    });
    // Counts the page's Web Crypto calls by method.
    await context.addInitScript(() => {
      const w = window as any;
      w.__subtleCalls = {};
      // The requests of each open are read from resource timing: room for a whole round's.
      performance.setResourceTimingBufferSize(100_000);
      for (const method of ['importKey', 'digest', 'deriveBits', 'deriveKey', 'decrypt'] as const) {
        const call = SubtleCrypto.prototype[method] as (...args: unknown[]) => unknown;
        (SubtleCrypto.prototype as any)[method] = function (this: SubtleCrypto, ...args: unknown[]) {
          w.__subtleCalls[method] = (w.__subtleCalls[method] ?? 0) + 1;
          return call.apply(this, args);
        };
      }
    });
    // With --profile: React's commits and the components each rendered (a stand-in for the developer tools' hook).
    if (values.profile) {
      await context.addInitScript(() => {
        const w = window as any;
        w.__renders = { on: false, commits: 0, byName: {} as Record<string, number>, mounts: {} as Record<string, number> };
        const nameOf = (t: any): string =>
          typeof t === 'function'
            ? t.displayName || t.name || '(anonymous)'
            : t?.displayName || (t?.type ? nameOf(t.type) : t?.render ? nameOf(t.render) : '?');
        w.__REACT_DEVTOOLS_GLOBAL_HOOK__ = {
          supportsFiber: true,
          renderers: new Map(),
          inject: () => 1,
          checkDCE: () => {},
          onScheduleFiberRoot: () => {},
          onCommitFiberUnmount: () => {},
          onPostCommitFiberRoot: () => {},
          onCommitFiberRoot: (_id: number, root: any) => {
            const r = w.__renders;
            if (!r.on) return;
            r.commits++;
            const stack = [root.current];
            while (stack.length) {
              const f = stack.pop();
              // PerformedWork: the component's function ran in this commit.
              if (f.type && typeof f.type !== 'string' && f.flags & 1) {
                const n = nameOf(f.type);
                r.byName[n] = (r.byName[n] ?? 0) + 1;
                // No earlier fiber: mounted in this commit, not drawn again.
                if (!f.alternate) r.mounts[n] = (r.mounts[n] ?? 0) + 1;
              }
              // A subtree that bailed out keeps the fibers (and flags) of an earlier commit.
              if (f.child && (!f.alternate || f.child !== f.alternate.child)) stack.push(f.child);
              if (f.sibling) stack.push(f.sibling);
            }
          },
        };
      });
    }
    // Counts the Intl formatters the page builds (each costs milliseconds to construct).
    await context.addInitScript(() => {
      const w = window as any;
      w.__formatters = 0;
      for (const name of [
        'DateTimeFormat',
        'NumberFormat',
        'Collator',
        'Segmenter',
        'PluralRules',
        'RelativeTimeFormat',
        'ListFormat',
      ] as const) {
        const Ctor = (Intl as any)[name];
        if (!Ctor) continue;
        const counted: object = new Proxy(Ctor, {
          construct(target, args, newTarget): object {
            w.__formatters++;
            return Reflect.construct(target, args, newTarget === counted ? target : newTarget);
          },
          apply(target, self, args) {
            w.__formatters++;
            return Reflect.apply(target, self, args);
          },
        });
        (Intl as any)[name] = counted;
      }
    });
    // Counts the row sizes the timeline measures (the list's one ResizeObserver sees every row's wrapper).
    await context.addInitScript(() => {
      const w = window as any;
      w.__rowCounts = { draws: 0, measured: 0, notices: new Set<string>() };
      const Observer = window.ResizeObserver;
      window.ResizeObserver = class extends Observer {
        constructor(callback: ResizeObserverCallback) {
          super((entries, observer) => {
            for (const e of entries) if (e.target.querySelector?.('[data-message-id]')) w.__rowCounts.measured++;
            callback(entries, observer);
          });
        }
      };
    });
    const page = await context.newPage();
    await signInFrame(page, pageUrl);
    // Counts the message rows each commit changed, and the rows ever drawn as "Decrypting…".
    await page.evaluate(() => {
      const w = window as any;
      new MutationObserver((records) => {
        const touched = new Set<Element>();
        for (const r of records) {
          const at = r.target instanceof Element ? r.target : r.target.parentElement;
          const row = at?.closest('[data-message-id]');
          if (row) touched.add(row);
          for (const n of r.addedNodes) {
            if (!(n instanceof Element)) continue;
            if (n.matches('[data-message-id]')) touched.add(n);
            for (const inner of n.querySelectorAll('[data-message-id]')) touched.add(inner);
          }
        }
        w.__rowCounts.draws += touched.size;
        for (const row of touched) {
          if (row.isConnected && row.textContent?.includes('Decrypting…'))
            w.__rowCounts.notices.add(row.getAttribute('data-message-id'));
        }
      }).observe(document.body, { subtree: true, childList: true, characterData: true, attributes: true });
    });
    const countRows = async <T>(step: () => Promise<T>): Promise<{ value: T; counts: RowCounts }> => {
      await page.evaluate(() => {
        const c = (window as any).__rowCounts;
        c.draws = 0;
        c.measured = 0;
        c.notices.clear();
      });
      const value = await step();
      // The last commit's records arrive after the step saw its DOM.
      await page.evaluate(() => new Promise((r) => requestAnimationFrame(() => setTimeout(r))));
      const counts = await page.evaluate(() => {
        const c = (window as any).__rowCounts;
        return { draws: c.draws as number, measured: c.measured as number, notices: c.notices.size as number };
      });
      return { value, counts };
    };
    await unlockTime(page);
    for (const id of Object.values(ids)) {
      await until(page, 'the conversations known', (c) => !!(window as any).__frame.appStore.getState().channels[c], 20_000, id);
    }
    await withTimeout('open the third conversation', 60_000, openTime(page, ids.warmup, E2E_LINES[0]));
    const cdp = await context.newCDPSession(page);
    await cdp.send('Performance.enable');
    const taskTime = async () => {
      const { metrics } = (await cdp.send('Performance.getMetrics')) as { metrics: { name: string; value: number }[] };
      return (metrics.find((m) => m.name === 'TaskDuration')?.value ?? 0) * 1000;
    };
    /** Wall and task time of one step; an open starts from Home (leaving the last conversation is no part of it). */
    const timed = async (step: () => Promise<number>, fromHome = true) => {
      if (fromHome) {
        await go(page, null);
        await page.waitForSelector(LIST, { state: 'detached' });
      }
      const before = await taskTime();
      const wall = await step();
      return { wall, cpu: (await taskTime()) - before };
    };
    const order: Kind[] = sealedFirst ? ['sealed', 'plain'] : ['plain', 'sealed'];
    const pair = (): Pair => ({ sealed: 0, plain: 0 });
    const result: Round = {
      cold: pair(),
      warm: pair(),
      window: pair(),
      coldCpu: pair(),
      warmCpu: pair(),
      windowCpu: pair(),
      stages: { messages: 0, peerKeys: 0, opened: 0 },
      held: pair(),
      afterHeld: {
        sealed: { tasks: 0, taskMs: 0, byName: {}, taskKinds: {} },
        plain: { tasks: 0, taskMs: 0, byName: {}, taskKinds: {} },
      },
      coldBuilt: { sealed: { formatters: 0, chunks: 0 }, plain: { formatters: 0, chunks: 0 } },
      coldRequests: { sealed: {}, plain: {} },
      derivations: 0,
      coldCrypto: {},
      windowCrypto: {},
      rows: { cold: { sealed: noRows(), plain: noRows() }, window: { sealed: noRows(), plain: noRows() } },
    };
    // Where the cold opens' time goes: stores watched from the navigation on, and marks for the trace.
    await page.evaluate(
      async (ids) => {
        const f = (window as any).__frame;
        const { useE2E } = await f.e2e();
        const stages: Record<string, number> = {};
        const held: Record<string, number> = {};
        const t0: Record<string, number> = {};
        for (const [kind, id] of Object.entries(ids)) {
          f.layoutStore.subscribe((s: any) => {
            if (s.view?.channelId !== id || t0[kind]) return;
            t0[kind] = performance.now();
            performance.mark(`nav ${kind}`);
          });
        }
        const mark = (k: string) => t0.sealed && !(k in stages) && (stages[k] = performance.now() - t0.sealed);
        const check = () => {
          for (const [kind, id] of Object.entries(ids)) {
            if (!t0[kind] || kind in held || !f.messages.getState().byChannel[id]?.messages.length) continue;
            held[kind] = performance.now() - t0[kind];
            performance.mark(`held ${kind}`);
          }
          const sealed = f.messages.getState().byChannel[ids.sealed]?.messages ?? [];
          if (sealed.length) mark('messages');
          const e2e = useE2E.getState();
          if (Object.keys(e2e.peers).length > 1) mark('peerKeys');
          if (sealed.length && sealed.every((m: any) => !m.e2e || e2e.decrypted[m.id])) mark('opened');
        };
        f.messages.subscribe(check);
        useE2E.subscribe(check);
        (window as any).__stages = stages;
        (window as any).__held = held;
        (window as any).__navAt = t0;
      },
      { sealed: ids.sealed, plain: ids.plain },
    );
    /** Starts what --trace and --profile record around one step; the returned function stops it and reads it. */
    const watch = async () => {
      const events: any[] = [];
      const collect = (e: { value: any[] }) => events.push(...e.value);
      if (values.trace) {
        cdp.on('Tracing.dataCollected', collect);
        await cdp.send('Tracing.start', {
          traceConfig: {
            includedCategories: [
              'toplevel',
              'devtools.timeline',
              'blink.user_timing',
              'v8',
              'disabled-by-default-devtools.timeline',
              '__metadata',
            ],
          },
          transferMode: 'ReportEvents',
        });
      }
      if (values.profile) {
        await page.evaluate(() => Object.assign((window as any).__renders, { on: true, commits: 0, byName: {}, mounts: {} }));
        await cdp.send('Profiler.enable');
        await cdp.send('Profiler.setSamplingInterval', { interval: 100 });
        await cdp.send('Profiler.start');
      }
      return async (from: string, to: string): Promise<Watched> => {
        const out: Watched = {};
        if (values.profile) {
          const { profile } = (await cdp.send('Profiler.stop')) as { profile: CpuProfile };
          out.selfTime = selfTimes(profile);
          out.renders = await page.evaluate(() => {
            const r = (window as any).__renders;
            r.on = false;
            return {
              commits: r.commits as number,
              byName: r.byName as Record<string, number>,
              mounts: r.mounts as Record<string, number>,
            };
          });
        }
        if (values.trace) {
          const complete = new Promise((r) => cdp.once('Tracing.tracingComplete', r));
          await cdp.send('Tracing.end');
          await complete;
          cdp.off('Tracing.dataCollected', collect);
          out.span = traceSpan(events, from, to);
        }
        return out;
      };
    };
    for (const kind of order) {
      if (kind === 'sealed') await page.evaluate(() => ((window as any).__subtleCalls = {}));
      const formattersBefore = await page.evaluate(() => (window as any).__formatters as number);
      const stop = await watch();
      const { value: t, counts } = await countRows(() =>
        timed(() => withTimeout(`open ${kind}`, 60_000, openTime(page, ids[kind], newest))),
      );
      const watched = await stop(`held ${kind}`, 'open drawn');
      if (watched.selfTime) (result.selfTime ??= { sealed: {}, plain: {} })[kind] = watched.selfTime;
      if (watched.renders)
        (result.renders ??= { sealed: { commits: 0, byName: {} }, plain: { commits: 0, byName: {} } })[kind] = watched.renders;
      if (watched.span) result.afterHeld[kind] = watched.span;
      [result.cold[kind], result.coldCpu[kind], result.rows.cold[kind]] = [t.wall, t.cpu, counts];
      result.coldBuilt[kind] = await page.evaluate(
        ({ kind, before }) => {
          const w = window as any;
          const from = w.__navAt[kind] as number;
          const chunks = performance
            .getEntriesByType('resource')
            .filter((e) => e.startTime >= from && /\.js(\?|$)/.test(e.name)).length;
          return { formatters: (w.__formatters as number) - before, chunks };
        },
        { kind, before: formattersBefore },
      );
      result.coldRequests[kind] = await page.evaluate((kind) => {
        const from = (window as any).__navAt[kind] as number;
        const out: Record<string, { sent: number; answered: number }> = {};
        for (const e of performance.getEntriesByType('resource') as PerformanceResourceTiming[]) {
          if (e.startTime < from) continue;
          const what = /\/e2e-keys/.test(e.name) ? 'key list' : /\/messages\?/.test(e.name) ? 'messages' : null;
          if (what && !out[what]) out[what] = { sent: e.startTime - from, answered: e.responseEnd - from };
        }
        return out;
      }, kind);
      if (kind === 'sealed') result.coldCrypto = await page.evaluate(() => ({ ...(window as any).__subtleCalls }));
    }
    result.held = await page.evaluate(() => (window as any).__held);
    result.stages = await page.evaluate(() => (window as any).__stages);
    for (const kind of order) {
      const t = await timed(() => withTimeout(`open ${kind} again`, 60_000, openTime(page, ids[kind], newest)));
      [result.warm[kind], result.warmCpu[kind]] = [t.wall, t.cpu];
    }
    for (const kind of order) {
      await openTime(page, ids[kind], newest);
      if (kind === 'sealed') await page.evaluate(() => ((window as any).__subtleCalls = {}));
      const stop = await watch();
      const { value: t, counts } = await countRows(() =>
        timed(() => withTimeout(`window ${kind}`, 120_000, windowTime(page, ids[kind], WINDOW)), false),
      );
      (result.windowWatched ??= { sealed: {}, plain: {} })[kind] = await stop('window start', 'window end');
      [result.window[kind], result.windowCpu[kind], result.rows.window[kind]] = [t.wall, t.cpu, counts];
      if (kind === 'sealed') result.windowCrypto = await page.evaluate(() => ({ ...(window as any).__subtleCalls }));
    }
    result.derivations = await page.evaluate(() => (window as any).__ecdh as number);
    return result;
  } finally {
    await context.close();
  }
}

async function main(): Promise<void> {
  try {
    const { server, browser, pageUrl } = await startFrameWorld(teardown, { seedE2e: extra });
    const { plain, warmup, newest, total } = await addPlainWorld(server, extra);
    const probe = await (await newContext(browser, { viewport: { width: 1280, height: 800 }, timeoutMs: 120_000 })).newPage();
    await signInFrame(probe, pageUrl);
    const sealed = await encryptedDmId(probe);
    await probe.context().close();
    const pages: Record<string, string> = { this: pageUrl };
    if (values.against) pages.against = await otherPage(values.against, server.url, teardown);
    const names = Object.keys(pages);

    const results: Record<string, Round[]> = Object.fromEntries(names.map((n) => [n, []]));
    for (let i = 0; i < rounds; i++) {
      const turn = i % 2 ? [...names].reverse() : names;
      for (const name of turn) {
        results[name].push(
          await round(browser, pages[name], { sealed, plain, warmup }, newest, (i + names.indexOf(name)) % 2 === 0),
        );
        console.error(`round ${i + 1} ${name} done`);
      }
    }

    console.log(`load ${loadavg()[0].toFixed(1)}; ${total} messages per conversation; ${rounds} rounds, a fresh page each`);
    const fig = (v: number) => `${v.toFixed(1)} ms`;
    const labels = {
      cold: 'open, cold',
      warm: 'open, warm',
      window: `${WINDOW}-message window`,
      coldCpu: 'open, cold: main-thread task time',
      warmCpu: 'open, warm: main-thread task time',
      windowCpu: `${WINDOW}-message window: main-thread task time`,
    };
    for (const figure of ['cold', 'warm', 'window', 'coldCpu', 'warmCpu', 'windowCpu'] as const) {
      const label = labels[figure];
      for (const name of names) {
        const s = median(results[name].map((r) => r[figure].sealed));
        const p = median(results[name].map((r) => r[figure].plain));
        // The ratio per round, then its median: each round's pair shares its moment's load.
        const perRound = median(results[name].map((r) => r[figure].sealed / r[figure].plain));
        console.log(
          `${label} (${name}) | sealed ${fig(s)} | plain ${fig(p)} | median of per-round ratios ${perRound.toFixed(2)}× | goal ≤ 1.15×`,
        );
      }
    }
    for (const name of names) {
      const stage = (k: 'messages' | 'peerKeys' | 'opened') => fig(median(results[name].map((r) => r.stages[k] ?? NaN)));
      console.log(
        `sealed cold open's steps from the navigation (${name}, medians) | messages held ${stage('messages')} | peer's keys ${stage('peerKeys')} | all held opened ${stage('opened')} | drawn ${fig(median(results[name].map((r) => r.cold.sealed)))}`,
      );
    }
    for (const name of names) {
      const held = (k: Kind) => fig(median(results[name].map((r) => r.held[k] ?? NaN)));
      const drawn = (k: Kind) => fig(median(results[name].map((r) => r.cold[k])));
      console.log(
        `cold opens' messages held → drawn from the navigation (${name}, medians) | sealed ${held('sealed')} → ${drawn('sealed')} | plain ${held('plain')} → ${drawn('plain')}`,
      );
      for (const kind of ['sealed', 'plain'] as const) {
        const spans = results[name].map((r) => r.afterHeld[kind]);
        const names2 = [...new Set(spans.flatMap((s) => Object.keys(s.byName)))].sort();
        const by = names2
          .map((n) => [n, median(spans.map((s) => s.byName[n] ?? 0))] as const)
          .filter(([, v]) => v >= 0.5)
          .map(([n, v]) => `${n} ${v.toFixed(1)}`);
        const built = results[name].map((r) => r.coldBuilt[kind]);
        const traced = values.trace
          ? ` | held → drawn, main thread: tasks ${median(spans.map((s) => s.tasks))}, ${fig(median(spans.map((s) => s.taskMs)))}; ${by.join(', ')}`
          : '';
        console.log(
          `cold open ${kind} (${name}, medians) | Intl formatters built ${median(built.map((b) => b.formatters))}, script chunks fetched ${median(built.map((b) => b.chunks))}${traced}`,
        );
      }
    }
    for (const name of names) {
      for (const kind of ['sealed', 'plain'] as const) {
        const all = results[name].map((r) => r.coldRequests[kind]);
        const what = [...new Set(all.flatMap((r) => Object.keys(r)))].sort();
        const at = (w: string, k: 'sent' | 'answered') => fig(median(all.map((r) => r[w]?.[k] ?? NaN)));
        console.log(
          `cold open ${kind}'s requests from the navigation (${name}, medians) | ${what.map((w) => `${w}: sent ${at(w, 'sent')}, answered ${at(w, 'answered')}`).join(' | ')}`,
        );
      }
    }
    /** Own time by function and React's renders, sealed against plain, for one step (--profile). */
    const printProfile = (step: string, watched: (r: Round) => Record<Kind, Watched> | undefined) => {
      for (const name of names) {
        const profiled = results[name].map(watched).filter((w): w is Record<Kind, Watched> => !!w?.sealed.selfTime);
        if (!profiled.length) continue;
        const fns = new Set(profiled.flatMap((w) => [...Object.keys(w.sealed.selfTime!), ...Object.keys(w.plain.selfTime!)]));
        const mean = (kind: Kind, fn: string) => profiled.reduce((a, w) => a + (w[kind].selfTime![fn] ?? 0), 0) / profiled.length;
        const rows = [...fns].map((fn) => ({ fn, sealed: mean('sealed', fn), plain: mean('plain', fn) }));
        rows.sort((a, b) => Math.abs(b.sealed - b.plain) - Math.abs(a.sealed - a.plain));
        const total = (kind: Kind) => rows.reduce((a, r) => a + r[kind], 0);
        console.log(
          `${step}'s own time by function, sealed / plain (${name}, means of ${profiled.length}; all ${total('sealed').toFixed(1)} / ${total('plain').toFixed(1)} ms; largest differences):`,
        );
        for (const r of rows.slice(0, 40)) console.log(`  ${r.sealed.toFixed(2)} / ${r.plain.toFixed(2)} ms  ${r.fn}`);
        const comps = new Set(
          profiled.flatMap((w) => [...Object.keys(w.sealed.renders!.byName), ...Object.keys(w.plain.renders!.byName)]),
        );
        const renders = (kind: Kind, c: string) => median(profiled.map((w) => w[kind].renders!.byName[c] ?? 0));
        const all = (kind: Kind) =>
          median(profiled.map((w) => Object.values(w[kind].renders!.byName).reduce((a, b) => a + b, 0)));
        const commits = (kind: Kind) => median(profiled.map((w) => w[kind].renders!.commits));
        console.log(
          `${step}'s React commits and component renders, sealed / plain (${name}, medians) | commits ${commits('sealed')} / ${commits('plain')} | renders ${all('sealed')} / ${all('plain')}`,
        );
        const diff = [...comps]
          .map((c) => ({ c, s: renders('sealed', c), p: renders('plain', c) }))
          .filter((d) => d.s !== d.p)
          .sort((a, b) => Math.abs(b.s - b.p) - Math.abs(a.s - a.p));
        console.log(`  components rendered a different number of times: ${diff.map((d) => `${d.c} ${d.s}/${d.p}`).join(', ')}`);
        const mounts = (kind: Kind, c: string) => median(profiled.map((w) => w[kind].renders!.mounts?.[c] ?? 0));
        const mounted = diff
          .map((d) => ({ c: d.c, s: mounts('sealed', d.c), p: mounts('plain', d.c) }))
          .filter((d) => d.s || d.p);
        console.log(`  of which mounts: ${mounted.map((d) => `${d.c} ${d.s}/${d.p}`).join(', ')}`);
      }
    };
    printProfile('cold open', (r) =>
      r.selfTime && r.renders
        ? {
            sealed: { selfTime: r.selfTime.sealed, renders: r.renders.sealed },
            plain: { selfTime: r.selfTime.plain, renders: r.renders.plain },
          }
        : undefined,
    );
    printProfile(`${WINDOW}-message window`, (r) => r.windowWatched);
    for (const name of names) {
      for (const kind of ['sealed', 'plain'] as const) {
        const spans = results[name].map((r) => r.windowWatched?.[kind].span).filter((s): s is TraceSpan => !!s);
        if (!spans.length) continue;
        const kinds = [...new Set(spans.flatMap((s) => Object.keys(s.taskKinds)))]
          .map((k) => [k, median(spans.map((s) => s.taskKinds[k] ?? 0))] as const)
          .filter(([, n]) => n > 0)
          .sort((a, b) => b[1] - a[1])
          .slice(0, 8)
          .map(([k, n]) => `${k} ${n}`);
        console.log(
          `${WINDOW}-message window ${kind}, main thread (${name}, medians; a trace) | tasks ${median(spans.map((s) => s.tasks))}, ${fig(median(spans.map((s) => s.taskMs)))} | by what ran at their top: ${kinds.join(', ')}`,
        );
      }
    }
    for (const name of names) {
      console.log(
        `conversation keys derived per round (${name}) | ${results[name].map((r) => r.derivations).join(', ')} | goal 1`,
      );
    }
    for (const name of names) {
      const methods = [...new Set(results[name].flatMap((r) => Object.keys(r.coldCrypto)))].sort();
      const calls = methods.map((m) => `${m} ${median(results[name].map((r) => r.coldCrypto[m] ?? 0))}`);
      console.log(`Web Crypto calls in the sealed cold open (${name}, medians) | ${calls.join(', ')}`);
      const inWindow = [...new Set(results[name].flatMap((r) => Object.keys(r.windowCrypto)))].sort();
      const windowCalls = inWindow.map((m) => `${m} ${median(results[name].map((r) => r.windowCrypto[m] ?? 0))}`);
      console.log(`Web Crypto calls in the sealed window (${name}, medians) | ${windowCalls.join(', ')}`);
    }
    for (const step of ['cold', 'window'] as const) {
      for (const name of names) {
        const m = (kind: Kind, k: keyof RowCounts) => median(results[name].map((r) => r.rows[step][kind][k]));
        const of = (kind: Kind) =>
          `draws ${m(kind, 'draws')}, measured ${m(kind, 'measured')}, "Decrypting…" ${m(kind, 'notices')}`;
        console.log(`rows, ${labels[step]} (${name}, medians) | sealed: ${of('sealed')} | plain: ${of('plain')}`);
      }
    }
    console.log(JSON.stringify(results));
  } finally {
    await teardown.run();
  }
}

main().catch((e) => {
  console.error(e);
  process.exitCode = 1;
});
