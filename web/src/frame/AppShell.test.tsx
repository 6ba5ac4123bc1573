import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { act, fireEvent, render, screen } from '@testing-library/react';
import { createStore } from 'zustand/vanilla';
import { layoutActions, layoutStore } from '../navigation/layoutStore';
import type { View } from '../navigation/types';
import { appStore, initialAppState, resetAppStore } from '../stores/appStore';
import type { Channel, User } from '../stores/records';
import AppShell from './AppShell';
import { gateway, slowServerStore } from '../gateway';
import { registerFeature } from '../features/registry';
import { readyRefusedStore } from '../session/dispatch';
import { registerFrameSlot } from './slots';

// Renders of the frame's parts that take no part in a channel switch.
const drawn = vi.hoisted(() => ({ titleBar: 0, channelSidebar: 0, homeSidebar: 0, modalHost: 0 }));
vi.mock('../titlebar/TitleBar', async (real) => {
  const m = await real<typeof import('../titlebar/TitleBar')>();
  return { ...m, TitleBar: (p: Parameters<typeof m.TitleBar>[0]) => (drawn.titleBar++, m.TitleBar(p)) };
});
vi.mock('../sidebars/ChannelSidebar', async (real) => {
  const m = await real<typeof import('../sidebars/ChannelSidebar')>();
  return { ...m, ChannelSidebar: (p: { spaceId: string }) => (drawn.channelSidebar++, m.ChannelSidebar(p)) };
});
vi.mock('../sidebars/HomeSidebar', async (real) => {
  const m = await real<typeof import('../sidebars/HomeSidebar')>();
  return { ...m, HomeSidebar: () => (drawn.homeSidebar++, m.HomeSidebar()) };
});
vi.mock('./ModalHost', async (real) => {
  const m = await real<typeof import('./ModalHost')>();
  return { ...m, ModalHost: () => (drawn.modalHost++, m.ModalHost()) };
});

const me: User = {
  id: '1',
  username: 'dana',
  displayName: 'Dana',
  avatarUrl: null,
  avatarAnimatedUrl: null,
  avatarColor: '#336699',
  avatarDecoration: null,
  bannerUrl: null,
  bannerAnimatedUrl: null,
  bannerColor: null,
  backgroundUrl: null,
  backgroundAnimatedUrl: null,
  themeColors: null,
  bio: '',
  joinSoundUrl: null,
  allowPokes: true,
  createdAt: '2026-01-01T00:00:00Z',
  email: 'dana@example.test',
  emailVerified: true,
  needsSetup: false,
} as User;

const channels: Record<string, Channel> = {
  '100': { id: '100', spaceId: '10', type: 'text', name: 'general', position: 0 },
  '101': { id: '101', spaceId: '10', type: 'voice', name: 'Lounge', position: 1 },
  '200': { id: '200', type: 'dm', name: null, position: 0, recipientIds: ['1', '2'] },
};

function ready(extra: Partial<ReturnType<typeof initialAppState>> = {}) {
  appStore.setState({
    ...initialAppState(),
    me,
    users: { '1': me },
    spaces: {
      '10': { id: '10', name: 'Owls', ownerId: '1', icon: null, color: '#aa5500', description: null },
      '20': { id: '20', name: 'Empty', ownerId: '1', icon: null, color: null, description: null },
    },
    spaceOrder: ['10', '20'],
    channels,
    connection: 'connected',
    ready: true,
    ...extra,
  });
}

function regions() {
  const main = document.querySelector('[data-region="main"] > [data-region]');
  const nav = document.querySelector('nav[data-region="sidebar"]');
  const side = document.querySelector('aside[data-region]') as HTMLElement | null;
  return {
    main: main?.getAttribute('data-region') ?? (document.querySelector('[data-region="main"]')?.textContent || null),
    channel: main?.getAttribute('data-channel-id') ?? null,
    sidebar: nav?.getAttribute('aria-label') ?? null,
    right: side ? `${side.getAttribute('data-region')} ${side.style.width}` : null,
  };
}

