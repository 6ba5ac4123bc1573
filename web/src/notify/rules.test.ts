import { describe, expect, it, vi } from 'vitest';
import type { Channel, Message } from '../stores/records';
import { dm, group, message, spaceChannel } from './fixture';
import { mentionsEveryone } from '../format/mentions';
import { cutText } from '../format/format';
import { preview } from './preview';
import { createChimeGate, decideIncoming, linesForNotification, type IncomingFacts } from './rules';

const now = Date.parse('2026-06-01T12:00:00Z');
const facts: IncomingFacts = {
  meId: 'me',
  myStatus: 'online',
  authorBlocked: false,
  serverNow: now,
  focused: false,
  viewingChannel: false,
  dms: true,
  peek: true,
  level: 'mentions',
  authorMayMentionEveryone: true,
};
const at = (msAgo: number) => new Date(now - msAgo).toISOString();

describe('decideIncoming', () => {
  const rows: [string, Partial<Message>, Channel, Partial<IncomingFacts>, string][] = [
    ['a DM in the background notifies with the dm chime', {}, dm, {}, 'desktop dm'],
    ['my own message', { authorId: 'me' }, dm, {}, 'nothing'],
    ['signed out', {}, dm, { meId: null }, 'nothing'],
    ['61 s old', { createdAt: at(61_000) }, dm, {}, 'nothing'],
    ['a call message', { call: { endedAt: null, participantIds: [] } }, dm, {}, 'nothing'],
    ['do not disturb', {}, dm, { myStatus: 'dnd' }, 'nothing'],
    ['a blocked author', {}, dm, { authorBlocked: true }, 'nothing'],
    ['the channel in view while focused', {}, dm, { focused: true, viewingChannel: true }, 'nothing'],
    ['the channel in view but not focused', {}, dm, { viewingChannel: true }, 'desktop dm'],
    ['dms off', {}, group, { dms: false }, 'nothing'],
    ['focused elsewhere: a peek card', {}, dm, { focused: true }, 'peek dm'],
    ['focused elsewhere with peek off: the chime only', {}, dm, { focused: true, peek: false }, 'chime dm'],
    ['Space at mentions without a mention', {}, spaceChannel, {}, 'nothing'],
    ['Space at mentions with my mention', { mentions: ['me'] }, spaceChannel, {}, 'desktop mention +mention'],
    ['Space at all', {}, spaceChannel, { level: 'all' }, 'desktop message'],
    ['Space at none even with a mention', { mentions: ['me'] }, spaceChannel, { level: 'none' }, 'nothing'],
    ['@everyone from an author with the right', { content: 'hey @everyone' }, spaceChannel, {}, 'desktop mention +mention'],
    [
      '@everyone from an author without the right',
      { content: 'hey @everyone' },
      spaceChannel,
      { authorMayMentionEveryone: false },
      'nothing',
    ],
    ['@everyone inside code', { content: 'use `@everyone` sparingly' }, spaceChannel, {}, 'nothing'],
    ['@everyone in a DM is no mention', { content: '@everyone' }, group, {}, 'desktop dm'],
  ];
  it.each(rows)('%s', (_name, over, channel, f, expected) => {
    const createdAt = over.createdAt ?? at(0);
    const outcome = decideIncoming(message({ ...over, createdAt }), channel, { ...facts, ...f });
    const text = outcome.kind === 'nothing' ? 'nothing' : `${outcome.kind} ${outcome.chime}${outcome.mention ? ' +mention' : ''}`;
    expect(text).toBe(expected);
  });

  it('measures age on the server clock, not the local one', () => {
    vi.useFakeTimers();
    vi.setSystemTime(now + 120_000); // local clock 2 min fast
    const m = message({ createdAt: at(5000) });
    expect(decideIncoming(m, dm, { ...facts, serverNow: Date.now() - 120_000 }).kind).toBe('desktop');
    expect(decideIncoming(m, dm, { ...facts, serverNow: Date.now() }).kind).toBe('nothing');
    vi.useRealTimers();
  });
});

describe('texts', () => {
  const names = {
    username: (id: string) => (id === 'u1' ? 'ana' : undefined),
    channelName: (id: string) => (id === 'c9' ? 'games' : undefined),
  };
  it.each<[string, Partial<Message>, string]>([
    [
      'tokens',
      { content: 'hi <@u1> and <@u2> in <#c9> <#c0> :) <:party:123>' },
      'hi @ana and @someone in #games #channel :) :party:',
    ],
    ['markup characters removed', { content: '**bold** _it_ ~~s~~ `c` > q | p' }, 'bold it s c  q  p'],
    ['poll', { poll: { question: 'Pizza?' } as Message['poll'] }, '📊 Pizza?'],
    ['voice', { voice: { durationMs: 300, waveform: '' } }, '🎤 Voice message (1s)'],
    ['game', { game: { kind: 'guess', min: 1, max: 10 } }, '🔢 Guess the number (1–10)'],
    ['gif', { content: 'https://x.test/a.GIF?x=1' }, 'sent a GIF'],
    ['sticker', { content: '', stickers: [{ id: 's', name: 'wave', url: '' }] }, 'sent a sticker: wave'],
    ['files', { content: '', attachments: [{}, {}] as Message['attachments'] }, 'sent 2 files'],
    ['141 characters', { content: 'a'.repeat(141) }, 'a'.repeat(139) + '…'],
    ['140 characters stay', { content: 'a'.repeat(140) }, 'a'.repeat(140)],
    ['a cut never splits an emoji', { content: 'a'.repeat(138) + '😀😀😀' }, 'a'.repeat(138) + '😀…'],
  ])('%s', (_name, over, expected) => {
    expect(preview(message(over), names)).toBe(expected);
  });

  it('cuts count characters', () => {
    expect(cutText('😀'.repeat(121), 119)).toBe('😀'.repeat(119) + '…');
    expect(cutText('😀'.repeat(120), 119)).toBe('😀'.repeat(120));
  });

  it('@everyone outside code only', () => {
    expect([
      mentionsEveryone('@everyone look'),
      mentionsEveryone('```\n@everyone\n```'),
      mentionsEveryone('mail@everyone.test'),
      mentionsEveryone('`x` then @everyone'),
    ]).toEqual([true, false, false, true]);
  });

  it("in a Space channel the current author's own lines lose their prefix", () => {
    const lines = ['Ana: one', 'Bo: two', 'Ana: three'];
    expect(linesForNotification(lines, spaceChannel, 'Ana')).toEqual(['one', 'Bo: two', 'three']);
    expect(linesForNotification(lines, group, 'Ana')).toEqual(lines);
  });

  it('chimes closer than 1500 ms are dropped, not queued', () => {
    const gate = createChimeGate();
    expect([gate.allow(10_000), gate.allow(10_500), gate.allow(11_499), gate.allow(11_500)]).toEqual([true, false, false, true]);
  });
});
