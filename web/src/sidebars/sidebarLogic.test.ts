import { describe, expect, it } from 'vitest';
import { initialAppState, type AppState } from '../stores/appStore';
import type { Channel } from '../stores/records';
import { groupChannels, rowVisible } from './grouping';
import { conversationIds, homeCount, spaceMarker, tabMarker, unreadWithMessages } from './markers';
import { channelDropPositions, spaceOrderAfterDrop } from './reorder';

function ch(
  id: string,
  type: Channel['type'],
  position: number,
  parentId: string | null = null,
  extra: Partial<Channel> = {},
): Channel {
  return { id, spaceId: '1', type, name: `c${id}`, position, parentId, ...extra };
}

// Space 1: two categories (30 before 20 by position), loose channels, a
// channel whose parent is not a category of the Space.
const fixture: Channel[] = [
  ch('20', 'category', 5),
  ch('30', 'category', 1),
  ch('41', 'voice', 0, '20'),
  ch('42', 'text', 3, '20'),
  ch('43', 'text', 1, '20'),
  ch('51', 'text', 2, '30'),
  ch('60', 'text', 4),
  ch('61', 'voice', 0),
  ch('62', 'text', 1, '999'),
];

const ids = (list: { id: string }[]) => list.map((c) => c.id);

describe('channel grouping', () => {
  it('puts the uncategorised group first, categories by position, text before other types, then position', () => {
    const groups = groupChannels(fixture);
    expect(groups.map((g) => g.category?.id ?? null)).toEqual([null, '30', '20']);
    expect(groups.map((g) => ids(g.channels))).toEqual([['62', '60', '61'], ['51'], ['43', '42', '41']]);
  });

  it('keeps an empty uncategorised group so it can stand in as a drop strip', () => {
    const groups = groupChannels([ch('20', 'category', 0), ch('21', 'text', 0, '20')]);
    expect(groups[0]).toEqual({ category: null, channels: [] });
  });

  it.each([
    ['expanded category shows everything', false, 'voice', null, false, true],
    ['collapsed: read text channel hides', true, 'text', null, false, false],
    ['collapsed: unread text channel shows', true, 'text', null, true, true],
    ['collapsed: voice channel hides even if flagged unread', true, 'voice', null, true, false],
    ['collapsed: viewed voice channel shows', true, 'voice', '7', false, true],
  ] as const)('%s', (_n, collapsed, type, viewed, unread, shown) => {
    expect(rowVisible(collapsed, ch('7', type, 0), viewed, unread)).toBe(shown);
  });
});

function stateWith(partial: Partial<AppState>): AppState {
  return { ...initialAppState(), ...partial };
}

describe('markers', () => {
  const channels: Record<string, Channel> = {
    '1': ch('1', 'text', 0, null, { spaceId: 'S', lastMessageId: '100' }),
    '2': ch('2', 'text', 1, null, { spaceId: 'S', lastMessageId: '200' }),
    '3': ch('3', 'voice', 2, null, { spaceId: 'S', lastMessageId: '300' }),
  };
  const read = (id: string, last: string | null, mentions = 0) => ({
    channelId: id,
    lastReadMessageId: last,
    mentionCount: mentions,
  });

  it.each([
    [
      'mentions in one channel, unread in another: the count',
      { '1': read('1', '100', 2), '2': read('2', '150') },
      false,
      { kind: 'mentions', count: 2 },
    ],
    ['only unread: the dot', { '1': read('1', '100'), '2': read('2', '150') }, false, { kind: 'dot' }],
    ['only unread on the active tab: nothing', { '1': read('1', '100'), '2': read('2', '150') }, true, { kind: 'none' }],
    [
      'mentions on the active tab still show',
      { '1': read('1', '100', 1), '2': read('2', '200') },
      true,
      { kind: 'mentions', count: 1 },
    ],
    [
      'all read (a voice channel never counts): nothing',
      { '1': read('1', '100'), '2': read('2', '200') },
      false,
      { kind: 'none' },
    ],
    ['no read state at all counts as unread', {}, false, { kind: 'dot' }],
  ] as const)('%s', (_n, readStates, active, expected) => {
    const state = stateWith({ channels, readStates: readStates as AppState['readStates'] });
    expect(tabMarker(spaceMarker(state, 'S'), active)).toEqual(expected);
  });

  it('counts incoming friend requests on the Home tab even without mentions', () => {
    const state = stateWith({
      channels: { '9': { id: '9', type: 'dm', name: null, position: 0, recipientIds: ['1', '2'] }, ...channels },
      readStates: { '9': read('9', null, 3), '1': read('1', '100', 5) },
      relationships: {
        a: { userId: 'a', type: 'incoming' },
        b: { userId: 'b', type: 'outgoing' },
        c: { userId: 'c', type: 'incoming' },
      },
    });
    // 3 conversation mentions + 2 requests; Space mentions are not Home's.
    expect(homeCount(state)).toBe(5);
    expect(homeCount(stateWith({ relationships: state.relationships }))).toBe(2);
  });

  it('orders conversations newest first, a conversation without messages by its own id', () => {
    const dm = (id: string, last: string | null): Channel => ({
      id,
      type: 'dm',
      name: null,
      position: 0,
      recipientIds: ['1'],
      lastMessageId: last,
    });
    const list = { '5': dm('5', '99'), '6': dm('6', '100'), '150': dm('150', null), '7': dm('7', null), x: ch('8', 'text', 0) };
    expect(conversationIds(list)).toEqual(['150', '6', '5', '7']);
  });

  it('marks as read only channels with a last message that are unread', () => {
    const state = stateWith({
      channels: { ...channels, '4': ch('4', 'text', 3, null, { spaceId: 'S', lastMessageId: null }) },
      readStates: { '1': read('1', '100') },
    });
    expect(ids(unreadWithMessages(state, Object.values(state.channels)))).toEqual(['2', '3']);
  });
});

