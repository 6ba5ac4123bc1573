// The frame's places for screens and components that other features build:
// chat, voice room, friends, member list, search, the title-bar pills, the
// window-wide layers, the dialogs opened through the navigation store, and
// the hooks the frame runs while it is mounted. A feature fills its place in
// the page's composition (root/compose.ts); a place nobody filled renders
// nothing (an empty region), so the frame never shows stand-ins. Services
// called from code (voice join, notification levels, image actions) are not
// places: they belong to the features registry (features/registry.ts).
//
// This module imports only types and the store library, so any feature can
// register without cycles.
import type { ComponentType, ReactNode } from 'react';
import { create } from 'zustand';
import type { ModalKind, ModalRequest } from '../navigation/types';
import type { SealedFile, SealedPlain } from '../messages/encryption';
import type { Attachment, Id, Message } from '../stores/records';

/** Props every dialog receives: its request's fields plus `onClose`. */
export type DialogProps<K extends ModalKind = ModalKind> = Omit<Extract<ModalRequest, { kind: K }>, 'kind'> & {
  onClose: () => void;
};

export type DialogModule<K extends ModalKind = ModalKind> = { default: ComponentType<DialogProps<K>> };

export interface SearchSlot {
  Panel: ComponentType<{ width: number }>;
  /** Whether the search panel is open, and for which Space (null: none). */
  getState(): { open: boolean; spaceId: Id | null };
  subscribe(listener: () => void): () => void;
  close(): void;
}

export interface KeybindGroup {
  name: string;
  rows: { label: string; chords: string[][] }[];
}

export interface KeybindSlot {
  /** Current bindings grouped as the sheet shows them (groups without bindings left out). */
  useGroups(): KeybindGroup[];
  /** Fixed message keys: a label and the keys text ("Shift Enter", "Ctrl / Cmd ↑"). */
  fixedMessageKeys: readonly { label: string; keys: string }[];
  /** The push-to-talk key's recorder, for the voice settings (loaded when first drawn: wrap it in Suspense). */
  PushToTalkRecorder: ComponentType;
}

/**
 * Encrypted conversations. The chat header shows `EncryptionButton` (it renders
 * nothing outside one-to-one conversations); the chat view shows
 * `EncryptionBanner` above the timeline and `EncryptedComposerGate` in place of
 * the composer while this device cannot seal there (the chat view's place
 * decides which of the two it draws; both render nothing for a conversation
 * without encryption). A message with an envelope renders its
 * text from `useDecrypted(message)`: `plain` → its own content, `ok` → the
 * body's `c` (and `SealedAttachments` for the body's `a`), otherwise
 * `EncryptedNotice` with that state.
 */
export interface EncryptionSlot {
  EncryptionButton: ComponentType<{ channelId: Id }>;
  EncryptionBanner: ComponentType<{ channelId: Id }>;
  EncryptedComposerGate: ComponentType<{ channelId: Id }>;
  EncryptedNotice: ComponentType<{ state: 'locked' | 'failed' | 'repeat' | 'pending'; channelId: Id }>;
  SealedAttachments: ComponentType<{ files: SealedFile[]; attachments: Attachment[] }>;
  useDecrypted: (message: Message) => {
    state: 'plain' | 'ok' | 'failed' | 'repeat' | 'locked' | 'pending';
    body: SealedPlain | null;
  };
  /** The settings dialog's section `privacy` ("Encrypted chats"). */
  PrivacySection: ComponentType;
}

