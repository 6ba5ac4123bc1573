// A call while the server restarts under it: the chat server (the gateway goes
// for a few seconds and its sessions, seats included, are forgotten) and the
// media server alone (the media connection lost, joins refused for a moment).
// What the people in the call see, and whether the call comes back.
import assert from 'node:assert/strict';
import { mkdtempSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, before, describe, it } from 'node:test';
import type { Page } from 'playwright-core';
import { PAGES, Teardown, servePage, startTestServer, until, voiceParticipant, type TestServer } from './harness.ts';
import { writeToneWav } from '../lib/media.ts';

const teardown = new Teardown();
let server: TestServer;
let pageUrl: string;
let wavDir: string;
let demo: { page: Page; id: string };
let mira: { page: Page; id: string };
let lounge: string;

const joinVoice = (p: Page, channelId: string) => p.evaluate((id) => (window as any).__vt.join(id), channelId);

before(async () => {
  wavDir = mkdtempSync(join(tmpdir(), 'velko-voice-restart-'));
  writeToneWav(join(wavDir, 'a440.wav'), 440);
  writeToneWav(join(wavDir, 'a880.wav'), 880);
  pageUrl = (await servePage(PAGES.voice, teardown)).url;
  server = await startTestServer();
  teardown.add('test server', () => server.stop());
  const participant = (login: string, wav: string) => voiceParticipant({ teardown, pageUrl, serverUrl: server.url, login, wav });
  demo = await participant('demo', join(wavDir, 'a440.wav'));
  mira = await participant('mira', join(wavDir, 'a880.wav'));
  lounge = await demo.page.evaluate(() => {
    const s = (window as any).__vt.appStore.getState();
    const space = Object.values(s.spaces as Record<string, any>).find((x) => x.name === 'Night Owls')!;
    return Object.values(s.channels as Record<string, any>).find((c) => c.spaceId === space.id && c.name === 'Lounge')!
      .id as string;
  });
});

after(() => teardown.run());

describe('a call while the server restarts', () => {
  it('ends with the disconnect toast for both (the restart removed their seats), leaves no seat, and a new join connects', async () => {
    for (const p of [demo, mira]) {
      await joinVoice(p.page, lounge);
      await until(p.page, 'connected', () => (window as any).__vt.voiceStateStore.getState().status === 'connected', 20_000);
    }
    await until(demo.page, 'mira’s audio', (u) => !!(window as any).__vt.audioOf(u), 20_000, mira.id);
    // Every status and toast from here on (an info toast goes before a slow check could read it).
    for (const p of [demo, mira]) {
      await p.page.evaluate(() => {
        const vt = (window as any).__vt;
        vt.seen = [];
        vt.toldSeen = new Set<string>();
        vt.voiceStateStore.subscribe((s: any, prev: any) => {
          if (s.status !== prev.status) vt.seen.push(s.status);
        });
        setInterval(() => {
          for (const t of vt.toasts()) vt.toldSeen.add(t);
        }, 50);
      });
    }
    await server.control('POST', '/restart', { downMs: 3000 });
    await server.waitUp();
    for (const p of [demo, mira]) {
      await until(p.page, 'voice left', () => (window as any).__vt.voiceStateStore.getState().status === 'idle', 30_000);
      await until(p.page, 'the gateway back', () => (window as any).__vt.gateway.state === 'connected', 30_000);
      const told: string[] = await p.page.evaluate(() => [...(window as any).__vt.toldSeen]);
      assert.deepEqual(told, ['You were disconnected from voice']);
      assert.equal(await p.page.evaluate(() => (window as any).__vt.voiceStateStore.getState().channelId), null);
    }
    const { rooms, seats } = await server.control<any>('GET', '/media/rooms');
    assert.deepEqual([rooms, seats], [[], []], 'nothing of the call is left on the server');
    // The call can be started again at once.
    for (const p of [demo, mira]) {
      await joinVoice(p.page, lounge);
      await until(
        p.page,
        'connected again',
        () => (window as any).__vt.voiceStateStore.getState().status === 'connected',
        20_000,
      );
    }
    await until(demo.page, 'mira’s audio again', (u) => !!(window as any).__vt.audioOf(u), 20_000, mira.id);
  });

  it('the media server alone away for a moment (the connection lost, the next two joins refused): the call comes back, told as reconnecting, with no toast', async () => {
    await demo.page.evaluate(() => {
      const vt = (window as any).__vt;
      vt.seen.length = 0;
      vt.toldSeen.clear();
    });
    try {
      await server.control('POST', '/media/refuse', { times: 2 });
      await server.control('POST', '/media/drop', { userId: demo.id });
      await until(
        demo.page,
        'demo through "reconnecting" and back to "connected"',
        () => {
          const seen: string[] = (window as any).__vt.seen;
          return seen.includes('reconnecting') && seen[seen.length - 1] === 'connected';
        },
        30_000,
      );
    } finally {
      await server.control('POST', '/media/refuse', { times: 0 });
    }
    assert.deepEqual(await demo.page.evaluate(() => [...(window as any).__vt.toldSeen]), []);
    assert.equal(await demo.page.evaluate(() => (window as any).__vt.voiceStateStore.getState().channelId), lounge);
    await until(mira.page, 'demo’s audio again', (u) => !!(window as any).__vt.audioOf(u), 20_000, demo.id);
  });
});
