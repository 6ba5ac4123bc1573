// Gives the message cache a loaded window in 50 channels after READY, as a
// session that has looked at them has, so live messages there are inserted
// into windows (and trimmed at 600) instead of only moving the channel forward.
import { useMessages } from '../../web/src/messages/store';
import { clearCache } from '../../web/src/messages/cache';
import { message } from '../../web/src/messages/testing';
import type { AppState } from '../../web/src/stores';

const CHANNELS = 50;
const PER_WINDOW = 50;

export function seedWindows(state: AppState): void {
  clearCache();
  const byChannel: Record<string, any> = {};
  for (const channel of Object.values(state.channels)
    .filter((c) => c.type === 'text')
    .slice(0, CHANNELS)) {
    const messages = [];
    for (let i = 0; i < PER_WINDOW; i++) {
      messages.push(message(String(1000 + i), { channelId: channel.id, authorId: '1', content: `seeded ${i}` }));
    }
    byChannel[channel.id] = { messages, hasMoreBefore: true, hasMoreAfter: false, loading: null, error: null };
  }
  useMessages.setState({ byChannel });
}
