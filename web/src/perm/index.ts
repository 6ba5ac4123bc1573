export {
  Permissions,
  allPermissions,
  dmPermissions,
  hasPermission,
  permissionText,
  toPermissionBits,
  type PermissionName,
} from './bits';
export {
  basePermissions,
  channelPermissions,
  channelPermissionsFor,
  highestRolePosition,
  permissionContext,
  spacePermissionsFor,
  type PermissionContext,
} from './resolve';
export { useChannelPermission, useSpacePermission } from './hooks';
export { avatarDecorations, channelSlug, isGlobalPack, limits, pollDurations, quickReactions } from '../stores/constants';
