import { describe, expect, it } from 'vitest';
import { initialAppState, type AppState } from '../stores/appStore';
import type { Channel, Id, ReadState, User } from '../stores/records';
import { dmRecipients, groupName } from '../stores/selectors';
import { isolatedList } from '../test/names';
import { spaceChannels, spaceTabOrder } from './grouping';
import { memoOnInputs } from './memo';
import { conversationIds, homeCount, spaceMarker } from './markers';

// The sidebars' derived values are cached on the identity (and, for records
// written in place, the version) of the records they
// read. Each case starts from the same state, applies one store write, and
// checks that every answer is correct afterwards and that every value the
// write could not affect is the very same object as before (what keeps
// `useShallow` and Object.is selectors from re-rendering).

const text = (id: Id, spaceId: Id, lastMessageId: Id): Channel => ({
  id,
  spaceId,
  type: 'text',
  name: `c${id}`,
  position: 0,
  lastMessageId,
});
const read = (channelId: Id, lastReadMessageId: Id | null, mentionCount = 0): ReadState => ({
  channelId,
  lastReadMessageId,
  mentionCount,
});
const user = (id: Id, displayName: string) => ({ id, username: displayName.toLowerCase(), displayName }) as User;

const base: AppState = {
  ...initialAppState(),
  me: user('1', 'Me'),
  users: { '1': user('1', 'Me'), '2': user('2', 'Ann'), '3': user('3', 'Bo') },
  spaces: {
    S: { id: 'S', name: 'S', ownerId: '1', icon: null, color: null, description: null },
    T: { id: 'T', name: 'T', ownerId: '1', icon: null, color: null, description: null },
  },
  spaceOrder: ['T', 'gone', 'S'],
  channels: {
    '11': text('11', 'S', '100'),
    '12': text('12', 'S', '200'),
    '13': { id: '13', spaceId: 'S', type: 'voice', name: 'v', position: 1, lastMessageId: '900' },
    '21': text('21', 'T', '300'),
    '31': { id: '31', type: 'dm', name: null, position: 0, recipientIds: ['1', '2'], lastMessageId: '400' },
    '32': { id: '32', type: 'group_dm', name: null, position: 0, recipientIds: ['1', '2', '3'], lastMessageId: '50' },
  },
  readStates: {
    '11': read('11', '100'),
    '12': read('12', '150', 1),
    '21': read('21', '300'),
    '31': read('31', '400', 2),
  },
  relationships: { '7': { userId: '7', type: 'incoming' }, '8': { userId: '8', type: 'friend' } },
};

function derive(s: AppState) {
  return {
    markerS: spaceMarker(s, 'S'),
    markerT: spaceMarker(s, 'T'),
    conversations: conversationIds(s.channels),
    channelsS: spaceChannels(s.channels, 'S'),
    channelsT: spaceChannels(s.channels, 'T'),
    tabs: spaceTabOrder(s.spaceOrder, s.spaces),
    recipients: dmRecipients(s, s.channels['32']),
  };
}
type Derived = ReturnType<typeof derive>;

const withLast = (list: readonly Channel[]) => list.map((c) => `${c.id}:${c.lastMessageId}`);
const view = (d: Derived) => ({
  markerS: d.markerS,
  markerT: d.markerT,
  conversations: d.conversations,
  channelsS: withLast(d.channelsS),
  channelsT: withLast(d.channelsT),
  tabs: d.tabs,
  recipients: d.recipients.map((u) => u.displayName),
});

const initial = {
  markerS: { mentions: 1, unread: true },
  markerT: { mentions: 0, unread: false },
  conversations: ['31', '32'],
  channelsS: ['11:100', '12:200', '13:900'],
  channelsT: ['21:300'],
  tabs: ['T', 'S'],
  recipients: ['Ann', 'Bo'],
};

/** The group's title: its members' names, each isolated. */
const ANN_BO = isolatedList('Ann', 'Bo');

