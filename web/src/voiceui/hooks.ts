// Reads of the stores the voice screens share. Lists are selected through a
// shallow memo, so a ping or a camera does not rebuild them (the speaking flags
// are not in the voice store: `speakingStore`).
import { useShallow } from 'zustand/react/shallow';
import { useChannelPermission } from '../perm';
import { Permissions } from '../perm/bits';
import { appStore } from '../stores';
import type { Id, VoiceState } from '../stores/records';
import { displayNameOf } from '../stores/selectors';
import { channelVoiceStates, voiceStateStore } from '../voice/voiceStateStore';

export function useChannelStates(channelId: Id): readonly VoiceState[] {
  return voiceStateStore(useShallow((s) => channelVoiceStates(s, channelId)));
}

/** Nickname-aware display name of a user, in the Space of `channelId` when it has one. */
export function useVoiceName(userId: Id, channelId?: Id | null): string {
  return appStore((s) => {
    const spaceId = channelId ? s.channels[channelId]?.spaceId : undefined;
    return displayNameOf(s.users[userId], spaceId ? s.members[spaceId]?.byUser[userId] : null);
  });
}

export function nameIn(userId: Id, channelId?: Id | null): string {
  const s = appStore.getState();
  const spaceId = channelId ? s.channels[channelId]?.spaceId : undefined;
  return displayNameOf(s.users[userId], spaceId ? s.members[spaceId]?.byUser[userId] : null);
}

export const useMyId = (): Id | null => appStore((s) => s.me?.id ?? null);

/** The channel of my call while I am in one (connecting counts). */
export const useMyCallChannel = (): Id | null => voiceStateStore((s) => (s.status !== 'idle' ? s.channelId : null));

export const useCanStream = (channelId: Id | null): boolean => useChannelPermission(channelId, Permissions.STREAM);
