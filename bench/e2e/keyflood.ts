// A server repeating one person's key list: fifty E2E_KEYS_UPDATED events of a
// 1,000-entry list reaching demo's page at once (then the list as it is), and
// the gateway dropped and back, resumed and afresh. With --against, the same
// rounds on another tree's frame page (main's, say) in the same browser
// against the same server, the pages taking turns. Run by hand; it asserts
// nothing.
//
//   node --import tsx bench/e2e/keyflood.ts [--rounds 3] [--events 50] [--against /path/to/other/tree]
//
// Figures per page: Web Crypto checks (raw public keys imported), the main
// thread's task time and the wall time from the flood's first event to the
// list as it is shown; key-list requests (GET /users/…/e2e-keys) after a resume
// and after a fresh READY.
import { loadavg } from 'node:os';
import { parseArgs } from 'node:util';
import type { Browser, Page } from 'playwright-core';
import {
  Teardown,
  encryptedDmId,
  newContext,
  signInFrame,
  startFrameWorld,
  type TestServer,
} from '../../tests/browser/harness.ts';
import { freshKey } from '../../testserver/src/seedE2e.ts';
import { go, median, otherPage, unlockTime } from './steps.ts';

const { values } = parseArgs({
  options: {
    rounds: { type: 'string', default: '3' },
    events: { type: 'string', default: '50' },
    against: { type: 'string' },
  },
});
const rounds = Number(values.rounds);
const events = Number(values.events);
const LIST_LENGTH = 1000;
const teardown = new Teardown();

interface Round {
  checks: number;
  taskMs: number;
  wallMs: number;
  resumeLookups: number;
  readyLookups: number;
}

const sleep = (ms: number) => new Promise((r) => setTimeout(r, ms));

async function theirList(page: Page, userId: string): Promise<unknown> {
  return page.evaluate(async (id) => (await (window as any).__frame.e2e()).useE2E.getState().peers[id] ?? null, userId);
}

async function round(browser: Browser, server: TestServer, pageUrl: string): Promise<Round> {
  const context = await newContext(browser, { viewport: { width: 1280, height: 800 }, timeoutMs: 120_000 });
  try {
    const page = await context.newPage();
    await page.addInitScript(() => {
      const w = window as any;
      const subtle = crypto.subtle;
      const importKey = subtle.importKey.bind(subtle);
      w.__checks = 0;
      subtle.importKey = ((format: string, ...rest: unknown[]) => {
        if (format === 'raw' && (rest[1] as { name?: string })?.name === 'ECDH') w.__checks++;
        return (importKey as any)(format, ...rest);
      }) as typeof subtle.importKey;
    });
    await signInFrame(page, pageUrl, 'demo');
    const demoId = await page.evaluate(() => (window as any).__frame.appStore.getState().me.id as string);
    await unlockTime(page);
    const dm = await encryptedDmId(page);
    await go(page, dm);
    const miraId = await page.evaluate(
      ([c, me]) => ((window as any).__frame.appStore.getState().channels[c].recipientIds as string[]).find((u) => u !== me)!,
      [dm, demoId] as const,
    );
    const real = (await server.control<any>('GET', `/e2e/${miraId}`)).keys;
    const deadline0 = Date.now() + 30_000;
    while (JSON.stringify(await theirList(page, miraId)) !== JSON.stringify(real) && Date.now() < deadline0) await sleep(100);

    const long = [...Array.from({ length: LIST_LENGTH - real.length }, freshKey), ...real];
    const cdp = await context.newCDPSession(page);
    await cdp.send('Performance.enable');
    const taskTime = async () => {
      const { metrics } = (await cdp.send('Performance.getMetrics')) as { metrics: { name: string; value: number }[] };
      return (metrics.find((m) => m.name === 'TaskDuration')?.value ?? 0) * 1000;
    };
    const checksBefore = await page.evaluate(() => (window as any).__checks as number);
    const taskBefore = await taskTime();
    const started = Date.now();
    const event = { t: 'E2E_KEYS_UPDATED', d: { userId: miraId, keys: long } };
    // A control body holds six lists of this size.
    const bursts = [];
    for (let i = 0; i < events; i += 6) {
      bursts.push(
        server.control('POST', '/dispatch/burst', { userId: demoId, events: Array(Math.min(6, events - i)).fill(event) }),
      );
    }
    await Promise.all(bursts);
    await server.control('POST', '/dispatch', { userId: demoId, t: 'E2E_KEYS_UPDATED', d: { userId: miraId, keys: real } });
    // Settled: the list as it is shown, and no check for a while.
    const deadline = Date.now() + 300_000;
    let last = -1;
    for (;;) {
      const shown = JSON.stringify(await theirList(page, miraId)) === JSON.stringify(real);
      const checks = await page.evaluate(() => (window as any).__checks as number);
      if ((shown && checks === last) || Date.now() > deadline) break;
      last = checks;
      await sleep(300);
    }
    const wallMs = Date.now() - started - 300;
    const taskMs = (await taskTime()) - taskBefore;
    const checks = (await page.evaluate(() => (window as any).__checks as number)) - checksBefore;

    const lookups: string[] = [];
    page.on('request', (r) => {
      if (/\/e2e-keys$/.test(new URL(r.url()).pathname)) lookups.push(r.url());
    });
    const frames: string[] = [];
    page.on('websocket', (ws) =>
      ws.on('framereceived', ({ payload }) => {
        const f = JSON.parse(String(payload));
        if (f.op === 'dispatch') frames.push(f.t);
      }),
    );
    await server.control('POST', '/close', { userId: demoId, code: 4000, reason: 'bench drop' });
    const d1 = Date.now() + 20_000;
    while (!frames.includes('RESUMED') && Date.now() < d1) await sleep(50);
    await sleep(3000);
    const resumeLookups = lookups.length;
    await server.control('POST', '/reconnect', { userId: demoId, op: 'invalid_session' });
    const d2 = Date.now() + 20_000;
    while (!frames.includes('READY') && Date.now() < d2) await sleep(50);
    await sleep(3000);
    const readyLookups = lookups.length - resumeLookups;
    return { checks, taskMs, wallMs, resumeLookups, readyLookups };
  } finally {
    await context.close();
  }
}

async function main(): Promise<void> {
  try {
    const { server, browser, pageUrl } = await startFrameWorld(teardown);
    const pages: Record<string, string> = { this: pageUrl };
    if (values.against) pages.against = await otherPage(values.against, server.url, teardown);
    const names = Object.keys(pages);
    const results: Record<string, Round[]> = Object.fromEntries(names.map((n) => [n, []]));
    for (let i = 0; i < rounds; i++) {
      for (const name of i % 2 ? [...names].reverse() : names) {
        results[name].push(await round(browser, server, pages[name]));
        console.error(`round ${i + 1} ${name}: ${JSON.stringify(results[name].at(-1))}`);
      }
    }
    console.log(
      `load ${loadavg()[0].toFixed(1)}; ${events} events of a ${LIST_LENGTH}-entry list, then the list as it is; ${rounds} rounds`,
    );
    for (const name of names) {
      const r = results[name];
      const m = (k: keyof Round) => median(r.map((x) => x[k]));
      console.log(
        `${name}: checks ${m('checks')}, main-thread task time ${m('taskMs').toFixed(0)} ms, wall ${m('wallMs').toFixed(0)} ms; ` +
          `key-list requests after a resume ${m('resumeLookups')}, after a fresh READY ${m('readyLookups')}`,
      );
    }
  } finally {
    await teardown.run();
  }
}

main().catch((e) => {
  console.error(e);
  process.exitCode = 1;
});
