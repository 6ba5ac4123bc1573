// Runs before the isolation filter's processor code in its worklet (imports evaluate in order).
import { endWhenRegistered } from './processorEnd';

endWhenRegistered('deepfilter-audio-processor');
