// A keyed in-page bus: dispatch events about one message (drawing strokes,
// guesses) reach the views currently showing that message.

export type MessageLiveEvent = { type: 'draw'; ops: unknown[] } | { type: 'guess'; userId: string; text: string };

type Listener = (event: MessageLiveEvent) => void;

const listeners = new Map<string, Set<Listener>>();

export function subscribeMessageEvents(messageId: string, callback: Listener): () => void {
  let set = listeners.get(messageId);
  if (!set) {
    set = new Set();
    listeners.set(messageId, set);
  }
  // Wrap so the same function subscribed twice is called twice and unsubscribed once.
  const entry: Listener = (event) => callback(event);
  set.add(entry);
  return () => {
    const current = listeners.get(messageId);
    if (!current) return;
    current.delete(entry);
    if (current.size === 0) listeners.delete(messageId);
  };
}

export function emitMessageEvent(messageId: string, event: MessageLiveEvent): void {
  const set = listeners.get(messageId);
  if (!set) return;
  for (const listener of [...set]) listener(event);
}

/** Number of message ids with subscribers (diagnostics and tests). */
export function messageEventSubscriptionCount(): number {
  return listeners.size;
}
