// Runs before the filter's code in the isolation worklet (imports evaluate in order).
import { installTextCodecs } from './textCodecs';

installTextCodecs(globalThis as unknown as Record<string, unknown>);
