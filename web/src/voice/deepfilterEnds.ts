// Runs before the isolation filter's processor code in its worklet (imports evaluate in order).
// The chain keeps its filter across switches, so the filter also forgets what it heard once unwired.
import { endWhenRegistered } from './processorEnd';
import { hearsSilenceWhenUnwired } from './unwiredSilence';

endWhenRegistered('deepfilter-audio-processor', (ctor) => hearsSilenceWhenUnwired(ctor));
