// What the REST actions need from features built elsewhere: the gateway
// (typing signals), the message cache (reactions, sending) and navigation.
// Each is filled by its owner when it loads. A call without its port throws:
// pretending to have sent or opened something would be worse than an error.
import type { Message } from '../stores/records';
import type { View } from '../navigation/types';

export interface GatewayPort {
  /** Writes the frame when connected; false when it was dropped. */
  send(frame: { op: 'typing'; channelId: string }): boolean;
}

export interface MessageCachePort {
  /** The cached message, if its channel's window holds it. */
  findMessage(channelId: string, messageId: string): Message | undefined;
  /** Apply a reaction change to the cached message (nothing when not cached). */
  onReaction(channelId: string, messageId: string, userId: string, emoji: string, added: boolean): void;
  /** Queue and send a message; returns at once. */
  sendMessage(channelId: string, content: string, files: File[], replyToId: string | null): void;
}

/** Navigation views, as the navigation store keeps them. */
export type NavigationView = View;

export interface ConfirmRequest {
  kind: 'confirm';
  title: string;
  body: string;
  confirmLabel: string;
  danger: boolean;
  onConfirm: () => unknown;
}

export interface NavigationPort {
  go(view: NavigationView): void;
  openChannel(spaceId: string, channelId: string | null): void;
  setModal(request: ConfirmRequest | null): void;
}

interface Ports {
  gateway: GatewayPort;
  messages: MessageCachePort;
  navigation: NavigationPort;
}

const filled: Partial<Ports> = {};

const setterName: Record<keyof Ports, string> = {
  gateway: 'setGatewayPort',
  messages: 'setMessageCachePort',
  navigation: 'setNavigationPort',
};

export function port<K extends keyof Ports>(name: K): Ports[K] {
  const value = filled[name];
  if (!value) throw new Error(`No ${name} port: ${setterName[name]}() was never called`);
  return value;
}

/** Each setter returns a function that empties the slot again (tests, hot reload). */
function setter<K extends keyof Ports>(name: K) {
  return (value: Ports[K] | null): (() => void) => {
    if (value) filled[name] = value;
    else delete filled[name];
    return () => {
      if (filled[name] === value) delete filled[name];
    };
  };
}

export const setGatewayPort = setter('gateway');
export const setMessageCachePort = setter('messages');
export const setNavigationPort = setter('navigation');
