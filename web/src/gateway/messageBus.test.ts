import { describe, expect, it, vi } from 'vitest';
import { emitMessageEvent, messageEventSubscriptionCount, subscribeMessageEvents } from './messageBus';

describe('message event bus', () => {
  it('delivers in subscription order to that message only, and forgets an id with no listeners', () => {
    const order: string[] = [];
    const a = subscribeMessageEvents('m1', () => order.push('a'));
    const b = subscribeMessageEvents('m1', () => order.push('b'));
    const other = vi.fn();
    const c = subscribeMessageEvents('m2', other);
    emitMessageEvent('m1', { type: 'guess', userId: 'u', text: 'cat' });
    expect(order).toEqual(['a', 'b']);
    expect(other).not.toHaveBeenCalled();

    a();
    a(); // a second call is harmless
    b();
    expect(messageEventSubscriptionCount()).toBe(1);
    c();
    expect(messageEventSubscriptionCount()).toBe(0);
    expect(() => emitMessageEvent('m1', { type: 'draw', ops: [] })).not.toThrow();
  });

  it('a listener that unsubscribes during delivery does not skip the next one', () => {
    const seen: string[] = [];
    const off = subscribeMessageEvents('m', () => {
      seen.push('first');
      off();
    });
    const off2 = subscribeMessageEvents('m', () => seen.push('second'));
    emitMessageEvent('m', { type: 'draw', ops: [1] });
    expect(seen).toEqual(['first', 'second']);
    off2();
  });
});
