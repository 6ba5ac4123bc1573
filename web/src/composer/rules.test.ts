// The composer's plain rules: triggers, suggestion order, key precedence,
// files, the send plan and the reply rule.
import { describe, expect, it, vi } from 'vitest';
import type { ChannelMessages } from '../messages';
import type { Message } from '../stores/records';
import { applyPick, autocompleteTrigger, composerSuggestions, EVERYONE_HINT, type SuggestionSources } from './autocomplete';
import { commandRows, matchCommand, type ComposerCommand } from './commands';
import { addFiles, oversizedFiles, pastedFiles, screenshotName } from './files';
import { composerKeyAction, wrapSelection, type KeyContext, type KeyPress } from './keys';
import { replyDeleted } from './reply';
import { planSend, sentLengthOf } from './send';

describe('autocomplete trigger', () => {
  it.each([
    ['@mi', 3, { kind: 'user', query: 'mi', start: 0 }],
    ['hi @', 4, { kind: 'user', query: '', start: 3 }],
    ['see #gen', 8, { kind: 'channel', query: 'gen', start: 4 }],
    ['#', 1, { kind: 'channel', query: '', start: 0 }],
    [':p', 2, null],
    [':po', 3, { kind: 'emoji', query: 'po', start: 0 }],
    ['a\n:+1', 5, { kind: 'emoji', query: '+1', start: 2 }],
    ['@mira hello', 5, { kind: 'user', query: 'mira', start: 0 }],
    ['@mira hello', 11, null],
    ['mail@mi', 7, null],
    ['`@mi', 4, null],
    ['`x` @mi', 7, { kind: 'user', query: 'mi', start: 4 }],
    ['@' + 'a'.repeat(33), 34, null],
    ['#ünïcode', 8, { kind: 'channel', query: 'ünïcode', start: 0 }],
  ])('%j with the caret at %i', (text, caret, expected) => {
    expect(autocompleteTrigger(text, caret)).toEqual(expected);
  });

  it('puts the pick and one space in place of the sigil up to the caret, keeping what follows', () => {
    const text = 'hi @mi and more';
    expect(applyPick(text, autocompleteTrigger(text, 6)!, 6, '@mira')).toEqual({ text: 'hi @mira  and more', caret: 9 });
  });
});

const sources = (extra: Partial<SuggestionSources> = {}): SuggestionSources => ({
  users: [
    { id: '1', name: 'zed', displayName: 'Mia Zed' },
    { id: '2', name: 'mira', displayName: 'Mira' },
    { id: '3', name: 'amir', displayName: 'Amir' },
    { id: '4', name: 'milo', displayName: 'Milo' },
    { id: '5', name: 'other', displayName: 'Other' },
  ],
  channels: [
    { id: '10', name: 'general' },
    { id: '11', name: 'Gen-Z' },
  ],
  everyone: false,
  customEmoji: () => [],
  packHint: () => undefined,
  emojiImage: (id) => `/e/${id}`,
  unicodeEmoji: () => [],
  ...extra,
});

