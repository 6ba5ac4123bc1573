// Who is speaking, shown without React. On a busy call the speaking flags flip tens of
// times a second; a render of each flipped person's tile, stage avatar and sidebar row
// (and React's commit of them) was most of what a flip cost the page. Each element that
// shows someone's ring registers here instead, and one subscription to the speaking flags'
// own store (`speakingStore`, beside the voice store in `voice/voiceStateStore.ts`) sets or
// clears `data-speaking` on the elements of the people whose flag changed. The stylesheet
// shows the ring element inside such an element, so a flip restyles that ring alone. The
// voice store never holds the flags, so a flip wakes this and none of the voice screens'
// selectors.
import { useCallback, type RefCallback } from 'react';
import type { Id } from '../stores/records';
import { speakingStore, type SpeakingData } from '../voice/voiceStateStore';

const marked = new Map<Id, Set<HTMLElement>>();
let unsubscribe: (() => void) | null = null;

const show = (el: HTMLElement, on: boolean) => el.toggleAttribute('data-speaking', on);

function follow({ speaking }: SpeakingData, { speaking: before }: SpeakingData): void {
  if (speaking === before) return;
  for (const [userId, els] of marked) {
    const on = !!speaking[userId];
    if (on !== !!before[userId]) for (const el of els) show(el, on);
  }
}

/**
 * Keeps `data-speaking` on `el` while `userId` speaks, from now until the returned undo;
 * the store is watched only while some element is marked.
 */
export function markSpeaking(userId: Id, el: HTMLElement): () => void {
  let els = marked.get(userId);
  if (!els) marked.set(userId, (els = new Set()));
  els.add(el);
  show(el, !!speakingStore.getState().speaking[userId]);
  unsubscribe ??= speakingStore.subscribe(follow);
  return () => {
    els.delete(el);
    if (els.size === 0 && marked.get(userId) === els) marked.delete(userId);
    if (marked.size === 0) {
      unsubscribe?.();
      unsubscribe = null;
    }
  };
}

/** A ref that marks its element while `userId` speaks (none when `enabled` is false). */
export function useSpeakingMark<T extends HTMLElement>(userId: Id, enabled = true): RefCallback<T> {
  return useCallback((el: T | null) => (el && enabled ? markSpeaking(userId, el) : undefined), [userId, enabled]);
}
