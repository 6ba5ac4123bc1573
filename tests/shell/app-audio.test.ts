// Application sound in the real shell under Xvfb, with a PulseAudio null sink:
// two copies of pacat ("alpha" at 440 Hz, "beta" at 1000 Hz) play while the
// page itself plays 2 kHz; the page lists them, captures through a channel of
// its bridge, and the test analyses what reached the page.
import { after, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { World, withWorldTails } from '../lib/world.ts';
import { readdirSync, readFileSync } from 'node:fs';
import { join } from 'node:path';
import { REPO_ROOT, Shell, shellBinary, shellBuilt } from '../lib/shell.ts';
import { Managed } from '../lib/procs.ts';
import { sleep, waitUntil } from '../lib/cdp.ts';
import { decibels, pactl, playTone, playerProgram, sourceOutputs, startPulse, toneArgs, toneLevel } from '../lib/pulse.ts';

const notBuilt = shellBuilt() ? false : `the shell is not built (${shellBinary()} is missing)`;

type AudioApp = { pid: number; name: string; active: boolean };
type Captured = { blocks: number; messages: number; oddSizes: number; left: number[] };

// In the page: a channel that keeps the newest second of the left channel.
const INSTALL_COLLECTOR = `(() => {
  window.__pcm = { blocks: 0, messages: 0, oddSizes: 0, left: [] };
  window.__capture = (args) => {
    if (window.__channel) window.__channel.close();
    window.__pcm = { blocks: 0, messages: 0, oddSizes: 0, left: [] };
    window.__channel = window.__velko.channel((data) => {
      const p = window.__pcm;
      p.messages += 1;
      p.blocks += data.byteLength / 3840;
      if (data.byteLength === 0 || data.byteLength % 3840 !== 0) p.oddSizes += 1;
      const s = new Int16Array(data);
      for (let i = 0; i < s.length; i += 2) p.left.push(s[i]);
      if (p.left.length > 48000) p.left.splice(0, p.left.length - 48000);
    });
    return window.__velko.invoke('app_audio_start', { ...args, onData: window.__channel });
  };
  return true;
})()`;

describe('shell: application sound through a PulseAudio server', { skip: notBuilt }, () => {
  let world: World;
  let shell: Shell;
  let daemon: Managed;
  after(
    async () => {
      if (daemon?.running) process.kill(daemon.pid, 'SIGCONT');
      await shell?.stop();
      await world?.dispose();
    },
    { timeout: 30_000 },
  );

  function test(name: string, body: () => Promise<void>, timeout = 60_000): void {
    it(name, { timeout }, () => withWorldTails(world, body, { lines: 30 }));
  }

  async function capture(args: { pid: number; exclude: boolean }) {
    const page = await shell.page();
    return page.settle<null>(`window.__capture(${JSON.stringify(args)})`, 10_000);
  }

  /** The newest second the page received, once it has a second after `afterBlocks`. */
  async function newestSecond(): Promise<Captured> {
    const page = await shell.page();
    await page.evaluate('window.__pcm.blocks = 0; window.__pcm.messages = 0; true');
    await waitUntil(async () => (await page.evaluate<number>('window.__pcm.blocks')) >= 60, {
      timeoutMs: 10_000,
      what: 'a second of captured sound in the page',
    });
    return page.evaluate<Captured>('({ ...window.__pcm, left: window.__pcm.left.slice(-24000) })');
  }

  const level = (c: Captured, hz: number) => decibels(toneLevel(c.left, hz));

  async function apps(): Promise<AudioApp[]> {
    return shell.invokeOk<AudioApp[]>('app_audio_list');
  }

  test('lists the playing programs by name, never the page itself', async () => {
    world = await World.create({ label: 'app-audio' });
    daemon = await startPulse(world);
    shell = await Shell.launch(world);
    const page = await shell.waitForPage();
    await playTone(world, 'alpha', 440);
    await playTone(world, 'beta', 1000);
    // The page's own 2 kHz tone, through the engine's audio output on the same server.
    const state = await page.evaluate<string>(
      `(async () => {
        const ctx = new AudioContext();
        const tone = ctx.createOscillator();
        tone.frequency.value = 2000;
        const gain = ctx.createGain();
        gain.gain.value = 0.25;
        tone.connect(gain).connect(ctx.destination);
        tone.start();
        await ctx.resume();
        window.__ownTone = ctx;
        return ctx.state;
      })()`,
      { userGesture: true },
    );
    assert.equal(state, 'running');
    // Three streams play: alpha, beta and the page's.
    await waitUntil(async () => (await pactl(world, 'list', 'short', 'sink-inputs')).stdout.trim().split('\n').length >= 3, {
      timeoutMs: 15_000,
      what: 'alpha, beta and the page to play',
    });

    const listed = await waitUntil(
      async () => {
        const a = await apps();
        return a.length >= 2 ? a : undefined;
      },
      { timeoutMs: 10_000, what: 'two programs listed' },
    );
    assert.deepEqual(
      listed.map((a) => ({ name: a.name, active: a.active })),
      [
        { name: 'Alpha', active: true },
        { name: 'Beta', active: true },
      ],
    );
    await page.evaluate(INSTALL_COLLECTOR);
  });

  test('one program: its sound alone, in whole 20 ms blocks, about three to a message', async () => {
    const alpha = (await apps()).find((a) => a.name === 'Alpha')!;
    assert.deepEqual(await capture({ pid: alpha.pid, exclude: false }), { ok: true, value: null });
    const got = await newestSecond();
    assert.equal(got.oddSizes, 0, 'every message is whole blocks of 3840 bytes');
    assert.ok(got.blocks / got.messages >= 2.25, `${got.blocks} blocks in ${got.messages} messages`);
    assert.ok(level(got, 440) > -40, `440 Hz is there (${level(got, 440).toFixed(1)} dB)`);
    assert.ok(level(got, 440) - level(got, 1000) >= 40, `1000 Hz is 40 dB down (${level(got, 1000).toFixed(1)} dB)`);
  });

  test("the page's pcm-player plays the blocks into a track in the shell's engine", async () => {
    // The worklet as the page ships it (the shell embeds web/dist).
    const worklet = readdirSync(join(REPO_ROOT, 'web/dist/assets')).find((f) => /^pcmPlayer\.worklet-.*\.js$/.test(f));
    assert.ok(worklet, 'the built page has the pcm-player worklet');
    const alpha = (await apps()).find((a) => a.name === 'Alpha')!;
    const page = await shell.page();
    const heard = await page.evaluate<{ hz: number; db: number }>(
      `(async () => {
        const ctx = new AudioContext({ sampleRate: 48000, latencyHint: 'interactive' });
        await ctx.audioWorklet.addModule('/assets/${worklet}');
        const player = new AudioWorkletNode(ctx, 'pcm-player', { numberOfInputs: 0, outputChannelCount: [2] });
        const destination = ctx.createMediaStreamDestination();
        player.connect(destination);
        const analyser = ctx.createAnalyser();
        analyser.fftSize = 8192;
        ctx.createMediaStreamSource(destination.stream).connect(analyser);
        const channel = window.__velko.channel((data) => player.port.postMessage(data, [data]));
        await window.__velko.invoke('app_audio_start', { pid: ${alpha.pid}, exclude: false, onData: channel });
        await ctx.resume();
        await new Promise((r) => setTimeout(r, 1500));
        const bins = new Float32Array(analyser.frequencyBinCount);
        analyser.getFloatFrequencyData(bins);
        let peak = 0;
        for (let i = 1; i < bins.length; i++) if (bins[i] > bins[peak]) peak = i;
        await window.__velko.invoke('app_audio_stop');
        channel.close();
        await ctx.close();
        return { hz: (peak * ctx.sampleRate) / analyser.fftSize, db: bins[peak] };
      })()`,
      { userGesture: true, timeoutMs: 15_000 },
    );
    assert.ok(Math.abs(heard.hz - 440) < 10, `the track's strongest tone is ${heard.hz.toFixed(0)} Hz`);
    assert.ok(heard.db > -50, `at ${heard.db.toFixed(1)} dB`);
  });

  test('everything but the program: both players, never the page', async () => {
    assert.deepEqual(await capture({ pid: 0, exclude: true }), { ok: true, value: null });
    const got = await newestSecond();
    // Two programs mixed still make 50 blocks a second, not one stream's blocks after the other's.
    const page = await shell.page();
    const before = await page.evaluate<number>('window.__pcm.blocks');
    await sleep(2000);
    const perSecond = ((await page.evaluate<number>('window.__pcm.blocks')) - before) / 2;
    assert.ok(perSecond >= 40 && perSecond <= 60, `${perSecond} blocks a second`);
    assert.ok(level(got, 440) > -30 && level(got, 1000) > -30, `both tones (${level(got, 440)}, ${level(got, 1000)} dB)`);
    assert.ok(level(got, 440) - level(got, 2000) >= 40, `the page's 2 kHz is 40 dB down (${level(got, 2000).toFixed(1)} dB)`);
  });

  test('a process chosen before it plays: its child that starts later is captured', async () => {
    const program = await playerProgram(world, 'gamma');
    // A shell that waits, then starts the player as its child.
    const args = (await toneArgs(world, 660, 60)).map((a) => `'${a}'`).join(' ');
    const parent = world.adopt(
      new Managed('gamma-parent', 'sh', ['-c', `sleep 1.5; '${program}' ${args}; true`], { env: world.env }),
    );
    try {
      assert.deepEqual(await capture({ pid: parent.pid, exclude: false }), { ok: true, value: null });
      await sleep(2500);
      const got = await newestSecond();
      assert.ok(level(got, 660) > -30, `the child's 660 Hz (${level(got, 660).toFixed(1)} dB)`);
      // Mixed in, alpha would be as loud as the child; a loaded machine's gaps in the child's
      // sound spread some of it everywhere, hence 20 dB and not more.
      assert.ok(level(got, 660) - level(got, 440) >= 20, `nothing of alpha (${level(got, 440).toFixed(1)} dB)`);
    } finally {
      await parent.stop(2000);
    }
  });

  test('stop leaves no recording stream behind: every one is closed by the time it answers', async () => {
    assert.deepEqual(await capture({ pid: 0, exclude: true }), { ok: true, value: null });
    await waitUntil(async () => (await sourceOutputs(world)).length >= 2, { what: 'alpha and beta recorded' });
    await shell.invokeOk('app_audio_stop');
    // The capture closes its streams and its connection to the server before the command answers,
    // so the very first listing after the answer has none. A bound in milliseconds here timed the
    // spawn of pactl and the round trip of the command as much as the stop, and failed under load.
    assert.deepEqual(await sourceOutputs(world), []);
  });

  test('a sound server that does not answer: the error within 5 s, nothing left once it wakes', async () => {
    process.kill(daemon.pid, 'SIGSTOP');
    const started = Date.now();
    let r;
    try {
      r = await capture({ pid: 0, exclude: true });
    } finally {
      process.kill(daemon.pid, 'SIGCONT');
    }
    assert.equal(r.ok, false);
    assert.equal(!r.ok && r.error, "The sound server didn't open the app's audio");
    assert.ok(Date.now() - started < 5500, `answered after ${Date.now() - started} ms`);
    await sleep(1000);
    assert.deepEqual(await sourceOutputs(world), []);
    assert.ok((await apps()).length >= 2, 'the server serves again');
  });
  test('the sound server going away mid-capture: the page hears why, no capture thread stays, a new start runs', async () => {
    const page = await shell.page();
    await page.evaluate(`(() => {
      window.__ended = [];
      window.__velko.listen('app-audio-ended', (why) => window.__ended.push(why));
      return true;
    })()`);
    assert.deepEqual(await capture({ pid: 0, exclude: true }), { ok: true, value: null });
    await newestSecond();
    await daemon.stop(2000);
    const ended = await waitUntil(
      async () => {
        const got = await page.evaluate<unknown[]>('window.__ended');
        return got.length > 0 ? got : undefined;
      },
      { timeoutMs: 10_000, what: 'the page to hear that the capture ended' },
    );
    assert.equal(ended.length, 1);
    assert.match(String(ended[0]), /^The sound server stopped the app's audio: \S/);
    const threads = () =>
      readdirSync(`/proc/${shell.pid}/task`).map((t) => {
        try {
          return readFileSync(`/proc/${shell.pid}/task/${t}/comm`, 'utf8').trim();
        } catch {
          return '';
        }
      });
    await waitUntil(() => !threads().includes('app-audio'), { timeoutMs: 5000, what: 'the capture thread to end' });

    daemon = await startPulse(world);
    await playTone(world, 'delta', 880);
    await waitUntil(async () => (await pactl(world, 'list', 'short', 'sink-inputs')).stdout.trim() !== '', {
      what: 'delta to play on the new server',
    });
    assert.deepEqual(await capture({ pid: 0, exclude: true }), { ok: true, value: null });
    const got = await newestSecond();
    assert.ok(level(got, 880) > -40, `the new server's 880 Hz (${level(got, 880).toFixed(1)} dB)`);
    await shell.invokeOk('app_audio_stop');
    assert.deepEqual(await page.evaluate<unknown[]>('window.__ended'), ended, 'a stop is no news');
  });
});
