// The voice interface's places in the frame. The sidebar rows are part of the
// channel list and come with it; the screens load with the frame (see
// lazyPlace), the overlays when they have something to show.
import { registerFrameSlot } from '../frame/slots';
import { lazyPlace } from '../frame/lazyPlace';
import { CallMiniPlayerPlace, MicPermissionPromptPlace } from './lazyPlaces';
import { CallTimer, VoiceChannelDropZone, VoiceCount, VoiceParticipantList } from './SidebarRows';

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
  registerFrameSlot('VoiceChannelDropZone', VoiceChannelDropZone);
  registerFrameSlot('VoiceParticipantList', VoiceParticipantList);
  registerFrameSlot('CallTimer', CallTimer);
  registerFrameSlot('VoiceCount', VoiceCount);
  registerFrameSlot('MicPermissionPrompt', MicPermissionPromptPlace);
  registerFrameSlot('CallMiniPlayer', CallMiniPlayerPlace);
}
