// Screens ask "may I?" through these; each re-evaluates when the data store
// changes and returns a boolean, so no shallow comparison is needed.
import { appStore } from '../stores/appStore';
import type { Id } from '../stores/records';
import { hasPermission } from './bits';
import { channelPermissionsFor, spacePermissionsFor } from './resolve';

export function useSpacePermission(spaceId: Id | null | undefined, bits: bigint): boolean {
  return appStore((s) => (spaceId ? hasPermission(spacePermissionsFor(s, spaceId), bits) : false));
}

export function useChannelPermission(channelId: Id | null | undefined, bits: bigint): boolean {
  return appStore((s) => (channelId ? hasPermission(channelPermissionsFor(s, channelId), bits) : false));
}
