// Outbox benchmark in Chromium against the chat test server (see README.md):
//   visible:  sendMessage → its pending entry in the DOM, in animation frames
//   confirm:  sendMessage → entry confirmed, against one bare POST from the page
//   flush:    200 messages queued offline → all confirmed after the gateway is
//             back, against 200 sequential bare POSTs from the page
//
//   node --import tsx bench/outbox/run.ts [--rounds 20] [--queued 200] [--flushes 5]
import { loadavg } from 'node:os';
import { parseArgs } from 'node:util';
import { PAGES, Teardown, launchBrowser, newContext, servePage, startTestServer, until } from '../../tests/browser/harness.ts';

const { values } = parseArgs({
  options: {
    rounds: { type: 'string', default: '20' },
    queued: { type: 'string', default: '200' },
    flushes: { type: 'string', default: '5' },
  },
});
const rounds = Number(values.rounds);
const queued = Number(values.queued);
const flushRounds = Number(values.flushes);
const teardown = new Teardown();

const median = (v: number[]) => [...v].sort((a, b) => a - b)[Math.floor(v.length / 2)];

async function main(): Promise<void> {
  try {
    const pageUrl = (await servePage(PAGES.messages, teardown)).url;
    const server = await startTestServer({ seed: 'empty' });
    teardown.add('test server', () => server.stop());
    const browser = await launchBrowser(teardown);
    const user = await server.user('bench');
    const space = await server.rest<any>('POST', '/spaces', { name: 'Bench' }, user.token);
    const channelId = space.channels.find((c: any) => c.type === 'text').id;

    const context = await newContext(browser, { timeoutMs: 60_000 });
    const page = await context.newPage();
    await page.goto(`${pageUrl}?server=${encodeURIComponent(server.url)}`);
    await page.waitForSelector('html[data-ready="1"]');
    await page.evaluate((u) => (window as any).__msg.authenticate('login', { login: u.username, password: u.password }), user);
    await until(page, 'connected', () => (window as any).__msg.appStore.getState().connection === 'connected', 20_000);

    // One entry: frames until it is in the DOM, and time until confirmed; then one bare POST.
    const one = await page.evaluate(
      async ({ channelId, rounds, server }) => {
        const m = (window as any).__msg;
        const frames: number[] = [];
        const confirm: number[] = [];
        const bare: number[] = [];
        const gone = (nonce: string) =>
          new Promise<void>((resolve) => {
            const check = () =>
              !Object.values(m.useMessages.getState().pending)
                .flat()
                .some((e: any) => e.nonce === nonce);
            if (check()) return resolve();
            const stop = m.useMessages.subscribe(() => {
              if (check()) {
                stop();
                resolve();
              }
            });
          });
        for (let i = 0; i < rounds; i++) {
          // Visible within one frame: the row is in the DOM before the first frame after the send is drawn.
          let addedAt = Infinity;
          let nonce = '';
          const observer = new MutationObserver(() => {
            if (addedAt === Infinity && document.querySelector(`[data-nonce="${nonce}"]`)) addedAt = performance.now();
          });
          observer.observe(document.body, { childList: true, subtree: true });
          const t = performance.now();
          nonce = m.sendMessage(channelId, `bench ${i}`);
          const firstFrame = new Promise<number>((resolve) => requestAnimationFrame(() => resolve(performance.now())));
          const frameAt = await firstFrame;
          await gone(nonce);
          confirm.push(performance.now() - t);
          observer.disconnect();
          frames.push(addedAt <= frameAt ? 0 : addedAt === Infinity ? 99 : 1);
          const token = await m.tokenManager.token();
          const b = performance.now();
          const res = await fetch(`${server}/api/v1/channels/${channelId}/messages`, {
            method: 'POST',
            headers: { 'content-type': 'application/json', authorization: `Bearer ${token}` },
            body: JSON.stringify({ content: `bare ${i}`, nonce: `bare-${i}-${Math.random()}`, attachmentIds: [] }),
          });
          await res.json();
          bare.push(performance.now() - b);
        }
        return { frames, confirm, bare };
      },
      { channelId, rounds, server: server.url },
    );

    // 200 queued while the server is down, flushed once the gateway is connected again; each
    // round also times 200 sequential bare POSTs, before the flush in even rounds and after it in
    // odd ones, so both see the same load and the same size of channel.
    const bareSeries = (tag: string) =>
      page.evaluate(
        async ({ channelId, queued, server, tag }) => {
          const token = await (window as any).__msg.tokenManager.token();
          const t = performance.now();
          for (let i = 0; i < queued; i++) {
            const res = await fetch(`${server}/api/v1/channels/${channelId}/messages`, {
              method: 'POST',
              headers: { 'content-type': 'application/json', authorization: `Bearer ${token}` },
              body: JSON.stringify({ content: `${tag} ${i}`, nonce: `${tag}-${i}`, attachmentIds: [] }),
            });
            await res.json();
          }
          return performance.now() - t;
        },
        { channelId, queued, server: server.url, tag },
      );
    const cdp = process.env.OUTBOX_PROFILE ? await context.newCDPSession(page) : null;
    const self = new Map<string, number>();
    async function flushOnce(tag: string): Promise<number> {
      await server.control('POST', '/restart', { downMs: 1500 });
      await until(page, 'disconnected', () => (window as any).__msg.appStore.getState().connection !== 'connected');
      await page.evaluate(
        ({ channelId, queued, tag }) => {
          const m = (window as any).__msg;
          // The test page draws every entry; the timeline draws only those on screen, so the list is hidden here.
          document.querySelector<HTMLElement>('section')!.style.display = 'none';
          for (let i = 0; i < queued; i++) m.sendMessage(channelId, `${tag} ${i}`);
          (window as any).__flush = new Promise<number>((resolve) => {
            let start = 0;
            const stop = m.appStore.subscribe((s: any) => {
              if (!start && s.connection === 'connected') start = performance.now();
            });
            const done = m.useMessages.subscribe(() => {
              if (start && m.outboxSize() === 0) {
                stop();
                done();
                resolve(performance.now() - start);
              }
            });
          });
        },
        { channelId, queued, tag },
      );
      if (cdp) {
        await cdp.send('Profiler.enable');
        await cdp.send('Profiler.start');
      }
      await page.evaluate(() => (window as any).__msg.gateway.reconnectNow());
      const ms = await page.evaluate(() => (window as any).__flush as Promise<number>);
      if (cdp) {
        const { profile } = (await cdp.send('Profiler.stop')) as any;
        const byId = new Map<number, any>(profile.nodes.map((n: any) => [n.id, n]));
        profile.samples.forEach((id: number, i: number) => {
          const n = byId.get(id);
          const key = `${n.callFrame.functionName || '(anon)'} ${n.callFrame.url.split('/').pop()}:${n.callFrame.lineNumber}`;
          self.set(key, (self.get(key) ?? 0) + (profile.timeDeltas[i] ?? 0));
        });
      }
      return ms;
    }
    const flushes: number[] = [];
    const bares: number[] = [];
    const load: number[] = [loadavg()[0]];
    for (let r = 0; r < flushRounds; r++) {
      if (r % 2 === 0) bares.push(await bareSeries(`bare${r}`));
      flushes.push(await flushOnce(`queued${r}`));
      if (r % 2 === 1) bares.push(await bareSeries(`bare${r}`));
      load.push(loadavg()[0]);
    }
    for (const [k, t] of [...self].sort((a, b) => b[1] - a[1]).slice(0, 15)) console.error(`${(t / 1000).toFixed(0)} ms ${k}`);

    // Where the flush spends its time: gaps between the posts as the server saw them (last round).
    const log = await server.control<any[]>('GET', `/requests?method=POST&path=/api/v1/channels/${channelId}/messages`);
    const contentOf = (e: any): string => {
      try {
        return String(JSON.parse(e.body).content ?? '');
      } catch {
        return '';
      }
    };
    const last = flushRounds - 1;
    const timesOf = (tag: string) => log.filter((e) => contentOf(e).startsWith(`${tag} `)).map((e) => Date.parse(e.at));
    const gaps = (t: number[]) => t.slice(1).map((v, i) => v - t[i]);

    // Order check: each round's queued messages are stored in the order they were sent.
    const stored: any[] = [];
    let before = '';
    for (;;) {
      const pageOf = await server.rest<any>('GET', `/channels/${channelId}/messages?limit=100${before}`, undefined, user.token);
      stored.unshift(...pageOf.messages);
      if (pageOf.messages.length < 100) break;
      before = `&before=${pageOf.messages[0].id}`;
    }
    const inOrder = flushes.every((_, r) => {
      const tag = `queued${r} `;
      const order = stored.filter((m) => m.content.startsWith(tag)).map((m) => Number(m.content.slice(tag.length)));
      return order.length === queued && order.every((n, i) => n === i);
    });

    const f = (n: number) => n.toFixed(1);
    const result = {
      visibleFrames: { median: median(one.frames), max: Math.max(...one.frames) },
      confirmMs: {
        median: +f(median(one.confirm)),
        bareMedian: +f(median(one.bare)),
        ratio: +(median(one.confirm) / median(one.bare)).toFixed(2),
      },
      flush: {
        queued,
        rounds: flushRounds,
        ms: flushes.map((v) => +f(v)),
        bareSequentialMs: bares.map((v) => +f(v)),
        ratios: flushes.map((v, i) => +(v / bares[i]).toFixed(2)),
        medianRatio: +median(flushes.map((v, i) => v / bares[i])).toFixed(2),
        inOrder,
        medianGapMs: median(gaps(timesOf(`queued${last}`))),
        bareMedianGapMs: median(gaps(timesOf(`bare${last}`))),
        postsSeen: timesOf(`queued${last}`).length,
      },
      loadAverage: load.map((v) => +v.toFixed(1)),
    };
    console.log(JSON.stringify(result, null, 2));
  } finally {
    await teardown.run();
  }
}

main().catch((e) => {
  console.error(e);
  process.exitCode = 1;
});
