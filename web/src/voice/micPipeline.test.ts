import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { MicOptions } from './engine';
import { isolationModelStore, type IsolationModel } from './isolationModel';
import { MicPipeline, captureConstraints, captureMic, clampIsolationLevel, planConfigure, type MicAssets } from './micPipeline';
import { END_MESSAGE } from './processorEnd';

const base: MicOptions = {
  deviceId: 'default',
  noiseSuppression: 'enhanced',
  isolationLevel: 80,
  echoCancellation: true,
  autoGain: true,
  volume: 1,
};

describe('planConfigure: what a change of microphone options costs', () => {
  const cases: [string, Partial<MicOptions> | null, Partial<MicOptions>, { stream?: boolean; isolation?: boolean }, string][] = [
    ['first configure', null, {}, { stream: false }, 'recapture rewire'],
    ['no stream yet', {}, {}, { stream: false }, 'recapture rewire'],
    ['only the volume', {}, { volume: 1.7 }, {}, 'nothing'],
    ['another device', {}, { deviceId: 'usb-1' }, {}, 'recapture rewire'],
    ['echo cancellation off', {}, { echoCancellation: false }, {}, 'recapture rewire'],
    ['auto gain off', {}, { autoGain: false }, {}, 'recapture rewire'],
    ['off → enhanced', { noiseSuppression: 'off' }, { noiseSuppression: 'enhanced' }, {}, 'rewire'],
    ['enhanced → isolation', {}, { noiseSuppression: 'isolation' }, {}, 'rewire'],
    ['enhanced → standard (a capture constraint)', {}, { noiseSuppression: 'standard' }, {}, 'recapture rewire'],
    ['standard → off', { noiseSuppression: 'standard' }, { noiseSuppression: 'off' }, {}, 'recapture rewire'],
    [
      'only the strength, filter running',
      { noiseSuppression: 'isolation' },
      { noiseSuppression: 'isolation', isolationLevel: 40 },
      { isolation: true },
      'level 40',
    ],
    [
      'only the strength, no filter yet',
      { noiseSuppression: 'isolation' },
      { noiseSuppression: 'isolation', isolationLevel: 40 },
      {},
      'nothing',
    ],
    [
      'strength with a device change',
      { noiseSuppression: 'isolation' },
      { noiseSuppression: 'isolation', isolationLevel: 40, deviceId: 'x' },
      { isolation: true },
      'recapture rewire',
    ],
  ];
  it.each(cases)('%s', (_name, prev, next, has, want) => {
    const plan = planConfigure(prev && { ...base, ...prev }, { ...base, ...next }, has.stream ?? true, has.isolation ?? false);
    const got = [
      plan.recapture && 'recapture',
      plan.rewire && 'rewire',
      plan.isolationLevel !== null && `level ${plan.isolationLevel}`,
    ]
      .filter(Boolean)
      .join(' ');
    expect(got || 'nothing').toBe(want);
  });
});

describe('capture', () => {
  it('asks for one 48 kHz channel, the browser’s suppression only for standard, and the device only when named', () => {
    expect(captureConstraints({ ...base, noiseSuppression: 'standard', autoGain: false, deviceId: 'usb-1' })).toEqual({
      deviceId: { exact: 'usb-1' },
      echoCancellation: true,
      autoGainControl: false,
      noiseSuppression: true,
      channelCount: 1,
      sampleRate: 48000,
    });
    expect(captureConstraints(base)).not.toHaveProperty('deviceId');
    expect(captureConstraints(base).noiseSuppression).toBe(false);
  });

  it('falls back to the default device when the named one cannot meet the constraints, and only then', async () => {
    const stream = {} as MediaStream;
    const overconstrained = Object.assign(new Error('x'), { name: 'OverconstrainedError' });
    const gum = vi.fn().mockRejectedValueOnce(overconstrained).mockResolvedValueOnce(stream);
    await expect(captureMic({ ...base, deviceId: 'gone' }, gum)).resolves.toBe(stream);
    expect(gum.mock.calls[1][0].audio).not.toHaveProperty('deviceId');

    const refused = Object.assign(new Error('no'), { name: 'NotAllowedError' });
    await expect(captureMic({ ...base, deviceId: 'usb' }, vi.fn().mockRejectedValue(refused))).rejects.toBe(refused);
    await expect(captureMic(base, vi.fn().mockRejectedValue(overconstrained))).rejects.toBe(overconstrained);
  });

  it('rounds and clamps the isolation strength message', () => {
    expect([-5, 0, 40.4, 40.6, 100, 140].map(clampIsolationLevel)).toEqual([0, 0, 40, 41, 100, 100]);
  });
});

