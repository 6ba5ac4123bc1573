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

// RNNoise's package processor cannot load its binary outside a worklet; this one listens,
// frees and stops the way the package's does.
const freed: unknown[] = [];
vi.mock('@sapphi-red/web-noise-suppressor/rnnoiseWorklet.js', () => {
  const Base = scope.AudioWorkletProcessor as new () => { port: QueueingPort };
  class RnnoiseLike extends Base {
    destroyed = false;
    constructor() {
      super();
      this.port.addEventListener('message', (e) => {
        if (e.data === 'destroy') this.destroy();
      });
    }
    process() {
      return !this.destroyed;
    }
    destroy() {
      this.destroyed = true;
      freed.push(this);
    }
  }
  (scope.registerProcessor as typeof register)('@sapphi-red/web-noise-suppressor/rnnoise', RnnoiseLike);
  return {};
});

let registration: unknown;

beforeAll(async () => {
  scope.AudioWorkletProcessor = class {
    port = new QueueingPort();
  };
  scope.registerProcessor = register;
  // The chain loads RNNoise's ending module, then the package's processor, into one context.
  await import('./rnnoiseEnds');
  await import('@sapphi-red/web-noise-suppressor/rnnoiseWorklet.js');
  // The isolation filter's real processor code, as the build puts it in its worklet file.
  await import('./deepfilter.worklet');
  registration = scope.registerProcessor;
});

beforeEach(() => void (freed.length = 0));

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
    [
      'RNNoise',
      '@sapphi-red/web-noise-suppressor/rnnoise',
      { processorOptions: { maxChannels: 1, wasmBinary: new ArrayBuffer(8) } },
    ],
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

  it('RNNoise frees its state before it reports the end', () => {
    const processor = new (registered.get('@sapphi-red/web-noise-suppressor/rnnoise')!)({});
    processor.port.deliver(END_MESSAGE);
    expect(freed).toEqual([processor]);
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
