// Voice in real browsers against the chat test server and its media server:
// one chromium per participant, each capturing its own generated tone.
import assert from 'node:assert/strict';
import { mkdtempSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, before, describe, it } from 'node:test';
import type { Page } from 'playwright-core';
import { PAGES, Teardown, servePage, startTestServer, until, voiceParticipant, type TestServer } from './harness.ts';
import { waitUntil } from '../lib/cdp.ts';
import { writeNoiseWav, writeToneWav } from '../lib/media.ts';

const teardown = new Teardown();
let server: TestServer;
let pageUrl: string;
let wavDir: string;

/** A participant signed in on the voice test page, capturing `wav`. */
const participant = (login: string, wav: string, query = '') =>
  voiceParticipant({ teardown, pageUrl, serverUrl: server.url, login, wav, query });

const joinVoice = (p: Page, channelId: string) => p.evaluate((id) => (window as any).__vt.join(id), channelId);
const heard = (p: Page, userId: string) =>
  p.evaluate((u) => {
    const el = (window as any).__vt.audioOf(u);
    return el ? (window as any).__vt.listen(el) : null;
  }, userId) as Promise<{ hz: number; db: number } | null>;

let demo: { page: Page; id: string };
let mira: { page: Page; id: string };
let lounge: string;
let owls: string;

const status = (p: Page) => p.evaluate(() => (window as any).__vt.voiceStateStore.getState().status as string);
const waitStatus = (p: Page, want: string, ms = 20_000) =>
  until(p, `voice ${want}`, (w) => (window as any).__vt.voiceStateStore.getState().status === w, ms, want);

/** Listens until `ok` holds for what `p` hears of `userId` (the media path may still be settling). */
async function hearsUntil(
  p: Page,
  userId: string,
  ok: (h: { hz: number; db: number }) => boolean,
  what: string,
): Promise<{ hz: number; db: number }> {
  let last: { hz: number; db: number } | null = null;
  for (let i = 0; i < 40; i++) {
    last = await heard(p, userId);
    if (last && ok(last)) return last;
    await new Promise((r) => setTimeout(r, 250));
  }
  throw new Error(`${what}: last heard ${JSON.stringify(last)}`);
}

before(async () => {
  wavDir = mkdtempSync(join(tmpdir(), 'velko-voice-'));
  writeToneWav(join(wavDir, 'a440.wav'), 440);
  writeToneWav(join(wavDir, 'a880.wav'), 880);
  writeNoiseWav(join(wavDir, 'noise.wav'));
  pageUrl = (await servePage(PAGES.voice, teardown)).url;
  server = await startTestServer();
  teardown.add('test server', () => server.stop());
  demo = await participant('demo', join(wavDir, 'a440.wav'));
  await demo.page.evaluate(() => {
    // Every audio context the page makes from here on, to count those a call keeps running.
    const Base = window.AudioContext;
    const made: AudioContext[] = [];
    window.AudioContext = class extends Base {
      constructor(...args: ConstructorParameters<typeof AudioContext>) {
        super(...args);
        made.push(this);
      }
    };
    (window as any).__contextsRunning = () => made.filter((c) => c.state === 'running').length;
  });
  mira = await participant('mira', join(wavDir, 'a880.wav'));
  ({ lounge, owls } = await demo.page.evaluate(() => {
    const s = (window as any).__vt.appStore.getState();
    const space = Object.values(s.spaces as Record<string, any>).find((x) => x.name === 'Night Owls')!;
    const channel = Object.values(s.channels as Record<string, any>).find((c) => c.spaceId === space.id && c.name === 'Lounge')!;
    return { lounge: channel.id as string, owls: space.id as string };
  }));
});

after(() => teardown.run());