describe('derived sidebar values across store writes', () => {
  // name, the write, the values it may replace, what changes in the answers, Home count, group title
  it.each<[string, (s: AppState) => Partial<AppState>, (keyof Derived)[], Partial<typeof initial>, number, string]>([
    ['a presence update', (s) => ({ presenceVersion: s.presenceVersion + 1 }), [], {}, 3, ANN_BO],
    [
      // The Space's marker values are unchanged, so it keeps its object too.
      'a message in a Space channel that was already unread',
      (s) => ({ channels: { ...s.channels, '12': { ...s.channels['12'], lastMessageId: '250' } } }),
      ['channelsS'],
      { channelsS: ['11:100', '12:250', '13:900'] },
      3,
      ANN_BO,
    ],
    [
      'reading a Space channel',
      (s) => ({ readStates: { ...s.readStates, '12': read('12', '200') } }),
      ['markerS'],
      { markerS: { mentions: 0, unread: false } },
      3,
      ANN_BO,
    ],
    [
      'a new message in the group moves it first',
      // The group's record is new, its recipients are not: their list keeps its array.
      (s) => ({ channels: { ...s.channels, '32': { ...s.channels['32'], lastMessageId: '500' } } }),
      ['conversations'],
      { conversations: ['32', '31'] },
      3,
      ANN_BO,
    ],
    ['a mention in a conversation', (s) => ({ readStates: { ...s.readStates, '31': read('31', '400', 5) } }), [], {}, 6, ANN_BO],
    ['a friend request accepted', () => ({ relationships: { '7': { userId: '7', type: 'friend' } } }), [], {}, 2, ANN_BO],
    ['a user not in any conversation renamed', (s) => ({ users: { ...s.users, '9': user('9', 'Nobody') } }), [], {}, 3, ANN_BO],
    [
      'a user renamed',
      (s) => ({ users: { ...s.users, '3': user('3', 'Bea') } }),
      ['recipients'],
      { recipients: ['Ann', 'Bea'] },
      3,
      isolatedList('Ann', 'Bea'),
    ],
    [
      'a channel removed from a Space',
      (s) => ({ channels: Object.fromEntries(Object.entries(s.channels).filter(([id]) => id !== '11')) }),
      ['channelsS'],
      { channelsS: ['12:200', '13:900'] },
      3,
      ANN_BO,
    ],
    [
      'a Space known again',
      (s) => ({ spaces: { ...s.spaces, gone: { ...s.spaces.S, id: 'gone' } } }),
      ['tabs'],
      { tabs: ['T', 'gone', 'S'] },
      3,
      ANN_BO,
    ],
  ])('%s', (_name, write, changed, expected, home, title) => {
    const before = derive(base);
    expect(view(before)).toEqual(initial);
    // Asking again with nothing written hands back the same objects.
    const again = derive(base);
    for (const key of Object.keys(before) as (keyof Derived)[]) expect(again[key]).toBe(before[key]);

    const next = { ...base, ...write(base) };
    const after = derive(next);
    expect(view(after)).toEqual({ ...initial, ...expected });
    expect(homeCount(next)).toBe(home);
    expect(groupName(next, next.channels['32'])).toBe(title);
    for (const key of Object.keys(before) as (keyof Derived)[])
      if (!changed.includes(key)) expect(after[key], key).toBe(before[key]);
  });
});

describe('memoOnInputs', () => {
  it('computes again only when an input is a different object, handing over the previous answer', () => {
    const seen: (number | undefined)[] = [];
    const sum = memoOnInputs(([a, b]: [{ n: number }, { n: number }], previous: number | undefined) => {
      seen.push(previous);
      return a.n + b.n;
    });
    const one = { n: 1 };
    const two = { n: 2 };
    expect([sum(one, two), sum(one, two), sum(one, { n: 2 }), sum(one, { n: 5 })]).toEqual([3, 3, 3, 6]);
    expect(seen).toEqual([undefined, 3, 3]);
  });
});
