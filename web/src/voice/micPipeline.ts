// The microphone as the engine publishes it: captured with the chosen device
// and the browser's own processing, then, in its own 48 kHz audio context, a
// gain stage, optional noise suppression (RNNoise, or the voice isolation
// filter once its model is here) and the voice gate. The output is one mono
// track that stays the same across recaptures and rewires, so the published
// track never has to be replaced.
import type { LevelReport, Mic, MicOptions } from './engine';
import type { GateMessage } from './gate';
import { isolationModelStore, type IsolationModel } from './isolationModel';
import { END_MESSAGE } from './processorEnd';
import type { RnnoiseProcessorOptions } from './rnnoise.worklet';

/** Where the worklet scripts and binaries come from (asset files of the page; fakes in tests). */
export interface MicAssets {
  gateWorklet: string;
  rnnoiseWorklet: string;
  /** RNNoise's binary, SIMD build where the platform has it; loaded once per page. */
  rnnoiseBinary(): Promise<ArrayBuffer>;
  /** Drops a failed binary load so the next rewire tries again. */
  forgetRnnoise(): void;
  isolationWorklet: string;
  loadIsolationModel(): Promise<IsolationModel>;
}

export interface ConfigurePlan {
  recapture: boolean;
  rewire: boolean;
  /** A new isolation strength to post to the running filter, or null. */
  isolationLevel: number | null;
}

/**
 * What a change of options costs: a new capture only for what is a capture constraint
 * (device, echo cancellation, auto gain, the browser's own suppression), a rewire only
 * when the suppression choice changed, and a level message when only the strength moved.
 */
export function planConfigure(
  prev: MicOptions | null,
  next: MicOptions,
  hasStream: boolean,
  hasIsolationNode: boolean,
): ConfigurePlan {
  const recapture =
    !prev ||
    !hasStream ||
    prev.deviceId !== next.deviceId ||
    prev.echoCancellation !== next.echoCancellation ||
    prev.autoGain !== next.autoGain ||
    (prev.noiseSuppression === 'standard') !== (next.noiseSuppression === 'standard');
  const rewire = !prev || recapture || prev.noiseSuppression !== next.noiseSuppression;
  const isolationLevel =
    !rewire && hasIsolationNode && prev && prev.isolationLevel !== next.isolationLevel ? next.isolationLevel : null;
  return { recapture, rewire, isolationLevel };
}

export function captureConstraints(o: MicOptions): MediaTrackConstraints {
  return {
    ...(o.deviceId !== 'default' ? { deviceId: { exact: o.deviceId } } : {}),
    echoCancellation: o.echoCancellation,
    autoGainControl: o.autoGain,
    noiseSuppression: o.noiseSuppression === 'standard',
    channelCount: 1,
    sampleRate: 48000,
  };
}

/** A named device that is gone or cannot meet the constraints falls back to the default one. */
export async function captureMic(
  o: MicOptions,
  getUserMedia = (c: MediaStreamConstraints) => navigator.mediaDevices.getUserMedia(c),
) {
  try {
    return await getUserMedia({ audio: captureConstraints(o) });
  } catch (e) {
    if ((e as { name?: string }).name === 'OverconstrainedError' && o.deviceId !== 'default')
      return getUserMedia({ audio: captureConstraints({ ...o, deviceId: 'default' }) });
    throw e;
  }
}

export const clampIsolationLevel = (level: number) => Math.max(0, Math.min(100, Math.round(level)));

type SinkElement = HTMLAudioElement & { setSinkId?: (id: string) => Promise<void> };

const mono = (): AudioWorkletNodeOptions => ({
  numberOfInputs: 1,
  numberOfOutputs: 1,
  outputChannelCount: [1],
  channelCount: 1,
  channelCountMode: 'explicit',
});

/** Unwired and told to end: else it keeps its state and its turn on the audio thread until the context closes. */
function endProcessor(node: AudioWorkletNode): void {
  node.disconnect();
  node.port.postMessage(END_MESSAGE);
}

export class MicPipeline implements Mic {
  stream: MediaStream | null = null;
  source: MediaStreamAudioSourceNode | null = null;
  denoise: AudioWorkletNode | null = null;
  /** The isolation filter while it is in the chain. */
  isolation: AudioWorkletNode | null = null;
  /**
   * The chain's isolation filter, made once and kept while the chain lives, in the chain or
   * not: each filter keeps its state in the filter's memory, shared by the context, and
   * nothing can free it before the context closes, so a new one per switch would pile up.
   */
  private filter: { node: AudioWorkletNode; model: IsolationModel } | null = null;
  monitorOn = false;
  opts: MicOptions | null = null;
  private readonly gainNode: GainNode;
  private readonly dest: MediaStreamAudioDestinationNode;
  private gate: AudioWorkletNode | null = null;
  private readonly modules = new Map<string, Promise<void>>();
  /** Counts rewires: a slower, older one stops once a newer one started. */
  private wiring = 0;
  private closed = false;
  /** Chromium 102 has no AudioContext.setSinkId: the monitor plays through an element that takes the sink. */
  private monitorDest: MediaStreamAudioDestinationNode | null = null;
  private monitorEl: SinkElement | null = null;
  private outputDeviceId = 'default';
  /** The device of the current capture, as asked for. */
  private prevDeviceId: string | null = null;

