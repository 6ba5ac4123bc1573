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
import { spawn } from 'node:child_process';
import { mkdtempSync, rmSync } from 'node:fs';
import { loadavg, tmpdir } from 'node:os';
import { join, resolve } from 'node:path';
import { parseArgs } from 'node:util';
import type { Browser } from 'playwright-core';
import {
  Teardown,
  encryptedDmId,
  newContext,
  serveStatic,
  signInFrame,
  startFrameWorld,
  until,
  withTimeout,
} from '../../tests/browser/harness.ts';
import { E2E_LINES } from '../../testserver/src/seedE2e.ts';
import { LIST, addPlainWorld, go, median, openTime, unlockTime, windowTime } from './steps.ts';

const { values } = parseArgs({
  options: {
    messages: { type: 'string', default: '600' },
    rounds: { type: 'string', default: '5' },
    // Another checkout (with node_modules) whose frame page runs beside this one's.
    against: { type: 'string' },
  },
});
const extra = Number(values.messages);
const rounds = Number(values.rounds);
const WINDOW = 600;
const teardown = new Teardown();

/** Builds another tree's frame page with that tree's own Vite; resolves to its page address. */
async function otherPage(tree: string, serverUrl: string): Promise<string> {
  const root = resolve(tree);
  const out = mkdtempSync(join(tmpdir(), 'velko-e2e-against-'));
  teardown.add('the other page', () => rmSync(out, { recursive: true, force: true }));
  await withTimeout(
    `vite build of ${root}`,
    240_000,
    new Promise<void>((ok, fail) => {
      const args = [
        join(root, 'node_modules/vite/bin/vite.js'),
        'build',
        '--config',
        join(root, 'web/src/frame/e2e/vite.config.ts'),
      ];
      const child = spawn(process.execPath, [...args, '--outDir', out, '--emptyOutDir'], {
        cwd: join(root, 'web'),
        stdio: ['ignore', 'pipe', 'pipe'],
      });
      let log = '';
      child.stdout.on('data', (d) => (log += d));
      child.stderr.on('data', (d) => (log += d));
      child.on('error', fail);
      child.on('exit', (code) => (code === 0 ? ok() : fail(new Error(`build failed (${code}):\n${log}`))));
    }),
  );
  const served = await serveStatic(out);
  teardown.add('the other page server', () => served.close());
  return `${served.url}index.html?server=${encodeURIComponent(serverUrl)}`;
}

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
  /** ECDH derivations the page asked for from the unlock on (one per conversation is the goal). */
  derivations: number;
  /** Web Crypto calls the sealed cold open made, by method (each is a round trip to the crypto thread). */
  coldCrypto: Record<string, number>;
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

const noRows = (): RowCounts => ({ draws: 0, measured: 0, notices: 0 });

async function round(
  browser: Browser,
  pageUrl: string,
  ids: { sealed: string; plain: string; warmup: string },
  newest: string,
  sealedFirst: boolean,
): Promise<Round> {
  const context = await newContext(browser, { viewport: { width: 1280, height: 800 }, timeoutMs: 120_000 });
  try {
    // Counts the conversation keys derived: each is one ECDH deriveBits.
    await context.addInitScript(() => {
      const w = window as any;
      w.__ecdh = 0;
      const derive = SubtleCrypto.prototype.deriveBits;
      SubtleCrypto.prototype.deriveBits = function (this: SubtleCrypto, algorithm: any, ...rest: any[]) {
        if (algorithm?.name === 'ECDH') w.__ecdh++;
        return (derive as any).call(this, algorithm, ...rest);
      };
    });
    // Counts the page's Web Crypto calls by method.
    await context.addInitScript(() => {
      const w = window as any;
      w.__subtleCalls = {};
      for (const method of ['importKey', 'digest', 'deriveBits', 'deriveKey', 'decrypt'] as const) {
        const call = SubtleCrypto.prototype[method] as (...args: unknown[]) => unknown;
        (SubtleCrypto.prototype as any)[method] = function (this: SubtleCrypto, ...args: unknown[]) {
          w.__subtleCalls[method] = (w.__subtleCalls[method] ?? 0) + 1;
          return call.apply(this, args);
        };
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
      derivations: 0,
      coldCrypto: {},
      rows: { cold: { sealed: noRows(), plain: noRows() }, window: { sealed: noRows(), plain: noRows() } },
    };
    // Where the sealed cold open's time goes: stores watched from the navigation on.
    await page.evaluate(async (id) => {
      const f = (window as any).__frame;
      const { useE2E } = await f.e2e();
      const stages: Record<string, number> = {};
      let t0 = 0;
      const mark = (k: string) => t0 && !(k in stages) && (stages[k] = performance.now() - t0);
      f.layoutStore.subscribe((s: any) => s.view?.channelId === id && !t0 && (t0 = performance.now()));
      const check = () => {
        const held = f.messages.getState().byChannel[id]?.messages ?? [];
        if (held.length) mark('messages');
        const e2e = useE2E.getState();
        if (Object.keys(e2e.peers).length > 1) mark('peerKeys');
        if (held.length && held.every((m: any) => !m.e2e || e2e.decrypted[m.id])) mark('opened');
      };
      f.messages.subscribe(check);
      useE2E.subscribe(check);
      (window as any).__stages = stages;
    }, ids.sealed);
    for (const kind of order) {
      if (kind === 'sealed') await page.evaluate(() => ((window as any).__subtleCalls = {}));
      const { value: t, counts } = await countRows(() =>
        timed(() => withTimeout(`open ${kind}`, 60_000, openTime(page, ids[kind], newest))),
      );
      [result.cold[kind], result.coldCpu[kind], result.rows.cold[kind]] = [t.wall, t.cpu, counts];
      if (kind === 'sealed') result.coldCrypto = await page.evaluate(() => ({ ...(window as any).__subtleCalls }));
    }
    result.stages = await page.evaluate(() => (window as any).__stages);
    for (const kind of order) {
      const t = await timed(() => withTimeout(`open ${kind} again`, 60_000, openTime(page, ids[kind], newest)));
      [result.warm[kind], result.warmCpu[kind]] = [t.wall, t.cpu];
    }
    for (const kind of order) {
      await openTime(page, ids[kind], newest);
      const { value: t, counts } = await countRows(() =>
        timed(() => withTimeout(`window ${kind}`, 120_000, windowTime(page, ids[kind], WINDOW)), false),
      );
      [result.window[kind], result.windowCpu[kind], result.rows.window[kind]] = [t.wall, t.cpu, counts];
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
    if (values.against) pages.against = await otherPage(values.against, server.url);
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
      console.log(
        `conversation keys derived per round (${name}) | ${results[name].map((r) => r.derivations).join(', ')} | goal 1`,
      );
    }
    for (const name of names) {
      const methods = [...new Set(results[name].flatMap((r) => Object.keys(r.coldCrypto)))].sort();
      const calls = methods.map((m) => `${m} ${median(results[name].map((r) => r.coldCrypto[m] ?? 0))}`);
      console.log(`Web Crypto calls in the sealed cold open (${name}, medians) | ${calls.join(', ')}`);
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