beforeEach(() => {
  layoutStore.setState({
    view: { kind: 'home', tab: 'activity', channelId: null },
    memberListOpen: true,
    memberListWidth: 248,
    sidebarCollapsed: false,
    railCollapsed: false,
    modal: null,
  });
});
afterEach(() => {
  resetAppStore();
  slowServerStore.setState({ slow: false, serverError: null, reached: false, rateLimited: false });
});

describe('AppShell views', () => {
  it.each<[string, View, Partial<{ memberListOpen: boolean; sidebarCollapsed: boolean }>, ReturnType<typeof regions>]>([
    [
      'Home',
      { kind: 'home', tab: 'online', channelId: null },
      {},
      { main: 'friends', channel: null, sidebar: 'Direct messages', right: null },
    ],
    [
      'a conversation: chat, never a member list',
      { kind: 'dm', channelId: '200' },
      {},
      { main: 'chat', channel: '200', sidebar: 'Direct messages', right: null },
    ],
    [
      'a Space text channel: chat and member list',
      { kind: 'space', spaceId: '10', channelId: '100' },
      {},
      { main: 'chat', channel: '100', sidebar: 'Channels', right: 'members 248px' },
    ],
    [
      'a Space text channel with the member list closed',
      { kind: 'space', spaceId: '10', channelId: '100' },
      { memberListOpen: false },
      { main: 'chat', channel: '100', sidebar: 'Channels', right: null },
    ],
    [
      'a voice channel: the voice room, no member list',
      { kind: 'space', spaceId: '10', channelId: '101' },
      {},
      { main: 'voice', channel: '101', sidebar: 'Channels', right: null },
    ],
    [
      'a Space without text channels',
      { kind: 'space', spaceId: '20', channelId: null },
      {},
      { main: 'This Space has no text channels you can see yet.', channel: null, sidebar: 'Channels', right: null },
    ],
    [
      'collapsed sidebar',
      { kind: 'space', spaceId: '10', channelId: '100' },
      { sidebarCollapsed: true },
      { main: 'chat', channel: '100', sidebar: null, right: 'members 248px' },
    ],
  ])('%s', (_name, view, layout, expected) => {
    ready();
    layoutStore.setState({ view, ...layout });
    render(<AppShell />);
    expect(regions()).toEqual(expected);
  });

  type Known = { slow?: boolean; serverError?: string; reached?: boolean; rateLimited?: boolean };
  const know = (known: Known) =>
    slowServerStore.setState({
      slow: known.slow ?? false,
      serverError: known.serverError ?? null,
      reached: known.reached ?? false,
      rateLimited: known.rateLimited ?? false,
    });
  // "Retry now": offered (and calling the gateway), held (shown disabled, presses ignored) or absent.
  it.each<[string, 'connecting' | 'reconnecting' | 'offline', Known, string, 'offered' | 'held' | null]>([
    ['connecting', 'connecting', {}, 'Connecting…', null],
    ['reconnecting', 'reconnecting', {}, "Can't reach the server — retrying…", 'offered'],
    // The server took the socket: a session is being started, the server is not out of reach.
    ['reconnecting, the socket taken', 'reconnecting', { reached: true }, 'Connecting…', null],
    ['reconnecting from a slow server', 'reconnecting', { slow: true }, 'The server is slow to answer — retrying…', 'offered'],
    [
      'reconnecting from a slow server, the socket taken again',
      'reconnecting',
      { slow: true, reached: true },
      'The server is slow to answer — retrying…',
      'offered',
    ],
    [
      'reconnecting after a server error',
      'reconnecting',
      { serverError: 'Down for upkeep' },
      'Down for upkeep — retrying…',
      'offered',
    ],
    // The server asked for a wait: a retry before it ends is refused, the line counts it down.
    [
      'waiting out a rate limit',
      'reconnecting',
      { serverError: 'Slow down — try again in 4s', rateLimited: true },
      'Slow down — try again in 4s — retrying…',
      'held',
    ],
    ['offline', 'offline', { reached: true }, "You're offline — waiting for a connection…", null],
  ])('until the data store is ready (%s) shows the start-up status', (_n, connection, known, line, retry) => {
    const reconnect = vi.spyOn(gateway, 'reconnectNow').mockImplementation(() => {});
    try {
      appStore.setState({ ...initialAppState(), connection });
      know(known);
      render(<AppShell />);
      expect(screen.getByRole('status').textContent).toContain(line);
      const button = screen.queryByRole('button', { name: 'Retry now' });
      expect(button === null ? null : button.getAttribute('aria-disabled') === 'true' ? 'held' : 'offered').toBe(retry);
      if (button) fireEvent.click(button);
      expect(reconnect).toHaveBeenCalledTimes(retry === 'offered' ? 1 : 0);
      expect(document.querySelector('[data-region="main"]')).toBeNull();
    } finally {
      reconnect.mockRestore();
    }
  });

  it.each<[string, 'connecting' | 'reconnecting' | 'offline', Known, string]>([
    ['reconnecting', 'reconnecting', {}, 'Reconnecting…'],
    ['reconnecting, the socket taken', 'reconnecting', { reached: true }, 'Reconnecting…'],
    ['reconnecting from a slow server', 'reconnecting', { slow: true }, 'The server is slow to answer — retrying…'],
    ['reconnecting after a server error', 'reconnecting', { serverError: 'Down for upkeep' }, 'Down for upkeep — retrying…'],
    [
      'reconnecting after a refresh answer without tokens',
      'reconnecting',
      { serverError: "The server sent an answer this client can't read" },
      "The server sent an answer this client can't read — retrying…",
    ],
    ['offline after a server error', 'offline', { serverError: 'Down for upkeep' }, 'Offline'],
    // The server asked for a wait: the pill counts it down, and a click would be refused until it ends.
    [
      'waiting out a rate limit',
      'reconnecting',
      { serverError: 'Slow down — try again in 4s', rateLimited: true },
      'Slow down — try again in 4s — retrying…',
    ],
    [
      'offline while waiting out a rate limit',
      'offline',
      { serverError: 'Slow down — try again in 4s', rateLimited: true },
      'Offline',
    ],
  ])('mid-session (%s) the title bar pill says what happened', (_n, connection, known, text) => {
    const reconnect = vi.spyOn(gateway, 'reconnectNow').mockImplementation(() => {});
    try {
      ready();
      appStore.setState({ connection });
      know(known);
      render(<AppShell />);
      const pill = screen.getByRole('button', { name: text });
      fireEvent.click(pill);
      const held = known.rateLimited === true;
      expect([pill.getAttribute('aria-disabled') === 'true', (pill.dataset.tip ?? '').endsWith('Click to retry now')]).toEqual([
        held,
        !held && connection !== 'offline',
      ]);
      expect(reconnect).toHaveBeenCalledTimes(held ? 0 : 1);
      expect(document.querySelector('[data-region="main"]')).not.toBeNull();
    } finally {
      reconnect.mockRestore();
    }
  });

  it('a first READY refused for its own user shows why, with "Retry now" and "Sign out", not a wait', () => {
    const reconnect = vi.spyOn(gateway, 'reconnectAfresh').mockImplementation(() => {});
    const unregister = registerFeature('messages', { unsentCount: () => 2, deleteUnsent: () => {} } as never);
    try {
      // The gateway closed the refused session and waits for a retry.
      appStore.setState({ ...initialAppState(), connection: 'idle' });
      readyRefusedStore.setState({ refused: true });
      render(<AppShell />);
      const status = screen.getByRole('status');
      expect(status.textContent).toContain("The server sent an account this client can't read");
      expect(status.textContent).not.toContain('Connecting…');
      fireEvent.click(screen.getByText('Retry now'));
      expect(reconnect).toHaveBeenCalledTimes(1);
      // With unsent messages, signing out asks first: the question shows over the start-up screen.
      fireEvent.click(screen.getByText('Sign out'));
      expect(screen.getByRole('dialog').textContent).toContain('2 unsent messages will be deleted');
      // The next connection's wait is a wait again until its own READY says otherwise.
      act(() => appStore.setState({ connection: 'connecting' }));
      expect(screen.getByRole('status').textContent).toContain('Connecting…');
      expect(screen.queryByText('Sign out')).toBeNull();
    } finally {
      unregister();
      reconnect.mockRestore();
      readyRefusedStore.setState({ refused: false });
    }
  });

  it('a later READY refused (a new session after a gap): the frame stays, and the title bar says why with "Retry now" and "Sign out"', () => {
    const reconnect = vi.spyOn(gateway, 'reconnectAfresh').mockImplementation(() => {});
    const unregister = registerFeature('messages', { unsentCount: () => 2, deleteUnsent: () => {} } as never);
    const unreadable = "The server sent an account this client can't read";
    try {
      ready();
      render(<AppShell />);
      expect(screen.queryByRole('button', { name: unreadable })).toBeNull();
      act(() => {
        readyRefusedStore.setState({ refused: true });
        appStore.setState({ connection: 'idle' });
      });
      expect(document.querySelector('[data-region="main"]')).not.toBeNull();
      fireEvent.click(screen.getByRole('button', { name: unreadable }));
      expect(reconnect).toHaveBeenCalledTimes(1);
      fireEvent.click(screen.getByRole('button', { name: 'Sign out' }));
      expect(screen.getByRole('dialog').textContent).toContain('2 unsent messages will be deleted');
      // While the next connection is made the pill says so, as for any reconnect.
      act(() => appStore.setState({ connection: 'reconnecting' }));
      expect(screen.queryByRole('button', { name: unreadable })).toBeNull();
      expect(screen.getByRole('button', { name: 'Reconnecting…' })).toBeTruthy();
    } finally {
      unregister();
      reconnect.mockRestore();
      readyRefusedStore.setState({ refused: false });
    }
  });

  it('shows first-run setup instead of the frame while the user needs setup', () => {
    ready({ me: { ...me, needsSetup: true } });
    const Setup = () => <div data-testid="setup" />;
    const unregister = registerFrameSlot('FirstRunSetup', Setup);
    render(<AppShell />);
    expect(screen.getByTestId('setup')).toBeTruthy();
    expect(document.querySelector('[data-region="main"]')).toBeNull();
    // A question asked from the setup screen (its "Sign out" with unsent messages) is shown over it.
    act(() =>
      layoutActions.setModal({
        kind: 'confirm',
        title: 'Log out?',
        body: '2 unsent messages will be deleted',
        confirmLabel: 'Log out',
        danger: true,
        onConfirm: () => {},
      }),
    );
    expect(screen.getByRole('dialog').textContent).toContain('2 unsent messages will be deleted');
    unregister();
  });
});

