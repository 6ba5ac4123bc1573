import { describe, expect, it } from 'vitest';
import type { VoiceState } from '../stores/records';
import { isolatedList } from '../test/names';
import { callStart, dockTitle, dropMoves, formatCallTime, lobbyTitle, muteLabel, snapUserVolume, voiceUserIcon } from './logic';

const vs = (over: Partial<VoiceState>): VoiceState => ({
  userId: 'u',
  channelId: 'c',
  joinedAt: 0,
  selfMute: false,
  selfDeaf: false,
  serverMute: false,
  serverDeaf: false,
  streaming: false,
  watching: [],
  ...over,
});

describe('lobby title', () => {
  it.each([
    [[], 'Quiet in here'],
    [['Ann'], isolatedList('Ann')],
    [['Ann', 'Bo', 'Cy'], isolatedList('Ann', 'Bo', 'Cy')],
    [['Ann', 'Bo', 'Cy', 'Di', 'Ed'], `${isolatedList('Ann', 'Bo', 'Cy')} and 2 more`],
  ])('%j → %s', (names, text) => expect(lobbyTitle(names)).toBe(text));
});

describe('call timer', () => {
  it.each([
    [0, '0:00'],
    [65_000, '1:05'],
    [3_599_999, '59:59'],
    [3_605_000, '1:00:05'],
    [36_000_000 + 61_000, '10:01:01'],
    [-5_000, '0:00'],
  ])('%i ms → %s', (ms, text) => expect(formatCallTime(ms)).toBe(text));

  it('starts at the earliest callSince, else the earliest join, and not at all when empty', () => {
    expect(callStart([])).toBeNull();
    expect(callStart([vs({ joinedAt: 50 }), vs({ joinedAt: 20 })])).toBe(20);
    expect(callStart([vs({ joinedAt: 5 }), vs({ joinedAt: 50, callSince: 30 }), vs({ joinedAt: 60, callSince: 40 })])).toBe(30);
  });
});

describe('user volume snap', () => {
  it.each([
    [0.9601, 1],
    [1.0399, 1],
    [0.96, 0.96],
    [1.04, 1.04],
    [0.5, 0.5],
    [2, 2],
  ])('%f → %f', (v, out) => expect(snapUserVolume(v)).toBe(out));
});

describe('voice user icons', () => {
  it.each([
    [{}, null],
    [{ selfMute: true }, { kind: 'muted', label: 'Muted', server: false }],
    [
      { selfMute: true, serverMute: true },
      { kind: 'muted', label: 'Server muted', server: true },
    ],
    [
      { selfMute: true, selfDeaf: true },
      { kind: 'deafened', label: 'Deafened', server: false },
    ],
    [
      { serverMute: true, serverDeaf: true },
      { kind: 'deafened', label: 'Server deafened', server: true },
    ],
  ])('%j', (over, icon) => expect(voiceUserIcon(vs(over))).toEqual(icon));
});

describe('mute button label', () => {
  it.each([
    [false, false, false, 'Mute'],
    [false, true, false, 'Unmute'],
    [false, false, true, 'Unmute'],
    [true, false, false, 'Muted by a moderator'],
    [true, true, true, 'Muted by a moderator'],
  ])('server %s, muted %s, deafened %s → %s', (server, muted, deaf, label) => expect(muteLabel(server, muted, deaf)).toBe(label));
});

describe('dock title', () => {
  it.each([
    ['connecting', 'excellent', 'Connecting…', true],
    ['reconnecting', 'good', 'Reconnecting…', true],
    ['connected', 'poor', 'Weak connection', true],
    ['connected', 'lost', 'Weak connection', true],
    ['connected', 'unknown', 'Voice connected', false],
    ['connected', 'excellent', 'Voice connected', false],
  ] as const)('%s / %s', (status, quality, title, warn) => expect(dockTitle(status, quality)).toEqual({ title, warn }));
});

describe('dropping a voice user on a channel', () => {
  const states = { a: vs({ userId: 'a', channelId: 'lounge' }) };
  it('moves a user who is in voice elsewhere, and nobody else', () => {
    expect(dropMoves('a', 'gaming', states)).toBe(true);
    expect(dropMoves('a', 'lounge', states)).toBe(false);
    expect(dropMoves('ghost', 'gaming', states)).toBe(false);
  });
});