  private constructor(
    readonly ctx: AudioContext,
    private readonly assets: MicAssets,
    private readonly onLevel: (r: LevelReport) => void,
    private readonly onEnded: () => void,
  ) {
    this.gainNode = ctx.createGain();
    this.dest = ctx.createMediaStreamDestination();
    this.dest.channelCount = 1;
  }

  /**
   * Builds the chain; `onTrack` gets its output track first, while the rest is built. The
   * gate starts closed: whoever opens the chain says when to let sound through. With `go`,
   * only the audio context and the track are made and the worklet modules loaded at once
   * (making a context waits on the audio service, and the modules on their worklet thread, so
   * this is done while the caller waits on other things); the device and the rest follow once
   * `go` is true, and a false `go` closes the chain and resolves null.
   */
  static open(
    opts: MicOptions,
    onLevel: (r: LevelReport) => void,
    onEnded: () => void,
    assets: MicAssets,
    onTrack?: (track: MediaStreamTrack) => void,
  ): Promise<MicPipeline>;
  static open(
    opts: MicOptions,
    onLevel: (r: LevelReport) => void,
    onEnded: () => void,
    assets: MicAssets,
    onTrack: ((track: MediaStreamTrack) => void) | undefined,
    go: Promise<boolean> | undefined,
  ): Promise<MicPipeline | null>;
  static async open(
    opts: MicOptions,
    onLevel: (r: LevelReport) => void,
    onEnded: () => void,
    assets: MicAssets,
    onTrack?: (track: MediaStreamTrack) => void,
    go?: Promise<boolean>,
  ): Promise<MicPipeline | null> {
    const ctx = new AudioContext({ sampleRate: 48000, latencyHint: 'interactive' });
    const mic = new MicPipeline(ctx, assets, onLevel, onEnded);
    try {
      onTrack?.(mic.track);
      // The device opens while the gate's module loads, and AI suppression's binary and module
      // load beside both: the chain is on the way to "connected", and none of these needs
      // another. A failure of the preload is the wiring's to meet (it asks again, then goes on
      // without).
      const gateLoaded = mic.addModule(assets.gateWorklet);
      if (opts.noiseSuppression === 'enhanced') mic.preloadRnnoise();
      if (go && !(await go)) {
        gateLoaded.catch(() => {});
        mic.close();
        return null;
      }
      await Promise.all([gateLoaded, mic.recapture(opts)]);
      const gate = new AudioWorkletNode(ctx, 'voice-gate', mono());
      gate.port.postMessage({ mode: 'closed' } satisfies GateMessage);
      gate.port.onmessage = (e: MessageEvent<LevelReport>) => mic.onLevel(e.data);
      gate.connect(mic.dest);
      mic.gate = gate;
      // Captured with these options already: configuring with them only wires the processing.
      mic.opts = opts;
      mic.gainNode.gain.setTargetAtTime(opts.volume, ctx.currentTime, 0.02);
      await mic.rewire();
      await ctx.resume();
      return mic;
    } catch (e) {
      mic.close();
      throw e;
    }
  }

  get track(): MediaStreamTrack {
    return this.dest.stream.getAudioTracks()[0];
  }

  get deviceLabel(): string {
    return this.stream?.getAudioTracks()[0]?.label ?? '';
  }

  private preloadRnnoise(): void {
    const ignore = () => {};
    this.assets.rnnoiseBinary().catch(ignore);
    this.addModule(this.assets.rnnoiseWorklet).catch(ignore);
  }

  private addModule(url: string): Promise<void> {
    let loading = this.modules.get(url);
    if (!loading) {
      loading = this.ctx.audioWorklet.addModule(url);
      this.modules.set(url, loading);
      loading.catch(() => this.modules.delete(url));
    }
    return loading;
  }

  async configure(next: MicOptions): Promise<void> {
    const plan = planConfigure(this.opts, next, !!this.stream, !!this.isolation);
    this.opts = next;
    this.gainNode.gain.setTargetAtTime(next.volume, this.ctx.currentTime, 0.02);
    if (plan.recapture) await this.recapture(next);
    if (plan.rewire) await this.rewire();
    else if (plan.isolationLevel !== null)
      this.isolation?.port.postMessage({ type: 'SET_SUPPRESSION_LEVEL', value: clampIsolationLevel(plan.isolationLevel) });
  }

  private async recapture(o: MicOptions): Promise<void> {
    // The engine keeps one processing set-up per open device: a second capture of the same
    // device with other processing would get the first one's. So the old capture goes first
    // when only the processing changes; a new device is opened before the old one is let go.
    if (this.stream && this.prevDeviceId === o.deviceId) for (const t of this.stream.getTracks()) t.stop();
    this.prevDeviceId = o.deviceId;
    const stream = await captureMic(o);
    if (this.closed) {
      for (const t of stream.getTracks()) t.stop();
      return;
    }
    const old = this.stream;
    this.stream = stream;
    stream.getAudioTracks()[0]?.addEventListener('ended', () => {
      if (this.stream === stream) this.onEnded();
    });
    this.source?.disconnect();
    this.source = this.ctx.createMediaStreamSource(stream);
    this.source.connect(this.gainNode);
    for (const t of old?.getTracks() ?? []) t.stop();
  }