describe('Space order after a drop', () => {
  it.each([
    ['moves a later tab before an earlier one', ['a', 'b', 'c', 'd'], 'd', 'b', ['a', 'd', 'b', 'c']],
    ['moves an earlier tab before a later one', ['a', 'b', 'c', 'd'], 'a', 'c', ['b', 'a', 'c', 'd']],
    ['onto itself: nothing', ['a', 'b'], 'a', 'a', null],
    ['onto its right neighbour... before it, so the same order: nothing', ['a', 'b'], 'a', 'b', null],
    ['unknown target: nothing', ['a', 'b'], 'a', 'z', null],
  ])('%s', (_n, order, dragged, target, expected) => {
    expect(spaceOrderAfterDrop(order, dragged, target)).toEqual(expected);
  });
});

describe('channel positions after a drop', () => {
  const groups = groupChannels(fixture);
  it.each([
    [
      'category onto another header goes before it',
      { kind: 'category', id: '20' },
      { kind: 'category', id: '30' },
      [
        { id: '20', position: 0, parentId: null },
        { id: '30', position: 1, parentId: null },
      ],
    ],
    [
      'category onto a channel of another category goes before that category',
      { kind: 'category', id: '20' },
      { kind: 'channel', id: '51' },
      [
        { id: '20', position: 0, parentId: null },
        { id: '30', position: 1, parentId: null },
      ],
    ],
    [
      'category onto the uncategorised strip goes last',
      { kind: 'category', id: '30' },
      { kind: 'uncategorised' },
      [
        { id: '20', position: 0, parentId: null },
        { id: '30', position: 1, parentId: null },
      ],
    ],
    ['category onto one of its own channels: nothing', { kind: 'category', id: '20' }, { kind: 'channel', id: '42' }, null],
    [
      'category already last onto an uncategorised channel: nothing',
      { kind: 'category', id: '20' },
      { kind: 'channel', id: '60' },
      null,
    ],
    [
      'channel onto a category header goes to its end',
      { kind: 'channel', id: '60' },
      { kind: 'category', id: '30' },
      [
        { id: '51', position: 0, parentId: '30' },
        { id: '60', position: 1, parentId: '30' },
      ],
    ],
    [
      'channel onto a channel goes just before it, in that group',
      { kind: 'channel', id: '51' },
      { kind: 'channel', id: '42' },
      [
        { id: '43', position: 0, parentId: '20' },
        { id: '51', position: 1, parentId: '20' },
        { id: '42', position: 2, parentId: '20' },
        { id: '41', position: 3, parentId: '20' },
      ],
    ],
    [
      'channel within its own group moves up',
      { kind: 'channel', id: '41' },
      { kind: 'channel', id: '43' },
      [
        { id: '41', position: 0, parentId: '20' },
        { id: '43', position: 1, parentId: '20' },
        { id: '42', position: 2, parentId: '20' },
      ],
    ],
    [
      'channel onto the strip goes to the end of the uncategorised group',
      { kind: 'channel', id: '43' },
      { kind: 'uncategorised' },
      [
        { id: '62', position: 0, parentId: null },
        { id: '60', position: 1, parentId: null },
        { id: '61', position: 2, parentId: null },
        { id: '43', position: 3, parentId: null },
      ],
    ],
    ['channel onto itself: nothing', { kind: 'channel', id: '42' }, { kind: 'channel', id: '42' }, null],
    ['channel onto its own next neighbour: nothing', { kind: 'channel', id: '43' }, { kind: 'channel', id: '42' }, null],
  ] as const)('%s', (_n, dragged, target, expected) => {
    expect(channelDropPositions(groups, dragged, target)).toEqual(expected);
  });

  it('a channel dropped on the header of a collapsed category still goes last there', () => {
    // Collapsing hides rows but never changes the groups the payload is built from.
    const out = channelDropPositions(groups, { kind: 'channel', id: '62' }, { kind: 'category', id: '20' });
    expect(out?.at(-1)).toEqual({ id: '62', position: 3, parentId: '20' });
  });
});