describe('AppShell search panel', () => {
  function fakeSearch(spaceId: string | null) {
    const store = createStore(() => ({ open: true, spaceId }));
    const close = vi.fn(() => store.setState({ open: false }));
    const unregister = registerFrameSlot('search', {
      Panel: ({ width }) => <div data-testid="search-panel">{width}</div>,
      getState: store.getState,
      subscribe: store.subscribe,
      close,
    });
    return { close, unregister };
  }

  it('replaces the member list at the member list width plus 120', () => {
    ready();
    layoutStore.setState({ view: { kind: 'space', spaceId: '10', channelId: '100' } });
    const { unregister } = fakeSearch('10');
    render(<AppShell />);
    expect(regions().right).toBe('search 368px');
    expect(screen.getByTestId('search-panel').textContent).toBe('368');
    unregister();
  });

  it('its handle never writes a member list width below what the list can hold', () => {
    ready();
    layoutStore.setState({ view: { kind: 'space', spaceId: '10', channelId: '100' } });
    const { unregister } = fakeSearch('10');
    render(<AppShell />);
    fireEvent.doubleClick(screen.getByRole('separator', { name: 'Resize search' }));
    expect(layoutStore.getState().memberListWidth).toBe(200);
    expect(regions().right).toBe('search 320px');
    unregister();
  });

  it('stays open on another channel of the same Space and closes when the Space changes', () => {
    ready({
      channels: { ...channels, '102': { id: '102', spaceId: '10', type: 'text', name: 'b', position: 2 } },
    });
    layoutStore.setState({ view: { kind: 'space', spaceId: '10', channelId: '100' } });
    const { close, unregister } = fakeSearch('10');
    render(<AppShell />);
    act(() => layoutActions.openChannel('10', '102'));
    expect(close).not.toHaveBeenCalled();
    act(() => layoutActions.go({ kind: 'dm', channelId: '200' }));
    expect(close).toHaveBeenCalledTimes(1);
    expect(regions().right).toBeNull();
    unregister();
  });
});

