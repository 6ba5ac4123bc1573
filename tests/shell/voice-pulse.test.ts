// Voice in the real shell under Xvfb with PulseAudio: a tone played into the
// "Feed" sink reaches the page as its microphone (a source remapped over
// Feed's monitor), goes through the shell engine's microphone chain to the
// media server, and the Echo bot's copy a second later plays on "Speakers".
import { after, before, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { readFile, stat } from 'node:fs/promises';
import { join } from 'node:path';
import { World } from '../lib/world.ts';
import { Shell, shellBinary, shellBuilt } from '../lib/shell.ts';
import { Managed } from '../lib/procs.ts';
import { sleep, waitUntil, type CdpClient } from '../lib/cdp.ts';
import { addFeedMicrophone, decibels, playerProgram, startPulse, toneArgs, toneLevel } from '../lib/pulse.ts';
import { asRemoteServer, startTestServer, type TestServer } from '../lib/testserver.ts';
import { clickOn, findChannelRow, signInThroughForm, SIDEBAR_CHANNELS } from './start-page.ts';

const notBuilt = shellBuilt() ? false : `the shell is not built (${shellBinary()} is missing)`;
const TONE_HZ = 440;

describe('shell: voice through PulseAudio, heard back from the Echo channel', { skip: notBuilt }, () => {
  let world: World;
  let server: TestServer;
  let shell: Shell;
  let page: CdpClient;

  before(
    async () => {
      server = await startTestServer();
      world = await World.create({ keyring: true, label: 'voice-pulse' });
      await startPulse(world);
      await addFeedMicrophone(world);
    },
    { timeout: 60_000 },
  );

  after(
    async () => {
      await shell?.stop();
      await world?.dispose();
      await server?.stop();
    },
    { timeout: 30_000 },
  );

  let recording = '';
  /** The level of the tone on Speakers over the next `seconds`, in dBFS (one recorder runs throughout). */
  async function speakersLevel(seconds = 1): Promise<number> {
    if (!recording) {
      recording = join(world.dirs.root, 'speakers.raw');
      const args = ['-d', 'Speakers.monitor', '--raw', '--rate=48000', '--channels=1', '--format=s16le', '--latency-msec=20'];
      world.adopt(new Managed('parec', 'parec', [...args, recording], { env: world.env }));
      await waitUntil(async () => ((await stat(recording).catch(() => null))?.size ?? 0) >= 9600, {
        timeoutMs: 20_000,
        what: 'the recorder to write',
      });
    }
    await sleep(seconds * 1000);
    const bytes = await readFile(recording);
    const n = Math.min(Math.floor(bytes.length / 2), seconds * 48_000);
    const samples = new Int16Array(bytes.buffer, bytes.byteOffset + bytes.length - 2 * n - (bytes.length % 2), n);
    return decibels(toneLevel(samples, TONE_HZ));
  }

  /** Waits until the tone on Speakers passes `ok`; returns the last level. */
  async function speakersUntil(ok: (db: number) => boolean, what: string, timeoutMs = 20_000): Promise<number> {
    const end = Date.now() + timeoutMs;
    let db = -Infinity;
    while (Date.now() < end) {
      db = await speakersLevel(1);
      if (ok(db)) return db;
    }
    throw new Error(`${what}: last ${db.toFixed(1)} dB\n${world.describe(40)}`);
  }

  /** Waits until the page is connected in the call; on a timeout, says what the voice engine was doing. */
  async function connected(what: string): Promise<void> {
    await page.waitForExpression(`window.__voice?.debugState.status === 'connected'`, 30_000, what).catch(async (e: Error) => {
      throw new Error(`${e.message}: ${await page.evaluate<string>('JSON.stringify(window.__voice?.debugState ?? null)')}`);
    });
  }

  it(
    'my microphone from PulseAudio comes back from the Echo bot on Speakers; muted, it does not; after leaving and joining again, it does',
    { timeout: 180_000 },
    async () => {
      const remote = asRemoteServer(server);
      shell = await Shell.launch(world, { args: remote.shellArgs });
      page = await shell.waitForPage(60_000);
      // A steady tone is what a noise suppressor takes out: this proves the capture, gate and playback.
      await page.evaluate(
        `localStorage.setItem('qn.voice', JSON.stringify({ noiseSuppression: 'off', vadAuto: false, vadThreshold: -50 })); true`,
      );
      await signInThroughForm(page, remote.address, 'demo', 'velko-demo');
      const echo = await findChannelRow(page, 'Echo');
      assert.ok(echo, 'the Echo channel row');
      const before = await speakersLevel(1);
      assert.ok(before < -60, `no tone on Speakers before joining (${before.toFixed(1)} dB)`);

      const player = await playerProgram(world, 'feed');
      world.adopt(
        new Managed('feed', player, await toneArgs(world, TONE_HZ, 180), { env: { ...world.env, PULSE_SINK: 'Feed' } }),
      );
      await clickOn(page, `${SIDEBAR_CHANNELS} [data-channel-id="${echo}"]`);
      await connected('connected in Echo');
      // The only 440 Hz anywhere is the one played into Feed: hearing it back proves the capture from PulseAudio.
      const inputs = await page.evaluate<string[]>(
        `navigator.mediaDevices.enumerateDevices().then((l) => l.filter((d) => d.kind === 'audioinput').map((d) => d.label))`,
      );
      assert.ok(inputs.includes('Mic'), `PulseAudio's Mic is listed (${JSON.stringify(inputs)})`);
      const heard = await speakersUntil((db) => db > -40, 'the echo of my tone on Speakers', 30_000);
      assert.ok(heard > -40, `${heard.toFixed(1)} dB`);

      await page.evaluate(`window.__voice.toggleMute().then(() => true)`);
      // The bot still plays the last second from before the mute.
      await speakersUntil((db) => db < -70, 'silence once muted');
      await page.evaluate(`window.__voice.toggleMute().then(() => true)`);
      await speakersUntil((db) => db > -40, 'the echo again once unmuted');

      // Left and joined again from the same page: with the microphone granted, the engine now
      // checks the media server from the machine's own address instead of loopback.
      await clickOn(page, 'div[aria-label="Voice connection"] button[aria-label="Disconnect"]');
      await page.waitForExpression(`window.__voice.debugState.status === 'idle'`, 20_000, 'out of the call');
      await speakersUntil((db) => db < -70, 'silence once left');
      await clickOn(page, `${SIDEBAR_CHANNELS} [data-channel-id="${echo}"]`);
      await connected('connected in Echo again');
      await speakersUntil((db) => db > -40, 'the echo of my tone once joined again', 30_000);
    },
  );
});