describe('suggestions', () => {
  it('lists users whose name starts with the query first, then by name, then "@everyone" only with the right', () => {
    const trigger = { kind: 'user' as const, query: 'Mi', start: 0 };
    expect(composerSuggestions(trigger, sources()).map((r) => r.insert)).toEqual(['@milo', '@mira', '@amir', '@zed']);
    const rows = composerSuggestions({ ...trigger, query: 'e' }, sources({ everyone: true }));
    expect(rows.at(-1)).toMatchObject({ insert: '@everyone', hint: EVERYONE_HINT });
    expect(composerSuggestions({ ...trigger, query: 'e' }, sources()).some((r) => r.insert === '@everyone')).toBe(false);
    expect(composerSuggestions({ ...trigger, query: 'x' }, sources({ everyone: true }))).toEqual([]);
  });

  it('remembers the token of a picked user, channel or custom emoji', () => {
    expect(composerSuggestions({ kind: 'user', query: 'mira', start: 0 }, sources())[0]).toMatchObject({
      insert: '@mira',
      token: '<@2>',
    });
    expect(composerSuggestions({ kind: 'channel', query: 'gen', start: 0 }, sources()).map((r) => [r.insert, r.token])).toEqual([
      ['#general', '<#10>'],
    ]);
  });

  it('offers up to 5 custom emoji, then unicode rows up to 8 − min(custom, 4)', () => {
    const custom = Array.from({ length: 5 }, (_, i) => ({
      id: `${i}`,
      name: `pog${i}`,
      animated: i === 0,
      creatorId: 'u',
      spaceId: 's',
    }));
    const unicode = Array.from({ length: 8 }, (_, i) => ({ e: `e${i}`, code: `c${i}` }) as never);
    const limitOf = vi.fn((_q: string, limit: number) => unicode.slice(0, limit));
    const rows = composerSuggestions(
      { kind: 'emoji', query: 'po', start: 0 },
      sources({ customEmoji: (_q, limit) => custom.slice(0, limit), unicodeEmoji: limitOf, packHint: () => 'Pixel Guild' }),
    );
    expect(rows.map((r) => r.label)).toEqual([':pog0:', ':pog1:', ':pog2:', ':pog3:', ':pog4:', ':c0:', ':c1:', ':c2:', ':c3:']);
    expect(rows[0]).toMatchObject({ insert: ':pog0:', token: '<a:pog0:0>', hint: 'Pixel Guild' });
    expect(rows[5]).toMatchObject({ insert: 'e0' });
  });
});

const ctx = (extra: Partial<KeyContext> = {}): KeyContext => ({
  commandsShown: false,
  suggestionsShown: false,
  replying: false,
  empty: false,
  ...extra,
});
const press = (key: string, extra: Partial<KeyPress> = {}): KeyPress => ({
  key,
  shift: false,
  mod: false,
  alt: false,
  composing: false,
  ...extra,
});

describe('keys, in order of precedence', () => {
  it.each([
    ['commands over suggestions', ctx({ commandsShown: true, suggestionsShown: true }), press('Enter'), 'commandPick'],
    ['Tab picks a command', ctx({ commandsShown: true }), press('Tab'), 'commandPick'],
    [
      'Escape hides commands before cancelling a reply',
      ctx({ commandsShown: true, replying: true }),
      press('Escape'),
      'commandHide',
    ],
    ['suggestions take Enter from sending', ctx({ suggestionsShown: true }), press('Enter'), 'suggestionPick'],
    ['suggestions take Tab', ctx({ suggestionsShown: true }), press('Tab'), 'suggestionPick'],
    [
      'suggestions take the arrows from editing',
      ctx({ suggestionsShown: true, empty: true }),
      press('ArrowUp'),
      'suggestionMove',
    ],
    [
      'Escape closes suggestions before cancelling a reply',
      ctx({ suggestionsShown: true, replying: true }),
      press('Escape'),
      'suggestionsClose',
    ],
    ['Enter sends', ctx(), press('Enter'), 'send'],
    ['Shift+Enter is a new line', ctx({ suggestionsShown: true }), press('Enter', { shift: true }), null],
    ['nothing during IME composition', ctx({ suggestionsShown: true }), press('Enter', { composing: true }), null],
    ['Escape cancels a reply', ctx({ replying: true }), press('Escape'), 'cancelReply'],
    ['Escape without a reply does nothing here', ctx(), press('Escape'), null],
    ['ArrowUp in an empty box edits my last message', ctx({ empty: true }), press('ArrowUp'), 'editLast'],
    ['ArrowUp with text moves the caret', ctx(), press('ArrowUp'), null],
    ['Ctrl+B wraps', ctx(), press('b', { mod: true }), 'wrap'],
    ['Ctrl+Shift+B does not', ctx(), press('B', { mod: true, shift: true }), null],
  ])('%s', (_name, context, key, expected) => {
    expect(composerKeyAction(context, key)?.do ?? null).toBe(expected);
  });

  it('wraps the selection and keeps the same characters selected', () => {
    expect(wrapSelection('say hi now', 4, 6, '**')).toEqual({ text: 'say **hi** now', start: 6, end: 8 });
    expect(composerKeyAction(ctx(), press('e', { mod: true }))).toEqual({ do: 'wrap', marker: '`' });
  });
});

