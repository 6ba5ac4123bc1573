// The page's playback of shared app sound, as the app-sound benchmarks set it
// up in a shell's page: `track` is this tree's own track-generator playback
// (web/src/appAudio/pcmTrack.ts, bundled here and run as it is); `worklet` is
// the `pcm-player` worklet of the page embedded in the shell being measured,
// in a context made as that page makes it (40 ms latency hint), into a
// media-stream destination. Either way the page gets `window.__bench` with the
// channel's frame count, the track, and its re-primes (the worklet's
// underruns; the track's gaps in timestamps).
import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import { buildSync } from 'esbuild';
import { REPO_ROOT } from '../../tests/lib/shell.ts';
import type { CdpClient } from '../../tests/lib/cdp.ts';

/** `none`: blocks counted and dropped on arrival (the bridge alone). */
export type Player = 'track' | 'worklet' | 'none';
export const PLAYERS: readonly Player[] = ['track', 'worklet', 'none'];

/** The worklet file the page embedded in `binary` loads (its name carries a content hash). */
export function workletFileOf(binary: string): string {
  const found = /pcmPlayer\.worklet-[A-Za-z0-9_-]+\.js/.exec(readFileSync(binary).toString('latin1'));
  if (!found) throw new Error(`${binary} embeds no pcm-player worklet`);
  return found[0];
}

const trackBundles = new Map<string, string>();
/** `pcmTrack.ts` of the source tree at `root`, bundled for the page. */
function trackModule(root: string): string {
  let bundle = trackBundles.get(root);
  if (bundle === undefined) {
    bundle = buildSync({
      entryPoints: [join(root, 'web/src/appAudio/pcmTrack.ts')],
      bundle: true,
      format: 'iife',
      globalName: '__pcmTrack',
      target: 'chrome102',
      write: false,
    }).outputFiles[0]!.text;
    trackBundles.set(root, bundle);
  }
  return bundle;
}

function makePlayerScript(player: Player, binary: string): string {
  if (player === 'none') return `async () => ({ push() {}, track: null, reprimes: async () => 0, close() {} })`;
  if (player === 'track')
    return `async () => {
      const p = window.__pcmTrack.startTrackPlayback();
      if (!p) throw new Error('this engine has no audio track generator');
      return { push: (b) => p.push(b), track: p.track, reprimes: async () => p.gaps, close: () => p.close() };
    }`;
  return `async () => {
    const ctx = new AudioContext({ sampleRate: 48000, latencyHint: ${process.env.APP_AUDIO_LATENCY ?? 0.04} });
    await ctx.audioWorklet.addModule('/assets/${workletFileOf(binary)}');
    const node = new AudioWorkletNode(ctx, 'pcm-player', { numberOfInputs: 0, outputChannelCount: [2] });
    const destination = ctx.createMediaStreamDestination();
    destination.channelCount = 2;
    node.connect(destination);
    await ctx.resume();
    let underruns = 0;
    node.port.onmessage = (e) => { underruns = e.data.underruns; };
    return {
      push: (b) => node.port.postMessage(b, [b]),
      track: destination.stream.getAudioTracks()[0],
      reprimes: async () => { node.port.postMessage('stats'); await new Promise((r) => setTimeout(r, 100)); return underruns; },
      close: () => ctx.close(),
    };
  }`;
}

/**
 * Installs `window.__startCapture(pid, exclude)` and `window.__benchStats()` in the page; `track` plays through
 * the `pcmTrack.ts` of the source tree at `trackRoot` (this tree's, or the reference build's own).
 */
export async function installPipeline(page: CdpClient, player: Player, binary: string, trackRoot = REPO_ROOT): Promise<void> {
  if (player === 'track') await page.evaluate(`${trackModule(trackRoot)}; true`);
  await page.evaluate(`(() => {
    const makePlayer = ${makePlayerScript(player, binary)};
    window.__startCapture = async (pid, exclude) => {
      const old = window.__bench;
      if (old) { old.channel.close(); await window.__velko.invoke('app_audio_stop'); await old.player.close(); }
      const bench = { frames: 0, messages: 0, player: await makePlayer() };
      bench.channel = window.__velko.channel((data) => { bench.frames += data.byteLength / 4; bench.messages += 1; if (!window.__dropBlocks) bench.player.push(data); });
      window.__bench = bench;
      await window.__velko.invoke('app_audio_start', { pid, exclude, onData: bench.channel });
      return true;
    };
    window.__benchStats = async () => ({ frames: window.__bench.frames, messages: window.__bench.messages, reprimes: await window.__bench.player.reprimes() });
    return true;
  })()`);
}

export function startCapture(page: CdpClient, pid: number, exclude: boolean): Promise<boolean> {
  return page.evaluate(`window.__startCapture(${pid}, ${exclude})`, { userGesture: true, timeoutMs: 15_000 });
}

export function benchStats(page: CdpClient): Promise<{ frames: number; messages: number; reprimes: number }> {
  return page.evaluate(`window.__benchStats()`);
}

/** One shell build a benchmark runs: its binary and how its page plays the sound. */
export type Build = { name: string; binary: string; player: Player; trackRoot?: string };

/**
 * This build, and the reference build when one is given. The reference plays
 * through its page's worklet, or, given its source tree, through that tree's
 * track playback (as its page does).
 */
export function benchBuilds(binary: string, player: Player, reference?: string, referenceTree?: string): Build[] {
  const builds: Build[] = [{ name: 'this', binary, player }];
  if (reference)
    builds.push(
      referenceTree
        ? { name: 'reference', binary: reference, player: 'track', trackRoot: referenceTree }
        : { name: 'reference', binary: reference, player: 'worklet' },
    );
  return builds;
}
