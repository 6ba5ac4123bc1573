import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { NotifyLevel } from '../features/contracts';
import type { Channel, ReadState, Relationship } from '../stores/records';
import { seededRandom } from '../../../tests/lib/seededRandom';
import { editEntries, track } from '../stores/recordEdits';
import { badgeCount, badgeTitle, createBadgeCounter, RECOUNT_DELAY_MS, startBadgeSyncWith } from './badge';

const dm: Channel = { id: 'dm1', type: 'dm', name: null, position: 0, recipientIds: ['me', 'ana'] };
const group: Channel = { id: 'g1', type: 'group_dm', name: 'crew', position: 0, recipientIds: ['me', 'ana', 'bo'] };
const loud: Channel = { id: 'c1', spaceId: 's-loud', type: 'text', name: 'general', position: 0 };
const muted: Channel = { id: 'c2', spaceId: 's-muted', type: 'text', name: 'random', position: 1 };

function state(mentions: Record<string, number>, relationships: Relationship[] = []) {
  const readStates: Record<string, ReadState> = {};
  for (const [id, mentionCount] of Object.entries(mentions))
    readStates[id] = { channelId: id, lastReadMessageId: null, mentionCount } as ReadState;
  return {
    channels: { dm1: dm, g1: group, c1: loud, c2: muted },
    readStates,
    relationships: Object.fromEntries(relationships.map((r) => [r.userId, r])),
  };
}

const levelOf = (spaceId: string) => (spaceId === 's-muted' ? 'none' : 'mentions');

describe('badgeCount', () => {
  it.each<{ name: string; mentions: Record<string, number>; dms: boolean; rels: Relationship[]; fired: number; total: number }>([
    { name: 'nothing', mentions: {}, dms: true, rels: [], fired: 0, total: 0 },
    { name: 'dm, group and a notifying Space', mentions: { dm1: 2, g1: 1, c1: 3 }, dms: true, rels: [], fired: 0, total: 6 },
    { name: 'a Space set to none adds nothing', mentions: { c2: 5, c1: 1 }, dms: true, rels: [], fired: 0, total: 1 },
    { name: 'dms off drops direct conversations', mentions: { dm1: 2, g1: 1, c1: 3 }, dms: false, rels: [], fired: 0, total: 3 },
    {
      name: 'an incoming request and a fired reminder add one each; outgoing and friends do not',
      mentions: {},
      dms: true,
      rels: [
        { userId: 'x', type: 'incoming' },
        { userId: 'y', type: 'outgoing' },
        { userId: 'z', type: 'friend' },
      ] as Relationship[],
      fired: 1,
      total: 2,
    },
    { name: 'unknown channels count nothing', mentions: { gone: 4 }, dms: true, rels: [], fired: 0, total: 0 },
  ])('$name', ({ mentions, dms, rels, fired, total }) => {
    expect(badgeCount(state(mentions, rels), { dms }, levelOf, fired)).toBe(total);
  });

  it('titles', () => {
    expect([0, 1, 9, 10, 250].map(badgeTitle)).toEqual(['Velko', '(1) Velko', '(9) Velko', '(9+) Velko', '(9+) Velko']);
  });
});

