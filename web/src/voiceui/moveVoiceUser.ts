// Server-side changes of someone's voice state in a Space: server mute,
// server deafen, a move to another voice channel, or (channel null) a disconnect.
import { toastFailure } from '../actions/helpers';
import { apiRequest } from '../api';
import type { Id } from '../stores/records';

export type VoiceStateChange = { serverMute: boolean } | { serverDeaf: boolean } | { channelId: Id | null };

export async function moveVoiceUser(spaceId: Id, userId: Id, change: VoiceStateChange): Promise<void> {
  try {
    await apiRequest('PATCH', `/spaces/${spaceId}/voice-states/${userId}`, change);
  } catch (e) {
    toastFailure(e);
  }
}
