// The voice interface's places in the frame, each loaded with the frame (see
// lazyPlace); the overlays load when they have something to show.
import { registerFrameSlot } from '../frame/slots';
import { lazyPlace } from '../frame/lazyPlace';
import { CallMiniPlayerPlace, MicPermissionPromptPlace } from './lazyPlaces';

const sidebarRows = () => import('./SidebarRows');

export function registerVoiceInterface(): void {
  registerFrameSlot(
    'VoiceChannelView',
    lazyPlace(() => import('./VoiceChannelView').then((m) => m.VoiceChannelView)),
  );
  registerFrameSlot(
    'VoiceDock',
    lazyPlace(() => import('./VoiceDock').then((m) => m.VoiceDock)),
  );
  registerFrameSlot(
    'VoiceUserMenu',
    lazyPlace(() => import('./VoiceUserMenu').then((m) => m.VoiceUserMenu)),
  );
  registerFrameSlot(
    'VoiceChannelDropZone',
    lazyPlace(() => sidebarRows().then((m) => m.VoiceChannelDropZone)),
  );
  registerFrameSlot(
    'VoiceParticipantList',
    lazyPlace(() => sidebarRows().then((m) => m.VoiceParticipantList)),
  );
  registerFrameSlot(
    'CallTimer',
    lazyPlace(() => sidebarRows().then((m) => m.CallTimer)),
  );
  registerFrameSlot(
    'VoiceCount',
    lazyPlace(() => sidebarRows().then((m) => m.VoiceCount)),
  );
  registerFrameSlot('MicPermissionPrompt', MicPermissionPromptPlace);
  registerFrameSlot('CallMiniPlayer', CallMiniPlayerPlace);
}
