// Mouth-to-ear (see README.md): a click train from one page to another through
// the test server's media server, against the same click train through a
// plain peer-connection pair inside one page, in Debian's Chromium; rounds
// interleave the two paths (and a third that tells the server from the rest:
// the two pages joined by a peer connection of their own). Each burst's delay is the receiver's onset minus
// the sender's, both on the wall clock. Asserts nothing.
//
//   node --import tsx bench/voice/mouth-to-ear.ts [--rounds 3] [--seconds 10]
import { mkdtempSync } from 'node:fs';
import { loadavg, tmpdir } from 'node:os';
import { join } from 'node:path';
import { parseArgs } from 'node:util';
import { PAGES, Teardown, servePage, startTestServer, voiceParticipant } from '../../tests/browser/harness.ts';
import { writeToneWav } from '../../tests/lib/media.ts';

const { values } = parseArgs({
  options: { rounds: { type: 'string', default: '3' }, seconds: { type: 'string', default: '10' } },
});
const rounds = Number(values.rounds);
const seconds = Number(values.seconds);
/** Bursts come every 500 ms; the first ones of a round fall while the receiver's buffer settles. */
const WARM_UP_BURSTS = 2;
const teardown = new Teardown();

const quantile = (v: number[], q: number) => {
  const s = [...v].sort((a, b) => a - b);
  return s[Math.min(s.length - 1, Math.floor(q * s.length))];
};
const ms = (v: number) => Number(v.toFixed(1));

/** Each heard onset against the last sent one before it (less than a period earlier). */
export function delays(sent: number[], heard: number[], periodMs = 500): number[] {
  const out: number[] = [];
  for (const h of heard) {
    const s = sent.filter((t) => t <= h && h - t < periodMs).at(-1);
    if (s !== undefined) out.push(h - s);
  }
  return out.slice(WARM_UP_BURSTS);
}

async function main(): Promise<void> {
  try {
    const dir = mkdtempSync(join(tmpdir(), 'velko-m2e-'));
    writeToneWav(join(dir, 'a440.wav'), 440);
    const server = await startTestServer();
    teardown.add('test server', () => server.stop());
    const pageUrl = (await servePage(PAGES.voice, teardown)).url;
    const who = (login: string) =>
      voiceParticipant({ teardown, pageUrl, serverUrl: server.url, login, wav: join(dir, 'a440.wav') });
    const sender = await who('demo');
    const receiver = await who('mira');
    const lounge = await sender.page.evaluate(() => {
      const s = (window as any).__vt.appStore.getState();
      return Object.values(s.channels as Record<string, any>).find((c) => c.name === 'Lounge')!.id as string;
    });

    const all = { server: [] as number[], direct: [] as number[], pagePair: [] as number[] };
    for (let r = 0; r < rounds; r++) {
      const direct = await sender.page.evaluate((sec) => (window as any).__vt.m2eDirect(sec), seconds);
      all.direct.push(...delays(direct.sent, direct.heard));
      const heard = receiver.page.evaluate(([c, u, sec]) => (window as any).__vt.m2eReceive(c, u, sec), [
        lounge,
        sender.id,
        seconds,
      ] as const);
      await receiver.page.waitForFunction(() => (window as any).__m2eReady === true);
      // The sender runs a second longer, so the receiver's window is full of bursts.
      const sent = await sender.page.evaluate(([c, sec]) => (window as any).__vt.m2eSend(c, sec), [lounge, seconds + 1] as const);
      all.server.push(...delays(sent, await heard));
      // The two pages joined directly: the same browsers and codec as the reference, no server.
      const offer = await sender.page.evaluate(() => (window as any).__vt.m2ePairOffer());
      const answer = await receiver.page.evaluate((o) => (window as any).__vt.m2ePairAnswer(o), offer);
      const pairHeard = receiver.page.evaluate((sec) => (window as any).__vt.m2ePairHear(sec), seconds);
      const pairSent = await sender.page.evaluate(([a, sec]) => (window as any).__vt.m2ePairSend(a, sec), [
        answer,
        seconds + 1,
      ] as const);
      all.pagePair.push(...delays(pairSent, await pairHeard));
    }
    const summary = (v: number[]) => ({ bursts: v.length, p50: ms(quantile(v, 0.5)), p95: ms(quantile(v, 0.95)) });
    const server50 = quantile(all.server, 0.5);
    const direct50 = quantile(all.direct, 0.5);
    console.log(
      JSON.stringify(
        {
          rounds,
          seconds,
          load: loadavg().map((l) => ms(l)),
          throughMediaServerMs: summary(all.server),
          directPairMs: summary(all.direct),
          twoPagesDirectMs: summary(all.pagePair),
          figures: { addedP50Ms: ms(server50 - direct50), goal: '≤ +10 ms through the media server' },
        },
        null,
        2,
      ),
    );
  } finally {
    await teardown.run();
  }
}

void main().catch((e) => {
  console.error(e);
  process.exitCode = 1;
});