describe('voice between two browsers', () => {
  it('each hears the other’s tone through the media server, asked with dtx and red', async () => {
    await joinVoice(demo.page, lounge);
    await joinVoice(mira.page, lounge);
    await waitStatus(demo.page, 'connected');
    await waitStatus(mira.page, 'connected');
    await until(demo.page, 'mira’s audio element', (u) => !!(window as any).__vt.audioOf(u), 20_000, mira.id);
    await until(mira.page, 'demo’s audio element', (u) => !!(window as any).__vt.audioOf(u), 20_000, demo.id);
    const a = await hearsUntil(demo.page, mira.id, (h) => h.db > -40, 'demo hears mira');
    const b = await hearsUntil(mira.page, demo.id, (h) => h.db > -40, 'mira hears demo');
    assert.ok(Math.abs(a.hz - 880) < 30, `demo hears ${JSON.stringify(a)}`);
    assert.ok(Math.abs(b.hz - 440) < 30, `mira hears ${JSON.stringify(b)}`);

    const { rooms } = await server.control<any>('GET', '/media/rooms');
    const room = rooms.find((r: any) => r.name === lounge);
    const mic = room.participants.find((p: any) => p.identity === demo.id).tracks.find((t: any) => t.source === 'MICROPHONE');
    assert.equal(mic.disableDtx, false);
    assert.equal(mic.disableRed, false);
    // A browser sends its first DTLS flight before the server's DTLS listens; lost, the handshake waited for a retransmission.
    for (const p of room.participants.filter((x: any) => x.identity === demo.id || x.identity === mira.id))
      assert.equal(p.lostBeforeDtls, 0, p.identity);
  });

  it('a call keeps two audio contexts running: the microphone chain’s and the meters’; the media library’s own is suspended', async () => {
    // The library's context answers whether sound may play, then plays nothing: running, it would hold
    // an output stream and a rendering thread for the whole call.
    const running = () => demo.page.evaluate(() => (window as any).__contextsRunning() as number);
    await waitUntil(async () => (await running()) === 2, { timeoutMs: 5000 }).catch(() => {});
    assert.equal(await running(), 2);
    assert.equal(await demo.page.evaluate(() => (window as any).__voice.room.canPlaybackAudio), true);
    await hearsUntil(demo.page, mira.id, (h) => h.db > -40, 'demo still hears mira');
  });

  it('mute and server mute silence the tone for the other, and the flags arrive as voice-state updates', async () => {
    await demo.page.evaluate(() => (window as any).__voice.toggleMute());
    await until(
      mira.page,
      'demo muted in the states',
      (u) => (window as any).__vt.voiceStateStore.getState().states[u]?.selfMute === true,
      10_000,
      demo.id,
    );
    await hearsUntil(mira.page, demo.id, (h) => h.db < -60, 'mira hears demo muted');
    await demo.page.evaluate(() => (window as any).__voice.toggleMute());
    await hearsUntil(mira.page, demo.id, (h) => h.db > -40, 'mira hears demo again');

    await server.call('PATCH', `/api/v1/spaces/${owls}/voice-states/${mira.id}`, { serverMute: true }, await demoToken());
    await until(
      mira.page,
      'own server mute known',
      (u) => (window as any).__vt.voiceStateStore.getState().states[u]?.serverMute === true,
      10_000,
      mira.id,
    );
    await hearsUntil(demo.page, mira.id, (h) => h.db < -60, 'demo hears mira server-muted');
    await server.call('PATCH', `/api/v1/spaces/${owls}/voice-states/${mira.id}`, { serverMute: false }, await demoToken());
    await hearsUntil(demo.page, mira.id, (h) => h.db > -40, 'demo hears mira again');
  });

  it('leaving lets every audio context rest: none runs once the leave sound is past (15 s)', async () => {
    // The meters' shared context ran on after a call, holding a rendering thread and an output stream.
    const running = () => demo.page.evaluate(() => (window as any).__contextsRunning() as number);
    await demo.page.evaluate(() => (window as any).__voice.leave());
    await waitStatus(demo.page, 'idle');
    await waitUntil(async () => (await running()) === 0, { timeoutMs: 25_000 }).catch(() => {});
    assert.equal(await running(), 0);
  });

  it('Mute pressed while joining holds once connected: the flag arrives and the other hears nothing', async () => {
    await demo.page.evaluate(() => (window as any).__voice.leave());
    await waitStatus(demo.page, 'idle');
    const pressedWhile = await demo.page.evaluate(async (id) => {
      const vt = (window as any).__vt;
      const joining = vt.join(id);
      while (vt.voiceStateStore.getState().status !== 'connecting') await new Promise((r) => setTimeout(r, 5));
      const muting = (window as any).__voice.toggleMute();
      const status = vt.voiceStateStore.getState().status as string;
      await Promise.all([joining, muting]);
      return status;
    }, lounge);
    assert.equal(pressedWhile, 'connecting');
    await waitStatus(demo.page, 'connected');
    assert.equal(await demo.page.evaluate(() => (window as any).__vt.voiceStateStore.getState().selfMute), true);
    await until(
      mira.page,
      'demo muted in the states',
      (u) => (window as any).__vt.voiceStateStore.getState().states[u]?.selfMute === true,
      10_000,
      demo.id,
    );
    await until(mira.page, 'demo’s audio element', (u) => !!(window as any).__vt.audioOf(u), 20_000, demo.id);
    for (let i = 0; i < 6; i++) {
      const h = await heard(mira.page, demo.id);
      assert.ok(!h || h.db < -60, `mira hears demo muted (${JSON.stringify(h)})`);
      await new Promise((r) => setTimeout(r, 250));
    }
    await demo.page.evaluate(() => (window as any).__voice.toggleMute());
    await hearsUntil(mira.page, demo.id, (h) => h.db > -40, 'mira hears demo once unmuted');
  });

  it('deafening mutes what I hear; 150 % takes the boost route', async () => {
    await demo.page.evaluate(() => (window as any).__voice.toggleDeafen());
    await until(demo.page, 'mira’s element muted', (u) => (window as any).__vt.audioOf(u)?.muted === true, 5000, mira.id);
    await demo.page.evaluate(() => (window as any).__voice.toggleDeafen());
    await until(demo.page, 'mira’s element unmuted', (u) => (window as any).__vt.audioOf(u)?.muted === false, 5000, mira.id);
    await demo.page.evaluate((u) => (window as any).__vt.voiceSettingsActions.setUserVolume(u, 1.5), mira.id);
    const boosted = await until(
      demo.page,
      'boost route',
      (u) => {
        const host = document.querySelector('[data-voice-audio]')!;
        return (window as any).__vt.audioOf(u)?.muted === true && host.querySelectorAll('audio:not([data-user-id])').length === 1;
      },
      5000,
      mira.id,
    );
    assert.ok(boosted);
    await demo.page.evaluate((u) => (window as any).__vt.voiceSettingsActions.setUserVolume(u, 1), mira.id);
    await until(demo.page, 'plain element again', (u) => (window as any).__vt.audioOf(u)?.muted === false, 5000, mira.id);
  });

  it('a dropped signal connection reconnects and the audio comes back', async () => {
    const demoInLounge = async () => {
      const { rooms } = await server.control<any>('GET', '/media/rooms');
      const room = rooms.find((r: any) => r.name === lounge);
      return room?.participants.find((p: any) => p.identity === demo.id) ?? null;
    };
    const before = await demoInLounge();
    assert.ok(before, 'demo is in the room before the drop');
    // Every status demo's client goes through from here: "connected" alone
    // holds before the drop is even noticed.
    await demo.page.evaluate(() => {
      const vt = (window as any).__vt;
      vt.statusesSeen = [];
      vt.stopStatuses = vt.voiceStateStore.subscribe((s: any, prev: any) => {
        if (s.status !== prev.status) vt.statusesSeen.push(s.status);
      });
    });
    try {
      const { dropped } = await server.control<any>('POST', '/media/drop', { userId: demo.id, signalOnly: true });
      assert.equal(dropped, 1);
      // Recovered: a new signal connection, so the room holds demo as a new
      // participant, sending the microphone again.
      await waitUntil(
        async () => {
          const now = await demoInLounge();
          return now && now.sid !== before.sid && now.tracks.some((t: any) => t.source === 'MICROPHONE');
        },
        { timeoutMs: 30_000, intervalMs: 200, what: 'demo back in the room on a new signal connection, with the microphone' },
      );
      await until(
        demo.page,
        'demo’s client through "reconnecting" and back to "connected"',
        () => {
          const seen: string[] = (window as any).__vt.statusesSeen;
          return seen.includes('reconnecting') && seen[seen.length - 1] === 'connected';
        },
        30_000,
      );
    } finally {
      await demo.page.evaluate(() => (window as any).__vt.stopStatuses?.());
    }
    await until(mira.page, 'demo’s audio element again', (u) => !!(window as any).__vt.audioOf(u), 20_000, demo.id);
    await hearsUntil(mira.page, demo.id, (h) => h.db > -40 && Math.abs(h.hz - 440) < 30, 'mira hears demo after the drop');
    await hearsUntil(demo.page, mira.id, (h) => h.db > -40 && Math.abs(h.hz - 880) < 30, 'demo hears mira after the drop');
    assert.equal(await status(demo.page), 'connected');
  });

  it('refusals: a channel without CONNECT, and a media server that refuses leaves no seat', async () => {
    // Admins pass every overwrite: a plain member is refused.
    const kai = await participant('kai', join(wavDir, 'a440.wav'));
    const gaming = await kai.page.evaluate((space) => {
      const s = (window as any).__vt.appStore.getState();
      return Object.values(s.channels as Record<string, any>).find((c) => c.spaceId === space && c.name === 'Gaming')!
        .id as string;
    }, owls);
    await server.call(
      'PUT',
      `/api/v1/channels/${gaming}/overwrites`,
      { overwrites: [{ id: kai.id, kind: 'member', allow: '0', deny: String(1 << 20) }] },
      await demoToken(),
    );
    await joinVoice(kai.page, gaming);
    await until(
      kai.page,
      'refusal toast',
      () => (window as any).__vt.toasts().some((t: string) => t.startsWith("Couldn't join voice:")),
      10_000,
    );
    assert.equal(await status(kai.page), 'idle');
    await server.call('PUT', `/api/v1/channels/${gaming}/overwrites`, { overwrites: [] }, await demoToken());

    // Two refusals: the first attempt and its one retry; the library gives up at once on a 401.
    await server.control('POST', '/media/refuse', { times: 2 });
    await kai.page.evaluate(() => (window as any).__vt.dismissToasts());
    await joinVoice(kai.page, gaming);
    await until(
      kai.page,
      'media refusal toast',
      () => (window as any).__vt.toasts().some((t: string) => t.startsWith("Couldn't join voice:")),
      20_000,
    );
    assert.equal(await status(kai.page), 'idle');
    const { seats } = await server.control<any>('GET', '/media/rooms');
    assert.ok(!seats.some((s: any) => s.state.userId === kai.id), 'no seat left behind');
  });
});

