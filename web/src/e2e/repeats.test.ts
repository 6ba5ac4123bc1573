import { describe, expect, it } from 'vitest';
import { EnvelopeOwners } from './repeats';

describe('the owners of opened envelopes', () => {
  it('keep the oldest id per conversation and IV, within their bound, until the owner is forgotten', () => {
    const owners = new EnvelopeOwners(3);
    expect(owners.claim('c1', 'iv-a', '200')).toEqual({ original: '200', displaced: null });
    expect(owners.claim('c1', 'iv-a', '100')).toEqual({ original: '100', displaced: '200' });
    expect(owners.claim('c1', 'iv-a', '300')).toEqual({ original: '100', displaced: null });
    // Ids are compared as numbers too long for a double: the shorter one is older.
    expect(owners.claim('c1', 'iv-a', '99')).toEqual({ original: '99', displaced: '100' });
    // The same IV in another conversation is another envelope.
    expect(owners.claim('c2', 'iv-a', '300')).toEqual({ original: '300', displaced: null });

    owners.claim('c1', 'iv-b', '400');
    owners.claim('c1', 'iv-c', '500');
    // Three kept: the least recently opened (c1's iv-a) went first.
    expect(owners.holder('c1', 'iv-a')).toBeUndefined();
    expect(owners.holder('c2', 'iv-a')).toBe('300');

    owners.forget(new Set(['400']));
    expect([owners.holder('c1', 'iv-b'), owners.holder('c1', 'iv-c')]).toEqual([undefined, '500']);
  });
});