const file = (name: string, size = 10, type = 'image/png') => {
  const f = new File(['x'], name, { type });
  Object.defineProperty(f, 'size', { value: size });
  return f;
};

describe('files', () => {
  it('keeps the first ten, refuses each oversized file with one toast naming the first, and says what it dropped', () => {
    const twelve = Array.from({ length: 12 }, (_, i) => file(`f${i}.png`, i === 3 || i === 5 ? 52428801 : 10));
    const { files, errors } = addFiles([file('old.png')], twelve, { canAttach: true });
    expect(files.map((f) => f.name)).toEqual([
      'old.png',
      'f0.png',
      'f1.png',
      'f2.png',
      'f4.png',
      'f6.png',
      'f7.png',
      'f8.png',
      'f9.png',
      'f10.png',
    ]);
    expect(errors).toEqual(['f3.png is larger than 50.0 MB', 'A message holds up to 10 files: the first 10 were kept']);
    expect(addFiles([], [file('exact.bin', 52428800)], { canAttach: true })).toEqual({ files: [expect.any(File)], errors: [] });
  });

  it('measures a file as the server will see it, and says the limit the seal leaves', () => {
    const limit = 52428800;
    const plainRefusal = 'big.bin is larger than 50.0 MB';
    const sealedRefusal = 'big.bin is too large to send encrypted (at most 50.0 MB less the 16 bytes encryption adds)';
    const cases: [size: number, sealed: boolean, refusal: string | null][] = [
      [limit, false, null],
      [limit + 1, false, plainRefusal],
      [limit, true, sealedRefusal],
      [limit - 16, true, null],
      [limit - 15, true, sealedRefusal],
    ];
    for (const [size, sealed, refusal] of cases) {
      const { files, errors } = addFiles([file('kept.txt')], [file('big.bin', size)], { canAttach: true, sealed });
      expect({ size, sealed, names: files.map((f) => f.name), errors }).toEqual({
        size,
        sealed,
        names: refusal ? ['kept.txt'] : ['kept.txt', 'big.bin'],
        errors: refusal ? [refusal] : [],
      });
    }
    const attached = [file('small.png'), file('exact.bin', limit)];
    expect(oversizedFiles(attached, false)).toEqual([]);
    expect(oversizedFiles(attached, true).map((f) => f.name)).toEqual(['exact.bin']);
  });

  it('refuses an empty file with one toast naming the first, keeping the others; sealed, it is not empty', () => {
    const batch = [file('a.txt', 0), file('kept.png'), file('b.txt', 0)];
    expect(addFiles([file('old.png')], batch, { canAttach: true })).toEqual({
      files: [expect.objectContaining({ name: 'old.png' }), expect.objectContaining({ name: 'kept.png' })],
      errors: ['a.txt is empty'],
    });
    expect(addFiles([], [file('a.txt', 0)], { canAttach: true, sealed: true }).errors).toEqual([]);
  });

  it('refuses everything where attaching is not allowed', () => {
    expect(addFiles([], [file('a.png')], { canAttach: false })).toEqual({
      files: [],
      errors: ["You can't attach files in this channel"],
    });
  });

  it('names a pasted screenshot from the UTC time and keeps its type; named files keep their names', () => {
    // 23:30 in Berlin is 22:30 UTC.
    const now = new Date('2026-12-12T22:30:05.123Z');
    expect(screenshotName(now)).toBe('screenshot-2026-12-12-22-30-05.png');
    const [shot, named] = pastedFiles([file('image.png'), file('notes.txt', 10, 'text/plain')], now);
    expect([shot.name, shot.type, named.name]).toEqual(['screenshot-2026-12-12-22-30-05.png', 'image/png', 'notes.txt']);
  });
});

