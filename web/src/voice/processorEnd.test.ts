import { afterAll, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';
import { END_MESSAGE, ENDED_REPORT, endWhenRegistered } from './processorEnd';

type Listener = (e: MessageEvent) => void;

/**
 * The processor's end of a real MessagePort: what the chain posts waits until the port
 * starts, which `start()` does and setting `onmessage` does, but `addEventListener` does not.
 */
class QueueingPort {
  readonly posted: unknown[] = [];
  closed = false;
  private started = false;
  private waiting: unknown[] = [];
  private readonly listeners: Listener[] = [];
  private handler: Listener | null = null;

  addEventListener(type: string, l: Listener) {
    if (type === 'message') this.listeners.push(l);
  }
  set onmessage(h: Listener | null) {
    this.handler = h;
    this.start();
  }
  get onmessage() {
    return this.handler;
  }
  start() {
    this.started = true;
    this.flush();
  }
  postMessage(data: unknown) {
    if (!this.closed) this.posted.push(data);
  }
  close() {
    this.closed = true;
  }
  /** A message from the node's side of the port. */
  deliver(data: unknown) {
    if (this.closed) return;
    this.waiting.push(data);
    this.flush();
  }
  private flush() {
    if (!this.started) return;
    for (const data of this.waiting.splice(0)) {
      const e = { data } as MessageEvent;
      for (const l of this.listeners) l(e);
      this.handler?.(e);
    }
  }
}

interface FakeProcessor {
  port: QueueingPort;
  process(inputs: Float32Array[][], outputs: Float32Array[][], parameters: Record<string, Float32Array>): boolean;
}
type FakeProcessorClass = new (options: unknown) => FakeProcessor;

const registered = new Map<string, FakeProcessorClass>();
const register = (name: string, ctor: FakeProcessorClass) => void registered.set(name, ctor);
const scope = globalThis as unknown as Record<string, unknown>;

// RNNoise's state as the processor holds it: made when its binary has loaded, freed once.
const freed: unknown[] = [];
let loaded: Promise<void> = Promise.resolve();
vi.mock('./rnnoise', async (actual) => ({
  ...(await actual<typeof import('./rnnoise')>()),
  loadRnnoise: async () => {
    await loaded;
    const denoiser = { processFrame: () => 1, destroy: () => void freed.push(denoiser) };
    return denoiser;
  },
}));

let registration: unknown;

beforeAll(async () => {
  scope.AudioWorkletProcessor = class {
    port = new QueueingPort();
  };
  scope.registerProcessor = register;
  await import('./rnnoise.worklet');
  // The isolation filter's real processor code, as the build puts it in its worklet file.
  await import('./deepfilter.worklet');
  registration = scope.registerProcessor;
});

beforeEach(() => {
  freed.length = 0;
  loaded = Promise.resolve();
});

afterAll(() => {
  delete scope.AudioWorkletProcessor;
  delete scope.registerProcessor;
});

const quantum = () => {
  const input = Float32Array.from({ length: 128 }, (_, i) => Math.sin(i / 8));
  const output = new Float32Array(128);
  return { input, output, run: (p: FakeProcessor) => p.process([[input]], [[output]], {}) };
};

describe('the suppression processors end when the chain drops them', () => {
  const worklets: [string, string, unknown][] = [
    ['RNNoise', 'voice-rnnoise', { processorOptions: { wasmBinary: new ArrayBuffer(8) } }],
    [
      'voice isolation (the filter on a stand-in binary, passing sound through)',
      'deepfilter-audio-processor',
      {
        processorOptions: {
          wasmModule: new WebAssembly.Module(new Uint8Array([0, 97, 115, 109, 1, 0, 0, 0])),
          modelBytes: new ArrayBuffer(0),
          suppressionLevel: 50,
        },
      },
    ],
  ];

  it('each worklet file leaves the registration as it was', () => {
    expect(registration).toBe(register);
  });

  it.each(worklets)('%s', (_kind, name, options) => {
    vi.spyOn(console, 'error').mockImplementation(() => {});
    const processor = new (registered.get(name)!)(options);
    const q = quantum();
    expect(q.run(processor)).toBe(true);

    processor.port.deliver(END_MESSAGE);
    expect(q.run(processor), 'no longer rendered').toBe(false);
    expect(processor.port.posted).toEqual([ENDED_REPORT]);
    expect(processor.port.closed, 'nothing left holding it').toBe(true);
  });

  it('RNNoise frees its state before it reports the end, and a state that loads after the end at once', async () => {
    const options = { processorOptions: { wasmBinary: new ArrayBuffer(8) } };
    const Rnnoise = registered.get('voice-rnnoise')!;
    const running = new Rnnoise(options);
    await new Promise((r) => setTimeout(r, 0));
    running.port.deliver(END_MESSAGE);
    expect(freed).toHaveLength(1);
    expect(running.port.posted).toEqual([ENDED_REPORT]);

    let arrive!: () => void;
    loaded = new Promise((r) => (arrive = r));
    const loading = new Rnnoise(options);
    loading.port.deliver(END_MESSAGE);
    arrive();
    await vi.waitFor(() => expect(freed).toHaveLength(2));
  });

  it('wraps only the processor it names, whatever registers in between', () => {
    class Plain {
      port = new QueueingPort();
      process() {
        return true;
      }
    }
    endWhenRegistered('package');
    (scope.registerProcessor as typeof register)('ours', Plain);
    (scope.registerProcessor as typeof register)('package', Plain);
    expect(registered.get('ours')).toBe(Plain);
    expect(registered.get('package')).not.toBe(Plain);
    expect(scope.registerProcessor).toBe(register);
  });
});
