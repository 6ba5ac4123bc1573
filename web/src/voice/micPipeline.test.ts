import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { MicOptions } from './engine';
import { isolationModelStore } from './isolationModel';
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
  audioWorklet = { addModule: async () => {} };
  createGain = () => Object.assign(new FakeNode(), { gain: { setTargetAtTime() {} } });
  createMediaStreamDestination = () => {
    const track = fakeTrack();
    return Object.assign(new FakeNode(), { channelCount: 2, stream: { getAudioTracks: () => [track] } });
  };
  createMediaStreamSource = () => new FakeNode();
  resume = async () => {};
  close = async () => {};
}

describe('the chain ends every suppression processor it drops', () => {
  const suppressionNodes = () => FakeWorkletNode.made.filter((n) => n.name !== 'voice-gate');
  let isolationLoad: Promise<void>;

  const assets: MicAssets = {
    gateWorklet: 'gate.js',
    rnnoiseWorklet: 'rnnoise.js',
    rnnoiseEnds: 'rnnoise-ends.js',
    rnnoiseBinary: async () => new ArrayBuffer(8),
    forgetRnnoise() {},
    isolationWorklet: 'deepfilter.js',
    loadIsolationModel: async () => {
      await isolationLoad;
      return { wasmModule: {} as WebAssembly.Module, modelBytes: new ArrayBuffer(0) };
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
    [
      'ten switches',
      'off',
      Array.from({ length: 10 }, (_, i) => ({ noiseSuppression: (['enhanced', 'isolation', 'off'] as const)[i % 3] })),
      1,
    ],
  ];
  it.each(switches)('%s: each old processor gets the end message once, the one in use none', async (_n, first, steps, live) => {
    const mic = await open({ noiseSuppression: first });
    let opts = { ...base, noiseSuppression: first };
    for (const step of steps) await mic.configure((opts = { ...opts, ...step }));
    const nodes = suppressionNodes();
    const current = [mic.denoise, mic.isolation].filter(Boolean);
    expect(current).toHaveLength(live);
    for (const n of nodes) expect(n.ended, n.name).toBe(current.includes(n as never) ? 0 : 1);
    mic.close();
  });

  it('leaving the call ends the processor in use', async () => {
    const mic = await open({ noiseSuppression: 'enhanced' });
    const [denoise] = suppressionNodes();
    mic.close();
    expect(denoise.ended).toBe(1);
  });

  it('an isolation filter made after a newer switch overtook it is ended, not left running', async () => {
    let arrive!: () => void;
    isolationLoad = new Promise((r) => (arrive = r));
    const mic = await open({ noiseSuppression: 'off' });
    const toIsolation = mic.configure({ ...base, noiseSuppression: 'isolation' });
    await mic.configure({ ...base, noiseSuppression: 'enhanced' });
    arrive();
    await toIsolation;
    const [denoise, late] = suppressionNodes();
    expect([denoise.name, late?.name]).toEqual(['@sapphi-red/web-noise-suppressor/rnnoise', 'deepfilter-audio-processor']);
    expect(mic.denoise).toBe(denoise);
    expect([denoise.ended, late.ended]).toEqual([0, 1]);
    mic.close();
  });
});
