// The one store of the message cache and the outbox: windows per channel and
// unsent entries per channel, in the order sent.
import { create } from 'zustand';
import { batchable } from '../stores/batching';
import type { Id } from '../stores/records';
import { EMPTY_CHANNEL, type ChannelMessages, type OutboxEntry } from './types';

export interface MessagesState {
  byChannel: Record<Id, ChannelMessages>;
  pending: Record<Id, OutboxEntry[]>;
}

// Written in the data store's batches too: a gateway event's cache writes are
// heard with its other writes, in one change.
export const useMessages = create<MessagesState>()((_set, _get, api) => {
  batchable(api);
  return { byChannel: {}, pending: {} };
});

export function channelOf(channelId: Id): ChannelMessages {
  return useMessages.getState().byChannel[channelId] ?? EMPTY_CHANNEL;
}

/** Replace one channel's window record, leaving the rest of the map shared. */
export function patchChannel(channelId: Id, patch: Partial<ChannelMessages>): void {
  useMessages.setState((s) => ({
    byChannel: { ...s.byChannel, [channelId]: { ...(s.byChannel[channelId] ?? EMPTY_CHANNEL), ...patch } },
  }));
}

/** Messages held in every window (developer overlay). */
export function messagesInMemory(state: MessagesState = useMessages.getState()): number {
  let n = 0;
  for (const c of Object.values(state.byChannel)) n += c.messages.length;
  return n;
}

/** Entries waiting in the outbox (developer overlay). */
export function outboxSize(state: MessagesState = useMessages.getState()): number {
  let n = 0;
  for (const list of Object.values(state.pending)) n += list.length;
  return n;
}
