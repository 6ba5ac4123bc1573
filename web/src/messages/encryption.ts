// The one way the outbox seals what it sends in an encrypted conversation.
// The encryption engine fills it; until then such messages fail and are never
// sent in the clear.
import type { E2eEnvelope, Id, Message } from '../stores/records';
import type { StickerRecord } from './types';

export interface SealedFile {
  id: Id;
  name: string;
  type: string;
  size: number;
  key: string;
  iv: string;
}

/** What an encrypted message carries inside its envelope. */
export interface SealedPlain {
  c: string;
  a?: SealedFile[];
  st?: StickerRecord[];
  /**
   * The sender's user id. Both people of a conversation derive the same key,
   * so without it a server could show one person's message as the other's.
   * Senders that do not write it are opened as before.
   */
  u?: Id;
}

export interface MessageSealer {
  seal(channelId: Id, plain: SealedPlain): Promise<E2eEnvelope>;
  sealFile(channelId: Id, file: File): Promise<{ bytes: Blob; key: string; iv: string }>;
  /** The sender's own copy of what a sealed message said. */
  rememberPlain(messageId: Id, plain: SealedPlain): void;
  /** What a sealed message says, or null when this device cannot open it (never throws). */
  openBody?(message: Message): Promise<SealedPlain | null>;
  /** An object address of a sealed file's plaintext, downloaded once per address. */
  openFile?(url: string, file: SealedFile): Promise<string>;
}

/** A sealed file is its bytes plus the 16-byte authentication tag of AES-GCM. */
export const SEAL_OVERHEAD_BYTES = 16;

/** The size the server sees for a file: sealed files carry the tag. */
export function uploadSizeOf(size: number, sealed: boolean): number {
  return sealed ? size + SEAL_OVERHEAD_BYTES : size;
}

export const LOCKED_TEXT = 'Unlock encrypted chats to send here';
export const ENCRYPTION_OFF_TEXT = 'Encryption was turned off here. Retry sends this message unencrypted.';

let sealer: MessageSealer | null = null;

export function messageSealer(): MessageSealer | null {
  return sealer;
}

/** Returns a function that empties the slot again. */
export function setMessageSealer(value: MessageSealer | null): () => void {
  sealer = value;
  return () => {
    if (sealer === value) sealer = null;
  };
}