describe('AppShell on a channel switch', () => {
  let unregister: (() => void)[] = [];
  afterEach(() => {
    unregister.forEach((u) => u());
    unregister = [];
  });

  // The frame draws again for every view; before the first frame of the new
  // chat is painted only the chat and what shows the switch should be drawn.
  it("draws the chat again and not the title bar, the sidebar, the layers or the same Space's member list", () => {
    const places = { chat: [] as string[], members: [] as string[], dock: 0, pill: 0, layer: 0 };
    unregister.push(
      registerFrameSlot('ChatView', ({ channelId }) => (places.chat.push(channelId), null)),
      registerFrameSlot('MemberList', ({ spaceId }) => (places.members.push(spaceId), null)),
      registerFrameSlot('VoiceDock', () => (places.dock++, null)),
      registerFrameSlot('UpdatePill', () => (places.pill++, null)),
      registerFrameSlot('IncomingCallLayer', () => (places.layer++, null)),
    );
    ready({
      channels: {
        ...channels,
        '102': { id: '102', spaceId: '10', type: 'text', name: 'b', position: 2 },
        '300': { id: '300', spaceId: '20', type: 'text', name: 'c', position: 0 },
        '201': { id: '201', type: 'dm', name: null, position: 1, recipientIds: ['1', '3'] },
      },
    });
    layoutStore.setState({ view: { kind: 'space', spaceId: '10', channelId: '100' } });
    render(<AppShell />);
    const counts = () => ({
      ...drawn,
      members: places.members.length,
      dock: places.dock,
      pill: places.pill,
      layer: places.layer,
    });
    const before = counts();
    act(() => layoutActions.openChannel('10', '102'));
    expect(places.chat.at(-1)).toBe('102');
    expect(counts()).toEqual(before);

    // Another Space: its own sidebar and member list.
    act(() => layoutActions.openChannel('20', '300'));
    expect(places.members.at(-1)).toBe('20');
    expect(drawn.channelSidebar).toBeGreaterThan(before.channelSidebar);
    expect(regions()).toEqual({ main: 'chat', channel: '300', sidebar: 'Channels', right: 'members 248px' });

    // Between conversations the conversation list stays as drawn.
    act(() => layoutActions.go({ kind: 'dm', channelId: '200' }));
    const home = counts();
    act(() => layoutActions.go({ kind: 'dm', channelId: '201' }));
    expect(places.chat.at(-1)).toBe('201');
    expect(counts()).toEqual(home);
    expect(regions()).toEqual({ main: 'chat', channel: '201', sidebar: 'Direct messages', right: null });
  });
});

