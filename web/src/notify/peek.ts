// Peek cards: in-app cards for messages of other conversations while the
// window is in front. Newest first, at most three, one per conversation.
import { create } from 'zustand';
import { batchable, batchUntilFrame } from '../stores/batching';
import type { Id, User } from '../stores/records';

export interface PeekCard {
  channelId: Id;
  spaceId: Id | null;
  author: User;
  name: string;
  where: string | null;
  text: string;
  mention: boolean;
  replyTo: string;
  key: number;
  more: number;
}

export const MAX_PEEK_CARDS = 3;
/** The test notification's card: it answers nothing and opens nothing. */
export const TEST_PEEK_CHANNEL = 'test';

let nextKey = 1;

export const peekStore = create<{ cards: PeekCard[] }>()((_set, _get, api) => {
  batchable(api);
  return { cards: [] };
});

export const peekActions = {
  /**
   * Puts the card first. The layer hears of it with the next frame, with every
   * other card of that frame: a burst of messages in other conversations
   * redraws the cards once a frame, not once a message.
   */
  show(card: Omit<PeekCard, 'key' | 'more'>): void {
    batchUntilFrame(() =>
      peekStore.setState((s) => {
        const earlier = s.cards.find((c) => c.channelId === card.channelId);
        const shown: PeekCard = { ...card, key: nextKey++, more: earlier ? earlier.more + 1 : 0 };
        return { cards: [shown, ...s.cards.filter((c) => c.channelId !== card.channelId)].slice(0, MAX_PEEK_CARDS) };
      }),
    );
  },
  dismiss(channelId: Id): void {
    peekStore.setState((s) => ({ cards: s.cards.filter((c) => c.channelId !== channelId) }));
  },
  clear(): void {
    peekStore.setState({ cards: [] });
  },
};
