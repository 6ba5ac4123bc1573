// The encryption screens in the frame's places: the dialog, and the pieces
// the chat view, the composer and message rendering mount (see FrameSlots).
import { registerDialog, registerFrameSlot } from '../../frame/slots';
import { useDecrypted } from '../useDecrypted';
import { EncryptedComposerGate, EncryptionBanner, EncryptionButton } from './conversation';
import { EncryptedNotice, SealedAttachments } from './messageParts';
import { PrivacySection } from './PrivacySection';

export function registerEncryptionScreens(): () => void {
  const undo = [
    registerDialog('encryption', () => import('./EncryptionDialog')),
    registerFrameSlot('encryption', {
      EncryptionButton,
      EncryptionBanner,
      EncryptedComposerGate,
      EncryptedNotice,
      SealedAttachments,
      useDecrypted,
      PrivacySection,
    }),
  ];
  return () => undo.forEach((u) => u());
}