describe('AppShell keeps a failing place to itself', () => {
  let unregister: (() => void)[] = [];
  let logged: ReturnType<typeof vi.spyOn>;
  beforeEach(() => {
    logged = vi.spyOn(console, 'error').mockImplementation(() => {});
  });
  afterEach(() => {
    unregister.forEach((u) => u());
    unregister = [];
    logged.mockRestore();
  });

  it('shows the failure line in the failing region only, and "Try again" mounts it afresh', () => {
    let broken = true;
    unregister.push(
      registerFrameSlot('ChatView', ({ channelId }) => {
        if (broken) throw new Error('bad record');
        return <div data-testid="chat">{channelId}</div>;
      }),
      registerFrameSlot('MemberList', ({ spaceId }) => <div data-testid="members">{spaceId}</div>),
    );
    ready();
    layoutStore.setState({ view: { kind: 'space', spaceId: '10', channelId: '100' } });
    render(<AppShell />);

    const chat = document.querySelector('[data-region="chat"]') as HTMLElement;
    expect(chat.textContent).toBe('Something went wrong' + 'Try again');
    expect(screen.getByTestId('members').textContent).toBe('10');
    expect(screen.getByRole('navigation', { name: 'Channels' })).toBeTruthy();
    expect(logged).toHaveBeenCalledWith('[frame] ChatView failed', expect.objectContaining({ message: 'bad record' }));

    broken = false;
    fireEvent.click(screen.getByRole('button', { name: 'Try again' }));
    expect(screen.getByTestId('chat').textContent).toBe('100');
  });

  it('recovers by itself when the place is given other props', () => {
    unregister.push(
      registerFrameSlot('FriendsView', ({ tab }) => {
        if (tab === 'online') throw new Error('bad tab');
        return <div data-testid="friends">{tab}</div>;
      }),
    );
    ready();
    layoutStore.setState({ view: { kind: 'home', tab: 'online', channelId: null } });
    render(<AppShell />);
    expect(screen.getByRole('alert').textContent).toContain('Something went wrong');
    act(() => layoutStore.setState({ view: { kind: 'home', tab: 'all', channelId: null } }));
    expect(screen.getByTestId('friends').textContent).toBe('all');
    expect(screen.queryByRole('alert')).toBeNull();
  });

  it('draws nothing for a failing layer and leaves the rest in place', () => {
    unregister.push(
      registerFrameSlot('PokeLayer', () => {
        throw new Error('bad poke');
      }),
      registerFrameSlot('FriendsView', ({ tab }) => <div data-testid="friends">{tab}</div>),
    );
    ready();
    render(<AppShell />);
    expect(screen.queryByText('Something went wrong')).toBeNull();
    expect(screen.getByTestId('friends').textContent).toBe('activity');
    expect(logged).toHaveBeenCalledWith('[frame] PokeLayer failed', expect.any(Error));
  });
});

