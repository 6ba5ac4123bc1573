import { describe, expect, it } from 'vitest';
import { act, renderHook } from '@testing-library/react';
import { appStore, initialAppState, resetAppStore, type AppState } from '../stores/appStore';
import { useChannelPermission, useSpacePermission } from './hooks';
import type { Channel, Member, PermissionOverwrite, Role } from '../stores/records';
import { Permissions as P, allPermissions, dmPermissions, hasPermission, toPermissionBits } from './bits';
import { channelPermissionsFor, highestRolePosition, spacePermissionsFor } from './resolve';
import { channelSlug } from '../stores/constants';

const SPACE = '100';
const text = (mask: bigint) => mask.toString();
const role = (id: string, permissions: bigint | string, position = 1): Role => ({
  id,
  spaceId: SPACE,
  name: id,
  color: null,
  hoist: false,
  position,
  permissions: typeof permissions === 'string' ? permissions : text(permissions),
  isDefault: id === SPACE,
});
const ow = (id: string, kind: 'role' | 'member', allow: bigint, deny: bigint): PermissionOverwrite => ({
  id,
  kind,
  allow: text(allow),
  deny: text(deny),
});

const everyoneMask = P.VIEW_CHANNEL | P.SEND_MESSAGES | P.READ_HISTORY;

/**
 * One Space: owner "1"; role "admin" (ADMINISTRATOR as the decimal text of
 * 2^40), roles "helper" and "muted", and channels with the overwrites the
 * cases need.
 */
function fixture(me: string, roleIds: string[] | null): AppState {
  const channels: Record<string, Channel> = {
    open: { id: 'open', spaceId: SPACE, type: 'text', name: 'open', position: 0 },
    hidden: {
      id: 'hidden',
      spaceId: SPACE,
      type: 'text',
      name: 'hidden',
      position: 1,
      overwrites: [ow(SPACE, 'role', 0n, P.VIEW_CHANNEL)],
    },
    announce: {
      id: 'announce',
      spaceId: SPACE,
      type: 'text',
      name: 'announce',
      position: 2,
      overwrites: [
        ow(SPACE, 'role', 0n, P.SEND_MESSAGES),
        ow('helper', 'role', P.SEND_MESSAGES, 0n),
        ow('muted', 'role', 0n, P.SEND_MESSAGES | P.ADD_REACTIONS),
      ],
    },
    private: {
      id: 'private',
      spaceId: SPACE,
      type: 'text',
      name: 'private',
      position: 3,
      overwrites: [
        ow('2', 'member', allPermissions & ~P.VIEW_CHANNEL, P.VIEW_CHANNEL),
        ow('3', 'member', allPermissions & ~P.VIEW_CHANNEL, P.VIEW_CHANNEL),
      ],
    },
    dm: { id: 'dm', type: 'dm', name: null, position: 0, recipientIds: [me, '9'] },
    orphan: { id: 'orphan', type: 'text', name: 'x', position: 0 },
  };
  const selfMembers: Record<string, Member> = roleIds ? { [SPACE]: { spaceId: SPACE, userId: me, nickname: null, roleIds } } : {};
  return {
    ...initialAppState(),
    me: { id: me, username: `u${me}`, displayName: me, avatarUrl: null, avatarColor: '#000000' },
    spaces: { [SPACE]: { id: SPACE, name: 'S', ownerId: '1', icon: null, color: null, description: null } },
    roles: {
      [SPACE]: role(SPACE, everyoneMask, 0),
      admin: role('admin', '1099511627776', 5),
      helper: role('helper', P.MANAGE_MESSAGES, 3),
      muted: role('muted', 0n, 2),
      broken: role('broken', '0x1F', 4),
    },
    channels,
    selfMembers,
  };
}

