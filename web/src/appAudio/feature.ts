// The app-sound feature: the share popover reaches the capture through it.
import type { AppAudioFeature } from '../features/contracts';
import type { FeatureLifecycle } from '../features/contracts';
import { appAudio } from './appAudio';

export const appAudioFeature: AppAudioFeature & FeatureLifecycle = {
  listAudioApps: () => appAudio.listAudioApps(),
  startAppAudio: (source, onEnded) => appAudio.startAppAudio(source, onEnded),
  stopAppAudio: () => appAudio.stopAppAudio(),
  // Another account must not inherit a running capture.
  clearOnSignOut: () => appAudio.stopAppAudio(),
};