describe('seat changes and recovery', () => {
  let gaming: string;
  const seats = async () => (await server.control<any>('GET', '/media/rooms')).seats as { state: any; sessionId: string }[];
  /** The media rooms (channel ids) where a user has a connection. */
  const mediaRoomsOf = async (userId: string) =>
    ((await server.control<any>('GET', '/media/rooms')).rooms as any[])
      .filter((r) => r.participants.some((p: any) => p.identity === userId))
      .map((r) => r.name as string);
  const toastsOf = (p: Page) => p.evaluate(() => (window as any).__vt.toasts() as string[]);

  before(async () => {
    gaming = await demo.page.evaluate((space) => {
      const s = (window as any).__vt.appStore.getState();
      return Object.values(s.channels as Record<string, any>).find((c) => c.spaceId === space && c.name === 'Gaming')!
        .id as string;
    }, owls);
    for (const p of [demo, mira]) {
      await joinVoice(p.page, lounge);
      await waitStatus(p.page, 'connected');
      await p.page.evaluate(() => (window as any).__vt.dismissToasts());
    }
  });

  it('a moderator’s move takes me into the new channel’s room, and my later flags there keep the seat', async () => {
    await server.call('PATCH', `/api/v1/spaces/${owls}/voice-states/${mira.id}`, { channelId: gaming }, await demoToken());
    await until(
      mira.page,
      'mira connected in Gaming',
      (c) => {
        const st = (window as any).__vt.voiceStateStore.getState();
        return st.status === 'connected' && st.channelId === c;
      },
      20_000,
      gaming,
    );
    assert.deepEqual(await mediaRoomsOf(mira.id), [gaming]);
    // Flags after the move: the seat's join time changed with it, and that is not another device.
    for (const muted of [true, false]) {
      await mira.page.evaluate(() => (window as any).__voice.toggleMute());
      await until(
        demo.page,
        `mira ${muted ? 'muted' : 'unmuted'} in the states`,
        ([u, m]) => (window as any).__vt.voiceStateStore.getState().states[u as string]?.selfMute === m,
        10_000,
        [mira.id, muted] as const,
      );
    }
    await joinVoice(demo.page, gaming);
    await waitStatus(demo.page, 'connected');
    await hearsUntil(demo.page, mira.id, (h) => h.db > -40 && Math.abs(h.hz - 880) < 30, 'demo hears mira in Gaming');
    assert.equal(await status(mira.page), 'connected');
    assert.deepEqual(await toastsOf(mira.page), []);
  });

  it('a late leave of the channel mira moved out of changes nothing: she stays in her call and in the others’ list', async () => {
    const late = { t: 'VOICE_USER_LEFT', d: { userId: mira.id, channelId: lounge } };
    for (const p of [mira, demo]) await server.control('POST', '/dispatch', { ...late, userId: p.id });
    // A marker sent after it: once it shows, the late leave has been applied.
    const marker = { t: 'VOICE_STATE_UPDATED', d: { userId: '1', channelId: lounge } };
    for (const p of [mira, demo]) await server.control('POST', '/dispatch', { ...marker, userId: p.id });
    for (const p of [mira, demo])
      await until(p.page, 'the marker', () => !!(window as any).__vt.voiceStateStore.getState().states['1'], 10_000);
    assert.equal(await status(mira.page), 'connected');
    assert.deepEqual(await toastsOf(mira.page), []);
    const seen = await demo.page.evaluate((u) => (window as any).__vt.voiceStateStore.getState().states[u]?.channelId, mira.id);
    assert.equal(seen, gaming);
    for (const p of [mira, demo]) await server.control('POST', '/dispatch', { t: 'VOICE_USER_LEFT', d: marker.d, userId: p.id });
  });

  it('a READY on a new gateway session reclaims the seat and keeps the media connection', async () => {
    const before = await mira.page.evaluate(() => {
      (window as any).__voice.room.keptForTest = true;
      return (window as any).__vt.gateway.currentSessionId as string;
    });
    // The gateway forgets the session: the client identifies afresh and gets a READY.
    await server.control('POST', '/reconnect', { userId: mira.id, op: 'invalid_session' });
    const after = await until(
      mira.page,
      'a new gateway session',
      (old) => {
        const g = (window as any).__vt.gateway;
        return g.state === 'connected' && g.currentSessionId && g.currentSessionId !== old ? g.currentSessionId : null;
      },
      15_000,
      before,
    );
    await until(
      demo.page,
      'mira back in the states',
      (u) => !!(window as any).__vt.voiceStateStore.getState().states[u],
      10_000,
      mira.id,
    );
    const seat = (await seats()).find((s) => s.state.userId === mira.id);
    assert.equal(seat?.sessionId, after, 'the seat belongs to the new session');
    assert.equal(seat?.state.channelId, gaming);
    // Longer than the wait before a removal is taken as final.
    await new Promise((r) => setTimeout(r, 2000));
    assert.equal(await mira.page.evaluate(() => (window as any).__voice.room?.keptForTest === true), true, 'the same room');
    assert.equal(await status(mira.page), 'connected');
    assert.deepEqual(await toastsOf(mira.page), []);
    await hearsUntil(demo.page, mira.id, (h) => h.db > -40 && Math.abs(h.hz - 880) < 30, 'demo still hears mira');
  });

  it('a network loss that takes the gateway with the media connection: the rejoins wait for the gateway, and the call comes back', async () => {
    const context = mira.page.context();
    await context.setOffline(true);
    try {
      // The gateway goes and cannot come back; then the media connection is lost.
      await server.control('POST', '/reconnect', { userId: mira.id, op: 'reconnect' });
      await until(mira.page, 'the gateway gone', () => (window as any).__vt.gateway.currentSessionId === null, 10_000);
      await server.control('POST', '/media/drop', { userId: mira.id });
      await waitStatus(mira.page, 'reconnecting', 10_000);
      // Longer than the four rejoins take.
      await new Promise((r) => setTimeout(r, 5000));
      assert.equal(await status(mira.page), 'reconnecting');
    } finally {
      await context.setOffline(false);
    }
    await waitStatus(mira.page, 'connected', 40_000);
    assert.equal(await mira.page.evaluate(() => (window as any).__vt.voiceStateStore.getState().channelId), gaming);
    assert.deepEqual(await toastsOf(mira.page), []);
    await hearsUntil(demo.page, mira.id, (h) => h.db > -40 && Math.abs(h.hz - 880) < 30, 'demo hears mira again');
  });

  it('four failed rejoins after a lost media connection leave, tell the server and say so', async () => {
    const joinsBefore = (await server.control<any[]>('GET', '/requests?method=POST')).filter(
      (e) => e.userId === mira.id && e.path.endsWith('/voice/join'),
    ).length;
    await server.control('POST', '/media/refuse', { times: 100 });
    try {
      await server.control('POST', '/media/drop', { userId: mira.id });
      await waitStatus(mira.page, 'reconnecting', 10_000);
      await waitStatus(mira.page, 'idle', 30_000);
    } finally {
      await server.control('POST', '/media/refuse', { times: 0 });
    }
    assert.ok((await toastsOf(mira.page)).includes('Lost the voice connection'));
    const log = (await server.control<any[]>('GET', '/requests?method=POST')).filter((e) => e.userId === mira.id);
    assert.equal(log.filter((e) => e.path.endsWith('/voice/join')).length - joinsBefore, 4, 'four rejoins');
    assert.ok(log.at(-1)!.path.endsWith('/voice/leave'), 'the server is told last');
    assert.ok(!(await seats()).some((s) => s.state.userId === mira.id), 'no seat left');
    await until(
      demo.page,
      'mira gone from the states',
      (u) => !(window as any).__vt.voiceStateStore.getState().states[u],
      10_000,
      mira.id,
    );
  });

  it('signing out during a call frees the seat and the media connection', async () => {
    await mira.page.evaluate(() => (window as any).__vt.dismissToasts());
    await joinVoice(mira.page, gaming);
    await waitStatus(mira.page, 'connected');
    await until(demo.page, 'mira’s audio element', (u) => !!(window as any).__vt.audioOf(u), 20_000, mira.id);
    await mira.page.evaluate(() => (window as any).__vt.logOut());
    await waitStatus(mira.page, 'idle', 10_000);
    await until(demo.page, 'mira’s element gone', (u) => !(window as any).__vt.audioOf(u), 10_000, mira.id);
    assert.ok(!(await seats()).some((s) => s.state.userId === mira.id), 'no seat left');
    assert.deepEqual(await mediaRoomsOf(mira.id), []);
    assert.equal(await mira.page.evaluate(() => document.querySelectorAll('[data-voice-audio] audio').length), 0);
  });
});

