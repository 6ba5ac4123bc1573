// Records of the message cache and the outbox.
import type { Attachment, E2eEnvelope, Id, Message } from '../stores/records';

export type LoadKind = 'initial' | 'before' | 'after';

/** One channel's window of messages around what the user is looking at. */
export interface ChannelMessages {
  /** Ascending by id, at most `WINDOW_LIMIT`. */
  messages: Message[];
  hasMoreBefore: boolean;
  /** Newer messages exist beyond the window: it is detached from the present. */
  hasMoreAfter: boolean;
  loading: LoadKind | null;
  error: string | null;
}

export const EMPTY_CHANNEL: ChannelMessages = Object.freeze({
  messages: [],
  hasMoreBefore: true,
  hasMoreAfter: false,
  loading: null,
  error: null,
}) as ChannelMessages;

/** Where and as whom an entry was written: it is only ever sent from there, as them. */
export interface OutboxAccount {
  origin: string;
  userId: Id;
}

export interface VoiceClip {
  durationMs: number;
  waveform: string;
}

export interface StickerRecord {
  id: Id;
  name: string;
  url: string;
}

/** The encryption key of one sealed file. */
export interface SealedKey {
  key: string;
  iv: string;
}

export interface PendingUpload {
  localId: string;
  file: File;
  name: string;
  progress: number;
  previewUrl: string | null;
  attachment: Attachment | null;
  sealed: SealedKey | null;
  abort: (() => void) | null;
}

export type OutboxStatus = 'uploading' | 'sending' | 'queued' | 'failed';

export interface OutboxEntry {
  nonce: string;
  channelId: Id;
  content: string;
  replyToId?: Id;
  replyPing?: false;
  voice?: VoiceClip;
  uploads: PendingUpload[];
  stickers?: StickerRecord[];
  status: OutboxStatus;
  error: string | null;
  createdAt: number;
  account: OutboxAccount;
  /** The conversation was encrypted when this was queued: it goes out sealed or not at all. */
  encrypted: boolean;
  /** The sealed body, once made; what is stored for an encrypted entry instead of its text. */
  envelope?: E2eEnvelope;
}