  private dropProcessing(): void {
    this.gainNode.disconnect();
    if (this.denoise) endProcessor(this.denoise);
    this.denoise = null;
    // Kept for the next switch back: unwired, it costs nothing on the audio thread.
    this.isolation?.disconnect();
    this.isolation = null;
  }

  private async rewire(): Promise<void> {
    const turn = ++this.wiring;
    const stale = () => turn !== this.wiring || this.closed;
    const gate = this.gate!;
    const choice = this.opts!.noiseSuppression;
    this.dropProcessing();
    let suppress = choice === 'enhanced';
    if (choice === 'isolation') {
      if (isolationModelStore.getState().state !== 'ready') {
        // RNNoise meanwhile; the filter takes over by itself once the model is here.
        this.assets.loadIsolationModel().then(
          () => {
            if (!stale() && this.opts?.noiseSuppression === 'isolation') void this.rewire();
          },
          () => {},
        );
        suppress = true;
      } else {
        try {
          const node = await this.isolationNode(this.opts!.isolationLevel);
          if (stale()) return;
          this.gainNode.connect(node).connect(gate);
          this.isolation = node;
          return;
        } catch (e) {
          if (stale()) return;
          console.warn('[voice] voice isolation unavailable, falling back to AI noise suppression', e);
          suppress = true;
        }
      }
    }
    if (suppress) {
      try {
        const binary = await this.assets.rnnoiseBinary();
        await this.addModule(this.assets.rnnoiseWorklet);
        if (stale()) return;
        this.denoise = new AudioWorkletNode(this.ctx, 'voice-rnnoise', {
          ...mono(),
          processorOptions: { wasmBinary: binary } satisfies RnnoiseProcessorOptions,
        });
      } catch (e) {
        if (stale()) return;
        console.warn('[voice] AI noise suppression unavailable, continuing without it', e);
        this.assets.forgetRnnoise();
      }
    }
    if (this.denoise) this.gainNode.connect(this.denoise).connect(gate);
    else this.gainNode.connect(gate);
  }

  /** The chain's filter at `level`: the kept one, or a new one the first time or for a newer model. */
  private async isolationNode(level: number): Promise<AudioWorkletNode> {
    const model = await this.assets.loadIsolationModel();
    await this.addModule(this.assets.isolationWorklet);
    if (this.closed) throw new Error('the microphone chain is closed');
    if (this.filter?.model === model) {
      this.filter.node.port.postMessage({ type: 'SET_SUPPRESSION_LEVEL', value: clampIsolationLevel(level) });
      return this.filter.node;
    }
    if (this.filter) endProcessor(this.filter.node);
    const node = new AudioWorkletNode(this.ctx, 'deepfilter-audio-processor', {
      ...mono(),
      processorOptions: { wasmModule: model.wasmModule, modelBytes: model.modelBytes, suppressionLevel: level },
    });
    this.filter = { node, model };
    return node;
  }

  setGate(mode: 'vad' | 'open' | 'closed', threshold: number, auto: boolean): void {
    const msg: GateMessage = { mode, threshold, auto };
    this.gate?.port.postMessage(msg);
  }

  setMonitor(on: boolean): void {
    if (on === this.monitorOn || !this.gate) return;
    this.monitorOn = on;
    if (!on) {
      if (this.monitorDest) this.gate.disconnect(this.monitorDest);
      this.monitorEl?.pause();
      return;
    }
    if (!this.monitorDest) {
      this.monitorDest = this.ctx.createMediaStreamDestination();
      const el: SinkElement = document.createElement('audio');
      el.srcObject = this.monitorDest.stream;
      el.dataset.micMonitor = '';
      el.style.display = 'none';
      document.body.appendChild(el);
      this.monitorEl = el;
      if (this.outputDeviceId !== 'default') void el.setSinkId?.(this.outputDeviceId).catch(() => {});
    }
    this.gate.connect(this.monitorDest);
    void this.monitorEl?.play().catch(() => {});
  }

  async setOutputDevice(deviceId: string): Promise<void> {
    this.outputDeviceId = deviceId;
    await this.monitorEl?.setSinkId?.(deviceId === 'default' ? '' : deviceId).catch(() => {});
  }

  close(): void {
    this.closed = true;
    this.wiring++;
    for (const t of this.stream?.getTracks() ?? []) t.stop();
    this.stream = null;
    this.source?.disconnect();
    this.dropProcessing();
    if (this.filter) endProcessor(this.filter.node);
    this.filter = null;
    this.track?.stop();
    this.monitorEl?.remove();
    this.monitorEl = null;
    void this.ctx.close().catch(() => {});
  }
}
