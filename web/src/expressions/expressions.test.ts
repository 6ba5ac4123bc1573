import { afterEach, describe, expect, it, vi } from 'vitest';
import * as api from '../api';
import type { ExpressionPack } from '../stores/records';
import { expressionActions, expressionStore } from './expressionStore';
import { customEmojiToken, findCustomEmoji, packName, packOrder, searchCustomEmoji } from './packs';

const pack = (spaceId: string, names: string[], extra: Partial<ExpressionPack> = {}): ExpressionPack => ({
  spaceId,
  emojis: names.map((name, i) => ({ id: `${spaceId}${i}`, name, animated: name.startsWith('a_'), creatorId: 'u' })),
  stickers: [],
  sounds: [],
  ...extra,
});

const bySpace = {
  s1: pack('s1', ['owl_wave', 'pog']),
  s2: pack('s2', ['pog', 'poggers', 'a_spin']),
  s3: pack('s3', ['xpog']),
  '0': pack('0', ['velko'], { pack: { name: 'Velko Classics', iconUrl: null } }),
  '0.extra': pack('0.extra', ['extra_pog']),
};

describe('pack order, names and search', () => {
  it('orders the given Space, the other Spaces in sidebar order, then global packs present in the store', () => {
    expect(packOrder(bySpace, ['s1', 's2', 's3', 'missing'], 's3')).toEqual(['s3', 's1', 's2', '0', '0.extra']);
    expect(packOrder({ s1: bySpace.s1 }, ['s1'], null)).toEqual(['s1']);
  });

  it('names packs by their record, "Velko" for pack 0, the Space, else "Space"', () => {
    const spaces = { s1: { id: 's1', name: 'Night Owls' } } as never;
    expect(packName('0', bySpace, spaces)).toBe('Velko Classics');
    expect(packName('0', { '0': pack('0', []) }, spaces)).toBe('Velko');
    expect(packName('s1', bySpace, spaces)).toBe('Night Owls');
    expect(packName('s9', bySpace, spaces)).toBe('Space');
  });

  it('searches by exact name, then prefix, then substring, ties in pack order', () => {
    const found = searchCustomEmoji(':POG:', bySpace, ['s1', 's2', 's3'], 's2', 10).map((e) => `${e.spaceId}/${e.name}`);
    expect(found).toEqual(['s2/pog', 's1/pog', 's2/poggers', 's3/xpog', '0.extra/extra_pog']);
    expect(searchCustomEmoji('pog', bySpace, ['s1', 's2', 's3'], 's2', 2)).toHaveLength(2);
  });

  it('finds by name ignoring case, first in pack order', () => {
    expect(findCustomEmoji('POG', bySpace, ['s1', 's2'], 's2')?.spaceId).toBe('s2');
    expect(findCustomEmoji('nope', bySpace, ['s1'], null)).toBeNull();
  });

  it('writes tokens for still and animated emoji', () => {
    expect(customEmojiToken({ id: '5', name: 'owl', animated: false })).toBe('<:owl:5>');
    expect(customEmojiToken({ id: '6', name: 'spin', animated: true })).toBe('<a:spin:6>');
  });
});

describe('expressionStore', () => {
  afterEach(() => expressionActions.reset([]));

  it('is reset, upserted and cleared per pack', () => {
    expressionActions.reset([bySpace.s1, bySpace['0']]);
    expressionActions.upsert(pack('s1', ['new']));
    expressionActions.remove('0');
    expect(Object.keys(expressionStore.getState().bySpace)).toEqual(['s1']);
    expect(expressionStore.getState().bySpace.s1.emojis[0].name).toBe('new');
  });

  it('loads a Space pack and keeps the old one when loading fails', async () => {
    const request = vi
      .spyOn(api, 'apiRequest')
      .mockResolvedValueOnce(pack('s2', ['fresh']))
      .mockRejectedValueOnce(new Error('offline'));
    await expressionActions.load('s2');
    await expressionActions.load('s2');
    expect(request).toHaveBeenCalledWith('GET', '/spaces/s2/expressions');
    expect(expressionStore.getState().bySpace.s2.emojis[0].name).toBe('fresh');
  });
});
