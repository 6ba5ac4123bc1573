// The voice overlays in the frame's layers: each is a small gate that loads
// its screen only once there is something to show.
import { Suspense, lazy } from 'react';
import { micPromptStore } from '../voice/micPrompt';
import { voiceStateStore } from '../voice/voiceStateStore';

const LazyMicPrompt = lazy(() => import('./MicPermissionPrompt'));
const LazyMiniPlayer = lazy(() => import('./CallMiniPlayer'));

export function MicPermissionPromptPlace() {
  const asking = micPromptStore((s) => s.pending !== null);
  return asking ? (
    <Suspense fallback={null}>
      <LazyMicPrompt />
    </Suspense>
  ) : null;
}

export function CallMiniPlayerPlace() {
  const inCall = voiceStateStore((s) => s.status !== 'idle');
  return inCall ? (
    <Suspense fallback={null}>
      <LazyMiniPlayer />
    </Suspense>
  ) : null;
}