describe('permission resolution over one Space', () => {
  type Case = [name: string, me: string, roles: string[] | null, channel: string | null, has: bigint, lacks: bigint];
  const cases: Case[] = [
    ['owner without roles gets everything', '1', [], null, allPermissions, 0n],
    ['owner sees a channel whose everyone overwrite denies VIEW_CHANNEL', '1', [], 'hidden', allPermissions, 0n],
    ['owner without a member record still owns', '1', null, 'hidden', allPermissions, 0n],
    ['admin role (decimal 2^40) is every bit', '4', ['admin'], null, allPermissions, 0n],
    ['admin sees the hidden channel despite overwrites', '4', ['admin'], 'hidden', allPermissions, 0n],
    ['plain member: the everyone mask', '5', [], null, everyoneMask, P.MANAGE_MESSAGES],
    ['everyone overwrite denies VIEW_CHANNEL → nothing', '5', [], 'hidden', 0n, P.VIEW_CHANNEL | P.READ_HISTORY],
    ['everyone deny of SEND_MESSAGES applies without roles', '5', [], 'announce', P.VIEW_CHANNEL, P.SEND_MESSAGES],
    [
      'role allow beats another role deny',
      '5',
      ['helper', 'muted'],
      'announce',
      P.SEND_MESSAGES | P.MANAGE_MESSAGES,
      P.ADD_REACTIONS,
    ],
    ['role deny alone wins over the base', '5', ['muted'], 'announce', P.VIEW_CHANNEL, P.SEND_MESSAGES],
    [
      'member deny of VIEW_CHANNEL → nothing even with every other bit allowed',
      '2',
      ['helper'],
      'private',
      0n,
      P.VIEW_CHANNEL | P.SEND_MESSAGES,
    ],
    ['a role mask that is not digits counts as 0', '5', ['broken'], null, everyoneMask, P.VIEW_CHANNEL << 4n],
    ['no member record → nothing', '6', null, 'open', 0n, P.VIEW_CHANNEL],
    ['direct conversation: fixed rights', '5', [], 'dm', dmPermissions, P.MANAGE_MESSAGES],
    ['channel without a Space', '5', [], 'orphan', 0n, P.VIEW_CHANNEL],
    ['unknown channel', '5', [], 'nope', 0n, P.VIEW_CHANNEL],
  ];

  it.each(cases)('%s', (_name, me, roles, channel, has, lacks) => {
    const s = fixture(me, roles);
    const mask = channel ? channelPermissionsFor(s, channel) : spacePermissionsFor(s, SPACE);
    if (has === 0n) expect(mask).toBe(0n);
    expect(hasPermission(mask, has)).toBe(true);
    if (lacks) expect(mask & lacks).toBe(0n);
  });

  it('in a direct conversation SEND_MESSAGES holds and MANAGE_MESSAGES does not', () => {
    const mask = channelPermissionsFor(fixture('5', []), 'dm');
    expect(hasPermission(mask, P.SEND_MESSAGES)).toBe(true);
    expect(hasPermission(mask, P.MANAGE_MESSAGES)).toBe(false);
  });

  it('highestRolePosition', () => {
    const roles = Object.values(fixture('5', []).roles);
    expect(highestRolePosition({ spaceId: SPACE, userId: '5', nickname: null, roleIds: ['helper', 'muted'] }, roles)).toBe(3);
    expect(highestRolePosition({ spaceId: SPACE, userId: '5', nickname: null, roleIds: [] }, roles)).toBe(0);
    expect(highestRolePosition(null, roles)).toBe(0);
  });
});

describe('toPermissionBits', () => {
  it.each([
    ['1099511627776', P.ADMINISTRATOR],
    ['0', 0n],
    ['3', P.VIEW_CHANNEL | P.SEND_MESSAGES],
    ['18446744073709551615', (1n << 64n) - 1n],
    ['18446744073709551616', 0n],
    ['99999999999999999999', 0n],
    ['123456789012345678901', 0n],
    ['', 0n],
    [' 1', 0n],
    ['-1', 0n],
    ['+1', 0n],
    ['1e3', 0n],
    ['0x10', 0n],
    ['1.0', 0n],
    [null, 0n],
    [undefined, 0n],
    [P.ADMINISTRATOR, P.ADMINISTRATOR],
    [-1n, 0n],
    [7, 7n],
    [-7, 0n],
    [2 ** 60, 0n],
  ] as [string | bigint | number | null | undefined, bigint][])('%s', (input, expected) => {
    expect(toPermissionBits(input)).toBe(expected);
  });

  it('all 27 named bits, ADMINISTRATOR included', () => {
    expect(
      allPermissions
        .toString(2)
        .split('')
        .filter((c) => c === '1').length,
    ).toBe(27);
    expect(hasPermission(allPermissions, P.ADMINISTRATOR)).toBe(true);
  });
});

describe('channelSlug', () => {
  it.each([
    ['  My Cool--Channel!!  ', 'my-cool-channel'],
    ['!!!', ''],
    ['Über Straße', 'über-straße'],
    ['日本語 チャンネル', '日本語-チャンネル'],
    ['٣ arabic-indic digits', '٣-arabic-indic-digits'],
    ['tabs\tand\nnewlines', 'tabs-and-newlines'],
    ['keep_under_scores', 'keep_under_scores'],
    ['a - b', 'a-b'],
    ['emoji 🎉 party', 'emoji-party'],
    ['x'.repeat(70), 'x'.repeat(64)],
    ['😀'.repeat(3) + 'é'.repeat(70), 'é'.repeat(64)],
  ])('%j → %j', (typed, slug) => {
    expect(channelSlug(typed)).toBe(slug);
  });
});

describe('permission hooks', () => {
  it('follow the data store and answer false for a null id', () => {
    appStore.setState(fixture('5', []), true);
    const { result } = renderHook(() => ({
      send: useChannelPermission('announce', P.SEND_MESSAGES),
      manage: useSpacePermission(SPACE, P.MANAGE_MESSAGES),
      none: useChannelPermission(null, P.VIEW_CHANNEL),
    }));
    expect(result.current).toEqual({ send: false, manage: false, none: false });
    act(() => appStore.setState((s) => ({ selfMembers: { [SPACE]: { ...s.selfMembers[SPACE], roleIds: ['helper'] } } })));
    expect(result.current).toEqual({ send: true, manage: true, none: false });
    act(() => resetAppStore());
    expect(result.current).toEqual({ send: false, manage: false, none: false });
  });
});
