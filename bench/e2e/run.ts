// Encrypted conversations benchmark in Chromium on the real chat screen against
// the chat test server's demo world with extra sealed messages (see README.md).
// Every figure is set against a reference measured in the same run:
//   open:    a conversation opened until its newest rows are drawn as text,
//            demo and mira's encrypted one against a plain twin of the same size
//   send:    Enter → the message confirmed and drawn, encrypted against plain
//   file:    a large file attached, Enter → confirmed, encrypted against plain
//   unlock:  the passphrase → ready, against python3-cryptography's PBKDF2 with
//            the backup's rounds; and the longest frame meanwhile
//   window:  the newest page, then older pages until 600 messages are held (and opened)
//   memory:  the page's processes' peak while a file is sealed and uploaded
//   image:   a large picture from the other person shown, sealed against plain
//   heap:    after scrolling through 5,000 messages, and after signing out
//
//   node --import tsx bench/e2e/run.ts [--messages 600] [--rounds 7] [--file-mib 50] [--file-rounds 3]
//                                      [--image-mib 20] [--heap-messages 5000]
import { execFileSync } from 'node:child_process';
import { randomBytes } from 'node:crypto';
import { mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { loadavg, tmpdir } from 'node:os';
import { join } from 'node:path';
import { parseArgs } from 'node:util';
import type { Browser, Page } from 'playwright-core';
import {
  DEMO_LOGIN,
  Teardown,
  encryptedDmId,
  signInFrame,
  startFrameWorld,
  newContext,
  until,
  withTimeout,
} from '../../tests/browser/harness.ts';
import { E2E_LINES, E2E_SEED as SEED, conversationKey, gcm } from '../../testserver/src/seedE2e.ts';
import { makePng } from '../../tests/lib/messageKinds.ts';
import { LIST, addPlainWorld, demoBackupAt, go, median, openTime, unlockTime, windowTime } from './steps.ts';
import type { TestServer } from '../../tests/lib/testserver.ts';

const { values } = parseArgs({
  options: {
    messages: { type: 'string', default: '600' },
    rounds: { type: 'string', default: '7' },
    'file-mib': { type: 'string', default: '50' },
    'file-rounds': { type: 'string', default: '3' },
    'image-mib': { type: 'string', default: '20' },
    'heap-messages': { type: 'string', default: '5000' },
    'unlock-rounds': { type: 'string', default: '600000' },
    // A comma-separated choice of unlock, open, send, file, window, picture, heap (default: all).
    only: { type: 'string' },
  },
});
// The world holds enough messages for both the window and the heap's scroll.
const extra = Math.max(Number(values.messages), Number(values['heap-messages']));
const rounds = Number(values.rounds);
// Sealing adds AES-GCM's 16-byte tag, and the server takes files of at most 50 MiB:
// the plain file is that much smaller, so the sealed one still fits.
const fileBytes = Number(values['file-mib']) * 1024 * 1024 - 16;
const fileRounds = Number(values['file-rounds']);
const imageBytes = Number(values['image-mib']) * 1024 * 1024;
const heapMessages = Number(values['heap-messages']);
const WINDOW = 600;
const unlockRounds = Number(values['unlock-rounds']);
const want = (section: string) => !values.only || values.only.split(',').includes(section);
/** Rounds of a section, none when it was not chosen. */
const roundsOf = (section: string, n: number) => (want(section) ? n : 0);
const teardown = new Teardown();

const ms = (v: number | undefined) => `${v?.toFixed(1)} ms`;
const ratio = (a: number, b: number) => `${(a / b).toFixed(2)}×`;

/** Enter in the composer → the message confirmed (no pending row) and drawn; ms from the key. */
async function sendTime(page: Page, text: string): Promise<number> {
  const box = page.getByRole('textbox', { name: /^Message / });
  await box.fill(text);
  const result = page.evaluate(
    ({ text, LIST }) =>
      new Promise<number>((resolve) => {
        let t0 = 0;
        document.addEventListener('keydown', (e) => e.key === 'Enter' && (t0 = performance.now()), { capture: true, once: true });
        const obs = new MutationObserver(() => {
          if (!t0 || document.querySelector('[data-nonce]')) return;
          const rows = [...document.querySelectorAll(`${LIST} [data-message-id]`)];
          if (!rows.some((r) => r.textContent?.includes(text))) return;
          obs.disconnect();
          resolve(performance.now() - t0);
        });
        obs.observe(document.body, { subtree: true, childList: true, characterData: true });
      }),
    { text, LIST },
  );
  await box.press('Enter');
  return result;
}

/** Large files go to the page from disk (the browser driver refuses big buffers). */
async function fileTime(page: Page, name: string, bytes: number): Promise<number> {
  const dir = mkdtempSync(join(tmpdir(), 'velko-e2e-bench-'));
  try {
    const path = join(dir, name);
    writeFileSync(path, Buffer.alloc(bytes, 7));
    await page.locator('section input[type="file"]').setInputFiles(path);
    return await sendTime(page, `file ${name}`);
  } finally {
    rmSync(dir, { recursive: true, force: true });
  }
}

function pythonPbkdf2Ms(iterations: number): number {
  const script = `
import time
from cryptography.hazmat.primitives import hashes
from cryptography.hazmat.primitives.kdf.pbkdf2 import PBKDF2HMAC
best = None
for _ in range(3):
    t = time.perf_counter()
    PBKDF2HMAC(algorithm=hashes.SHA256(), length=32, salt=b"0123456789abcdef", iterations=${iterations}).derive(b"velko owl lantern")
    d = (time.perf_counter() - t) * 1000
    best = d if best is None else min(best, d)
print(best)
`;
  return Number(execFileSync('/usr/bin/python3', ['-c', script], { encoding: 'utf8' }).trim());
}

/** Resident memory of the browser's processes alive now, by kind, from /proc (KiB → bytes). */
async function processMemory(browser: Browser): Promise<() => { renderers: number; all: number }> {
  const cdp = await browser.newBrowserCDPSession();
  const { processInfo } = (await cdp.send('SystemInfo.getProcessInfo' as any)) as {
    processInfo: { type: string; id: number }[];
  };
  await cdp.detach();
  const rss = (pid: number) => {
    try {
      return Number(/VmRSS:\s+(\d+)/.exec(readFileSync(`/proc/${pid}/status`, 'utf8'))?.[1] ?? 0) * 1024;
    } catch {
      return 0;
    }
  };
  return () => {
    let renderers = 0;
    let all = 0;
    for (const p of processInfo) {
      const r = rss(p.id);
      all += r;
      if (p.type === 'renderer') renderers += r;
    }
    return { renderers, all };
  };
}

/** The peak above the start of each kind of memory while `work` runs, sampled every 5 ms. */
async function peakDuring<T>(
  sample: () => { renderers: number; all: number },
  work: () => Promise<T>,
): Promise<{ value: T; renderers: number; all: number }> {
  const start = sample();
  let peak = { ...start };
  const timer = setInterval(() => {
    const now = sample();
    peak = { renderers: Math.max(peak.renderers, now.renderers), all: Math.max(peak.all, now.all) };
  }, 5);
  try {
    const value = await work();
    return { value, renderers: peak.renderers - start.renderers, all: peak.all - start.all };
  } finally {
    clearInterval(timer);
  }
}

/** Multipart upload of `bytes` to a channel as the token's owner. */
async function uploadAs(server: TestServer, token: string, channelId: string, bytes: Buffer, name: string, type: string) {
  const form = new FormData();
  form.append('file', new Blob([new Uint8Array(bytes)], { type }), name);
  const res = await fetch(`${server.url}/api/v1/channels/${channelId}/attachments`, {
    method: 'POST',
    headers: { authorization: `Bearer ${token}` },
    body: form,
  });
  if (!res.ok) throw new Error(`upload: ${res.status} ${await res.text()}`);
  return (await res.json()) as { id: string };
}

/**
 * Posts a picture from the other person: sealed by mira into the encrypted
 * conversation (the file's ciphertext uploaded, its key in the sealed body), or
 * plain by the twin. Resolves with the message id.
 */
async function postPicture(
  server: TestServer,
  to: { channelId: string; token: string; sealed: boolean },
  png: Buffer,
  name: string,
): Promise<string> {
  if (!to.sealed) {
    const file = await uploadAs(server, to.token, to.channelId, png, name, 'image/png');
    return (
      await server.rest<any>('POST', `/channels/${to.channelId}/messages`, { content: '', attachmentIds: [file.id] }, to.token)
    ).id;
  }
  const fileKey = randomBytes(32);
  const fileIv = randomBytes(12);
  const file = await uploadAs(
    server,
    to.token,
    to.channelId,
    gcm(fileKey, fileIv, png),
    'encrypted.bin',
    'application/octet-stream',
  );
  const body = {
    c: '',
    a: [
      { id: file.id, name, type: 'image/png', size: png.length, key: fileKey.toString('base64'), iv: fileIv.toString('base64') },
    ],
  };
  const { demo, mira } = SEED.users;
  const iv = randomBytes(12);
  const ct = gcm(conversationKey(mira, demo, to.channelId), iv, Buffer.from(JSON.stringify(body)), Buffer.from(to.channelId));
  const e2e = { v: 1, iv: iv.toString('base64'), ct: ct.toString('base64'), sk: mira.keyId, rk: demo.keyId };
  return (await server.rest<any>('POST', `/channels/${to.channelId}/messages`, { e2e, attachmentIds: [file.id] }, to.token)).id;
}

/** From the navigation to the conversation until the picture `name` is decoded and drawn. */
async function pictureShownTime(page: Page, channelId: string, name: string): Promise<number> {
  await go(page, null);
  await page.waitForSelector(LIST, { state: 'detached' });
  return page.evaluate(
    ({ channelId, name, LIST }) =>
      new Promise<number>((resolve) => {
        const t0 = performance.now();
        const check = () => {
          const img = document.querySelector(`${LIST} img[alt="${name}"]`) as HTMLImageElement | null;
          if (!img || !img.complete || img.naturalWidth === 0) return;
          obs.disconnect();
          clearInterval(timer);
          resolve(performance.now() - t0);
        };
        // An image's load changes no DOM node: poll besides watching the DOM.
        const obs = new MutationObserver(check);
        obs.observe(document.body, { subtree: true, childList: true, attributes: true });
        const timer = setInterval(check, 2);
        (window as any).__frame.layoutActions.go({ kind: 'dm', channelId });
      }),
    { channelId, name, LIST },
  );
}

interface HeapFigures {
  /** Signed in and unlocked, the conversation's newest page open. */
  opened: number;
  /** After scrolling back through the messages. */
  scrolled: number;
  signedOut: number;
}

/**
 * A fresh page signed in and unlocked with the conversation open; then (unless
 * `scroll` is 0) older pages until `scroll` messages have passed through the
 * window (each sealed one opened); then signed out. The page's JS heap after a
 * collection at each step.
 */
async function heapRun(browser: Browser, pageUrl: string, channelId: string, scroll: number): Promise<HeapFigures> {
  const context = await newContext(browser, { viewport: { width: 1280, height: 800 }, timeoutMs: 120_000 });
  try {
    const page = await context.newPage();
    await signInFrame(page, pageUrl);
    await unlockTime(page);
    await until(
      page,
      'the conversation known',
      (id) => !!(window as any).__frame.appStore.getState().channels[id],
      20_000,
      channelId,
    );
    await go(page, channelId);
    await until(
      page,
      'the conversation open',
      (LIST) => {
        const rows = [...document.querySelectorAll(`${LIST} [data-message-id]`)];
        return rows.length > 0 && rows.every((r) => !/Decrypting…|unlock encrypted chats|can't open/.test(r.textContent ?? ''));
      },
      60_000,
      LIST,
    );
    const cdp = await context.newCDPSession(page);
    const heap = async () => {
      await cdp.send('HeapProfiler.collectGarbage');
      await cdp.send('HeapProfiler.collectGarbage');
      return ((await cdp.send('Runtime.getHeapUsage')) as { usedSize: number }).usedSize;
    };
    const opened = await heap();
    if (scroll > 0) {
      await page.evaluate(
        async ({ channelId, scroll }) => {
          const f = (window as any).__frame;
          const { useE2E } = await f.e2e();
          const held = () => f.messages.getState().byChannel[channelId];
          const seen = new Set<string>();
          const sealed = new Set<string>();
          const note = () => {
            for (const m of held().messages) {
              seen.add(m.id);
              if (m.e2e) sealed.add(m.id);
            }
          };
          note();
          while (seen.size < scroll && held().hasMoreBefore) {
            await (f.messageCache.loadBefore(channelId) ?? new Promise((r) => setTimeout(r, 5)));
            note();
          }
          const pending = () => [...sealed].some((id) => !useE2E.getState().decrypted[id]);
          const until = performance.now() + 60_000;
          while (pending() && performance.now() < until) await new Promise((r) => setTimeout(r, 10));
        },
        { channelId, scroll },
      );
    }
    const scrolled = await heap();
    await page.evaluate(() => (window as any).__frame.logOut());
    await until(page, 'signed out', () => (window as any).__frame.sessionStore.getState().phase !== 'signedIn', 20_000);
    await page.waitForTimeout(500);
    const signedOut = await heap();
    return { opened, scrolled, signedOut };
  } finally {
    await context.close();
  }
}

async function main(): Promise<void> {
  try {
    const { server, browser, pageUrl } = await startFrameWorld(teardown, { seedE2e: extra });
    const page = await (await newContext(browser, { viewport: { width: 1280, height: 800 }, timeoutMs: 120_000 })).newPage();
    await signInFrame(page, pageUrl);
    const dm = await encryptedDmId(page);

    const { plain, warmup, newest, total, twinToken } = await addPlainWorld(server, extra);
    await until(
      page,
      'the twin conversation known',
      (id) => !!(window as any).__frame.appStore.getState().channels[id],
      20_000,
      plain,
    );

    console.error('worlds ready; unlocking');
    // The unlock opens a backup of a new key's rounds (the seed's has the fewest allowed).
    const demoId = await page.evaluate(() => (window as any).__frame.appStore.getState().me.id as string);
    await server.control('PUT', `/e2e/${demoId}`, { backup: demoBackupAt(unlockRounds) });
    await page.waitForTimeout(500);
    // Unlock from Home (neither conversation loaded yet); each later round forgets this device's keys first.
    const unlocks: { ms: number; longestFrame: number }[] = [];
    // The others need the keys: one unlock at least.
    for (let i = 0; i < Math.max(1, roundsOf('unlock', 3)); i++) {
      if (i > 0) await page.evaluate(async () => (await (window as any).__frame.e2e()).forgetThisDevice());
      unlocks.push(await unlockTime(page));
    }
    const unlock = { ms: median(unlocks.map((u) => u.ms)), longestFrame: Math.max(...unlocks.map((u) => u.longestFrame)) };
    const iterations = unlockRounds;
    const python = pythonPbkdf2Ms(iterations);

    await until(
      page,
      'the third conversation known',
      (id) => !!(window as any).__frame.appStore.getState().channels[id],
      20_000,
      warmup,
    );
    await withTimeout('open the third conversation', 60_000, openTime(page, warmup, E2E_LINES[0]));
    console.error('unlocked; opening');
    // Open: the first open of each is cold (its messages fetched; for the sealed one, the conversation key derived and every drawn row decrypted).
    const open: Record<'sealed' | 'plain', number[]> = { sealed: [], plain: [] };
    for (let i = 0; i < roundsOf('open', rounds); i++) {
      const order: ('sealed' | 'plain')[] = i % 2 ? ['plain', 'sealed'] : ['sealed', 'plain'];
      for (const kind of order) {
        open[kind].push(await withTimeout(`open ${kind}`, 60_000, openTime(page, kind === 'sealed' ? dm : plain, newest)));
      }
    }

    console.error('opened; sending');
    // Send: alternate conversations, the order swapped every round.
    const send: Record<'sealed' | 'plain', number[]> = { sealed: [], plain: [] };
    for (let i = 0; i < roundsOf('send', rounds); i++) {
      const order: ('sealed' | 'plain')[] = i % 2 ? ['plain', 'sealed'] : ['sealed', 'plain'];
      for (const kind of order) {
        await go(page, kind === 'sealed' ? dm : plain);
        await page.waitForSelector(LIST);
        send[kind].push(await withTimeout(`send ${kind}`, 60_000, sendTime(page, `bench ${kind} ${i} ${Date.now()}`)));
      }
    }

    console.error('sent; files');
    // A large file.
    const file: Record<'sealed' | 'plain', number[]> = { sealed: [], plain: [] };
    // Extra peak memory over the round's start, in bytes: the renderers' and all the browser's processes'.
    const filePeak: Record<'sealed' | 'plain', { renderers: number; all: number }[]> = { sealed: [], plain: [] };
    for (let i = 0; i < roundsOf('file', fileRounds); i++) {
      const order: ('sealed' | 'plain')[] = i % 2 ? ['plain', 'sealed'] : ['sealed', 'plain'];
      for (const kind of order) {
        await go(page, kind === 'sealed' ? dm : plain);
        await page.waitForSelector(LIST);
        await page.waitForTimeout(1000);
        const { value, renderers, all } = await peakDuring(await processMemory(browser), () =>
          withTimeout(`file ${kind}`, 300_000, fileTime(page, `big-${kind}-${i}.bin`, fileBytes)),
        );
        file[kind].push(value);
        filePeak[kind].push({ renderers, all });
      }
    }

    console.error('files; the window');
    // The window: the newest page afresh, then older pages up to 600 messages.
    const windowMs: Record<'sealed' | 'plain', number[]> = { sealed: [], plain: [] };
    for (let i = 0; i < roundsOf('window', rounds); i++) {
      const order: ('sealed' | 'plain')[] = i % 2 ? ['plain', 'sealed'] : ['sealed', 'plain'];
      for (const kind of order) {
        await go(page, kind === 'sealed' ? dm : plain);
        await page.waitForSelector(LIST);
        windowMs[kind].push(
          await withTimeout(`window ${kind}`, 120_000, windowTime(page, kind === 'sealed' ? dm : plain, WINDOW)),
        );
      }
    }

    console.error('window; pictures');
    // A large picture from the other person, each round a new one (nothing cached).
    const miraToken = (await server.rest<any>('POST', '/auth/login', { login: 'mira', password: DEMO_LOGIN.password }))
      .accessToken;
    const png = makePng(2600, Math.ceil(imageBytes / (2600 * 3 + 1)), [40, 160, 90], 0);
    const picture: Record<'sealed' | 'plain', number[]> = { sealed: [], plain: [] };
    for (let i = 0; i < roundsOf('picture', fileRounds); i++) {
      const order: ('sealed' | 'plain')[] = i % 2 ? ['plain', 'sealed'] : ['sealed', 'plain'];
      for (const kind of order) {
        await go(page, null);
        const name = `picture-${kind}-${i}.png`;
        const channelId = kind === 'sealed' ? dm : plain;
        const id = await postPicture(
          server,
          { channelId, token: kind === 'sealed' ? miraToken : twinToken, sealed: kind === 'sealed' },
          png,
          name,
        );
        await until(
          page,
          'the picture message arrived',
          ([c, m]) => (window as any).__frame.appStore.getState().channels[c]?.lastMessageId === m,
          20_000,
          [channelId, id],
        );
        picture[kind].push(await withTimeout(`picture ${kind}`, 120_000, pictureShownTime(page, channelId, name)));
      }
    }

    console.error('pictures; heap');
    await page.context().close();
    // The heap: fresh pages, one per figure; the baseline opens the sealed conversation and signs out without scrolling.
    const heap = want('heap')
      ? {
          sealed: await heapRun(browser, pageUrl, dm, heapMessages),
          plain: await heapRun(browser, pageUrl, plain, heapMessages),
          baseline: await heapRun(browser, pageUrl, dm, 0),
        }
      : null;

    const mib = (v: number | undefined) => `${v === undefined ? v : (v / 1024 / 1024).toFixed(1)} MiB`;
    const peakOf = (kind: 'sealed' | 'plain', which: 'renderers' | 'all') => median(filePeak[kind].map((p) => p[which]));
    const rows = [
      [
        'unlock → ready (median of 3)',
        ms(unlock.ms),
        `PBKDF2 ${iterations} rounds (python3-cryptography) ${ms(python)}`,
        ratio(unlock.ms, python),
        '≤ 1.5×',
      ],
      ['longest frame while unlocking', ms(unlock.longestFrame), '', '', '≤ 50 ms'],
      ['open, cold (first)', ms(open.sealed[0]), `plain ${ms(open.plain[0])}`, ratio(open.sealed[0], open.plain[0]), '≤ 1.15×'],
      [
        'open, warm (median)',
        ms(median(open.sealed.slice(1))),
        `plain ${ms(median(open.plain.slice(1)))}`,
        ratio(median(open.sealed.slice(1)), median(open.plain.slice(1))),
        '≤ 1.15×',
      ],
      [
        'send Enter → confirmed (median)',
        ms(median(send.sealed)),
        `plain ${ms(median(send.plain))}`,
        ratio(median(send.sealed), median(send.plain)),
        '≤ 1.1×',
      ],
      [
        `${values['file-mib']} MiB file → confirmed (median)`,
        ms(median(file.sealed)),
        `plain ${ms(median(file.plain))}`,
        ratio(median(file.sealed), median(file.plain)),
        '≤ 1.3×',
      ],
      [
        `${values['file-mib']} MiB file: extra peak, renderers (median)`,
        `${mib(peakOf('sealed', 'renderers'))} (${(peakOf('sealed', 'renderers') / fileBytes).toFixed(2)}× the file)`,
        `plain ${mib(peakOf('plain', 'renderers'))} (${(peakOf('plain', 'renderers') / fileBytes).toFixed(2)}×)`,
        '',
        '≤ 2× the file',
      ],
      [
        `${values['file-mib']} MiB file: extra peak, all processes (median)`,
        `${mib(peakOf('sealed', 'all'))} (${(peakOf('sealed', 'all') / fileBytes).toFixed(2)}× the file)`,
        `plain ${mib(peakOf('plain', 'all'))} (${(peakOf('plain', 'all') / fileBytes).toFixed(2)}×)`,
        '',
        '',
      ],
      [
        '600-message window, cold (first)',
        ms(windowMs.sealed[0]),
        `plain ${ms(windowMs.plain[0])}`,
        ratio(windowMs.sealed[0], windowMs.plain[0]),
        '≤ 1.15×',
      ],
      [
        '600-message window, warm (median)',
        ms(median(windowMs.sealed.slice(1))),
        `plain ${ms(median(windowMs.plain.slice(1)))}`,
        ratio(median(windowMs.sealed.slice(1)), median(windowMs.plain.slice(1))),
        '≤ 1.15×',
      ],
      [
        `${mib(png.length)} picture shown (median)`,
        ms(median(picture.sealed)),
        `plain ${ms(median(picture.plain))}`,
        ratio(median(picture.sealed), median(picture.plain)),
        '≤ 1.3×',
      ],
    ];
    if (heap)
      rows.push(
        [
          `heap after ${heapMessages} messages`,
          mib(heap.sealed.scrolled),
          `plain ${mib(heap.plain.scrolled)}`,
          ratio(heap.sealed.scrolled, heap.plain.scrolled),
          '≤ 1.3×',
        ],
        [
          `heap growth over the open conversation, ${heapMessages} messages`,
          mib(heap.sealed.scrolled - heap.sealed.opened),
          `plain ${mib(heap.plain.scrolled - heap.plain.opened)}`,
          '',
          '',
        ],
        [
          'heap after sign-out',
          mib(heap.sealed.signedOut),
          `signed out without scrolling ${mib(heap.baseline.signedOut)}; plain ${mib(heap.plain.signedOut)}`,
          ratio(heap.sealed.signedOut, heap.baseline.signedOut),
          '≤ 1.05×',
        ],
      );
    console.log(
      `load ${loadavg()[0].toFixed(1)}; ${total} messages per conversation; ${rounds} rounds (${fileRounds} for files)`,
    );
    // Sections not chosen have no figures.
    for (const r of rows) if (!/NaN|undefined/.test(r[1])) console.log(r.join(' | '));
    console.log(JSON.stringify({ unlocks, python, open, send, file, filePeak, windowMs, picture, heap }));
  } finally {
    await teardown.run();
  }
}

main().catch((e) => {
  console.error(e);
  process.exitCode = 1;
});
