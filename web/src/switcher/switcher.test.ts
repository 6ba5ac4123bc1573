import { afterEach, describe, expect, it } from 'vitest';
import { layoutStore } from '../navigation/layoutStore';
import { initialAppState, type AppState } from '../stores/appStore';
import type { Channel, RelationshipType, User } from '../stores/records';
import { SWITCHER_RESULTS, switcherItems, switcherResults, switcherScore, type SwitcherItem } from './switcher';

function user(id: string, name: string): User {
  return { id, username: name.toLowerCase(), displayName: name, avatarUrl: null, avatarColor: '#445566' };
}

function text(id: string, spaceId: string, name: string, lastMessageId: string | null = null): Channel {
  return { id, spaceId, type: 'text', name, position: Number(id), parentId: null, lastMessageId };
}

function conversation(id: string, recipientIds: string[], lastMessageId: string | null, name: string | null = null): Channel {
  return { id, type: recipientIds.length > 2 || name ? 'group_dm' : 'dm', name, position: 0, recipientIds, lastMessageId };
}

const people = [user('1', 'Dana'), user('2', 'Mira'), user('3', 'Jonas'), user('4', 'Theo'), user('5', 'Ivy'), user('7', 'Noor')];

const channels: Channel[] = [
  text('10', '100', 'general', '500'),
  text('11', '100', 'my-general', '400'),
  text('12', '100', 'regenerate'),
  text('15', '100', 'scrapbook', '450'),
  text('16', '100', 'sketchbook', '460'),
  text('20', '200', 'quotes', '410'),
  { id: '13', spaceId: '100', type: 'voice', name: 'general voice', position: 0, parentId: null },
  { id: '14', spaceId: '100', type: 'category', name: 'general stuff', position: 0, parentId: null },
  conversation('30', ['1', '2'], '900'),
  conversation('31', ['1', '3'], '300'),
  // A group whose other members all left: its own name, "Group" as the hint, its id as its age.
  conversation('32', ['1'], null, 'Empty'),
];

const relationships: [string, RelationshipType][] = [
  ['2', 'friend'], // has a conversation: listed only as that
  ['4', 'friend'],
  ['5', 'outgoing'],
  ['6', 'friend'], // not a known user
  ['7', 'friend'],
];

function fixture(): AppState {
  return {
    ...initialAppState(),
    me: people[0],
    connection: 'connected',
    users: Object.fromEntries(people.map((u) => [u.id, u])),
    spaces: {
      '100': { id: '100', name: 'Night Owls', ownerId: '1', icon: null, color: null, description: null },
      '200': { id: '200', name: 'Book Club', ownerId: '2', icon: null, color: null, description: null },
    },
    spaceOrder: ['100', '200'],
    channels: Object.fromEntries(channels.map((c) => [c.id, c])),
    relationships: Object.fromEntries(relationships.map(([userId, type]) => [userId, { userId, type }])),
    readStates: {
      '10': { channelId: '10', lastReadMessageId: '500', mentionCount: 0 },
      '11': { channelId: '11', lastReadMessageId: '100', mentionCount: 0 },
      '15': { channelId: '15', lastReadMessageId: '450', mentionCount: 0 },
      '16': { channelId: '16', lastReadMessageId: '460', mentionCount: 0 },
      '20': { channelId: '20', lastReadMessageId: '410', mentionCount: 0 },
      '30': { channelId: '30', lastReadMessageId: '800', mentionCount: 0 },
      '31': { channelId: '31', lastReadMessageId: '300', mentionCount: 0 },
    },
  };
}

const keys = (items: readonly SwitcherItem[]) => items.map((item) => item.key);
const items = (lastChannelBySpace: Record<string, string> = {}) => switcherItems(fixture(), lastChannelBySpace);
const results = (input: string) => keys(switcherResults(items(), input));

describe('switcherScore', () => {
  it.each<[string, string, string, number]>([
    ['an empty query', '', 'anything', 1],
    ['a prefix: 100 less a hundredth per character of the text', 'gen', 'general', 100 - 7 / 100],
    ['in either case', 'GEN', 'General', 100 - 7 / 100],
    ['the whole text', 'general', 'general', 100 - 7 / 100],
    ['after a hyphen: 80 less a hundredth per character before it', 'gen', 'my-general', 80 - 3 / 100],
    ['after a space', 'gen', 'old gen', 80 - 4 / 100],
    ['after an underscore', 'b', 'a_b', 80 - 2 / 100],
    ['after a #', 'b', 'a#b', 80 - 2 / 100],
    ['after an @', 'b', 'a@b', 80 - 2 / 100],
    ['inside a word: 60 less a hundredth per character before it', 'gen', 'regenerate', 60 - 2 / 100],
    ['letters in order, apart', 'gnl', 'general', 20],
    ['letters out of order', 'lng', 'general', 0],
    ['a letter the text lacks', 'gex', 'general', 0],
    ['an empty text', 'gen', '', 0],
  ])('%s', (_what, query, textOf, score) => {
    expect(switcherScore(query, textOf)).toBeCloseTo(score, 10);
  });
});