describe('interface sounds', () => {
  // Notes start 12 ms after the call; each window opens just after a note's onset.
  for (const { name, times, notes } of [
    { name: 'join', times: [0.02, 0.085, 0.15], notes: [523.25, 659.25, 783.99] },
    { name: 'leave', times: [0.02, 0.12], notes: [783.99, 523.25] },
    { name: 'userJoin', times: [0.02, 0.09], notes: [659.25, 880] },
    { name: 'disconnect', times: [0.02, 0.12, 0.22], notes: [659.25, 523.25, 440] },
  ]) {
    it(`${name} plays its notes in order, loud but not clipping`, async () => {
      const r = await demo.page.evaluate(([n, t, f]) => (window as any).__vt.renderSound(n, t, f), [
        name,
        times,
        [...new Set(notes)].concat(392, 987.77),
      ] as const);
      assert.deepEqual(r.loudest, notes);
      assert.ok(r.peak > 0.1 && r.peak <= 1, `peak ${r.peak}`);
    });
  }
});

describe('the processed microphone, heard back in the Echo channel', () => {
  let jonas: { page: Page; id: string };
  /** The Echo bot's account: its id is its media identity. */
  let echoBot: string;
  const setting = (key: string, value: unknown) =>
    jonas.page.evaluate(([k, v]) => (window as any).__vt.voiceSettingsActions.set(k, v), [key, value] as const);
  /** The mean of a few readings of my own echo, in dB. */
  const echoLevel = async () => {
    let sum = 0;
    for (let i = 0; i < 4; i++) sum += (await heard(jonas.page, echoBot))!.db;
    return sum / 4;
  };
  const chain = () =>
    jonas.page.evaluate(() => {
      const mic = (window as any).__voice.mic;
      return { denoise: !!mic?.denoise, isolation: !!mic?.isolation, settings: mic?.stream?.getAudioTracks()[0]?.getSettings() };
    });
  const modelGets = async () => (await server.control<any[]>('GET', '/requests?path=/models/dfn/&method=GET')).length;

  before(async () => {
    jonas = await participant('jonas', join(wavDir, 'noise.wav'));
    echoBot = (await server.control('GET', '/users/echo')).id;
    // The gate open on anything: what is measured is the suppression alone.
    await setting('vadAuto', false);
    await setting('vadThreshold', -90);
    await setting('noiseSuppression', 'off');
    const echo = await jonas.page.evaluate(() => {
      const s = (window as any).__vt.appStore.getState();
      return Object.values(s.channels as Record<string, any>).find((c) => c.name === 'Echo')!.id as string;
    });
    await joinVoice(jonas.page, echo);
    await waitStatus(jonas.page, 'connected');
    await until(jonas.page, 'the echo bot’s audio', (id) => !!(window as any).__vt.audioOf(id), 20_000, echoBot);
  });

  it('AI suppression cuts steady noise by 15 dB or more against none; the browser’s own only for standard', async () => {
    const off = await hearsUntil(jonas.page, echoBot, (h) => h.db > -45, 'my own noise a second later').then(echoLevel);
    assert.equal((await chain()).settings.noiseSuppression, false);
    await setting('noiseSuppression', 'enhanced');
    await until(jonas.page, 'RNNoise in the chain', () => !!(window as any).__voice.mic?.denoise, 10_000);
    // The echo still plays the last second from before the switch.
    await new Promise((r) => setTimeout(r, 4000));
    const enhanced = await echoLevel();
    assert.ok(off - enhanced >= 15, `off ${off.toFixed(1)} dB, enhanced ${enhanced.toFixed(1)} dB`);
    const settings = (await chain()).settings;
    assert.equal(settings.echoCancellation, true);
    assert.equal(settings.autoGainControl, true);
    assert.equal(settings.noiseSuppression, false);

    await setting('noiseSuppression', 'standard');
    await until(
      jonas.page,
      'a capture with the browser’s suppression',
      () => (window as any).__voice.mic?.stream?.getAudioTracks()[0]?.getSettings().noiseSuppression === true,
      10_000,
    );
    assert.equal((await chain()).denoise, false);
  });

  it('voice isolation downloads its files once, then reads them from the cache; a bad copy is an error and RNNoise stays', async () => {
    const before = await modelGets();
    await setting('noiseSuppression', 'isolation');
    await until(jonas.page, 'the isolation filter in the chain', () => !!(window as any).__voice.mic?.isolation, 15_000);
    assert.equal(await modelGets(), before + 2);
    const cached = await jonas.page.evaluate(async () => (await (await caches.open('qn-models-v1')).keys()).length);
    assert.equal(cached, 2);
    assert.equal(await jonas.page.evaluate(() => (window as any).__vt.reloadIsolationModel()), 'ready');
    assert.equal(await modelGets(), before + 2, 'a cache hit downloads nothing');

    await jonas.page.evaluate(() => caches.delete('qn-models-v1'));
    // Both the next downloads answer a wrong file: a reload of the page's copy, and the one the choice starts.
    await server.control('POST', '/faults', {
      method: 'GET',
      path: '/models/dfn/df_bg.wasm',
      status: 200,
      body: 'not the filter',
      times: 2,
    });
    await setting('noiseSuppression', 'enhanced');
    assert.equal(
      await jonas.page.evaluate(() => (window as any).__vt.reloadIsolationModel()),
      "Couldn't download the voice isolation model (checksum)",
    );
    await setting('noiseSuppression', 'isolation');
    await until(
      jonas.page,
      'the download failed again',
      () => (window as any).__vt.isolationModelStore.getState().state === 'error',
      10_000,
    );
    const now = await chain();
    assert.deepEqual([now.denoise, now.isolation], [true, false], 'RNNoise instead of the filter');
    assert.equal(await jonas.page.evaluate(async () => (await (await caches.open('qn-models-v1')).keys()).length), 1);
  });

  it('switched ten times, the suppression keeps one isolation filter and one processor in the chain; my voice comes back; leaving ends them', async () => {
    // Every processor made from here on, and whether it answered the chain's end message.
    await jonas.page.evaluate(() => {
      const Base = AudioWorkletNode;
      const made: { name: string; node: AudioWorkletNode; ended: boolean }[] = ((window as any).__processors = []);
      (window as any).AudioWorkletNode = class extends Base {
        constructor(ctx: BaseAudioContext, name: string, options?: AudioWorkletNodeOptions) {
          super(ctx, name, options);
          const record = { name, node: this as AudioWorkletNode, ended: false };
          made.push(record);
          this.port.addEventListener('message', (e) => void (e.data === 'ended' && (record.ended = true)));
          this.port.start();
        }
      };
    });
    const inChain = (kind: string) =>
      until(
        jonas.page,
        `${kind} in the chain`,
        (k) => {
          const mic = (window as any).__voice.mic;
          return k === 'enhanced' ? !!mic?.denoise : k === 'isolation' ? !!mic?.isolation : !mic?.denoise && !mic?.isolation;
        },
        15_000,
        kind,
      );
    // Each step changes what is in the chain, so each wait sees its own switch.
    const steps = ['off', 'enhanced', 'isolation', 'off', 'isolation', 'enhanced', 'off', 'isolation', 'off', 'enhanced'];
    for (const kind of steps) {
      await setting('noiseSuppression', kind);
      await inChain(kind);
    }
    const running = () =>
      jonas.page.evaluate(() =>
        ((window as any).__processors as { name: string; node: AudioWorkletNode; ended: boolean }[])
          .filter((p) => !p.ended)
          .map((p) =>
            p.node === (window as any).__voice.mic.denoise
              ? 'the chain’s RNNoise'
              : p.name === 'deepfilter-audio-processor'
                ? 'the isolation filter, kept'
                : 'another',
          ),
      );
    await until(
      jonas.page,
      'the dropped processors report their end',
      () => (window as any).__processors.filter((p: { ended: boolean }) => !p.ended).length <= 2,
      10_000,
    );
    assert.deepEqual((await running()).sort(), ['the chain’s RNNoise', 'the isolation filter, kept']);
    const made = await jonas.page.evaluate(() => (window as any).__processors.map((p: { name: string }) => p.name));
    assert.equal(made.filter((n: string) => n === 'deepfilter-audio-processor').length, 1, made.join(', '));
    assert.ok(made.length >= 4, made.join(', '));

    await setting('noiseSuppression', 'off');
    await until(
      jonas.page,
      'RNNoise ends too',
      () => (window as any).__processors.filter((p: { ended: boolean }) => !p.ended).length === 1,
      10_000,
    );
    assert.deepEqual(await running(), ['the isolation filter, kept']);
    await hearsUntil(jonas.page, echoBot, (h) => h.db > -45, 'my own noise, unsuppressed, a second later');

    await jonas.page.evaluate(() => (window as any).__voice.leave());
    await until(
      jonas.page,
      'the filter ends with the call',
      () => (window as any).__processors.every((p: { ended: boolean }) => p.ended),
      10_000,
    );
  });
});

