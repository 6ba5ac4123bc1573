import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { act, fireEvent, render, screen, within } from '@testing-library/react';
import * as client from '../api/client';
import { layoutActions, layoutStore } from '../navigation/layoutStore';
import { useMenu } from '../overlays/menu';
import { Permissions } from '../perm/bits';
import { appStore, initialAppState, resetAppStore, type AppState } from '../stores/appStore';
import type { Channel, Presence, Role, User } from '../stores/records';
import { accountStatusLine, activityLine } from './AccountButton';
import { ChannelSidebar } from './ChannelSidebar';
import { HomeSidebar } from './HomeSidebar';

function user(id: string, name: string): User {
  return { id, username: name.toLowerCase(), displayName: name, avatarUrl: null, avatarColor: '#445566' } as User;
}

const me = user('1', 'Dana');

function menuLabels(): string[] {
  return (useMenu.getState().open?.items ?? []).filter((i) => (i.kind ?? 'item') === 'item').map((i) => String(i.label));
}

function selectMenu(label: string) {
  const item = useMenu.getState().open?.items.find((i) => i.label === label);
  if (!item) throw new Error(`no menu item ${label}`);
  act(() => {
    useMenu.getState().close();
    item.onSelect?.();
  });
}

beforeEach(() => {
  layoutStore.setState({ view: { kind: 'home', tab: 'online', channelId: null }, modal: null, collapsedCategories: {} });
});
afterEach(() => {
  resetAppStore();
  useMenu.getState().close();
});

describe('account status line', () => {
  const base = (): AppState => ({ ...initialAppState(), me, connection: 'connected' });
  it.each<[string, Partial<AppState>, string]>([
    ['online', {}, 'Online'],
    ['do not disturb', { myPresence: { status: 'dnd', customStatus: null, activities: [] } }, 'Do Not Disturb'],
    ['invisible', { myPresence: { status: 'invisible', customStatus: null, activities: [] } }, 'Invisible'],
    ['away while online', { myPresence: { status: 'online', customStatus: null, activities: [], afk: true } }, 'Away'],
    [
      'gateway down, whatever was chosen',
      { connection: 'reconnecting', myPresence: { status: 'dnd', customStatus: null, activities: [] } },
      'Connecting…',
    ],
    [
      'a custom status wins',
      {
        connection: 'offline',
        myPresence: { status: 'online', customStatus: { emoji: '🎮', text: ' Gaming ' }, activities: [] },
      },
      '🎮  Gaming',
    ],
    [
      'a custom status without emoji',
      { myPresence: { status: 'online', customStatus: { emoji: null, text: 'Busy' }, activities: [] } },
      'Busy',
    ],
  ])('%s', (_n, patch, line) => {
    expect(accountStatusLine({ ...base(), ...patch })).toBe(line);
  });
});

describe('activity line', () => {
  const activity = (type: string, name: string) => ({ type, name }) as Presence['activities'][number];
  it.each<[string, Pick<Presence, 'customStatus' | 'activities'> | null, string]>([
    ['playing', { customStatus: null, activities: [activity('playing', 'Owl Quest')] }, 'Playing Owl Quest'],
    ['listening', { customStatus: null, activities: [activity('listening', 'Synthwave Radio')] }, 'Listening to Synthwave Radio'],
    ['watching', { customStatus: null, activities: [activity('watching', 'Night Sky')] }, 'Watching Night Sky'],
    ['competing', { customStatus: null, activities: [activity('competing', 'Arena')] }, 'Competing in Arena'],
    ['custom: the name alone', { customStatus: null, activities: [activity('custom', ' Baking ')] }, 'Baking'],
    ['a kind this page does not know', { customStatus: null, activities: [activity('streaming', 'Live')] }, 'Live'],
    [
      'the first activity wins over a custom status',
      { customStatus: { emoji: '🎮', text: 'Busy' }, activities: [activity('listening', 'A'), activity('playing', 'B')] },
      'Listening to A',
    ],
    ['an emoji alone', { customStatus: { emoji: '🌙', text: '' }, activities: [] }, '🌙'],
    ['nothing', { customStatus: null, activities: [] }, ''],
    ['no presence', null, ''],
  ])('%s', (_n, presence, line) => {
    expect(activityLine(presence)).toBe(line);
  });
});

