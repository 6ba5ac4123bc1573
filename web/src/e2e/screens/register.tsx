// The encryption screens in the frame's places: the dialog, the `encryption`
// slot (the pieces the chat view, the composer and message rendering mount,
// see FrameSlots), and the chat screen's places filled from that slot. The
// screens load with the frame, not with the entry.
import type { ComponentType, ReactNode } from 'react';
import { registerChatPlace } from '../../chat/places';
import { lazyPlace } from '../../frame/lazyPlace';
import { registerDialog, registerFrameSlot, type EncryptionSlot } from '../../frame/slots';
import type { Channel } from '../../stores/records';
import { useComposerGate } from '../composerGate';
import { useDecrypted } from '../useDecrypted';

type Parts = typeof import('./parts');
type PartName = { [K in keyof Parts]: Parts[K] extends ComponentType<never> ? K : never }[keyof Parts];

let partsIn: Parts | null = null;
const waitingForParts: ((parts: Parts) => void)[] = [];
const loadParts = () =>
  import('./parts').then((parts) => {
    partsIn = parts;
    for (const then of waitingForParts.splice(0)) then(parts);
    return parts;
  });

/** Runs `then` once the screens' chunk is in (at once if it is), without starting its load. */
function whenPartsIn(then: (parts: Parts) => void): void {
  if (partsIn) then(partsIn);
  else waitingForParts.push(then);
}

/** A part from the screens' chunk, which loads with the frame (see lazyPlace). */
function lazyPart<K extends PartName>(name: K): Parts[K] {
  return lazyPlace(() => loadParts().then((m) => m[name] as ComponentType<object>)) as unknown as Parts[K];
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

/**
 * The composer, or the gate in its place. Decided here, with the frame, not in
 * the gate's lazy chunk: the composer is not drawn while the gate is due, even
 * before the gate's code has come.
 */
function gatedComposer(Gate: EncryptionSlot['EncryptedComposerGate']) {
  return function GatedComposer({ channel, children }: { channel: Channel; children: ReactNode }) {
    return useComposerGate(channel.id) ? <Gate channelId={channel.id} /> : children;
  };
}

function fillChatPlaces(slot: EncryptionSlot): (() => void)[] {
  return [
    registerChatPlace('EncryptionButton', byChannel(slot.EncryptionButton)),
    registerChatPlace('EncryptionBanner', byChannel(slot.EncryptionBanner)),
    registerChatPlace('EncryptedComposerGate', gatedComposer(slot.EncryptedComposerGate)),
    sealedBodyPlace(),
  ];
}

/**
 * A sealed row's body: its lazy place until the screens' chunk is in, then the
 * body itself, so each sealed row drawn afterwards goes straight to its text,
 * as a plain row does, without the wrapper's states and effect. The swap comes
 * with the chunk, when no wrapper has drawn anything yet.
 */
function sealedBodyPlace(): () => void {
  let undo = registerChatPlace('EncryptedBody', lazyPart('EncryptedBody'));
  let live = true;
  whenPartsIn((parts) => {
    if (live) undo = registerChatPlace('EncryptedBody', parts.EncryptedBody);
  });
  return () => {
    live = false;
    undo();
  };
}

export function registerEncryptionScreens(): () => void {
  const undo = [
    registerDialog('encryption', () => import('./EncryptionDialog')),
    registerFrameSlot('encryption', encryptionSlot),
    ...fillChatPlaces(encryptionSlot),
  ];
  return () => undo.forEach((u) => u());
}
