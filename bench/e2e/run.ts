// Encrypted conversations benchmark in Chromium on the real chat screen against
// the chat test server's demo world with extra sealed messages (see README.md).
// Every figure is set against a reference measured in the same run:
//   open:    a conversation opened until its newest rows are drawn as text,
//            demo and mira's encrypted one against a plain twin of the same size
//   send:    Enter → the message confirmed and drawn, encrypted against plain
//   file:    a large file attached, Enter → confirmed, encrypted against plain
//   unlock:  the passphrase → ready, against python3-cryptography's PBKDF2 with
//            the backup's rounds; and the longest frame meanwhile
//
//   node --import tsx bench/e2e/run.ts [--messages 600] [--rounds 7] [--file-mib 50] [--file-rounds 3]
import { execFileSync } from 'node:child_process';
import { mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { loadavg, tmpdir } from 'node:os';
import { join } from 'node:path';
import { parseArgs } from 'node:util';
import type { Page } from 'playwright-core';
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
import { E2E_LINES, E2E_SEED as SEED } from '../../testserver/src/seedE2e.ts';

const { values } = parseArgs({
  options: {
    messages: { type: 'string', default: '600' },
    rounds: { type: 'string', default: '7' },
    'file-mib': { type: 'string', default: '50' },
    'file-rounds': { type: 'string', default: '3' },
  },
});
const extra = Number(values.messages);
const rounds = Number(values.rounds);
// Sealing adds AES-GCM's 16-byte tag, and the server takes files of at most 50 MiB:
// the plain file is that much smaller, so the sealed one still fits.
const fileBytes = Number(values['file-mib']) * 1024 * 1024 - 16;
const fileRounds = Number(values['file-rounds']);
const LIST = '[role="log"][aria-label="Messages"]';
const teardown = new Teardown();

const median = (v: number[]) => [...v].sort((a, b) => a - b)[Math.floor(v.length / 2)];
const ms = (v: number) => `${v.toFixed(1)} ms`;
const ratio = (a: number, b: number) => `${(a / b).toFixed(2)}×`;

async function go(page: Page, channelId: string | null): Promise<void> {
  await page.evaluate(
    (id) =>
      (window as any).__frame.layoutActions.go(
        id ? { kind: 'dm', channelId: id } : { kind: 'home', tab: 'online', channelId: null },
      ),
    channelId,
  );
}

/** Opens a conversation; ms until its newest message is drawn and every drawn row shows its text. */
async function openTime(page: Page, channelId: string, newestText: string): Promise<number> {
  await go(page, null);
  await page.waitForSelector(LIST, { state: 'detached' });
  return page.evaluate(
    ({ channelId, newestText, LIST }) =>
      new Promise<number>((resolve) => {
        const t0 = performance.now();
        const done = () => {
          const rows = [...document.querySelectorAll(`${LIST} [data-message-id]`)];
          if (rows.length === 0 || !rows[rows.length - 1].textContent?.includes(newestText)) return false;
          return rows.every((r) => !/Decrypting…|unlock encrypted chats|can't open/.test(r.textContent ?? ''));
        };
        const obs = new MutationObserver(() => {
          if (done()) {
            obs.disconnect();
            resolve(performance.now() - t0);
          }
        });
        obs.observe(document.body, { subtree: true, childList: true, characterData: true });
        (window as any).__frame.layoutActions.go({ kind: 'dm', channelId });
      }),
    { channelId, newestText, LIST },
  );
}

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

async function main(): Promise<void> {
  try {
    const { server, browser, pageUrl } = await startFrameWorld(teardown, { seedE2e: extra });
    const page = await (await newContext(browser, { viewport: { width: 1280, height: 800 }, timeoutMs: 120_000 })).newPage();
    await signInFrame(page, pageUrl);
    const dm = await encryptedDmId(page);

    // The plain twin: a conversation with as many messages of the seed's texts, alternating authors.
    const twin = await server.control<{ id: string }>('POST', '/users', { username: 'twin', password: 'twin-bench-pw' });
    const twinToken = (await server.rest<any>('POST', '/auth/login', { login: 'twin', password: 'twin-bench-pw' })).accessToken;
    const demoToken = (await server.rest<any>('POST', '/auth/login', DEMO_LOGIN)).accessToken;
    const plain = (await server.rest<any>('POST', '/dms', { recipientIds: [twin.id] }, demoToken)).id as string;
    const total = 6 + extra;
    for (let n = 0; n < total; n++) {
      const text = n < 6 ? E2E_LINES[n] : `${E2E_LINES[(n - 6) % E2E_LINES.length]} (${n - 5})`;
      await server.rest('POST', `/channels/${plain}/messages`, { content: text }, n % 2 ? demoToken : twinToken);
    }
    // A third conversation opened first, unmeasured: the first open of any chat
    // also compiles the chat screen's code, which is no part of either figure.
    const other = await server.control<{ id: string }>('POST', '/users', { username: 'warmup', password: 'warmup-bench-pw' });
    const warmup = (await server.rest<any>('POST', '/dms', { recipientIds: [other.id] }, demoToken)).id as string;
    await server.rest('POST', `/channels/${warmup}/messages`, { content: E2E_LINES[0] }, demoToken);
    // Both conversations end with the same text.
    const newest = `${E2E_LINES[(extra - 1) % E2E_LINES.length]} (${extra})`;
    await until(
      page,
      'the twin conversation known',
      (id) => !!(window as any).__frame.appStore.getState().channels[id],
      20_000,
      plain,
    );

    console.error('worlds ready; unlocking');
    // Unlock from Home (neither conversation loaded yet): the passphrase → ready, and the longest frame meanwhile.
    await page.evaluate(() => (window as any).__frame.layoutStore.setState({ modal: { kind: 'encryption', channelId: null } }));
    const dialog = page.getByRole('dialog');
    await dialog.getByLabel('Passphrase').fill(SEED.passphrase);
    const unlock = await page.evaluate(
      () =>
        new Promise<{ ms: number; longestFrame: number }>((resolve) => {
          const button = [...document.querySelectorAll('[role="dialog"] button')].find(
            (b) => b.textContent?.trim() === 'Unlock',
          ) as HTMLElement;
          let last = performance.now();
          let longest = 0;
          let running = true;
          const frame = () => {
            const now = performance.now();
            longest = Math.max(longest, now - last);
            last = now;
            if (running) requestAnimationFrame(frame);
          };
          requestAnimationFrame(frame);
          const t0 = performance.now();
          const obs = new MutationObserver(() => {
            if (!document.querySelector('[role="dialog"]')?.textContent?.includes('Ready on this device')) return;
            obs.disconnect();
            running = false;
            resolve({ ms: performance.now() - t0, longestFrame: longest });
          });
          obs.observe(document.body, { subtree: true, childList: true });
          button.click();
        }),
    );
    const iterations = SEED.users.demo.backup.iterations as number;
    const python = pythonPbkdf2Ms(iterations);
    const python600k = pythonPbkdf2Ms(600_000);
    await page.keyboard.press('Escape');
    await dialog.waitFor({ state: 'detached' });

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
    for (let i = 0; i < rounds; i++) {
      const order: ('sealed' | 'plain')[] = i % 2 ? ['plain', 'sealed'] : ['sealed', 'plain'];
      for (const kind of order) {
        open[kind].push(await withTimeout(`open ${kind}`, 60_000, openTime(page, kind === 'sealed' ? dm : plain, newest)));
      }
    }

    console.error('opened; sending');
    // Send: alternate conversations, the order swapped every round.
    const send: Record<'sealed' | 'plain', number[]> = { sealed: [], plain: [] };
    for (let i = 0; i < rounds; i++) {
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
    for (let i = 0; i < fileRounds; i++) {
      const order: ('sealed' | 'plain')[] = i % 2 ? ['plain', 'sealed'] : ['sealed', 'plain'];
      for (const kind of order) {
        await go(page, kind === 'sealed' ? dm : plain);
        await page.waitForSelector(LIST);
        file[kind].push(await withTimeout(`file ${kind}`, 300_000, fileTime(page, `big-${kind}-${i}.bin`, fileBytes)));
      }
    }

    const rows = [
      [
        'unlock → ready',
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
    ];
    console.log(
      `load ${loadavg()[0].toFixed(1)}; ${total} messages per conversation; ${rounds} rounds (${fileRounds} for files)`,
    );
    console.log(
      `python3-cryptography PBKDF2 600000 rounds: ${ms(python600k)} (a new backup's rounds; the seeded one has ${iterations})`,
    );
    for (const r of rows) console.log(r.join(' | '));
    console.log(JSON.stringify({ unlock, python, python600k, open, send, file }));
  } finally {
    await teardown.run();
  }
}

main().catch((e) => {
  console.error(e);
  process.exitCode = 1;
});