describe('AppShell keyboard start', () => {
  afterEach(() => {
    delete (navigator as { userActivation?: unknown }).userActivation;
  });

  // What has the focus once the frame drew: the page, or an item as "aria-current channel id or text".
  it.each<[string, View, boolean | undefined, string | null]>([
    ['Home after a sign-in: Friends', { kind: 'home', tab: 'online', channelId: null }, true, 'page Friends'],
    ['a channel after a sign-in: its row', { kind: 'space', spaceId: '10', channelId: '100' }, true, 'page 100'],
    ['an engine that does not say: the current item', { kind: 'dm', channelId: '200' }, undefined, 'page 200'],
    [
      'a start nobody has touched yet: no focus, which would be ringed',
      { kind: 'home', tab: 'online', channelId: null },
      false,
      null,
    ],
  ])('%s', (_name, view, hasBeenActive, expected) => {
    if (hasBeenActive !== undefined)
      Object.defineProperty(navigator, 'userActivation', { value: { hasBeenActive }, configurable: true });
    ready();
    layoutStore.setState({ view });
    render(<AppShell />);
    const focused = document.activeElement!;
    const where =
      focused === document.body
        ? null
        : `${focused.getAttribute('aria-current')} ${focused.getAttribute('data-channel-id') ?? focused.textContent}`;
    expect(where).toBe(expected);
  });
});
