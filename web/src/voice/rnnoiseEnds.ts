// Runs before RNNoise's processor code in its worklet (imports evaluate in order).
import { endNextRegistered } from './processorEnd';

endNextRegistered();
