export * from './records';
export { compareIds } from './ids';
export { avatarDecorations, channelSlug, isGlobalPack, limits, pollDurations, quickReactions } from './constants';
export {
  appStore,
  appActions,
  batchWrites,
  hydrateReady,
  resetAppStore,
  initialAppState,
  type AppState,
  type SpaceMembers,
} from './appStore';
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
