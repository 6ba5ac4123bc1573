// The encryption engine as one feature of the registry, and as the message
// cache's sealer. The one place that knows how this feature is wired.
import type { EncryptionFeature, FeatureLifecycle } from '../features/contracts';
import { setMessageSealer, type MessageSealer } from '../messages/encryption';
import { decryptOnArrival } from './decryptOnArrival';
import { prepareAheadWhenReady } from './prepareAhead';
import {
  decryptNow,
  onKeysUpdated,
  onReady,
  openFetchedPage,
  openFile,
  prepareConversation,
  rememberPlain,
  resetE2EState,
  seal,
  sealFile,
} from './engine';

export const e2eSealer: MessageSealer = {
  seal,
  sealFile: (_channelId, file) => sealFile(file),
  rememberPlain,
  openBody: decryptNow,
  openFile,
};

export const encryptionFeature: EncryptionFeature & FeatureLifecycle = {
  init: () => onReady(),
  onKeysUpdated: (userId, keys) => void onKeysUpdated(userId, keys),
  // Started with the request, not when the conversation's banner mounts: the
  // banner's code may not be loaded yet, and the page waits for this look-up.
  pageRequested: (channelId) => prepareConversation(channelId),
  transformPage: async (channelId, page) => {
    await openFetchedPage(channelId, page);
    return page;
  },
  clearOnSignOut: () => resetE2EState(),
};

/** Registers the sealer, opening sealed messages as they arrive and preparing conversations ahead; returns the undo. */
export function registerSealer(): () => void {
  const undo = [setMessageSealer(e2eSealer), decryptOnArrival(), prepareAheadWhenReady()];
  return () => undo.forEach((u) => u());
}