describe('send plan', () => {
  const flip: ComposerCommand = {
    name: 'coinflip',
    hint: '',
    icon: '',
    aliases: ['coin flip', 'flip', 'coin'],
    run: () => undefined,
  };
  const encode = (t: string) => t.replace(/@mira/g, '<@12345678901234567890>');

  it.each([
    ['blank text and no files', '  \n ', 0, { kind: 'nothing' }],
    ['files alone', ' ', 2, { kind: 'send', content: '' }],
    ['text is trimmed and encoded', ' hi @mira \n', 0, { kind: 'send', content: 'hi <@12345678901234567890>' }],
    ['a "/word" no command owns is text', '/shrug me', 0, { kind: 'send', content: '/shrug me' }],
    ['a registered command by an alias', '/coin flip', 0, { kind: 'command', command: flip, args: '' }],
    ['a command with files is text', '/coinflip', 1, { kind: 'send', content: '/coinflip' }],
  ])('%s', (_name, text, files, expected) => {
    expect(planSend(text, files, encode, [flip])).toEqual(expected);
  });

  it('checks the length of the text as sent, not as typed', () => {
    const typed = '@mira '.repeat(200).trim();
    expect(typed.length).toBeLessThan(4000);
    expect(planSend(typed, 0, encode, [])).toEqual({ kind: 'tooLong' });
    expect(planSend('x'.repeat(4000), 0, encode, [])).toMatchObject({ kind: 'send' });
  });

  it('counts the text as sent whenever tokens could bring it near the limit, and skips encoding when they cannot', () => {
    const encode = vi.fn((t: string) => t.replace(/#a\b/g, '<#12345678901234567890>'));
    const channels = Array.from({ length: 200 }, () => '#a').join(' ');
    expect(sentLengthOf(channels, encode)).toBe(200 * 23 + 199);
    encode.mockClear();
    expect(sentLengthOf('x'.repeat(3600) + ' #a', encode)).toBe(3603);
    expect(encode).not.toHaveBeenCalled();
    expect(sentLengthOf('x'.repeat(3680) + ' #a', encode)).toBe(3704);
  });

  it('lists registered commands by prefix only for a bare "/word"', () => {
    expect(commandRows('/co', [flip])).toEqual([flip]);
    expect(commandRows('/co x', [flip])).toBeNull();
    expect(commandRows('/', [])).toBeNull();
    expect(matchCommand('/coinflips', [flip])).toBeNull();
  });
});

describe('reply rule', () => {
  const window = (ids: string[], extra: Partial<ChannelMessages> = {}): ChannelMessages => ({
    messages: ids.map((id) => ({ id }) as Message),
    hasMoreBefore: true,
    hasMoreAfter: false,
    loading: null,
    error: null,
    ...extra,
  });

  it.each([
    ['gone from the middle of the window', '20', true, window(['10', '30']), true],
    ['the newest, gone from a window at the present', '30', true, window(['10', '20']), true],
    ['the newest, but the window is detached from the present', '30', true, window(['10', '20'], { hasMoreAfter: true }), false],
    ['older than the window (trimmed away)', '5', true, window(['10', '20']), false],
    ['never seen loaded', '20', false, window(['10', '30']), false],
    ['still there', '20', true, window(['10', '20', '30']), false],
    ['the window is loading', '20', true, window(['10', '30'], { loading: 'initial' }), false],
  ])('%s', (_name, id, seen, w, expected) => {
    expect(replyDeleted(id, seen, w)).toBe(expected);
  });
});
