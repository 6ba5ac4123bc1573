// The voice overlays in the frame's layers: each is a small gate that loads
// its screen only once there is something to show.
import { lazyPlace } from '../frame/lazyPlace';
import { micPromptStore } from '../voice/micPrompt';
import { voiceStateStore } from '../voice/voiceStateStore';

const LazyMicPrompt = lazyPlace(() => import('./MicPermissionPrompt').then((m) => m.default), { load: 'onUse' });
const LazyMiniPlayer = lazyPlace(() => import('./CallMiniPlayer').then((m) => m.default), { load: 'onUse' });

export function MicPermissionPromptPlace() {
  const asking = micPromptStore((s) => s.pending !== null);
  return asking ? <LazyMicPrompt /> : null;
}

export function CallMiniPlayerPlace() {
  const inCall = voiceStateStore((s) => s.status !== 'idle');
  return inCall ? <LazyMiniPlayer /> : null;
}
