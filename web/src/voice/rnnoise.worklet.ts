// The `@sapphi-red/web-noise-suppressor/rnnoise` worklet: RNNoise's own
// processor, ending when the chain drops it.
import './rnnoiseEnds';
import '@sapphi-red/web-noise-suppressor/rnnoiseWorklet.js';
