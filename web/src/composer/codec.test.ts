import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { loadEmojiData, resetEmojiDataForTests } from '../emoji/emojiData';
import { expressionActions } from '../expressions/expressionStore';
import { appActions, appStore, initialAppState } from '../stores/appStore';
import type { Channel, ExpressionPack, User } from '../stores/records';
import { decodeForEdit, decodeMentions, encodeForChannel, encodeMentions, splitSegments, type TokenMemory } from './codec';

const OWLS = '1';
const GUILD = '2';

const user = (id: string, username: string): User => ({ id, username, displayName: username }) as User;
const channel = (id: string, name: string | null, extra: Partial<Channel> = {}): Channel => ({
  id,
  name,
  type: 'text',
  position: 0,
  spaceId: OWLS,
  ...extra,
});
const pack = (spaceId: string, emojis: [string, string][]): ExpressionPack => ({
  spaceId,
  emojis: emojis.map(([id, name]) => ({ id, name, animated: false, creatorId: '11' })),
  stickers: [],
  sounds: [],
});

const general = channel('21', 'general');
const guildChat = channel('41', 'guild-chat', { spaceId: GUILD });
const dm = channel('31', null, { type: 'dm', spaceId: undefined, recipientIds: ['10', '11'] });

beforeEach(() => {
  const member = (userId: string) => ({ spaceId: OWLS, userId, nickname: null, roleIds: [] });
  appStore.setState(
    {
      ...initialAppState(),
      me: user('10', 'demo'),
      users: { '10': user('10', 'demo'), '11': user('11', 'mira'), '12': user('12', 'jonas'), '13': user('13', 'gone') },
      spaces: { [OWLS]: { id: OWLS, name: 'Night Owls' }, [GUILD]: { id: GUILD, name: 'Pixel Guild' } } as never,
      spaceOrder: [OWLS, GUILD],
      channels: {
        '21': general,
        '22': channel('22', 'random'),
        '23': channel('23', 'lounge', { type: 'voice' }),
        '31': dm,
        '41': guildChat,
      },
      members: { [OWLS]: { byUser: { '10': member('10'), '11': member('11'), '12': member('12') }, loaded: true } },
    },
    true,
  );
  expressionActions.reset([
    pack(OWLS, [
      ['101', 'pog'],
      ['102', 'owl_wave'],
    ]),
    pack(GUILD, [['201', 'pog']]),
  ]);
});

afterEach(() => {
  resetEmojiDataForTests();
  expressionActions.reset([]);
});

const loadSmile = () =>
  loadEmojiData(async () => ({
    list: [{ hexcode: '1F604', label: 'grinning face with smiling eyes', unicode: '😄', group: 0, order: 1 }],
    shortcodes: { '1F604': ['smile', 'happy'] },
  }));

