import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import {
  addConversationLine,
  callbackTagsForTests,
  clearChatNotification,
  clearDesktopNotifications,
  desktopNotify,
  NOTE_SPACING_MS,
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

describe('a burst of messages in one conversation', () => {
  /** The browser's notifications as shown: each one's tag and body. */
  let shown: { tag: string; body: string }[];
  beforeEach(() => {
    vi.useFakeTimers();
    shown = [];
    const Fake = function (this: object, _title: string, options: NotificationOptions) {
      shown.push({ tag: options.tag ?? '', body: options.body ?? '' });
    } as unknown as typeof Notification;
    Object.defineProperty(Fake, 'permission', { value: 'granted' });
    vi.stubGlobal('Notification', Fake);
  });
  afterEach(() => {
    vi.useRealTimers();
    vi.unstubAllGlobals();
  });
  /** Each message of the conversation asks for its notification with the lines so far. */
  const notify = (tag: string, line: string) =>
    desktopNotify({ title: 'Ana', lines: addConversationLine(tag, line), tag, open: () => {} }, async () => null);

  it('2,000 messages in 5 s update the notification once per spacing, ending on the newest lines', async () => {
    for (let i = 1; i <= 2000; i++) {
      await notify('c', `m${i}`);
      vi.advanceTimersByTime(2.5);
    }
    await vi.runAllTimersAsync();
    expect(shown.length).toBeLessThanOrEqual(Math.ceil(5000 / NOTE_SPACING_MS) + 1);
    expect(shown[0]).toEqual({ tag: 'c', body: 'm1' });
    expect(shown.at(-1)).toEqual({ tag: 'c', body: 'm1997\nm1998\nm1999\nm2000' });
  });

  it('another conversation shows at once while one waits; a conversation read or a sign-out drops what waits', async () => {
    await notify('c', 'c1');
    await notify('c', 'c2');
    await notify('d', 'd1');
    expect(shown.map((n) => n.body)).toEqual(['c1', 'd1']);
    await vi.runAllTimersAsync();
    expect(shown.map((n) => n.body)).toEqual(['c1', 'd1', 'c1\nc2']);

    await notify('c', 'c3');
    await notify('d', 'd2');
    clearChatNotification('c');
    await vi.runAllTimersAsync();
    expect(shown.map((n) => n.body).slice(3)).toEqual(['d1\nd2']);

    await notify('e', 'e1');
    await notify('e', 'e2');
    clearDesktopNotifications();
    await vi.runAllTimersAsync();
    expect(shown.map((n) => n.body).slice(4)).toEqual(['e1']);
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
