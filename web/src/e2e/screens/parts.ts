// The encryption screens the chat view and message rows mount: one chunk,
// loaded the first time a conversation or an encrypted message is drawn.
export { EncryptedComposerGate, EncryptionBanner, EncryptionButton } from './conversation';
export { EncryptedBody } from './EncryptedBody';
export { EncryptedNotice, SealedAttachments } from './messageParts';
export { PrivacySection } from './PrivacySection';
