// Steps the encrypted-conversation benchmarks share: moving between
// conversations, timing an open and a 600-message window, unlocking through
// the dialog, demo's backup at a chosen number of rounds, and another tree's
// frame page to run beside this one's.
import { spawn } from 'node:child_process';
import { pbkdf2Sync, randomBytes } from 'node:crypto';
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join, resolve } from 'node:path';
import type { Page } from 'playwright-core';
import { DEMO_LOGIN, Teardown, serveStatic, withTimeout } from '../../tests/browser/harness.ts';
import type { TestServer } from '../../tests/lib/testserver.ts';
import { E2E_LINES, E2E_SEED as SEED, gcm } from '../../testserver/src/seedE2e.ts';

export const LIST = '[role="log"][aria-label="Messages"]';
export const median = (v: number[]) => [...v].sort((a, b) => a - b)[Math.floor(v.length / 2)];

export async function go(page: Page, channelId: string | null): Promise<void> {
  await page.evaluate(
    (id) =>
      (window as any).__frame.layoutActions.go(
        id ? { kind: 'dm', channelId: id } : { kind: 'home', tab: 'online', channelId: null },
      ),
    channelId,
  );
}

/** Opens a conversation; ms until its newest message is drawn and every drawn row shows its text. */
export async function openTime(page: Page, channelId: string, newestText: string): Promise<number> {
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
            // For a trace of the open (open.ts): where the draw ends.
            performance.mark('open drawn');
            resolve(performance.now() - t0);
          }
        });
        obs.observe(document.body, { subtree: true, childList: true, characterData: true });
        (window as any).__frame.layoutActions.go({ kind: 'dm', channelId });
      }),
    { channelId, newestText, LIST },
  );
}

/** demo's keys under the seed's passphrase with `iterations` PBKDF2 rounds, as the page seals a backup. */
export function demoBackupAt(iterations: number) {
  const { demo } = SEED.users;
  const salt = randomBytes(16);
  const iv = randomBytes(12);
  const key = pbkdf2Sync(Buffer.from(SEED.passphrase.normalize('NFKC')), salt, iterations, 32, 'sha256');
  const ct = gcm(key, iv, Buffer.from(JSON.stringify({ [demo.keyId]: demo.pkcs8 })));
  return { salt: salt.toString('base64'), iv: iv.toString('base64'), ct: ct.toString('base64'), iterations };
}

/**
 * The conversation shown, its newest page loaded afresh, then older pages until
 * `limit` messages are held; for a sealed one, until each of them is opened too.
 * Ms from the first older page asked for.
 */
export async function windowTime(page: Page, channelId: string, limit: number): Promise<number> {
  return page.evaluate(
    async ({ channelId, limit }) => {
      const f = (window as any).__frame;
      await f.messageCache.reload(channelId);
      const { useE2E } = await f.e2e();
      const held = () => f.messages.getState().byChannel[channelId];
      const opened = () => {
        const decrypted = useE2E.getState().decrypted;
        return held().messages.every((m: any) => !m.e2e || decrypted[m.id]);
      };
      const t0 = performance.now();
      // For a trace of the window (open.ts): where it starts and ends.
      performance.mark('window start');
      while (held().messages.length < limit && held().hasMoreBefore) {
        await (f.messageCache.loadBefore(channelId) ?? new Promise((r) => setTimeout(r, 5)));
      }
      while (!opened()) await new Promise((r) => setTimeout(r, 2));
      await new Promise((r) => requestAnimationFrame(() => setTimeout(r)));
      performance.mark('window end');
      return performance.now() - t0;
    },
    { channelId, limit },
  );
}

/** The passphrase submitted in the encrypted-chats dialog until it reads "Ready on this device", and the longest frame meanwhile. */
export async function unlockTime(page: Page): Promise<{ ms: number; longestFrame: number }> {
  await page.evaluate(() => (window as any).__frame.layoutStore.setState({ modal: { kind: 'encryption', channelId: null } }));
  const dialog = page.getByRole('dialog');
  await dialog.getByLabel('Passphrase').fill(SEED.passphrase);
  const result = await page.evaluate(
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
  await page.keyboard.press('Escape');
  await dialog.waitFor({ state: 'detached' });
  return result;
}

/**
 * Beside demo and mira's encrypted conversation with `extra` seeded messages:
 * its plain twin (a conversation of demo's with as many messages of the same
 * texts, alternating authors, posted through the API) and a third conversation
 * of one message, opened first and unmeasured, since the first open of any chat
 * also compiles the chat screen's code, which is no part of either figure.
 * Both measured conversations end with `newest`.
 */
export async function addPlainWorld(server: TestServer, extra: number) {
  const twin = await server.control<{ id: string }>('POST', '/users', { username: 'twin', password: 'twin-bench-pw' });
  const twinToken = (await server.rest<any>('POST', '/auth/login', { login: 'twin', password: 'twin-bench-pw' })).accessToken;
  const demoToken = (await server.rest<any>('POST', '/auth/login', DEMO_LOGIN)).accessToken;
  const plain = (await server.rest<any>('POST', '/dms', { recipientIds: [twin.id] }, demoToken)).id as string;
  const total = 6 + extra;
  for (let n = 0; n < total; n++) {
    const text = n < 6 ? E2E_LINES[n] : `${E2E_LINES[(n - 6) % E2E_LINES.length]} (${n - 5})`;
    await server.rest('POST', `/channels/${plain}/messages`, { content: text }, n % 2 ? demoToken : twinToken);
  }
  const other = await server.control<{ id: string }>('POST', '/users', { username: 'warmup', password: 'warmup-bench-pw' });
  const warmup = (await server.rest<any>('POST', '/dms', { recipientIds: [other.id] }, demoToken)).id as string;
  await server.rest('POST', `/channels/${warmup}/messages`, { content: E2E_LINES[0] }, demoToken);
  const newest = `${E2E_LINES[(extra - 1) % E2E_LINES.length]} (${extra})`;
  return { plain, warmup, newest, total, twinToken };
}

/** Builds another tree's frame page with that tree's own Vite; resolves to its page address. */
export async function otherPage(tree: string, serverUrl: string, teardown: Teardown): Promise<string> {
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