/** The audio graph as far as the chain touches it: worklet nodes are recorded with what was posted to them. */
class FakeNode {
  connect<T>(next: T): T {
    return next;
  }
  disconnect() {}
}

class FakeWorkletNode extends FakeNode {
  static made: FakeWorkletNode[] = [];
  readonly posted: unknown[] = [];
  readonly port = { postMessage: (m: unknown) => void this.posted.push(m), onmessage: null };
  constructor(
    _ctx: unknown,
    readonly name: string,
  ) {
    super();
    FakeWorkletNode.made.push(this);
  }
  get ended() {
    return this.posted.filter((m) => m === END_MESSAGE).length;
  }
}

const fakeTrack = () => ({ stop() {}, addEventListener() {}, label: '' });

class FakeAudioContext {
  currentTime = 0;
  audioWorklet = { addModule: async (_url: string) => {} };
  createGain = () => Object.assign(new FakeNode(), { gain: { setTargetAtTime() {} } });
  createMediaStreamDestination = () => {
    const track = fakeTrack();
    return Object.assign(new FakeNode(), { channelCount: 2, stream: { getAudioTracks: () => [track] } });
  };
  createMediaStreamSource = () => new FakeNode();
  resume = async () => {};
  close = async () => {};
}

describe('the chain ends every suppression processor it drops, and keeps one isolation filter while it lives', () => {
  const suppressionNodes = () => FakeWorkletNode.made.filter((n) => n.name !== 'voice-gate');
  const filters = () => FakeWorkletNode.made.filter((n) => n.name === 'deepfilter-audio-processor');
  const levelsPosted = (n: FakeWorkletNode) =>
    n.posted.flatMap((m) => ((m as { type?: string }).type === 'SET_SUPPRESSION_LEVEL' ? [(m as { value: number }).value] : []));
  let isolationLoad: Promise<void>;
  let model: IsolationModel;

  const assets: MicAssets = {
    gateWorklet: 'gate.js',
    rnnoiseWorklet: 'rnnoise.js',
    rnnoiseBinary: async () => new ArrayBuffer(8),
    forgetRnnoise() {},
    isolationWorklet: 'deepfilter.js',
    loadIsolationModel: async () => {
      await isolationLoad;
      return model;
    },
  };
  const open = (o: Partial<MicOptions>) =>
    MicPipeline.open(
      { ...base, ...o },
      () => {},
      () => {},
      assets,
    );

  beforeEach(() => {
    FakeWorkletNode.made = [];
    isolationLoad = Promise.resolve();
    model = { wasmModule: {} as WebAssembly.Module, modelBytes: new ArrayBuffer(0) };
    isolationModelStore.setState({ state: 'ready' });
    vi.stubGlobal('AudioContext', FakeAudioContext);
    vi.stubGlobal('AudioWorkletNode', FakeWorkletNode);
    vi.stubGlobal('navigator', {
      mediaDevices: { getUserMedia: async () => ({ getTracks: () => [], getAudioTracks: () => [fakeTrack()] }) },
    });
  });
  afterEach(() => {
    vi.unstubAllGlobals();
    isolationModelStore.setState({ state: 'idle' });
  });

  const switches: [string, MicOptions['noiseSuppression'], Partial<MicOptions>[], number][] = [
    ['AI suppression switched off', 'enhanced', [{ noiseSuppression: 'off' }], 0],
    ['to isolation and back', 'enhanced', [{ noiseSuppression: 'isolation' }, { noiseSuppression: 'enhanced' }], 1],
    ['isolation to the browser’s own', 'isolation', [{ noiseSuppression: 'standard' }], 0],
    ['another microphone', 'enhanced', [{ deviceId: 'usb-1' }], 1],
    ['isolation, another microphone', 'isolation', [{ deviceId: 'usb-1' }], 1],
    [
      'ten switches',
      'off',
      Array.from({ length: 10 }, (_, i) => ({ noiseSuppression: (['enhanced', 'isolation', 'off'] as const)[i % 3] })),
      1,
    ],
  ];
  it.each(switches)(
    '%s: each old RNNoise gets the end message once, the one in use none; one filter, ended with the chain',
    async (_n, first, steps, live) => {
      const mic = await open({ noiseSuppression: first });
      let opts = { ...base, noiseSuppression: first };
      for (const step of steps) await mic.configure((opts = { ...opts, ...step }));
      const nodes = suppressionNodes();
      const kept = [mic.denoise, mic.isolation, ...filters()].filter(Boolean);
      expect([mic.denoise, mic.isolation].filter(Boolean)).toHaveLength(live);
      expect(filters().length).toBeLessThanOrEqual(1);
      for (const n of nodes) expect(n.ended, n.name).toBe(kept.includes(n as never) ? 0 : 1);
      mic.close();
      for (const n of nodes) expect(n.ended, `${n.name}, after leaving`).toBe(1);
    },
  );

  it.each([
    ['enhanced', ['gate.js', 'binary', 'rnnoise.js', 'device']],
    ['off', ['gate.js', 'device']],
    ['standard', ['gate.js', 'device']],
  ] as const)('%s: the device and what the chain loads are asked for at once, none waiting for another', async (choice, want) => {
    const asked: string[] = [];
    let opened: () => void = () => {};
    const deviceOpen = new Promise<void>((r) => (opened = r));
    let loaded: () => void = () => {};
    const modulesLoaded = new Promise<void>((r) => (loaded = r));
    vi.stubGlobal(
      'AudioContext',
      class extends FakeAudioContext {
        audioWorklet = {
          addModule: async (url: string) => {
            asked.push(url);
            await modulesLoaded;
          },
        };
      },
    );
    vi.stubGlobal('navigator', {
      mediaDevices: {
        getUserMedia: async () => {
          asked.push('device');
          await deviceOpen;
          return { getTracks: () => [], getAudioTracks: () => [fakeTrack()] };
        },
      },
    });
    const opening = MicPipeline.open(
      { ...base, noiseSuppression: choice },
      () => {},
      () => {},
      { ...assets, rnnoiseBinary: async () => (asked.push('binary'), new ArrayBuffer(8)) },
    );
    await new Promise((r) => setTimeout(r, 0));
    expect(asked).toEqual(want);
    opened();
    loaded();
    const mic = await opening;
    expect(mic.denoise !== null).toBe(choice === 'enhanced');
    mic.close();
  });

  it.each([true, false])(
    'with a go-ahead still to come, the track is made and the modules load, but no device is asked for (go-ahead %s)',
    async (goAhead) => {
      const asked: string[] = [];
      let closed = 0;
      vi.stubGlobal(
        'AudioContext',
        class extends FakeAudioContext {
          audioWorklet = { addModule: async (url: string) => void asked.push(url) };
          close = async () => void closed++;
        },
      );
      vi.stubGlobal('navigator', {
        mediaDevices: {
          getUserMedia: async () => (asked.push('device'), { getTracks: () => [], getAudioTracks: () => [fakeTrack()] }),
        },
      });
      let go!: (yes: boolean) => void;
      const tracks: unknown[] = [];
      const opening = MicPipeline.open(
        base,
        () => {},
        () => {},
        { ...assets, rnnoiseBinary: async () => (asked.push('binary'), new ArrayBuffer(8)) },
        (t) => void tracks.push(t),
        new Promise<boolean>((r) => (go = r)),
      );
      await new Promise((r) => setTimeout(r, 0));
      expect([tracks.length, asked]).toEqual([1, ['gate.js', 'binary', 'rnnoise.js']]);
      go(goAhead);
      const mic = await opening;
      if (goAhead) {
        expect(asked.slice(0, 4)).toEqual(['gate.js', 'binary', 'rnnoise.js', 'device']);
        expect(mic?.track).toBe(tracks[0]);
        mic!.close();
      } else {
        expect([mic, asked, closed]).toEqual([null, ['gate.js', 'binary', 'rnnoise.js'], 1]);
      }
    },
  );

  it('switches and a new microphone put the same filter back, at the strength chosen last', async () => {
    const mic = await open({ noiseSuppression: 'isolation', isolationLevel: 80 });
    const [filter] = filters();
    expect(mic.isolation).toBe(filter);
    let opts: MicOptions = { ...base, noiseSuppression: 'isolation', isolationLevel: 80 };
    const steps: Partial<MicOptions>[] = [
      { noiseSuppression: 'off' },
      { isolationLevel: 30 },
      { noiseSuppression: 'isolation' },
      { noiseSuppression: 'enhanced' },
      { noiseSuppression: 'isolation' },
      { deviceId: 'usb-1' },
      { echoCancellation: false },
      { noiseSuppression: 'standard' },
      { noiseSuppression: 'isolation', isolationLevel: 140 },
    ];
    for (const step of steps) await mic.configure((opts = { ...opts, ...step }));
    expect(filters()).toEqual([filter]);
    expect(mic.isolation).toBe(filter);
    expect(levelsPosted(filter).at(-1)).toBe(100);
    expect(levelsPosted(filter)).toContain(30);
    expect(filter.ended).toBe(0);
    mic.close();
    expect(filter.ended).toBe(1);
  });

  it('a newer model makes a new filter and ends the old one', async () => {
    const mic = await open({ noiseSuppression: 'isolation' });
    await mic.configure({ ...base, noiseSuppression: 'off' });
    model = { wasmModule: {} as WebAssembly.Module, modelBytes: new ArrayBuffer(0) };
    await mic.configure({ ...base, noiseSuppression: 'isolation' });
    const [old, now] = filters();
    expect(mic.isolation).toBe(now);
    expect([old.ended, now.ended]).toEqual([1, 0]);
    mic.close();
  });

  it('leaving the call ends the processor in use', async () => {
    const mic = await open({ noiseSuppression: 'enhanced' });
    const [denoise] = suppressionNodes();
    mic.close();
    expect(denoise.ended).toBe(1);
  });

  it('a filter made after a newer switch overtook it stays out of the chain, kept for the next switch back', async () => {
    let arrive!: () => void;
    isolationLoad = new Promise((r) => (arrive = r));
    const mic = await open({ noiseSuppression: 'off' });
    const toIsolation = mic.configure({ ...base, noiseSuppression: 'isolation' });
    await mic.configure({ ...base, noiseSuppression: 'enhanced' });
    arrive();
    await toIsolation;
    const [denoise, late] = suppressionNodes();
    expect([denoise.name, late?.name]).toEqual(['voice-rnnoise', 'deepfilter-audio-processor']);
    expect([mic.denoise, mic.isolation]).toEqual([denoise, null]);
    expect([denoise.ended, late.ended]).toEqual([0, 0]);
    await mic.configure({ ...base, noiseSuppression: 'isolation' });
    expect(filters()).toEqual([late]);
    expect(mic.isolation).toBe(late);
    mic.close();
    expect(late.ended).toBe(1);
  });

  it('a filter arriving after the chain closed is never made', async () => {
    let arrive!: () => void;
    isolationLoad = new Promise((r) => (arrive = r));
    const mic = await open({ noiseSuppression: 'off' });
    const toIsolation = mic.configure({ ...base, noiseSuppression: 'isolation' });
    mic.close();
    arrive();
    await toIsolation;
    expect(filters()).toEqual([]);
  });
});
