import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { act, cleanup, fireEvent, render } from '@testing-library/react';
import { appActions, appStore, initialAppState, resetAppStore } from '../stores/appStore';
import type { Presence, PresenceStatus, User } from '../stores/records';
import { MemberList } from './MemberList';

// Each row draws one avatar: a render of the avatar is a render of its row.
const rowRenders: string[] = [];
vi.mock('../ui/Avatar', () => ({
  Avatar: ({ name }: { name: string }) => {
    rowRenders.push(name);
    return null;
  },
}));

const SPACE = '100';
const user = (id: string, name: string): User => ({
  id,
  username: name.toLowerCase(),
  displayName: name,
  avatarUrl: null,
  avatarColor: '#123456',
});
const presence = (userId: string, status: PresenceStatus): Presence => ({ userId, status, customStatus: null, activities: [] });

beforeEach(() => {
  rowRenders.length = 0;
  const me = user('10', 'Dana');
  const others = [user('11', 'Kai'), user('12', 'Noor'), user('13', 'Theo')];
  appStore.setState({
    ...initialAppState(),
    me,
    connection: 'connected',
    ready: true,
    users: Object.fromEntries([me, ...others].map((u) => [u.id, u])),
    spaces: { [SPACE]: { id: SPACE, name: 'Owls', ownerId: '10', icon: null, color: null, description: null } },
  });
  appActions.upsertPresences([presence('11', 'online'), presence('12', 'idle'), presence('13', 'offline')]);
});

afterEach(() => {
  cleanup();
  resetAppStore();
});

function loadMembers(): void {
  act(() =>
    appActions.setMembers(
      SPACE,
      ['10', '11', '12', '13'].map((userId) => ({ spaceId: SPACE, userId, nickname: null, roleIds: [] })),
    ),
  );
}

const sectionTitles = (container: HTMLElement) => [...container.querySelectorAll('section h2')].map((h) => h.textContent);

describe('MemberList', () => {
  it('shows the heading and six placeholder rows of varied widths until the members are loaded', () => {
    const { container } = render(<MemberList spaceId={SPACE} />);
    expect(container.querySelector('h2')?.textContent).toBe('Members');
    const bars = [...container.querySelectorAll('[aria-busy] > div')].map((row) => (row.lastChild as HTMLElement).style.width);
    expect(bars).toEqual(['80px', '109px', '138px', '107px', '136px', '105px']);
  });

  it('is one Tab stop whose arrows move among the rows, across sections, and which stays on the row last focused', () => {
    loadMembers();
    const { container } = render(<MemberList spaceId={SPACE} />);
    const stops = () => [...container.querySelectorAll<HTMLElement>('[tabindex="0"]')].map((e) => e.dataset.userId);
    const focusedId = () => (document.activeElement as HTMLElement | null)?.dataset.userId;
    expect(stops()).toEqual(['10']);
    const list = container.querySelector<HTMLElement>('[aria-label="Members"]')!;
    act(() => container.querySelector<HTMLElement>('[data-user-id="10"]')!.focus());
    const keys: [string, string][] = [
      ['ArrowDown', '11'],
      ['ArrowDown', '12'],
      // From the last online row into Offline.
      ['ArrowDown', '13'],
      ['ArrowDown', '10'],
      ['End', '13'],
      ['ArrowUp', '12'],
      ['Home', '10'],
      ['ArrowUp', '13'],
    ];
    for (const [key, to] of keys) {
      fireEvent.keyDown(document.activeElement ?? list, { key });
      expect(focusedId(), key).toBe(to);
      expect(stops(), key).toEqual([to]);
    }
    // A row taken by the pointer holds the stop too.
    act(() => container.querySelector<HTMLElement>('[data-user-id="11"]')!.focus());
    expect(stops()).toEqual(['11']);
  });

  it('redraws only the row whose member changed', () => {
    loadMembers();
    const { container } = render(<MemberList spaceId={SPACE} />);
    expect(sectionTitles(container)).toEqual(['Online — 3', 'Offline — 1']);
    expect(container.querySelectorAll('[aria-label="Space owner"]')).toHaveLength(1);

    const steps: [string, () => void, string[], string[]][] = [
      [
        'a status within the same section',
        () => appActions.upsertPresences([presence('11', 'dnd')]),
        ['Kai'],
        ['Online — 3', 'Offline — 1'],
      ],
      ['going offline', () => appActions.upsertPresences([presence('12', 'offline')]), ['Noor'], ['Online — 2', 'Offline — 2']],
      ['a new name', () => appActions.upsertUsers([user('13', 'Ada')]), ['Ada'], ['Online — 2', 'Offline — 2']],
      [
        'someone outside the Space',
        () => appActions.upsertPresences([presence('99', 'online')]),
        [],
        ['Online — 2', 'Offline — 2'],
      ],
    ];
    for (const [what, change, redrawn, titles] of steps) {
      rowRenders.length = 0;
      act(change);
      expect(rowRenders, what).toEqual(redrawn);
      expect(sectionTitles(container), what).toEqual(titles);
    }
  });
});
