import { describe, expect, it, vi } from 'vitest';
import type { ShellChannel } from '../native';
import { createAppAudio, type AppAudioHost } from './appAudio';

type Started = { pid: number; exclude: boolean; onData: ShellChannel };

function fakeHost(opts: { native?: boolean; startError?: string } = {}) {
  const channels: { id: number; closed: boolean; send(data: ArrayBuffer): void }[] = [];
  const playbacks: { pushed: ArrayBuffer[]; closed: boolean; track: MediaStreamTrack }[] = [];
  const starts: Started[] = [];
  let release: (() => void) | null = null;
  let endCapture: (reason: string) => void = () => {};
  const host: AppAudioHost & { holdStart: boolean } = {
    native: opts.native ?? true,
    holdStart: false,
    list: async () => [
      { pid: 41, name: 'Alpha', active: true },
      { pid: 42, name: 'Beta', active: false },
    ],
    start: (args) => {
      starts.push(args);
      if (opts.startError) return Promise.reject(opts.startError);
      if (!host.holdStart) return Promise.resolve(null);
      return new Promise((resolve) => (release = () => resolve(null)));
    },
    stop: vi.fn(async () => null),
    listenEnded: vi.fn((handler: (reason: string) => void) => void (endCapture = handler)),
    openChannel: (onMessage) => {
      const c = { id: channels.length + 1, closed: false, send: (d: ArrayBuffer) => !c.closed && onMessage(d) };
      channels.push(c);
      return { id: c.id, toJSON: () => ({ __channel: c.id }), close: () => void (c.closed = true) };
    },
    player: async () => {
      const p = { pushed: [] as ArrayBuffer[], closed: false, track: { kind: 'audio' } as MediaStreamTrack };
      playbacks.push(p);
      return { push: (b) => p.pushed.push(b), track: p.track, close: () => void (p.closed = true) };
    },
  };
  return { host, channels, playbacks, starts, release: () => release?.(), endCapture: (reason: string) => endCapture(reason) };
}

describe('app sound on the page', () => {
  it('finds the target of each source kind and plays the channel into the returned track', async () => {
    const f = fakeHost();
    const audio = createAppAudio(f.host);
    const cases = [
      [
        { kind: 'app', name: 'Alpha' },
        { pid: 41, exclude: false },
      ],
      [
        { kind: 'pid', pid: 7 },
        { pid: 7, exclude: false },
      ],
      [{ kind: 'system' }, { pid: 0, exclude: true }],
    ] as const;
    for (const [source, expected] of cases) {
      const track = await audio.startAppAudio(source);
      const last = f.starts.at(-1)!;
      expect({ pid: last.pid, exclude: last.exclude }).toEqual(expected);
      expect(track).toBe(f.playbacks.at(-1)!.track);
    }
    // Each start stopped the one before: one live channel and playback.
    expect(f.channels.map((c) => c.closed)).toEqual([true, true, false]);
    expect(f.playbacks.map((p) => p.closed)).toEqual([true, true, false]);
    const block = new ArrayBuffer(3840);
    f.channels[2]!.send(block);
    expect(f.playbacks[2]!.pushed).toEqual([block]);
  });

  it('a program not in the list fails with its name and starts nothing', async () => {
    const f = fakeHost();
    await expect(createAppAudio(f.host).startAppAudio({ kind: 'app', name: 'alpha' })).rejects.toThrow(
      "\u2068alpha\u2069 isn't playing any sound right now",
    );
    expect(f.starts).toEqual([]);
  });

  it("a refused start closes what it opened and fails with the shell's text", async () => {
    const f = fakeHost({ startError: "The sound server didn't open the app's audio" });
    const audio = createAppAudio(f.host);
    await expect(audio.startAppAudio({ kind: 'system' })).rejects.toThrow("The sound server didn't open the app's audio");
    expect(f.channels[0]!.closed).toBe(true);
    expect(f.playbacks[0]!.closed).toBe(true);
    audio.stopAppAudio(); // nothing runs: the shell is not asked
    expect(f.host.stop).not.toHaveBeenCalled();
  });

  it('a stop while the start is on its way ends that capture too', async () => {
    const f = fakeHost();
    f.host.holdStart = true;
    const audio = createAppAudio(f.host);
    const starting = audio.startAppAudio({ kind: 'pid', pid: 9 });
    await vi.waitFor(() => expect(f.starts).toHaveLength(1));
    audio.stopAppAudio();
    f.release();
    await expect(starting).rejects.toThrow('App sound was stopped');
    expect(f.host.stop).toHaveBeenCalledTimes(1);
    expect(f.playbacks[0]!.closed).toBe(true);
  });

  it('a capture the shell ended closes its channel and playback and tells its starter once; a new start runs', async () => {
    const f = fakeHost();
    const audio = createAppAudio(f.host);
    const endings: string[] = [];
    await audio.startAppAudio({ kind: 'system' }, (reason) => endings.push(reason));
    f.endCapture("The sound server stopped the app's audio: Connection terminated");
    expect(endings).toEqual(["The sound server stopped the app's audio: Connection terminated"]);
    expect(f.channels[0]!.closed).toBe(true);
    expect(f.playbacks[0]!.closed).toBe(true);
    f.endCapture('again');
    audio.stopAppAudio(); // the shell let it go already: nothing to stop
    expect(endings).toHaveLength(1);
    expect(f.host.stop).not.toHaveBeenCalled();

    const later: string[] = [];
    await audio.startAppAudio({ kind: 'pid', pid: 7 }, (reason) => later.push(reason));
    expect(f.playbacks[1]!.closed).toBe(false);
    f.endCapture('gone');
    expect(later).toEqual(['gone']);
    expect(f.host.listenEnded).toHaveBeenCalledTimes(1);
  });

  it('outside the desktop shell nothing is listed', async () => {
    expect(await createAppAudio(fakeHost({ native: false }).host).listAudioApps()).toEqual([]);
  });
});
