// RNNoise's processor, ending when the chain drops it: a worklet module the chain
// loads into the same context just before the package's own, unbundled (the
// shell's engine does not run the package's code rebundled).
import { endWhenRegistered } from './processorEnd';

endWhenRegistered('@sapphi-red/web-noise-suppressor/rnnoise');
