import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { act, fireEvent, render, screen } from '@testing-library/react';
import { layoutActions, layoutStore } from '../navigation/layoutStore';
import { useMenu } from '../overlays/menu';
import { appStore, initialAppState, resetAppStore } from '../stores/appStore';
import type { Channel, User } from '../stores/records';
import { SpaceTabs } from './SpaceTabs';

const me = { id: '1', username: 'dana', displayName: 'Dana' } as User;
const channels: Record<string, Channel> = {
  '50': { id: '50', spaceId: '10', type: 'category', name: 'B', position: 1 },
  '51': { id: '51', spaceId: '10', type: 'category', name: 'A', position: 0 },
  '60': { id: '60', spaceId: '10', type: 'text', name: 'in-b', position: 0, parentId: '50', lastMessageId: '700' },
  '61': { id: '61', spaceId: '10', type: 'text', name: 'in-a', position: 5, parentId: '51', lastMessageId: '700' },
  '62': { id: '62', spaceId: '10', type: 'text', name: 'loose', position: 9, lastMessageId: '700' },
  '70': { id: '70', spaceId: '20', type: 'text', name: 'other', position: 0, lastMessageId: '800' },
  '80': { id: '80', type: 'dm', name: null, position: 0, recipientIds: ['1', '2'], lastMessageId: '900' },
};

function setup() {
  appStore.setState({
    ...initialAppState(),
    me,
    spaces: {
      '10': { id: '10', name: 'Mine', ownerId: '1', icon: null, color: null, description: null },
      '20': { id: '20', name: 'Theirs', ownerId: '9', icon: null, color: null, description: null },
    },
    spaceOrder: ['20', '10', '99'],
    channels,
    readStates: {
      '60': { channelId: '60', lastReadMessageId: '700', mentionCount: 0 },
      '61': { channelId: '61', lastReadMessageId: '700', mentionCount: 0 },
      '62': { channelId: '62', lastReadMessageId: '700', mentionCount: 0 },
      '80': { channelId: '80', lastReadMessageId: '800', mentionCount: 2 },
    },
    relationships: { '5': { userId: '5', type: 'incoming' } },
    connection: 'connected',
    ready: true,
  });
  return render(<SpaceTabs />);
}

const tab = (id: string) => document.querySelector(`[data-space-id="${id}"]`) as HTMLElement;

beforeEach(() => {
  layoutStore.setState({ view: { kind: 'home', tab: 'online', channelId: null }, lastChannelBySpace: {} });
});
afterEach(() => {
  resetAppStore();
  useMenu.getState().close();
});

describe('Space tabs', () => {
  it('shows the Spaces in sidebar order, skipping unknown ids, with the Home count of conversation mentions and requests', () => {
    setup();
    expect([...document.querySelectorAll('[data-space-id]')].map((e) => e.getAttribute('data-space-id'))).toEqual(['20', '10']);
    expect(screen.getByRole('button', { name: /Home/ }).textContent).toContain('3');
    expect(tab('20').querySelector('[aria-label="Unread"]')).not.toBeNull();
    expect(tab('10').querySelector('[aria-label="Unread"]')).toBeNull();
  });

  it('opens the remembered channel, or the first text channel by category position once it is gone', () => {
    setup();
    act(() => layoutActions.openChannel('10', '62'));
    act(() => layoutActions.go({ kind: 'home', tab: 'activity', channelId: null }));
    fireEvent.click(tab('10'));
    expect(layoutStore.getState().view).toEqual({ kind: 'space', spaceId: '10', channelId: '62' });
    act(() =>
      appStore.setState((s) => {
        const next = { ...s.channels };
        delete next['62'];
        return { channels: next };
      }),
    );
    act(() => layoutActions.go({ kind: 'home', tab: 'activity', channelId: null }));
    fireEvent.click(tab('10'));
    // Category "A" (position 0) comes before "B": its channel wins despite its own position.
    expect(layoutStore.getState().view).toEqual({ kind: 'space', spaceId: '10', channelId: '61' });
  });

  it('offers "Leave Space" only where I am not the owner, and "Mark as read" only with a marker', () => {
    setup();
    fireEvent.contextMenu(tab('10'));
    let items = useMenu.getState().open!.items;
    expect(items[0]).toMatchObject({ label: 'Mark as read', disabled: true });
    expect(items.some((i) => i.label === 'Leave Space')).toBe(false);
    fireEvent.contextMenu(tab('20'));
    items = useMenu.getState().open!.items;
    expect(items[0]).toMatchObject({ label: 'Mark as read', disabled: false });
    expect(items.at(-1)).toMatchObject({ label: 'Leave Space', danger: true });
  });
});
