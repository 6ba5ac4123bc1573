// The voice interface's places in the frame.
import { registerFrameSlot } from '../frame/slots';
import { CallTimer, VoiceChannelDropZone, VoiceCount, VoiceParticipantList } from './SidebarRows';
import { VoiceChannelView } from './VoiceChannelView';
import { CallMiniPlayerPlace, MicPermissionPromptPlace } from './lazyPlaces';
import { VoiceDock } from './VoiceDock';
import { VoiceUserMenu } from './VoiceUserMenu';

export function registerVoiceInterface(): void {
  registerFrameSlot('VoiceChannelView', VoiceChannelView);
  registerFrameSlot('VoiceDock', VoiceDock);
  registerFrameSlot('VoiceUserMenu', VoiceUserMenu);
  registerFrameSlot('VoiceChannelDropZone', VoiceChannelDropZone);
  registerFrameSlot('VoiceParticipantList', VoiceParticipantList);
  registerFrameSlot('CallTimer', CallTimer);
  registerFrameSlot('VoiceCount', VoiceCount);
  registerFrameSlot('MicPermissionPrompt', MicPermissionPromptPlace);
  registerFrameSlot('CallMiniPlayer', CallMiniPlayerPlace);
}