export interface FrameSlots {
  /** The start-up screen shown while the data store is not ready. */
  Splash: ComponentType<{
    status: 'starting' | 'connecting' | 'retrying' | 'slow' | 'serverError' | 'offline' | 'unreadable';
    serverError?: string | null;
    onRetry?: () => void;
    rateLimited?: boolean;
    onSignOut?: () => void;
  }>;
  FirstRunSetup: ComponentType;
  ChatView: ComponentType<{ channelId: Id }>;
  /** The message composer under the chat view's timeline, keyed by channel by the chat view. */
  Composer: ComponentType<{ channelId: Id }>;
  VoiceChannelView: ComponentType<{ channelId: Id }>;
  FriendsView: ComponentType<{ tab: string }>;
  MemberList: ComponentType<{ spaceId: Id }>;
  VoiceDock: ComponentType;
  UpdatePill: ComponentType;
  InboxBell: ComponentType;
  /** The layers after the body, in frame order. */
  VoiceUserMenu: ComponentType;
  MicPermissionPrompt: ComponentType;
  UserPopoutLayer: ComponentType;
  CallMiniPlayer: ComponentType;
  IncomingCallLayer: ComponentType;
  PeekCardLayer: ComponentType;
  PokeLayer: ComponentType;
  MusicHost: ComponentType;
  /** Lazily loaded, mounted only while open. */
  QuickSwitcher: () => Promise<{ default: ComponentType }>;
  DebugOverlay: () => Promise<{ default: ComponentType }>;
  /** Voice rows of the channel sidebar. */
  CallTimer: ComponentType<{ channelId: Id }>;
  VoiceCount: ComponentType<{ channelId: Id }>;
  VoiceParticipantList: ComponentType<{ channelId: Id }>;
  VoiceChannelDropZone: ComponentType<{ channelId: Id; children: ReactNode }>;
  /** Whether a direct call is in progress in a conversation. */
  useCallInProgress: (channelId: Id) => boolean;
  search: SearchSlot;
  keybinds: KeybindSlot;
  /** Emoji picker next to an anchor; calls `onPick` with the chosen emoji. */
  EmojiPicker: ComponentType<{
    anchor: DOMRect | { left: number; top: number; right: number; bottom: number };
    onPick: (emoji: string) => void;
    onClose: () => void;
    /** Where the picker opens next to the anchor (default top, end). */
    side?: 'top' | 'bottom' | 'left' | 'right';
    align?: 'start' | 'center' | 'end';
    /** The Space whose custom emoji come first; null: sidebar order. */
    spaceId?: Id | null;
  }>;
  encryption: EncryptionSlot;
  /** Frame-wide hooks run while the frame is mounted. */
  useKeybinds: () => void;
  startBadgeSync: () => () => void;
  startServerWatch: () => () => void;
}

export type SlotName = keyof FrameSlots;

export const frameSlots = create<{
  slots: Partial<FrameSlots>;
  // eslint-disable-next-line @typescript-eslint/no-explicit-any -- each dialog module has its own props; ModalHost passes the request's
  dialogs: Partial<Record<ModalKind, () => Promise<DialogModule<any>>>>;
}>(() => ({ slots: {}, dialogs: {} }));

/** Fill one place; returns a function that empties it again. */
export function registerFrameSlot<K extends SlotName>(name: K, value: FrameSlots[K]): () => void {
  frameSlots.setState((s) => ({ slots: { ...s.slots, [name]: value } }));
  return () => {
    if (frameSlots.getState().slots[name] !== value) return;
    frameSlots.setState((s) => {
      const slots = { ...s.slots };
      delete slots[name];
      return { slots };
    });
  };
}

/** Registers the lazily loaded module of a dialog kind. */
export function registerDialog<K extends ModalKind>(kind: K, load: () => Promise<DialogModule<K>>): () => void {
  frameSlots.setState((s) => ({ dialogs: { ...s.dialogs, [kind]: load } }));
  return () => {
    if (frameSlots.getState().dialogs[kind] !== load) return;
    frameSlots.setState((s) => {
      const dialogs = { ...s.dialogs };
      delete dialogs[kind];
      return { dialogs };
    });
  };
}

export function useSlot<K extends SlotName>(name: K): FrameSlots[K] | undefined {
  return frameSlots((s) => s.slots[name]);
}

export function getSlot<K extends SlotName>(name: K): FrameSlots[K] | undefined {
  return frameSlots.getState().slots[name];
}