describe('the incremental badge counter', () => {
  it('answers what a full count does through in-place edits, a new record, settings and the log running out', () => {
    const rnd = seededRandom(0xbad6e);
    const pick = <T>(xs: T[]) => xs[Math.floor(rnd() * xs.length)];
    const spaces = ['s-loud', 's-muted', 's-other'];
    const ids = Array.from({ length: 40 }, (_, i) => `c${i}`);
    const makeChannels = () => {
      const channels: Record<string, Channel> = {};
      for (const [i, id] of ids.entries())
        channels[id] = i % 4 === 0 ? { ...dm, id } : { id, spaceId: spaces[i % 3], type: 'text', name: id, position: i };
      track(channels);
      return channels;
    };
    const makeReadStates = () => {
      const readStates: Record<string, ReadState> = {};
      track(readStates);
      return readStates;
    };
    let s = { channels: makeChannels(), readStates: makeReadStates(), relationships: {} as Record<string, Relationship> };
    let settings = { dms: true, spaceLevels: {} as Record<string, NotifyLevel> };
    const level = (spaceId: string) => settings.spaceLevels[spaceId] ?? 'mentions';
    const count = createBadgeCounter();
    for (let step = 0; step < 600; step++) {
      const r = rnd();
      if (r < 0.6) {
        const id = pick(ids);
        editEntries(s.readStates, [[id, { channelId: id, lastReadMessageId: null, mentionCount: Math.floor(rnd() * 4) }]]);
      } else if (r < 0.75) {
        const id = pick(ids);
        const moved =
          rnd() < 0.5 ? undefined : { ...(s.channels[id] ?? { ...dm, id }), spaceId: pick(spaces), recipientIds: undefined };
        editEntries(s.channels, [[id, moved]]);
      } else if (r < 0.8) {
        // Many edits between two counts: the change log no longer reaches back.
        for (let i = 0; i < 200; i++) {
          const id = pick(ids);
          editEntries(s.readStates, [[id, { channelId: id, lastReadMessageId: null, mentionCount: i % 3 }]]);
        }
      } else if (r < 0.85) {
        s = { ...s, readStates: makeReadStates() }; // READY replaced the record
      } else if (r < 0.9) {
        settings =
          rnd() < 0.5
            ? { ...settings, dms: !settings.dms }
            : { ...settings, spaceLevels: { [pick(spaces)]: pick<NotifyLevel>(['all', 'none']) } };
      } else if (r < 0.95) {
        s = {
          ...s,
          relationships: {
            ...s.relationships,
            [`u${step}`]: { userId: `u${step}`, type: pick(['incoming', 'friend']) } as Relationship,
          },
        };
      }
      expect(count(s, settings, level, step % 2), `step ${step}`).toBe(badgeCount(s, settings, level, step % 2));
    }
  });
});

describe('badge sync', () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => vi.useRealTimers());

  function harness() {
    let listener = () => {};
    let total = 0;
    let counts = 0;
    const published: number[] = [];
    const stop = startBadgeSyncWith({
      count: () => {
        counts += 1;
        return total;
      },
      publish: (n) => void published.push(n),
      subscriptions: [(f) => ((listener = f), () => (listener = () => {}))],
    });
    return {
      change(n: number) {
        total = n;
        listener();
      },
      published,
      counts: () => counts,
      stop,
    };
  }

  it('publishes the first count, then only changes, coalescing a burst into one recount', () => {
    const h = harness();
    vi.advanceTimersByTime(RECOUNT_DELAY_MS);
    expect(h.published).toEqual([0]);
    for (let i = 0; i < 50; i++) h.change(3);
    vi.advanceTimersByTime(RECOUNT_DELAY_MS);
    expect(h.counts()).toBe(2);
    expect(h.published).toEqual([0, 3]);
    h.change(3);
    vi.advanceTimersByTime(RECOUNT_DELAY_MS);
    expect(h.published).toEqual([0, 3]);
    h.stop();
  });

  it('a change every 50 ms still recounts (a pending recount is never pushed back)', () => {
    const h = harness();
    vi.advanceTimersByTime(RECOUNT_DELAY_MS);
    for (let i = 1; i <= 20; i++) {
      h.change(i);
      vi.advanceTimersByTime(50);
    }
    expect(h.published.length).toBeGreaterThanOrEqual(7);
    expect(h.counts()).toBeLessThanOrEqual(9);
    h.stop();
  });

  it('stop cancels the pending recount, unsubscribes and publishes 0', () => {
    const h = harness();
    vi.advanceTimersByTime(RECOUNT_DELAY_MS);
    h.change(4);
    vi.advanceTimersByTime(RECOUNT_DELAY_MS);
    h.change(7);
    h.stop();
    vi.advanceTimersByTime(RECOUNT_DELAY_MS * 3);
    h.change(9);
    vi.advanceTimersByTime(RECOUNT_DELAY_MS * 3);
    expect(h.published).toEqual([0, 4, 0]);
  });
});