describe('encoding for a channel', () => {
  it.each([
    ['a mention followed by a full stop', 'thanks @mira.', 'thanks <@11>.'],
    ['a mention in any case, at the start and after punctuation', '@Mira,(@jonas)', '<@11>,(<@12>)'],
    [
      'an unknown name, a name glued to a word, an e-mail address',
      '@nobody x@mira mira@host.com',
      '@nobody x@mira mira@host.com',
    ],
    ['a name followed by two dots is not a name', '@mira..', '@mira..'],
    ['a member of the Space who is not loaded stays text', '@gone', '@gone'],
    ['a channel of the Space', 'see #general and #random!', 'see <#21> and <#22>!'],
    ['a voice channel or another Space’s channel stays text', '#lounge #guild-chat', '#lounge #guild-chat'],
    ['a heading-like "#" word with no channel', '#nothing', '#nothing'],
    ['a custom emoji of the Space, by name', 'gg :pog:', 'gg <:pog:101>'],
    ['an unknown shortcode stays text', ':nope: :a:', ':nope: :a:'],
    ['inside an inline code span', 'run `@mira #general :pog:` now', 'run `@mira #general :pog:` now'],
    ['inside a fenced block', '```\n@mira :pog:\n```\n@mira', '```\n@mira :pog:\n```\n<@11>'],
    ['inside a bare link', 'https://host/@mira/#general?e=:pog: @mira', 'https://host/@mira/#general?e=:pog: <@11>'],
    ['inside an angle-bracket link', '<https://host/@mira> #general', '<https://host/@mira> <#21>'],
    ['tokens already in the text are kept', '<@12> <#22> <:pog:201>', '<@12> <#22> <:pog:201>'],
  ])('%s', (_name, typed, sent) => {
    expect(encodeForChannel(typed, general)).toBe(sent);
  });

  it('leaves a channel mention in a conversation as text, and mentions only its recipients', () => {
    expect(encodeForChannel('#general @mira @jonas', dm)).toBe('#general <@11> @jonas');
  });

  it('turns a standard shortcode into its emoji only once the emoji data is loaded', async () => {
    expect(encodeForChannel('hi :smile:', general)).toBe('hi :smile:');
    await loadSmile();
    expect(encodeForChannel('hi :smile: :HAPPY:', general)).toBe('hi 😄 😄');
    // A custom emoji of that name would still come first.
    expect(encodeForChannel(':pog:', dm)).toBe('<:pog:101>');
  });

  it('keeps a picked emoji of another pack, where its name alone would find this Space’s', () => {
    const picked: TokenMemory = new Map([[':pog:', '<:pog:201>']]);
    expect(encodeForChannel(':pog: and :POG:', general, picked)).toBe('<:pog:201> and <:pog:201>');
    expect(encodeForChannel(':pog:', general)).toBe('<:pog:101>');
  });

  it('follows joins, renames and leaves after an earlier answer was kept', () => {
    expect(encodeForChannel('@mira @raider', general)).toBe('<@11> @raider');
    appActions.upsertUsers([user('14', 'raider')]);
    appActions.upsertMember({ spaceId: OWLS, userId: '14', nickname: null, roleIds: [] });
    expect(encodeForChannel('@mira @raider', general)).toBe('<@11> <@14>');
    // A rename alone changes no member record.
    appActions.upsertUsers([user('11', 'mira2')]);
    expect(encodeForChannel('@mira @mira2', general)).toBe('@mira <@11>');
    appActions.removeMember(OWLS, '14');
    expect(encodeForChannel('@raider', general)).toBe('@raider');
  });

  it('restores remembered tokens before candidates, outside code only', () => {
    const tokens: TokenMemory = new Map([
      ['@gone', '<@13>'],
      ['#guild-chat', '<#41>'],
    ]);
    expect(encodeForChannel('@gone. #guild-chat `@gone`', general, tokens)).toBe('<@13>. <#41> `@gone`');
  });
});

describe('decoding for an edit', () => {
  it.each([
    [
      'mentions, channels and emoji of every kind',
      'hi <@11>. see <#41> <:pog:201> <a:spin:9>',
      'hi @mira. see #guild-chat :pog: :spin:',
    ],
    ['unknown ids stay tokens', '<@99> <#99>', '<@99> <#99>'],
    ['tokens inside code stay tokens', '`<@11>` ```<#21>```', '`<@11>` ```<#21>```'],
    ['a token glued to a word stays a token', 'x<@11> <@11>y <#21>x', 'x<@11> <@11>y <#21>x'],
    ['two tokens in a row: the second would join the first', '<@11><@12>', '@mira<@12>'],
    ['two different emoji of one name: the second keeps its token', '<:pog:101> <:pog:201>', ':pog: <:pog:201>'],
  ])('%s', (_name, sent, typed) => {
    expect(decodeForEdit(sent).text).toBe(typed);
  });

  it('round-trips every token, even of people, channels and packs the channel would not offer', async () => {
    await loadSmile();
    const sent = [
      '<@11>. <@13>, <@12>',
      '<#21> <#41> <#99>',
      '<:pog:201> <:owl_wave:102> 😄 <a:spin:9>',
      '`<@11>` https://host/@mira',
      '<@11><@12>',
    ].join('\n');
    for (const where of [general, dm]) {
      const { text, tokens } = decodeForEdit(sent);
      expect(encodeForChannel(text, where, tokens)).toBe(sent);
    }
  });

  it('decodes with the given name look-ups only (decodeMentions)', () => {
    expect(
      decodeMentions(
        '<@1> <#2> <:x_y:3>',
        (id) => (id === '1' ? 'ann' : null),
        () => undefined,
      ),
    ).toBe('@ann <#2> :x_y:');
  });
});

describe('segments', () => {
  it('cuts code and links from plain text, in order', () => {
    expect(splitSegments('a `b` c ```d\ne``` http://x/y z')).toEqual([
      { text: 'a ', verbatim: false },
      { text: '`b`', verbatim: true },
      { text: ' c ', verbatim: false },
      { text: '```d\ne```', verbatim: true },
      { text: ' ', verbatim: false },
      { text: 'http://x/y', verbatim: true },
      { text: ' z', verbatim: false },
    ]);
  });

  it('leaves an unclosed backtick to plain text', () => {
    expect(encodeMentions('`@ann', [{ id: '1', name: 'ann' }], [], () => null)).toBe('`<@1>');
  });
});
