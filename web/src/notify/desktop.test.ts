import { afterEach, describe, expect, it, vi } from 'vitest';
import {
  addConversationLine,
  callbackTagsForTests,
  clearDesktopNotifications,
  openNewestOnSecondStart,
  rememberCallbacks,
  SECOND_START_WINDOW_MS,
} from './desktop';
import { peekActions, peekStore } from './peek';
import { ana } from './fixture';

afterEach(() => {
  clearDesktopNotifications();
  peekActions.clear();
});

describe('notification callbacks and lines', () => {
  it('keeps the 30 newest tags; re-showing a tag moves it to the end', () => {
    for (let i = 0; i < 32; i++) rememberCallbacks(`t${i}`, () => {}, undefined, i);
    rememberCallbacks('t5', () => {}, undefined, 99);
    const tags = callbackTagsForTests();
    expect(tags).toHaveLength(30);
    expect(tags[0]).toBe('t2');
    expect(tags.at(-1)).toBe('t5');
  });

  it('a second start opens the newest target once, only within 15 minutes', () => {
    const open = vi.fn();
    rememberCallbacks('a', open, undefined, 1000);
    openNewestOnSecondStart(1000 + SECOND_START_WINDOW_MS + 1);
    expect(open).not.toHaveBeenCalled();
    openNewestOnSecondStart(1000 + SECOND_START_WINDOW_MS);
    openNewestOnSecondStart(1000 + SECOND_START_WINDOW_MS);
    expect(open).toHaveBeenCalledTimes(1);
  });

  it('a conversation keeps its last four lines; sign-out forgets them', () => {
    for (const l of ['1', '2', '3', '4']) addConversationLine('c', l);
    expect(addConversationLine('c', '5')).toEqual(['2', '3', '4', '5']);
    clearDesktopNotifications();
    expect(addConversationLine('c', '6')).toEqual(['6']);
  });
});

describe('peek cards', () => {
  const card = (channelId: string) => ({
    channelId,
    spaceId: null,
    author: ana,
    name: 'Ana',
    where: null,
    text: 'hi',
    mention: false,
    replyTo: '@ana',
  });
  it('a fourth conversation pushes the oldest out; the same conversation replaces its card with "+1 more"', () => {
    for (const id of ['a', 'b', 'c', 'd']) peekActions.show(card(id));
    expect(peekStore.getState().cards.map((c) => c.channelId)).toEqual(['d', 'c', 'b']);
    peekActions.show(card('c'));
    const cards = peekStore.getState().cards;
    expect(cards.map((c) => [c.channelId, c.more])).toEqual([
      ['c', 1],
      ['d', 0],
      ['b', 0],
    ]);
    expect(new Set(cards.map((c) => c.key)).size).toBe(3);
    peekActions.dismiss('d');
    expect(peekStore.getState().cards.map((c) => c.channelId)).toEqual(['c', 'b']);
  });
});
