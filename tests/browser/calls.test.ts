// Direct calls in real browsers against the test server: ringing with the
// incoming card and the ring sound, declining, an unanswered call, answering,
// ringing a member again, and the call rows left in the conversation.
import assert from 'node:assert/strict';
import { mkdtempSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, before, describe, it } from 'node:test';
import { PAGES, Teardown, servePage, startTestServer, until, type TestServer } from './harness.ts';
import { signedInPerson, type Person } from './voicePeople.ts';

const teardown = new Teardown();
let server: TestServer;
let pageUrl: string;
let mediaDir: string;

const person = (login: string): Promise<Person> =>
  signedInPerson({ login, hz: 440, pageUrl, serverUrl: server.url, teardown, mediaDir });

let a: Person;
let b: Person;
let c: Person;
let dm: string;
let group: string;

const openDm = (p: Person, channelId: string) =>
  p.page.evaluate((id) => (window as any).__frame.layoutActions.go({ kind: 'dm', channelId: id }), channelId);
const rings = (p: Person) =>
  p.page.evaluate(() => (window as any).__frame.callSounds.filter((s: any) => s.name === 'ring').length);
const connectedTo = (p: Person, channelId: string) =>
  until(
    p.page,
    `in the call of ${channelId}`,
    (id) => {
      const s = (window as any).__voice?.debugState;
      return s?.status === 'connected' && s.channelId === id;
    },
    25_000,
    channelId,
  );
const leave = (p: Person) => p.page.evaluate(() => (window as any).__voice?.leave());
/**
 * Waits for a toast on the caller's page; when it does not come, the failure
 * carries what each page knew (its calls, toasts, voice state and gateway
 * frames) and the server's seats, so a run that fails once tells which side
 * lost the call's end.
 */
async function toastOn(p: Person, text: string, timeout?: number): Promise<void> {
  try {
    await p.page.getByText(text).first().waitFor({ timeout });
  } catch (e) {
    const told: string[] = [(e as Error).message];
    for (const q of [a, b]) {
      const seen = await q.page
        .evaluate(() => {
          const f = (window as any).__frame;
          const v = f.voice.voiceStateStore.getState();
          return {
            calls: f.calls.getState().byChannel,
            toasts: f.toasts.getState().toasts.map((t: any) => t.text),
            voice: { status: v.status, channelId: v.channelId },
          };
        })
        .catch((err: Error) => err.message);
      told.push(`${q.name} knew ${JSON.stringify(seen)}`, `${q.name}'s gateway:\n  ${q.gateway.slice(-40).join('\n  ')}`);
    }
    told.push(`the server's seats: ${JSON.stringify((await server.control('GET', '/media/rooms')).seats)}`);
    throw new Error(told.join('\n'));
  }
}

const LONG_RING_MS = 600_000;
const ringFor = (ms: number) => server.control('POST', '/ring-timeout', { ms });

before(async () => {
  mediaDir = mkdtempSync(join(tmpdir(), 'velko-calls-'));
  pageUrl = (await servePage(PAGES.frame, teardown)).url;
  // A ring outlasts every step that answers, declines or watches it, however
  // slow the machine; the one case that waits a ring out shortens its own.
  server = await startTestServer({ ringTimeoutMs: LONG_RING_MS, seed: 'video-world' });
  teardown.add('test server', () => server.stop());
  a = await person('demo');
  b = await person('mira');
  c = await person('jonas');
  ({ dm, group } = await a.page.evaluate(
    ([m]) => {
      const s = (window as any).__frame.appStore.getState();
      const chans = Object.values(s.channels as Record<string, any>);
      return {
        dm: chans.find((x) => x.type === 'dm' && x.recipientIds.includes(m)).id as string,
        group: chans.find((x) => x.type === 'group_dm' && x.name === 'Weekend plans').id as string,
      };
    },
    [b.id] as const,
  ));
});

after(() => teardown.run());

