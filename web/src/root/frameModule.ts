// Where the signed-in frame comes from. The frame is its own lazily loaded
// module; until it exists in this tree the root falls back to the interim
// frame below, so the start-up screens can be built and tested on their own.
import type { ComponentType } from 'react';

type FrameModule = { default: ComponentType };

const found = import.meta.glob<FrameModule>('../frame/AppShell.tsx');
const loadAppShell = Object.values(found)[0];

export const hasAppShell = loadAppShell !== undefined;

export function loadFrame(): Promise<FrameModule> {
  return loadAppShell ? loadAppShell() : import('./InterimFrame');
}
