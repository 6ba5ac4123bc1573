// The encryption screens in the frame's places: the dialog, the `encryption`
// slot (the pieces the chat view, the composer and message rendering mount,
// see FrameSlots), and the chat screen's places filled from that slot. The
// screens load on first use, not with the entry.
import { lazy, Suspense, type ComponentType } from 'react';
import { registerChatPlace } from '../../chat/places';
import { registerDialog, registerFrameSlot, type EncryptionSlot } from '../../frame/slots';
import type { Channel } from '../../stores/records';
import { useDecrypted } from '../useDecrypted';

type Parts = typeof import('./parts');
type PartName = { [K in keyof Parts]: Parts[K] extends ComponentType<never> ? K : never }[keyof Parts];

const loadParts = () => import('./parts');

/** A part that loads with the chunk on first render and draws nothing meanwhile. */
function lazyPart<K extends PartName>(name: K): Parts[K] {
  // eslint-disable-next-line @typescript-eslint/no-explicit-any -- each part keeps its own props through the cast below
  const Loaded = lazy(() => loadParts().then((m) => ({ default: m[name] as ComponentType<any> })));
  // eslint-disable-next-line @typescript-eslint/no-explicit-any -- as above
  const Part = (props: any) => (
    <Suspense fallback={null}>
      <Loaded {...props} />
    </Suspense>
  );
  return Part as unknown as Parts[K];
}

/** The chat places hand the whole channel; the slot's pieces take its id. */
function byChannel(Piece: ComponentType<{ channelId: string }>): ComponentType<{ channel: Channel }> {
  return function ChannelPiece({ channel }: { channel: Channel }) {
    return <Piece channelId={channel.id} />;
  };
}

export const encryptionSlot: EncryptionSlot = {
  EncryptionButton: lazyPart('EncryptionButton'),
  EncryptionBanner: lazyPart('EncryptionBanner'),
  EncryptedComposerGate: lazyPart('EncryptedComposerGate'),
  EncryptedNotice: lazyPart('EncryptedNotice'),
  SealedAttachments: lazyPart('SealedAttachments'),
  useDecrypted,
  PrivacySection: lazyPart('PrivacySection'),
};

function fillChatPlaces(slot: EncryptionSlot): (() => void)[] {
  return [
    registerChatPlace('EncryptionButton', byChannel(slot.EncryptionButton)),
    registerChatPlace('EncryptionBanner', byChannel(slot.EncryptionBanner)),
    registerChatPlace('EncryptedComposerGate', byChannel(slot.EncryptedComposerGate)),
    registerChatPlace('EncryptedBody', lazyPart('EncryptedBody')),
  ];
}

export function registerEncryptionScreens(): () => void {
  const undo = [
    registerDialog('encryption', () => import('./EncryptionDialog')),
    registerFrameSlot('encryption', encryptionSlot),
    ...fillChatPlaces(encryptionSlot),
  ];
  return () => undo.forEach((u) => u());
}
