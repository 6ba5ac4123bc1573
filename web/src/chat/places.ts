// Places inside the chat screen that later features fill (calls, encryption,
// search, special message bodies). A place nobody filled draws nothing.
import type { ComponentType, ReactNode } from 'react';
import { create } from 'zustand';
import type { Channel, Id, Message } from '../stores/records';

export interface ChatPlaces {
  /** Header: the channel's search field. */
  SearchBox: ComponentType<{ channelId: Id }>;
  /** Header: "Start voice call" / "Start video call" of a conversation. */
  CallButtons: ComponentType<{ channel: Channel }>;
  /** Header: the conversation's encryption control. */
  EncryptionButton: ComponentType<{ channel: Channel }>;
  /** Under the header: a conversation's call pane and the encryption banner. */
  CallPanel: ComponentType<{ channel: Channel }>;
  EncryptionBanner: ComponentType<{ channel: Channel }>;
  /**
   * Around the composer: in an encrypted conversation this device cannot seal
   * for, the gate (set up or unlock) is drawn and the composer, its child, is not.
   */
  EncryptedComposerGate: ComponentType<{ channel: Channel; children: ReactNode }>;
  /** A message that carries a call, drawn instead of the message row. */
  CallMessageRow: ComponentType<{ message: Message; grouped: boolean }>;
  /** The body of an encrypted message (notice until decrypted, then its text and sealed files). */
  EncryptedBody: ComponentType<{ message: Message }>;
  /** Special bodies, each drawn under the text when the message carries it. */
  VoiceMessage: ComponentType<{ message: Message }>;
  GameCard: ComponentType<{ message: Message }>;
  Poll: ComponentType<{ message: Message }>;
  CoinFlip: ComponentType<{ message: Message }>;
  Embeds: ComponentType<{ message: Message }>;
}

export type ChatPlaceName = keyof ChatPlaces;

const chatPlaces = create<Partial<ChatPlaces>>(() => ({}));

/** Fill one place; returns a function that empties it again. */
export function registerChatPlace<K extends ChatPlaceName>(name: K, value: ChatPlaces[K]): () => void {
  chatPlaces.setState({ [name]: value });
  return () => {
    if (chatPlaces.getState()[name] === value) chatPlaces.setState({ [name]: undefined });
  };
}

export function useChatPlace<K extends ChatPlaceName>(name: K): ChatPlaces[K] | undefined {
  return chatPlaces((s) => s[name]) as ChatPlaces[K] | undefined;
}
