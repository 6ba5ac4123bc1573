// Shared application sound on the page: the shell captures one program's
// sound (or all but Velko's) and streams 20 ms PCM blocks (usually three to a
// message) over a channel of the bridge; the playback (a track generator, or
// the `pcm-player` worklet where there is none) plays them into a stereo media
// track that a screen share publishes. At most one capture and one playback
// context live at a time.
import { isolatedName } from '../format/format';
import { invokeCommand, isNative, listenShellEvent, openShellChannel, type AudioApp, type ShellChannel } from '../native';
import pcmPlayerUrl from './pcmPlayer.worklet.ts?worker&url';
import { RATE } from './pcmRing';
import { startTrackPlayback } from './pcmTrack';

/** What a share passes: a process (and its children), a listed program by name, or everything but Velko. */
export type AppAudioSource = { kind: 'pid'; pid: number } | { kind: 'app'; name: string } | { kind: 'system' };

/** What the capture needs from the page's surroundings; tests give fakes. */
export type AppAudioHost = {
  native: boolean;
  list(): Promise<AudioApp[]>;
  start(args: { pid: number; exclude: boolean; onData: ShellChannel }): Promise<unknown>;
  stop(): Promise<unknown>;
  openChannel(onMessage: (data: ArrayBuffer) => void): ShellChannel | null;
  /** Hears the shell end a running capture on its own (the sound server went away), with the reason. */
  listenEnded(handler: (reason: string) => void): void;
  /** Where the blocks are played into a stereo track. */
  player(): Promise<PcmPlayback>;
};

export type PcmPlayback = {
  /** Plays one message of whole blocks (the buffer is the playback's from then on). */
  push(block: ArrayBuffer): void;
  track: MediaStreamTrack;
  close(): void;
};

/**
 * The playback context's device buffer, in seconds. Its sound goes into a
 * media track, never to a speaker, so the smallest buffer buys nothing: at
 * 40 ms the engine's audio threads wake about a quarter as often, and the
 * jitter buffer's wait absorbs the longer render bursts.
 */
export const PLAYBACK_LATENCY_S = 0.04;

/** A playback context running the `pcm-player` worklet into a stereo track. */
async function startWorkletPlayback(): Promise<PcmPlayback> {
  const context = new AudioContext({ sampleRate: RATE, latencyHint: PLAYBACK_LATENCY_S });
  try {
    await context.audioWorklet.addModule(pcmPlayerUrl);
    const player = new AudioWorkletNode(context, 'pcm-player', { numberOfInputs: 0, outputChannelCount: [2] });
    const destination = context.createMediaStreamDestination();
    destination.channelCount = 2;
    player.connect(destination);
    return {
      push: (block) => player.port.postMessage(block, [block]),
      track: destination.stream.getAudioTracks()[0]!,
      close: () => void context.close().catch(() => {}),
    };
  } catch (e) {
    void context.close().catch(() => {});
    throw e;
  }
}

export const shellAppAudioHost: AppAudioHost = {
  native: isNative,
  list: () => invokeCommand('app_audio_list'),
  start: (args) => invokeCommand('app_audio_start', args),
  stop: () => invokeCommand('app_audio_stop'),
  openChannel: openShellChannel,
  listenEnded: (handler) =>
    void listenShellEvent('app-audio-ended', (reason) => handler(typeof reason === 'string' ? reason : 'App sound stopped')),
  player: async () => startTrackPlayback() ?? startWorkletPlayback(),
};

export function notPlayingText(name: string): string {
  return `${isolatedName(name)} isn't playing any sound right now`;
}

function errorText(e: unknown): string {
  return e instanceof Error ? e.message : String(e);
}

/** The shell's capture as the page uses it. */
export function createAppAudio(host: AppAudioHost) {
  let current: { playback: PcmPlayback; channel: ShellChannel; onEnded?: (reason: string) => void } | null = null;
  // Each start supersedes the ones before it, even those still on their way.
  let generation = 0;
  let listening = false;

  // The shell has let the capture go already: what it fed is closed here,
  // and whoever started it is told why, once.
  function ended(reason: string): void {
    const running = current;
    if (!running) return;
    generation += 1;
    current = null;
    running.channel.close();
    running.playback.close();
    running.onEnded?.(reason);
  }

  async function listAudioApps(): Promise<AudioApp[]> {
    if (!host.native) return [];
    return host.list();
  }

  function stopAppAudio(): void {
    generation += 1;
    const running = current;
    current = null;
    if (!running) return;
    running.channel.close();
    void host.stop().catch(() => {});
    running.playback.close();
  }

  async function targetPid(source: AppAudioSource): Promise<number> {
    if (source.kind === 'pid') return source.pid;
    if (source.kind === 'system') return 0;
    const app = (await listAudioApps()).find((a) => a.name === source.name);
    if (!app) throw new Error(notPlayingText(source.name));
    return app.pid;
  }

  /**
   * Starts capturing `source`; resolves with the stereo track its sound plays
   * into. `onEnded` hears the reason when the capture later ends by itself.
   */
  async function startAppAudio(source: AppAudioSource, onEnded?: (reason: string) => void): Promise<MediaStreamTrack> {
    stopAppAudio();
    if (!listening) {
      listening = true;
      host.listenEnded(ended);
    }
    const mine = generation;
    const pid = await targetPid(source);
    const playback = await host.player();
    // Each block goes on as it arrived; the playback owns it from then on.
    const channel = host.openChannel((data) => playback.push(data));
    const fail = (text: string): never => {
      channel?.close();
      playback.close();
      throw new Error(text);
    };
    if (!channel) return fail('Sharing app sound needs the desktop app');
    if (mine !== generation) return fail('App sound was stopped');
    try {
      await host.start({ pid, exclude: source.kind === 'system', onData: channel });
    } catch (e) {
      return fail(errorText(e));
    }
    if (mine !== generation) {
      void host.stop().catch(() => {});
      return fail('App sound was stopped');
    }
    current = { playback, channel, onEnded };
    return playback.track;
  }

  return { listAudioApps, startAppAudio, stopAppAudio };
}

export type AppAudio = ReturnType<typeof createAppAudio>;

/** The page's one capture, through the shell. */
export const appAudio: AppAudio = createAppAudio(shellAppAudioHost);
