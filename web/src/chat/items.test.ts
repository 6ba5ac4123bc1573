import { describe, expect, it } from 'vitest';
import { message } from '../messages/testing';
import { Permissions } from '../perm/bits';
import type { Role } from '../stores/records';
import { fileKind, fittedBox, messageActions, reactionTooltip, roleColorOf, shownReactions } from './items';

describe('fittedBox', () => {
  it.each([
    [2000, 500, 420, 105],
    [10, 2000, 40, 320],
    [300, 200, 300, 200],
    [2, 2, 40, 40],
    [null, 300, 420, 240],
    [undefined, undefined, 420, 240],
  ])('%s×%s → %i×%i', (w, h, width, height) => {
    expect(fittedBox(w, h)).toEqual({ width, height });
  });
});

describe('fileKind', () => {
  it.each([
    ['backup.tar.gz', 'application/gzip', 'archive'],
    ['a.ZIP', 'application/zip', 'archive'],
    ['main.rs', 'application/octet-stream', 'code'],
    ['notes.md', 'application/octet-stream', 'document'],
    ['log', 'text/plain', 'document'],
    ['blob.bin', 'application/octet-stream', 'file'],
    ['noext', 'application/octet-stream', 'file'],
  ])('%s (%s) → %s', (name, type, kind) => {
    expect(fileKind(name, type)).toBe(kind);
  });
});

describe('shownReactions', () => {
  it('keeps the reactions someone is behind, in their order, and drops a count below 1', () => {
    const r = (emoji: string, count: number) => ({ emoji, count, userIds: [] });
    const shown = shownReactions([
      r('👍', 2),
      r('🔥', 0),
      r('🎉', -5),
      r('😀', 0.5),
      r('🦉', Number.NaN),
      r('✅', 1),
      r('💯', 1e21),
    ]);
    expect(shown.map((x) => x.emoji)).toEqual(['👍', '✅', '💯']);
  });
});

describe('reactionTooltip', () => {
  const names: Record<string, string> = { '1': 'Me', '2': 'Ana', '3': 'Bo', '4': 'Cy', '5': 'Di', '6': 'Ed' };
  const nameOf = (id: string) => names[id];
  it('names four reactors, me as "You", and counts the rest', () => {
    expect(reactionTooltip(['2', '1', '3', '4', '5'], '👍', '1', nameOf)).toBe('Ana, You, Bo, Cy and 1 more reacted with 👍');
  });
  it('names a custom emoji by its name', () => {
    expect(reactionTooltip(['2'], '<:owl:123>', '1', nameOf)).toBe('Ana reacted with :owl:');
    expect(reactionTooltip(['2', '3', '4', '5', '6', '1'], '<a:spin:9>', '1', nameOf)).toBe(
      'Ana, Bo, Cy, Di and 2 more reacted with :spin:',
    );
  });
});

describe('roleColorOf', () => {
  const role = (id: string, position: number, color: string | null): Role => ({
    id,
    spaceId: 's',
    name: id,
    color,
    hoist: false,
    position,
    permissions: '0',
    isDefault: false,
  });
  const roles = { a: role('a', 1, '#111111'), b: role('b', 5, null), c: role('c', 3, '#333333'), d: role('d', 3, '#444444') };
  it.each([
    { ids: ['a', 'c'], color: '#333333', why: 'the highest role with a colour' },
    { ids: ['a', 'b'], color: '#111111', why: 'a higher role without colour is passed over' },
    { ids: ['c', 'd'], color: '#333333', why: 'the first found wins a tie' },
    { ids: ['b', 'gone'], color: null, why: 'no coloured role' },
  ])('$why', ({ ids, color }) => {
    expect(roleColorOf({ spaceId: 's', userId: 'u', nickname: null, roleIds: ids }, roles)).toBe(color);
  });
  it('is null without a member record', () => {
    expect(roleColorOf(undefined, roles)).toBeNull();
  });
});

describe('messageActions', () => {
  const P = Permissions;
  const all = P.ADD_REACTIONS | P.SEND_MESSAGES | P.PIN_MESSAGES | P.MANAGE_MESSAGES;
  const member = P.ADD_REACTIONS | P.SEND_MESSAGES;
  it.each([
    {
      who: 'owner on another’s message',
      author: '2',
      perms: all,
      want: { react: true, reply: true, edit: false, pin: true, delete: true },
    },
    {
      who: 'member on mine',
      author: '1',
      perms: member,
      want: { react: true, reply: true, edit: true, pin: false, delete: true },
    },
    {
      who: 'member on another’s',
      author: '2',
      perms: member,
      want: { react: true, reply: true, edit: false, pin: false, delete: false },
    },
    {
      who: 'muted on another’s',
      author: '2',
      perms: 0n,
      want: { react: false, reply: false, edit: false, pin: false, delete: false },
    },
  ])('$who', ({ author, perms, want }) => {
    expect(messageActions(message('5', { authorId: author }), '1', perms, false)).toEqual(want);
  });
  it('polls, coin flips and undecrypted messages cannot be edited', () => {
    const poll = { question: 'q', options: [], multi: false, endsAt: null } as never;
    expect(messageActions(message('5', { authorId: '1', poll }), '1', 0n, false).edit).toBe(false);
    expect(messageActions(message('5', { authorId: '1', coin: 'heads' }), '1', 0n, false).edit).toBe(false);
    const e2e = { v: 1 } as never;
    expect(messageActions(message('5', { authorId: '1', e2e }), '1', 0n, false).edit).toBe(false);
    expect(messageActions(message('5', { authorId: '1', e2e }), '1', 0n, true).edit).toBe(true);
  });
});
