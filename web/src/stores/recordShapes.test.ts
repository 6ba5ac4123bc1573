import { describe, expect, it } from 'vitest';
import { checkedMessageList, checkedMessagePage, checkedReady, isUserFields, isUserRecord } from './recordShapes';
import { messageRecord } from './records';

const at = '2026-01-01T00:00:00.000Z';
const message = (id: string, extra: Record<string, unknown> = {}) => ({
  ...messageRecord({ id, channelId: '10', authorId: '2', content: `m${id}`, createdAt: at }),
  ...extra,
});
const user = { id: '2', username: 'mira', displayName: 'Mira' };

describe('checkedMessagePage', () => {
  // the page's entries as sent, the ids kept, what the log names
  const cases: [string, unknown[], string[], string[]][] = [
    ['a good page', [message('1'), message('2')], ['1', '2'], []],
    ['content an object', [message('1'), message('2', { content: { text: 'x' } })], ['1'], ['messages.1.content']],
    ['author missing', [message('1', { authorId: undefined }), message('2')], ['2'], ['messages.0.authorId']],
    ['attachments not a list', [message('1', { attachments: 'a.bin' })], [], ['messages.0.attachments']],
    [
      'a reaction with an emoji object',
      [message('1', { reactions: [{ emoji: {}, count: 1, userIds: [] }] })],
      [],
      ['messages.0.reactions.0.emoji'],
    ],
    [
      'a time that is no date',
      [message('1', { createdAt: 'yesterday' }), message('2', { editedAt: 'soon' })],
      [],
      ['messages.0.createdAt', 'messages.1.editedAt'],
    ],
    ['an entry that is no record', [null, 7, message('3')], ['3'], ['messages.0', 'messages.1']],
    ['another channel’s message', [message('1', { channelId: '11' }), message('2')], ['2'], ['messages.0.channelId']],
    [
      'an id twice: the first copy stays',
      [message('1'), message('1', { content: 'again' }), message('2')],
      ['1', '2'],
      ['messages.1.id'],
    ],
  ];
  it.each(cases)('%s', (_, entries, kept, dropped) => {
    const page = checkedMessagePage('10', { messages: entries, users: [user] });
    expect(page?.messages.map((m) => (m as { id: string }).id)).toEqual(kept);
    expect(page?.dropped).toEqual(dropped);
    expect(page?.users).toEqual([user]);
  });

  it('the first copy of a repeated id is the one kept', () => {
    const page = checkedMessagePage('10', { messages: [message('1'), message('1', { content: 'again' })] });
    expect(page?.messages).toEqual([message('1')]);
  });

  it('users the checks refuse are left out; absent users are none', () => {
    expect(checkedMessagePage('10', { messages: [], users: [user, { id: '3', username: 5 }] })).toEqual({
      messages: [],
      users: [user],
      dropped: ['users.1.username'],
    });
    expect(checkedMessagePage('10', { messages: [] })).toEqual({ messages: [], users: [], dropped: [] });
  });

  it.each([
    ['null (an empty or unparsable body)', null],
    ['a bare list', [message('1')]],
    ['messages not a list', { messages: { 0: message('1') } }],
    ['no messages', { users: [user] }],
    ['text', 'Bad gateway'],
  ])('an answer that is no page: %s', (_, answer) => {
    expect(checkedMessagePage('10', answer)).toBeNull();
  });
});

describe('checkedMessageList', () => {
  it('keeps what a page keeps, naming entries by their place in the list', () => {
    const list = [message('1'), message('2', { content: 5 }), message('3', { channelId: '11' }), message('1')];
    expect(checkedMessageList('10', list)).toEqual({ messages: [message('1')], dropped: ['1.content', '2.channelId', '3.id'] });
  });

  it.each([null, { messages: [] }, 'Bad gateway'])('an answer that is no list: %j', (answer) => {
    expect(checkedMessageList('10', answer)).toBeNull();
  });
});

describe('user records and fields', () => {
  // A decoration is one of its names, as the profile sends it: a user wearing
  // one must stay readable, in READY most of all.
  const decorated = { ...user, avatarDecoration: 'orbit' };

  it('a user wearing a decoration is a user record, and READY with one as me is applied', () => {
    expect(isUserRecord(decorated)).toBe(true);
    expect(isUserRecord({ ...user, avatarDecoration: null })).toBe(true);
    expect(isUserRecord({ ...user, avatarDecoration: { id: 'orbit' } })).toBe(false);
    expect(checkedReady({ user: decorated, users: [decorated] })?.ready.users).toEqual([decorated]);
  });

  it.each([
    ['a whole record', { ...decorated, avatarUrl: 'https://x/a.png' }, true],
    ['an image address alone', { avatarUrl: 'https://x/a.png' }, true],
    ['an image removed', { bannerUrl: null, bannerAnimatedUrl: null }, true],
    ['a background set', { backgroundUrl: 'https://x/b.png', backgroundAnimatedUrl: null }, true],
    ['nothing at all', {}, true],
    ['an address that is an object', { avatarUrl: { href: 'https://x/a.png' } }, false],
    ['a background address that is a number', { backgroundUrl: 5 }, false],
    ['a display name of null', { avatarUrl: null, displayName: null }, false],
    ['a username that is a number', { username: 7 }, false],
    ['a list', [{ avatarUrl: 'https://x/a.png' }], false],
    ['text', '<!doctype html>', false],
    ['null', null, false],
  ])('user fields an answer merges: %s', (_name, answer, readable) => {
    expect(isUserFields(answer)).toBe(readable);
  });
});