describe('direct calls', () => {
  it('rings with a card and the ring sound, and a decline ends my call with the toast and both call rows', async () => {
    await openDm(a, dm);
    await a.page.getByRole('button', { name: 'Start voice call' }).click();
    await connectedTo(a, dm);
    const card = b.page.getByRole('alertdialog', { name: `Incoming call from ${a.name}` });
    await card.waitFor().catch(async (e) => {
      const seen = await b.page.evaluate(() => ({
        calls: (window as any).__frame.calls.getState().byChannel,
        cards: [...document.querySelectorAll('[role="alertdialog"]')].map((x) => x.getAttribute('aria-label')),
        server: null,
      }));
      const seats = (await server.control('GET', '/media/rooms')).seats;
      throw new Error(`${(e as Error).message}\nmira saw ${JSON.stringify(seen)}; seats ${JSON.stringify(seats)}`);
    });
    await until(b.page, 'the ring', () => (window as any).__frame.callSounds.some((s: any) => s.name === 'ring'));
    // Alone in a call that rings: ringback for the caller.
    await until(a.page, 'ringback', () => (window as any).__frame.callSounds.some((s: any) => s.name === 'ringback'));

    await card.getByRole('button', { name: 'Decline' }).click();
    await card.waitFor({ state: 'detached' });
    await toastOn(a, `\u2068${b.name}\u2069 can't talk right now`);
    const ringsAfter = await rings(b);
    await new Promise((r) => setTimeout(r, 3000));
    assert.equal(await rings(b), ringsAfter, 'the ring stopped');
    await leave(a);
    await a.page.getByText('You called — no answer').first().waitFor();
    await openDm(b, dm);
    await b.page.getByText(`You missed a call from \u2068${a.name}\u2069`).first().waitFor();
  });

  it('the card takes a keyboard that is not typing and gives it back; a person typing keeps every key', async () => {
    const focused = (p: Person) =>
      p.page.evaluate(() => {
        const el = document.activeElement;
        return el?.getAttribute('aria-label') ?? el?.tagName ?? null;
      });
    const card = b.page.getByRole('alertdialog', { name: `Incoming call from ${a.name}` });
    await openDm(a, dm);
    await openDm(b, group);
    const start = b.page.getByRole('button', { name: 'Start voice call' });
    await start.focus();

    await a.page.getByRole('button', { name: 'Start voice call' }).click();
    await card.waitFor();
    await until(b.page, 'the card holding the keyboard', () => document.activeElement?.getAttribute('role') === 'alertdialog');
    await b.page.keyboard.press('Tab');
    await b.page.keyboard.press('Tab');
    assert.equal(await focused(b), 'Decline', 'two Tabs from the card: past the caller, on Decline');
    await b.page.keyboard.press('Enter');
    await card.waitFor({ state: 'detached' });
    assert.equal(await focused(b), 'Start voice call', 'the keyboard is back where it was');
    await toastOn(a, `\u2068${b.name}\u2069 can't talk right now`);
    await leave(a);

    const box = b.page.getByRole('textbox', { name: /^Message/ });
    await box.click();
    await b.page.keyboard.type('still ');
    await a.page.getByRole('button', { name: 'Start voice call' }).click();
    await card.waitFor();
    await b.page.keyboard.type('typing');
    await b.page.keyboard.press('Backspace');
    assert.equal(await box.inputValue(), 'still typin', 'the composer kept every key pressed while the card came');
    await card.getByRole('button', { name: 'Decline' }).click();
    await card.waitFor({ state: 'detached' });
    await box.fill('');
    await toastOn(a, `\u2068${b.name}\u2069 can't talk right now`);
    await leave(a);
    await openDm(b, dm);
  });

  it('ends an unanswered call with "No answer from", then an answered one reads as a lasting call', async () => {
    await ringFor(3000);
    try {
      await a.page.getByRole('button', { name: 'Start voice call' }).click();
      await toastOn(a, `No answer from \u2068${b.name}\u2069`, 30_000);
    } finally {
      await ringFor(LONG_RING_MS);
    }
    await leave(a);

    await a.page.getByRole('button', { name: 'Start voice call' }).click();
    await connectedTo(a, dm);
    const card = b.page.getByRole('alertdialog', { name: `Incoming call from ${a.name}` });
    await card.getByRole('button', { name: 'Accept', exact: true }).click();
    await connectedTo(b, dm);
    // Both in the call: the live row shows for both, and nobody is rung any more.
    await b.page
      .getByText(/started a call · \d+:\d\d/)
      .first()
      .waitFor();
    await new Promise((r) => setTimeout(r, 1500));
    await leave(b);
    await leave(a);
    await a.page
      .getByText(/^You started a call that lasted (a second|\d+ seconds)$/)
      .first()
      .waitFor();
  });

  it("a second decline while the first one's toast still shows keeps that toast its full time", async () => {
    // The server's two call ends are sent straight to my page, the second
    // while the first toast shows. The page's own clock measures what stayed;
    // a second end that comes late, after the first toast, proves nothing but
    // fails nothing either.
    const text = `\u2068${b.name}\u2069 can't talk right now`;
    await a.page.getByText(text).waitFor({ state: 'hidden' });
    await a.page.evaluate(
      ([id, shownText]) => {
        const f = (window as any).__frame;
        const seen: { ended: number[]; gone: number | null } = { ended: [], gone: null };
        (window as any).__declines = seen;
        f.calls.subscribe((n: any, p: any) => {
          if (p.byChannel[id] && !n.byChannel[id]) seen.ended.push(performance.now());
        });
        f.toasts.subscribe((n: any, p: any) => {
          const has = (s: any) => s.toasts.some((t: any) => t.text === shownText);
          // Only the toast's leaving after the second end counts.
          if (seen.ended.length === 2 && has(p) && !has(n)) seen.gone = performance.now();
        });
      },
      [dm, text] as const,
    );
    const decline = async () => {
      const call = { channelId: dm, startedBy: a.id, ringing: [b.id], messageId: '1' };
      await server.control('POST', '/dispatch', {
        userId: a.id,
        t: 'CALL_UPDATED',
        d: { channelId: dm, call, reason: 'started' },
      });
      await server.control('POST', '/dispatch', {
        userId: a.id,
        t: 'CALL_UPDATED',
        d: { channelId: dm, call: null, reason: 'declined' },
      });
    };
    await decline();
    await a.page.getByText(text).waitFor();
    // Well inside the first toast's time, so that its timer, were it left running, ends the second one early.
    await until(a.page, 'the first toast shown 1.5 s', () => performance.now() - (window as any).__declines.ended[0] > 1500);
    await decline();
    await until(a.page, 'the toast gone', () => (window as any).__declines.gone !== null, 20_000);
    const { ended, gone } = await a.page.evaluate(() => (window as any).__declines);
    assert.equal(ended.length, 2);
    assert.ok(gone - ended[1] >= 3900, `the toast stayed ${Math.round(gone - ended[1])} ms after the second decline`);
  });

  it('a ring stops while the callee has lost the gateway, and a call that ended meanwhile does not ring again', async () => {
    await openDm(a, dm);
    await a.page.getByRole('button', { name: 'Start voice call' }).click();
    await connectedTo(a, dm);
    const card = b.page.getByRole('alertdialog', { name: `Incoming call from ${a.name}` });
    await card.waitFor();
    const rang = await rings(b);
    await until(
      b.page,
      'the ring',
      (n) => (window as any).__frame.callSounds.filter((s: any) => s.name === 'ring').length > n,
      10_000,
      rang,
    );
    const context = b.page.context();
    await context.setOffline(true);
    try {
      await server.control('POST', '/reconnect', { userId: b.id, op: 'reconnect' });
      await until(
        b.page,
        'the gateway lost',
        () => (window as any).__frame.appStore.getState().connection !== 'connected',
        10_000,
      );
      const lost = await rings(b);
      // The call ends on the server while mira's page cannot hear of it.
      await leave(a);
      // Longer than a ring's period: a loop still running would have rung again.
      await new Promise((r) => setTimeout(r, 3000));
      assert.equal(await rings(b), lost, 'no ring while the gateway is lost');
    } finally {
      await context.setOffline(false);
    }
    await card.waitFor({ state: 'detached', timeout: 30_000 });
    const back = await rings(b);
    await new Promise((r) => setTimeout(r, 3000));
    assert.equal(await rings(b), back, 'no ring once the gateway is back');
  });

  it('rings a group member again from the call, and signing out stops a ring', async () => {
    await a.page.evaluate((id) => (window as any).__frame.layoutActions.go({ kind: 'dm', channelId: id }), group);
    await a.page.getByRole('button', { name: 'Start voice call' }).click();
    await connectedTo(a, group);
    await c.page.getByRole('alertdialog', { name: `Incoming call from ${a.name}` }).waitFor();
    await c.page.getByRole('alertdialog').getByRole('button', { name: 'Decline' }).click();
    const tile = a.page.locator(`[data-ring-user-id="${c.id}"]`);
    await tile.getByRole('button', { name: 'Ring' }).click();
    await c.page.getByRole('alertdialog', { name: `Incoming call from ${a.name}` }).waitFor();
    await tile.getByText('Ringing…').waitFor();

    const before = await rings(c);
    await c.page.evaluate(() => (window as any).__frame.logOut());
    await new Promise((r) => setTimeout(r, 3000));
    assert.equal(await rings(c), before, 'no ring after signing out');
    await leave(a);
  });
});

