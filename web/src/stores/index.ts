export * from './records';
export { compareIds } from './ids';
export { avatarDecorations, channelSlug, isGlobalPack, limits, pollDurations, quickReactions } from './constants';
export { appStore, appActions, hydrateReady, resetAppStore, initialAppState, type AppState, type SpaceMembers } from './appStore';
export { batchUntilFrame, batchWrites } from './batching';
export {
  displayNameOf,
  dmRecipients,
  firstTextChannel,
  groupName,
  isUnread,
  mentionCountOf,
  presenceOf,
  useDmRecipients,
} from './selectors';