describe('Home sidebar', () => {
  const dm: Channel = { id: '300', type: 'dm', name: null, position: 0, recipientIds: ['1', '2'], lastMessageId: '900' };
  const group: Channel = {
    id: '400',
    type: 'group_dm',
    name: 'Weekend',
    position: 0,
    recipientIds: ['1', '2', '3'],
    lastMessageId: '950',
  };

  function setup() {
    appStore.setState({
      ...initialAppState(),
      me,
      users: { '1': me, '2': user('2', 'Mira'), '3': user('3', 'Jonas') },
      presences: { '2': { userId: '2', status: 'online', customStatus: null, activities: [] } },
      channels: { '300': dm, '400': group },
      relationships: { '7': { userId: '7', type: 'incoming' } },
      readStates: { '300': { channelId: '300', lastReadMessageId: '900', mentionCount: 0 } },
      connection: 'connected',
      ready: true,
    });
    return render(<HomeSidebar />);
  }

  it('lists conversations newest first; a group shows its member count and no presence', () => {
    setup();
    const rows = document.querySelectorAll('[data-channel-id]');
    expect([...rows].map((r) => r.getAttribute('data-channel-id'))).toEqual(['400', '300']);
    expect(rows[0].textContent).toContain('3 members');
    expect(within(rows[0] as HTMLElement).queryByRole('img', { name: /online|offline/i })).toBeNull();
    expect(within(rows[1] as HTMLElement).getByRole('img', { name: 'Online' })).toBeTruthy();
  });

  it('"Leave group" asks first and leaves only on confirm; "Close DM" closes at once', async () => {
    setup();
    const request = vi.spyOn(client, 'apiRequest').mockResolvedValue(undefined as never);
    fireEvent.click(screen.getByRole('button', { name: 'Leave group' }));
    expect(request).not.toHaveBeenCalled();
    const modal = layoutStore.getState().modal;
    expect(modal).toMatchObject({
      kind: 'confirm',
      title: 'Leave \u2068Weekend\u2069?',
      confirmLabel: 'Leave group',
      danger: true,
    });
    await (modal as { onConfirm: () => Promise<unknown> }).onConfirm();
    expect(request).toHaveBeenCalledWith('DELETE', '/dms/400');

    request.mockClear();
    act(() => layoutActions.setModal(null));
    await act(async () => fireEvent.click(screen.getByRole('button', { name: 'Close DM' })));
    expect(request).toHaveBeenCalledWith('DELETE', '/dms/300');
    expect(layoutStore.getState().modal).toBeNull();
  });

  it('the group menu offers "Leave group" in the danger colour, the one-to-one menu the profile', () => {
    setup();
    const [groupRow, dmRow] = [...document.querySelectorAll('[data-channel-id]')] as HTMLElement[];
    fireEvent.contextMenu(groupRow);
    expect(useMenu.getState().open?.items.map((i) => [i.label, !!i.danger])).toEqual([['Leave group', true]]);
    fireEvent.contextMenu(dmRow);
    expect(menuLabels()).toEqual(['Profile', 'Close DM']);
  });

  it('Friends goes to pending while there are incoming requests', () => {
    setup();
    fireEvent.click(screen.getByRole('button', { name: /Friends/ }));
    expect(layoutStore.getState().view).toEqual({ kind: 'home', tab: 'pending', channelId: null });
  });
});

