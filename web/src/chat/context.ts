// What the chat screen hands every message row: my effective permission bits
// in the channel shown (0: none).
import { createContext, useContext } from 'react';
import { appStore } from '../stores/appStore';
import type { Id } from '../stores/records';
import { roleColorOf } from './items';

export const ChannelPermsContext = createContext<bigint>(0n);

export function useChannelPerms(): bigint {
  return useContext(ChannelPermsContext);
}

/** The author's name colour in a Space: the loaded member list, else my own member record for me. */
export function useRoleColor(spaceId: Id | null | undefined, userId: Id): string | null {
  return appStore((s) => {
    if (!spaceId) return null;
    const member = s.members[spaceId]?.byUser[userId] ?? (s.me?.id === userId ? s.selfMembers[spaceId] : undefined);
    return roleColorOf(member, s.roles);
  });
}