describe('switcher items', () => {
  it('offers text channels of Spaces, conversations, friends without a conversation and Spaces, in that order', () => {
    const list = items();
    expect(list.map((item) => [item.key, item.kind, item.label, item.hint, item.unread, item.recency])).toEqual([
      ['10', 'channel', 'general', 'Night Owls', false, '500'],
      ['11', 'channel', 'my-general', 'Night Owls', true, '400'],
      ['12', 'channel', 'regenerate', 'Night Owls', false, '0'],
      ['15', 'channel', 'scrapbook', 'Night Owls', false, '450'],
      ['16', 'channel', 'sketchbook', 'Night Owls', false, '460'],
      ['20', 'channel', 'quotes', 'Book Club', false, '410'],
      ['30', 'dm', 'Mira', '@mira', true, '900'],
      ['31', 'dm', 'Jonas', '@jonas', false, '300'],
      ['32', 'dm', 'Empty', 'Group', false, '32'],
      ['f-4', 'friend', 'Theo', '@theo', false, '0'],
      ['f-7', 'friend', 'Noor', '@noor', false, '0'],
      ['s-100', 'space', 'Night Owls', 'Space', false, '0'],
      ['s-200', 'space', 'Book Club', 'Space', false, '0'],
    ]);
  });

  it('draws a conversation with its first other member, a group without one by its name', () => {
    const byKey = new Map(items().map((item) => [item.key, item]));
    expect(byKey.get('30')?.icon).toMatchObject({ kind: 'person', user: { id: '2' }, status: 'offline' });
    expect(byKey.get('32')?.icon).toEqual({ kind: 'person', name: 'Empty', user: null, status: null });
  });

  afterEach(() => layoutStore.setState({ view: { kind: 'home', tab: 'activity', channelId: null } }));

  it.each<[string, string, Record<string, string>, unknown]>([
    ['a channel opens in its Space', '11', {}, { kind: 'space', spaceId: '100', channelId: '11' }],
    ['a conversation', '31', {}, { kind: 'dm', channelId: '31' }],
    [
      'a Space without a remembered channel: its first text channel',
      's-200',
      {},
      { kind: 'space', spaceId: '200', channelId: '20' },
    ],
    ['a Space on its remembered channel', 's-100', { '100': '12' }, { kind: 'space', spaceId: '100', channelId: '12' }],
    // The chat then says the channel is gone; the Space tabs would fall back instead.
    [
      'a Space on a remembered channel deleted since',
      's-100',
      { '100': '99' },
      { kind: 'space', spaceId: '100', channelId: '99' },
    ],
  ])('choosing %s', (_what, key, remembered, view) => {
    items(remembered)
      .find((item) => item.key === key)!
      .run();
    expect(layoutStore.getState().view).toEqual(view);
  });
});

describe('switcher results', () => {
  it('rank gen: general by its prefix, then my-general after a hyphen, then regenerate', () => {
    expect(results('gen')).toEqual(['10', '11', '12']);
  });

  it('find general by gnl, letters in order; of equal scores the unread first', () => {
    // my-general holds g, n, l in order too, and is unread.
    expect(results('gnl')).toEqual(['11', '10']);
  });

  it("weigh a match in the hint at 0.6 of the label's: a Space's name finds its channels", () => {
    // Book Club 100 − 9/100; scrapbook 60 − 5/100; quotes 0.6 × (100 − 9/100) = 59.946; sketchbook 60 − 6/100.
    expect(results('book')).toEqual(['s-200', '15', '20', '16']);
  });

  it('with a bare prefix list only its kind, unread first, then the newest', () => {
    expect(results('@')).toEqual(['30', '31', '32', 'f-4', 'f-7']);
    expect(results('#')).toEqual(['11', '10', '16', '15', '20', '12']);
    expect(results('*')).toEqual(['s-100', 's-200']);
  });

  it('with a prefix and a query match only that kind', () => {
    expect(results('#book')).toEqual(['15', '20', '16']);
    expect(results('*book')).toEqual(['s-200']);
    // Jonas and Noor 60 − 1/100 (in list order), Theo 60 − 3/100, the group by its hint 0.6 × (60 − 2/100).
    expect(results('@o')).toEqual(['31', 'f-7', 'f-4', '32']);
  });

  it('without a query list everything unread first, then the newest, at most 12', () => {
    const all = results('');
    expect(all).toHaveLength(SWITCHER_RESULTS);
    expect(all).toEqual(['30', '11', '10', '16', '15', '20', '31', '32', '12', 'f-4', 'f-7', 's-100']);
    expect(results('   ')).toEqual(all);
  });

  it('trim the input, and match nothing for a query nothing holds', () => {
    expect(results('  gen ')).toEqual(results('gen'));
    expect(results('zzz')).toEqual([]);
    expect(results('@zzz')).toEqual([]);
  });

  it('keep at most 12 of the matches', () => {
    const many = Array.from({ length: 20 }, (_, i) => text(String(1000 + i), '100', `room-${i}`));
    const state = { ...fixture(), channels: Object.fromEntries(many.map((c) => [c.id, c])) };
    const found = switcherResults(switcherItems(state, {}), 'room');
    expect(found).toHaveLength(SWITCHER_RESULTS);
    // Equal scores keep the list's order: shorter names score higher, so the one-digit rooms lead.
    expect(found.slice(0, 10).map((item) => item.label)).toEqual(Array.from({ length: 10 }, (_, i) => `room-${i}`));
  });
});