describe('the voice settings section', () => {
  it('lists devices, meters the tested mic, shows the sensitivity row, saves qn.voice, and asks before a reset', async () => {
    const { page } = await participant('lena', join(wavDir, 'a440.wav'), '&section=voice');
    const stored = () => page.evaluate(() => JSON.parse(localStorage.getItem('qn.voice') ?? '{}'));
    const mics = page.getByRole('combobox', { name: 'Microphone' });
    assert.equal(await mics.locator('option').first().textContent(), 'System default');

    await page.getByRole('button', { name: "Let's check" }).click();
    await page.getByRole('button', { name: 'Stop test' }).waitFor();
    await page.getByText("You're hearing yourself exactly as others will").waitFor();
    await until(page, 'the meter moves with the tone', () => {
      const m = document.querySelector('[role="meter"]');
      return Number(m?.getAttribute('aria-valuenow')) > 40;
    });
    // Granted: the fake microphone is listed by its name.
    await until(page, 'named microphones', () => document.querySelectorAll('select[aria-label="Microphone"] option').length > 1);

    assert.equal(await page.getByRole('slider', { name: 'Sensitivity' }).count(), 0, 'hidden with automatic sensitivity');
    await page.getByRole('switch', { name: 'Automatic sensitivity' }).click();
    await page.getByText('Opens above -50 dB — the yellow line on the meter.').waitFor();
    assert.equal(await page.locator('[data-mark]').evaluate((el) => (el as HTMLElement).style.left), '50%');
    await page.getByRole('slider', { name: 'Input volume' }).fill('1.5');
    await until(page, 'qn.voice saved', () => JSON.parse(localStorage.getItem('qn.voice') ?? '{}').inputVolume === 1.5);
    assert.equal((await stored()).vadAuto, false);

    await page.getByRole('button', { name: 'Reset voice settings' }).click();
    await page.getByText('Devices, volumes, processing, per-person volumes and local mutes go back to their defaults.').waitFor();
    assert.equal((await stored()).inputVolume, 1.5, 'nothing reset before the answer');
    await page.getByRole('button', { name: 'Reset', exact: true }).click();
    await until(page, 'defaults saved', () => {
      const v = JSON.parse(localStorage.getItem('qn.voice') ?? '{}');
      return v.inputVolume === 1 && v.vadAuto === true;
    });
    assert.equal(await page.getByRole('slider', { name: 'Sensitivity' }).count(), 0);
    await page.getByRole('button', { name: 'Stop test' }).click();
    await page.getByRole('button', { name: "Let's check" }).waitFor();
  });

  it('"Transmit" and "Noise suppression" are one Tab stop each, whose arrows choose and save', async () => {
    const { page } = await participant('lena', join(wavDir, 'a440.wav'), '&section=voice');
    const focused = () => page.evaluate(() => document.activeElement?.textContent ?? '');
    const stored = (key: string) => page.evaluate((k) => JSON.parse(localStorage.getItem('qn.voice') ?? '{}')[k], key);
    const radio = (name: string) => page.getByRole('radio', { name, exact: true });

    // Tab from the control before the group lands on its chosen radio; Tab on leaves the group.
    await radio('Voice activity').focus();
    await page.keyboard.press('Shift+Tab');
    await page.keyboard.press('Tab');
    assert.equal(await focused(), 'Voice activity');
    await page.keyboard.press('ArrowRight');
    assert.equal(await focused(), 'Push to talk');
    assert.equal(await radio('Push to talk').getAttribute('aria-checked'), 'true');
    await until(page, 'push to talk saved', () => JSON.parse(localStorage.getItem('qn.voice') ?? '{}').inputMode === 'ptt');
    await page.getByText('Hold a key to talk — works while you’re in a game.').waitFor();
    await page.keyboard.press('Shift+Tab');
    assert.notEqual(await focused(), 'Voice activity', 'Shift+Tab leaves the group at once');
    await radio('Push to talk').focus();
    await page.keyboard.press('ArrowDown');
    assert.equal(await focused(), 'Voice activity', 'round the end');
    await until(page, 'voice activity saved', () => JSON.parse(localStorage.getItem('qn.voice') ?? '{}').inputMode === 'vad');

    await radio('AI').focus();
    for (const [key, want] of [
      ['ArrowLeft', 'standard'],
      ['Home', 'off'],
      ['ArrowRight', 'standard'],
      ['ArrowUp', 'off'],
    ] as const) {
      await page.keyboard.press(key);
      assert.equal(await page.evaluate(() => document.activeElement?.getAttribute('aria-checked')), 'true', key);
      await until(
        page,
        `${want} saved`,
        (w) => JSON.parse(localStorage.getItem('qn.voice') ?? '{}').noiseSuppression === w,
        5000,
        want,
      );
    }
    assert.equal(await focused(), 'Off');
    await page.getByText('No suppression — for studio mics.').waitFor();
    await page.keyboard.press('Tab');
    assert.equal(await page.evaluate(() => document.activeElement?.getAttribute('role')), 'switch', 'next: Echo cancellation');
    assert.equal(await stored('inputMode'), 'vad');
  });

  it('push to talk shows its "Shortcut" row, whose recorder changes the push-to-talk keybinding', async () => {
    const { page } = await participant('lena', join(wavDir, 'a440.wav'), '&section=voice');
    assert.equal(await page.getByText('A key or a mouse side button.').count(), 0, 'no shortcut row in voice activity');
    await page.getByRole('radio', { name: 'Push to talk', exact: true }).click();
    await page.getByText('A key or a mouse side button.').waitFor();
    // Seeded from the voice settings' default push-to-talk key.
    const recorder = page.getByRole('button', { name: /^Push to talk: .+\. Click to change\.$/ });
    assert.match((await recorder.getAttribute('aria-label'))!, /^Push to talk: (?!not set)/);
    await recorder.click();
    await page.keyboard.press('F8');
    await page.getByRole('button', { name: 'Push to talk: F8. Click to change.' }).waitFor();
    await until(page, 'the push-to-talk binding saved', () =>
      (JSON.parse(localStorage.getItem('qn.keybinds') ?? 'null')?.bindings ?? []).some(
        (b: { action: string; combo: { code?: string } }) => b.action === 'pushToTalk' && b.combo.code === 'F8',
      ),
    );
  });
});

let demoAccess: string | null = null;
async function demoToken(): Promise<string> {
  demoAccess ??= (await server.rest<{ accessToken: string }>('POST', '/auth/login', { login: 'demo', password: 'velko-demo' }))
    .accessToken;
  return demoAccess;
}