describe('channel sidebar', () => {
  const everyone = (permissions: bigint): Role =>
    ({
      id: '10',
      spaceId: '10',
      name: '@everyone',
      color: null,
      hoist: false,
      position: 0,
      permissions: permissions.toString(),
      isDefault: true,
    }) as Role;
  const channels: Record<string, Channel> = {
    '20': { id: '20', spaceId: '10', type: 'category', name: 'Text', position: 0 },
    '21': { id: '21', spaceId: '10', type: 'text', name: 'general', position: 0, parentId: '20', lastMessageId: '500' },
    '22': { id: '22', spaceId: '10', type: 'text', name: 'quiet', position: 1, parentId: '20', lastMessageId: '400' },
    '23': { id: '23', spaceId: '10', type: 'voice', name: 'Lounge', position: 2, parentId: '20' },
    '24': { id: '24', spaceId: '10', type: 'text', name: 'viewed', position: 3, parentId: '20', lastMessageId: '300' },
  };

  function setup(owner: boolean, permissions: bigint) {
    appStore.setState({
      ...initialAppState(),
      me,
      users: { '1': me },
      spaces: { '10': { id: '10', name: 'Owls', ownerId: owner ? '1' : '99', icon: null, color: null, description: null } },
      spaceOrder: ['10'],
      channels,
      roles: { '10': everyone(permissions) },
      selfMembers: { '10': { spaceId: '10', userId: '1', nickname: null, roleIds: [] } },
      readStates: {
        '21': { channelId: '21', lastReadMessageId: '100', mentionCount: 0 },
        '22': { channelId: '22', lastReadMessageId: '400', mentionCount: 0 },
        '24': { channelId: '24', lastReadMessageId: '300', mentionCount: 0 },
      },
      connection: 'connected',
      ready: true,
    });
    layoutStore.setState({ view: { kind: 'space', spaceId: '10', channelId: '24' } });
    return render(<ChannelSidebar spaceId="10" />);
  }

  const rowIds = () => [...document.querySelectorAll('[data-channel-id]')].map((r) => r.getAttribute('data-channel-id'));

  it('a collapsed category still shows its unread text channels and the viewed channel', () => {
    setup(true, 0n);
    expect(rowIds()).toEqual(['21', '22', '24', '23']); // text channels before voice
    fireEvent.click(screen.getByRole('button', { name: 'Text' }));
    expect(screen.getByRole('button', { name: 'Text' }).getAttribute('aria-expanded')).toBe('false');
    expect(rowIds()).toEqual(['21', '24']);
  });

  it('a member without channel management can neither drag nor create or edit, and still reaches Space settings when allowed', () => {
    setup(false, Permissions.MANAGE_SPACE | Permissions.CREATE_INVITE);
    expect(document.querySelector('[draggable="true"]')).toBeNull();
    expect(screen.queryByRole('button', { name: 'Edit channel' })).toBeNull();
    expect(screen.queryByRole('button', { name: 'Create channel' })).toBeNull();
    fireEvent.click(screen.getByRole('button', { name: 'Owls' }));
    expect(menuLabels()).toEqual(['Invite people', 'Space settings', 'Emoji, stickers & sounds', 'Copy Space ID', 'Leave Space']);
    fireEvent.contextMenu(document.querySelector('[data-channel-id="21"]')!);
    expect(menuLabels()).toEqual(['Mark as read', 'Copy channel ID']);
  });

  it('draws the buttons that show only on hover or focus once its first frame is painted; the viewed row’s at once', async () => {
    setup(true, 0n);
    // The channel or category each button belongs to.
    const buttons = (name: string) =>
      screen.queryAllByRole('button', { name }).map((button) => {
        const owner = button.closest('[data-channel-id], [data-category-id]')!;
        return owner.getAttribute('data-channel-id') ?? owner.getAttribute('data-category-id');
      });
    expect(buttons('Edit channel')).toEqual(['24']);
    expect(buttons('Create channel')).toEqual([]);
    await act(() => new Promise<void>((done) => requestAnimationFrame(() => setTimeout(done, 10))));
    expect(buttons('Edit channel').sort()).toEqual(['21', '22', '23', '24']);
    expect(buttons('Create channel')).toEqual(['20']);
  });

  it('the owner gets every entry, "Delete Space" asks first, and rows can be dragged', () => {
    setup(true, 0n);
    expect(document.querySelectorAll('[draggable="true"]').length).toBe(5);
    fireEvent.click(screen.getByRole('button', { name: 'Owls' }));
    expect(menuLabels()).toEqual([
      'Invite people',
      'Space settings',
      'Roles & members',
      'Emoji, stickers & sounds',
      'Create channel',
      'Create category',
      'Copy Space ID',
      'Delete Space',
    ]);
    selectMenu('Delete Space');
    expect(layoutStore.getState().modal).toMatchObject({
      kind: 'confirm',
      title: 'Delete \u2068Owls\u2069?',
      confirmLabel: 'Delete Space',
    });
  });

  it('the drop line stays on a row while the pointer moves over its own icon and name', () => {
    setup(true, 0n);
    const row = (id: string) => document.querySelector(`[data-channel-id="${id}"]`)!;
    const hasLine = (id: string) => /dropLine/.test(row(id).className);
    const dataTransfer = { setData: () => {}, effectAllowed: '', dropEffect: '' };
    fireEvent.dragStart(row('21'), { dataTransfer });
    fireEvent.dragEnter(row('22'), { dataTransfer });
    expect(hasLine('22')).toBe(true);
    // jsdom has no DragEvent; a mouse event carries the element the pointer went to.
    const leave = (to: Element) => fireEvent(row('22'), new MouseEvent('dragleave', { bubbles: true, relatedTarget: to }));
    leave(row('22').querySelector('span')!);
    expect(hasLine('22')).toBe(true);
    leave(document.body);
    expect(hasLine('22')).toBe(false);
    fireEvent.dragEnd(row('21'));
  });

  it('"Mark as read" on a channel is offered only while it is unread', () => {
    setup(true, 0n);
    fireEvent.contextMenu(document.querySelector('[data-channel-id="22"]')!);
    expect(useMenu.getState().open?.items[0]).toMatchObject({ label: 'Mark as read', disabled: true });
    fireEvent.contextMenu(document.querySelector('[data-channel-id="21"]')!);
    expect(useMenu.getState().open?.items[0]).toMatchObject({ label: 'Mark as read', disabled: false });
  });
});
