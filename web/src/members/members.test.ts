import { describe, expect, it } from 'vitest';
import { initialAppState, type AppState } from '../stores/appStore';
import type { Member, PresenceStatus, Role } from '../stores/records';
import { memberSections, memberSectionsSelector } from './members';

const SPACE = '100';

function role(id: string, name: string, position: number, extra: Partial<Role> = {}): Role {
  return { id, spaceId: SPACE, name, color: null, hoist: true, position, permissions: '0', isDefault: false, ...extra };
}

interface Person {
  id: string;
  name: string;
  status: PresenceStatus;
  roles?: string[];
  nickname?: string;
}

/** A loaded Space of `people` with `roles`; the first person is me (connected, online). */
function world(people: Person[], roles: Role[]): AppState {
  const state = initialAppState();
  const [me] = people;
  const user = (p: Person) => ({ id: p.id, username: p.name, displayName: p.name, avatarUrl: null, avatarColor: '#123456' });
  const members: Record<string, Member> = {};
  for (const p of people) {
    state.users[p.id] = user(p);
    members[p.id] = { spaceId: SPACE, userId: p.id, nickname: p.nickname ?? null, roleIds: p.roles ?? [] };
    if (p !== me) state.presences[p.id] = { userId: p.id, status: p.status, customStatus: null, activities: [] };
  }
  return {
    ...state,
    me: user(me),
    myPresence: { status: me.status, customStatus: null, activities: [] },
    connection: 'connected',
    roles: Object.fromEntries(roles.map((r) => [r.id, r])),
    members: { [SPACE]: { byUser: members, loaded: true } },
  };
}

const titles = (state: AppState) => memberSections(state, SPACE)?.map((s) => [s.title, s.userIds, s.dim]);

describe('member list sections', () => {
  const roles = [
    role('1', '@everyone', 0, { isDefault: true }),
    role('2', 'Moderator', 2),
    role('3', 'Admin', 3),
    role('4', 'Regular', 1, { hoist: false }),
    role('5', 'Elsewhere', 9, { spaceId: '999' }),
  ];

  it.each<[string, Person[], ReturnType<typeof titles>]>([
    [
      'hoisted roles highest first, then online, then offline dimmed',
      [
        { id: '10', name: 'me', status: 'online' },
        { id: '11', name: 'mod', status: 'dnd', roles: ['2'] },
        { id: '12', name: 'admin', status: 'idle', roles: ['3'] },
        { id: '13', name: 'gone', status: 'offline' },
      ],
      [
        ['Admin — 1', ['12'], false],
        ['Moderator — 1', ['11'], false],
        ['Online — 1', ['10'], false],
        ['Offline — 1', ['13'], true],
      ],
    ],
    [
      'a member in two hoisted roles is listed once, under the higher',
      [
        { id: '10', name: 'me', status: 'online' },
        { id: '11', name: 'both', status: 'online', roles: ['2', '3'] },
      ],
      [
        ['Admin — 1', ['11'], false],
        ['Online — 1', ['10'], false],
      ],
    ],
    [
      'an offline member with a hoisted role is under Offline; a role without online members has no section',
      [
        { id: '10', name: 'me', status: 'online' },
        { id: '11', name: 'admin', status: 'offline', roles: ['3'] },
      ],
      [
        ['Online — 1', ['10'], false],
        ['Offline — 1', ['11'], true],
      ],
    ],
    [
      'the everyone role, a role not hoisted and another Space’s role make no group',
      [
        { id: '10', name: 'me', status: 'online', roles: ['1', '4', '5'] },
        { id: '11', name: 'regular', status: 'online', roles: ['4'] },
      ],
      [['Online — 2', ['10', '11'], false]],
    ],
    [
      'sorted by the lower-cased shown name in locale order, nickname first; equal names by id',
      [
        { id: '10', name: 'me', status: 'invisible' },
        { id: '14', name: 'Émile', status: 'online' },
        { id: '13', name: 'bob', status: 'online' },
        { id: '12', name: 'zed', status: 'online', nickname: 'Anna' },
        { id: '11', name: 'Bob', status: 'online' },
        { id: '15', name: 'ERIC', status: 'online' },
      ],
      [
        ['Online — 5', ['12', '11', '13', '14', '15'], false],
        ['Offline — 1', ['10'], true],
      ],
    ],
    ['me invisible, as others see me', [{ id: '10', name: 'me', status: 'invisible' }], [['Offline — 1', ['10'], true]]],
  ])('%s', (_, people, expected) => {
    expect(titles(world(people, roles))).toEqual(expected);
  });

  it('counts me offline while not connected, and away as online', () => {
    const people: Person[] = [
      { id: '10', name: 'me', status: 'online' },
      { id: '11', name: 'other', status: 'online' },
    ];
    expect(titles({ ...world(people, roles), connection: 'reconnecting' })).toEqual([
      ['Online — 1', ['11'], false],
      ['Offline — 1', ['10'], true],
    ]);
    const away = world(people, roles);
    away.myPresence = { ...away.myPresence, afk: true };
    expect(titles(away)?.[0]).toEqual(['Online — 2', ['10', '11'], false]);
  });

  it('is null until the list is loaded', () => {
    const state = world([{ id: '10', name: 'me', status: 'online' }], roles);
    expect(memberSections({ ...state, members: {} }, SPACE)).toBeNull();
    expect(memberSections({ ...state, members: { [SPACE]: { byUser: {}, loaded: false } } }, SPACE)).toBeNull();
  });
});

describe('member sections selector', () => {
  const people: Person[] = [
    { id: '10', name: 'me', status: 'online' },
    { id: '11', name: 'other', status: 'online' },
  ];

  it('keeps its answer while the records it reads are the same, and recomputes on a presence change', () => {
    const select = memberSectionsSelector(SPACE);
    const state = world(people, []);
    const first = select(state);
    // Another field of the store changed: the same answer.
    expect(select({ ...state, typing: { '1': {} } })).toBe(first);
    // Presences are written in place with a new version.
    state.presences['11'] = { userId: '11', status: 'offline', customStatus: null, activities: [] };
    const moved = select({ ...state, presenceVersion: state.presenceVersion + 1 });
    expect(moved).not.toBe(first);
    expect(moved?.map((s) => s.title)).toEqual(['Online — 1', 'Offline — 1']);
  });

  it('sorts again on a change of names, not on a presence change', () => {
    const select = memberSectionsSelector(SPACE);
    const trio: Person[] = [...people, { id: '12', name: 'zed', status: 'online' }];
    const state = world(trio, []);
    const names = (s: AppState) => select(s)?.flatMap((section) => section.userIds);
    expect(names(state)).toEqual(['10', '11', '12']);
    // A rename caught in place before its version is written: a presence change alone keeps the order it had.
    state.users['12'] = { ...state.users['12'], displayName: 'aaron' };
    state.presences['11'] = { userId: '11', status: 'idle', customStatus: null, activities: [] };
    const presence = { ...state, presenceVersion: state.presenceVersion + 1 };
    expect(names(presence)).toEqual(['10', '11', '12']);
    // The rename's own version sorts again.
    expect(names({ ...presence, usersVersion: presence.usersVersion + 1 })).toEqual(['12', '10', '11']);
  });

  it('recomputes when my own status changes', () => {
    const select = memberSectionsSelector(SPACE);
    const state = world(people, []);
    expect(select(state)?.map((s) => s.title)).toEqual(['Online — 2']);
    const invisible = { ...state, myPresence: { ...state.myPresence, status: 'invisible' as const } };
    expect(select(invisible)?.map((s) => s.title)).toEqual(['Online — 1', 'Offline — 1']);
  });
});