/** Echo's id and a's conversation with it. */
async function echoConversation(): Promise<{ echoId: string; echoDm: string }> {
  const echoId: string = (await server.control('GET', '/users/echo')).id;
  const echoDm = await a.page.evaluate(
    (e) =>
      (Object.values((window as any).__frame.appStore.getState().channels) as any[]).find(
        (x) => x.type === 'dm' && x.recipientIds.includes(e),
      ).id as string,
    echoId,
  );
  return { echoId, echoDm };
}

describe('calls with the Echo bot', () => {
  it('answers my call after a moment and ends it with me; its own rings can be answered and declined', async () => {
    const { echoId, echoDm } = await echoConversation();
    const echoSeat = async () =>
      ((await server.control('GET', '/media/rooms')).seats as any[]).find((s) => s.state.userId === echoId)?.state.channelId ??
      null;
    await openDm(a, echoDm);
    await a.page.getByRole('button', { name: 'Start voice call' }).click();
    await connectedTo(a, echoDm);
    for (let i = 0; i < 40 && (await echoSeat()) !== echoDm; i++) await new Promise((r) => setTimeout(r, 250));
    assert.equal(await echoSeat(), echoDm, 'Echo answered');
    await a.page.getByText(/^You started a call · \d+:\d\d$/).waitFor();
    await new Promise((r) => setTimeout(r, 1500));
    await leave(a);
    await a.page.getByText(/^You started a call that lasted (a second|\d+ seconds)$/).waitFor();
    assert.equal(await echoSeat(), null, 'Echo left with me');

    // Echo calls me: I answer, then hang up.
    const card = a.page.getByRole('alertdialog', { name: 'Incoming call from Echo' });
    await server.control('POST', '/echo/ring', { userId: a.id });
    await card.getByRole('button', { name: 'Accept', exact: true }).click();
    await connectedTo(a, echoDm);
    await a.page.getByText(/^\u2068Echo\u2069 started a call · \d+:\d\d$/).waitFor();
    await leave(a);
    await a.page.getByText(/^\u2068Echo\u2069 started a call that lasted (a second|\d+ seconds)$/).waitFor();

    // Echo calls again: declined, it is a missed call.
    await server.control('POST', '/echo/ring', { userId: a.id });
    await card.getByRole('button', { name: 'Decline' }).click();
    await card.waitFor({ state: 'detached' });
    await a.page.getByText('You missed a call from \u2068Echo\u2069').waitFor();
    assert.equal(await echoSeat(), null, 'Echo left after the decline');
  });

  it('in the smallest window a video call leaves the conversation its composer, whole and in view', async () => {
    const { echoDm } = await echoConversation();
    await a.page.setViewportSize({ width: 940, height: 560 });
    try {
      await openDm(a, echoDm);
      await a.page.getByRole('button', { name: 'Start video call' }).click();
      await connectedTo(a, echoDm);
      const panel = a.page.getByRole('region', { name: 'Call' });
      await panel.locator('video').first().waitFor();
      const composer = a.page.getByRole('textbox', { name: 'Message Echo' });
      const [p, c] = [await panel.boundingBox(), await composer.boundingBox()];
      assert.ok(p && c, 'the call and the composer are drawn');
      assert.ok(p.height >= 180 && p.height <= 560 - 220, `the call keeps 220 px for the conversation (${p.height})`);
      assert.ok(c.y >= p.y + p.height && c.y + c.height <= 560, `the composer is whole below the call (${JSON.stringify(c)})`);
    } finally {
      await leave(a);
      await a.page.setViewportSize({ width: 1280, height: 800 });
    }
  });
});
