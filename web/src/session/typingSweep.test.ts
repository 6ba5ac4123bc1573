import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { appActions, appStore, resetAppStore } from '../stores';
import { wireSession } from './index';
import { sweepTypingWhenDue } from './typingSweep';

const typingIn = (channelId: string) => appStore.getState().typing[channelId] ?? {};

describe('typing sweep', () => {
  beforeEach(() => {
    vi.useFakeTimers();
    vi.setSystemTime(1_000_000);
    resetAppStore();
  });
  afterEach(() => {
    resetAppStore();
    vi.useRealTimers();
  });

  it('a wired page where no one types holds no timer: nothing wakes it while it idles', () => {
    const unwire = wireSession();
    try {
      expect(vi.getTimerCount()).toBe(0);
      vi.advanceTimersByTime(60_000);
      expect(vi.getTimerCount()).toBe(0);
    } finally {
      unwire();
    }
  });

  it('clears each entry once its time is past, the earliest first, and then holds no timer', () => {
    const stop = sweepTypingWhenDue();
    try {
      appActions.setTyping('300', '11', 1_008_000);
      appActions.setTyping('300', '12', 1_005_000);
      appActions.setTyping('301', '11', 1_009_000);
      expect(vi.getTimerCount()).toBe(1);
      vi.advanceTimersByTime(5_000); // at 1_005_000: not yet past
      expect(Object.keys(typingIn('300'))).toEqual(['11', '12']);
      vi.advanceTimersByTime(1);
      expect(Object.keys(typingIn('300'))).toEqual(['11']);
      vi.advanceTimersByTime(3_000);
      expect(typingIn('300')).toEqual({});
      expect(Object.keys(typingIn('301'))).toEqual(['11']);
      vi.advanceTimersByTime(1_000);
      expect(appStore.getState().typing).toEqual({});
      expect(vi.getTimerCount()).toBe(0);
    } finally {
      stop();
    }
  });

  it('a crowd that stops typing together goes in one change of the store, with one timer set', () => {
    const stop = sweepTypingWhenDue();
    const changes = vi.fn();
    const unsubscribe = appStore.subscribe((s, prev) => s.typing !== prev.typing && changes());
    const timers = vi.spyOn(globalThis, 'setTimeout');
    try {
      // Five hundred people, each a millisecond after the last, all past when the sweep runs late.
      for (let i = 0; i < 500; i++) appActions.setTyping('300', `u${i}`, 1_008_000 + i);
      appActions.setTyping('301', 'still', 1_020_000);
      changes.mockClear();
      timers.mockClear();
      vi.setSystemTime(1_010_000);
      vi.advanceTimersToNextTimer();
      expect(appStore.getState().typing).toEqual({ '301': { still: 1_020_000 } });
      expect(changes).toHaveBeenCalledTimes(1);
      expect(timers).toHaveBeenCalledTimes(1);
    } finally {
      unsubscribe();
      stop();
    }
  });

  it('a renewed entry lives to its new time; one cleared early (its message came) leaves no timer', () => {
    const stop = sweepTypingWhenDue();
    try {
      appActions.setTyping('300', '11', 1_008_000);
      vi.advanceTimersByTime(4_000);
      appActions.setTyping('300', '11', 1_012_000);
      vi.advanceTimersByTime(4_001);
      expect(typingIn('300')).toEqual({ '11': 1_012_000 });
      vi.advanceTimersByTime(4_000);
      expect(typingIn('300')).toEqual({});

      appActions.setTyping('300', '12', 1_020_000);
      appActions.setTyping('300', '12', null);
      expect(vi.getTimerCount()).toBe(0);
    } finally {
      stop();
    }
  });

  it('stopped, it leaves its timer behind and no longer sweeps', () => {
    const stop = sweepTypingWhenDue();
    appActions.setTyping('300', '11', 1_008_000);
    stop();
    expect(vi.getTimerCount()).toBe(0);
    vi.advanceTimersByTime(10_000);
    expect(typingIn('300')).toEqual({ '11': 1_008_000 });
  });
});
