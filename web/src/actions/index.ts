export { serverMetaStore, loadServerMeta } from './serverMeta';
export { withErrorToast, mergeMe, toastFailure } from './helpers';
export {
  createSpace,
  previewInvite,
  joinInvite,
  createInvite,
  leaveSpace,
  deleteSpace,
  updateSpace,
  reorderSpaces,
  loadMembers,
  createChannel,
  updateChannel,
  deleteChannel,
  reorderChannels,
  type ChannelPosition,
} from './spaces';
export {
  editMessage,
  deleteMessage,
  setPinned,
  toggleReaction,
  markRead,
  cancelPendingAcks,
  signalTyping,
  resetTypingThrottle,
  readMarkersFeature,
  ACK_QUIET_MS,
  TYPING_THROTTLE_MS,
} from './messages';
export {
  sendFriendRequest,
  acceptFriendRequest,
  removeRelationship,
  blockUser,
  confirmBlock,
  ensureDm,
  sendDirectMessage,
  openDm,
  closeDm,
} from './people';
export {
  requestEmailChange,
  confirmEmailChange,
  updateProfile,
  uploadProfileImage,
  setProfileImageUrl,
  removeProfileImage,
  setAvatar,
  changePassword,
  type CropRect,
  type ProfileImageKind,
} from './profile';
