// How the microphone chain's suppression processors end. The chain sends a
// processor it drops one message; the processor then stops being rendered
// (its `process` returns false, which lets the audio thread release it once
// its node is unreferenced), answers that it has ended and closes its port.
// The chain's own RNNoise processor is wrapped at its registration
// (`endOnMessage`) and frees its state on the same message; the isolation
// filter comes from a package that has no end at all, so a module loaded
// before it wraps its registration (`endWhenRegistered`).

/** What the chain posts to a processor it drops. */
export const END_MESSAGE = 'destroy';
/** What an ended processor posts back. */
export const ENDED_REPORT = 'ended';

interface Processor {
  readonly port: MessagePort;
  process(inputs: Float32Array[][], outputs: Float32Array[][], parameters: Record<string, Float32Array>): boolean;
}

// eslint-disable-next-line @typescript-eslint/no-explicit-any -- a mixin's constructor must take any arguments
export type ProcessorClass = new (...args: any[]) => Processor;

/** The processor class, ending on the chain's message; its own listeners (RNNoise's frees its state) run first. */
export function endOnMessage<C extends ProcessorClass>(Base: C): C {
  return class extends Base {
    #ended = false;

    // eslint-disable-next-line @typescript-eslint/no-explicit-any -- as the mixin's type
    constructor(...args: any[]) {
      super(...args);
      this.port.addEventListener('message', (e: MessageEvent) => {
        if (e.data !== END_MESSAGE || this.#ended) return;
        this.#ended = true;
        this.port.postMessage(ENDED_REPORT);
        // A started port is kept while entangled, and its listeners keep the processor.
        this.port.close();
      });
      // Listeners added with addEventListener hear nothing until the port starts.
      this.port.start();
    }

    process(inputs: Float32Array[][], outputs: Float32Array[][], parameters: Record<string, Float32Array>): boolean {
      return !this.#ended && super.process(inputs, outputs, parameters);
    }
  };
}

interface WorkletScope {
  registerProcessor(name: string, ctor: ProcessorClass): void;
}

/**
 * Has the processor `name`, registered in `scope` after this, end on the chain's message
 * (after whatever `adapt` adds to it): run by a module of its own before a package's
 * processor code, which registers its class as it loads. A module of its own for each
 * processor: the worklets of one context share their modules, so a shared one would run for
 * the first only.
 */
export function endWhenRegistered(
  name: string,
  adapt: (ctor: ProcessorClass) => ProcessorClass = (ctor) => ctor,
  scope = globalThis as unknown as WorkletScope,
): void {
  const register = scope.registerProcessor;
  scope.registerProcessor = (n, ctor) => {
    if (n !== name) return register.call(scope, n, ctor);
    scope.registerProcessor = register;
    register.call(scope, n, endOnMessage(adapt(ctor)));
  };
}
