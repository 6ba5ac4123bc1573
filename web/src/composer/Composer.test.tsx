import { act, fireEvent, render, screen } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { registerFeature, resetFeaturesForTests } from '../features/registry';
import { useToasts } from '../overlays/toast';
import { appStore, initialAppState } from '../stores/appStore';
import type { Channel, User } from '../stores/records';
import { Composer } from './Composer';
import { resetDraftsForTests } from './drafts';

const user = (id: string, username: string): User => ({ id, username, displayName: username }) as User;
const dm: Channel = { id: '31', name: null, type: 'dm', position: 0, recipientIds: ['10', '386214867763200011'] };
const sendMessage = vi.fn((..._args: unknown[]) => 'nonce');

beforeEach(() => {
  appStore.setState(
    {
      ...initialAppState(),
      me: user('10', 'demo'),
      users: { '10': user('10', 'demo'), '386214867763200011': user('386214867763200011', 'mira') },
      channels: { '31': dm },
      ready: true,
    },
    true,
  );
  resetDraftsForTests();
  registerFeature('messages', { sendMessage } as never);
  registerFeature('gateway', { send: () => true });
});

afterEach(() => {
  resetFeaturesForTests();
  sendMessage.mockClear();
  useToasts.setState({ toasts: [] });
});

const box = () => screen.getByRole('textbox') as HTMLTextAreaElement;

function type(value: string) {
  fireEvent.change(box(), { target: { value, selectionStart: value.length, selectionEnd: value.length } });
}

describe('Composer', () => {
  it('refuses a text that tokens push past the limit, keeping it, and sends the mention as a token otherwise', () => {
    render(<Composer channelId="31" />);
    const long = Array.from({ length: 300 }, () => '@mira').join(' ');
    type(long);
    fireEvent.keyDown(box(), { key: 'Escape' });
    fireEvent.keyDown(box(), { key: 'Enter' });
    expect(useToasts.getState().toasts.map((t) => t.text)).toEqual(['Messages are limited to 4000 characters']);
    expect(box().value).toBe(long);
    expect(sendMessage).not.toHaveBeenCalled();
    type('hi @mira.');
    fireEvent.keyDown(box(), { key: 'Enter' });
    expect(sendMessage).toHaveBeenCalledWith('31', 'hi <@386214867763200011>.', [], null, [], true);
    expect(box().value).toBe('');
  });

  it('picks a suggestion with Tab and remembers its token', () => {
    render(<Composer channelId="31" />);
    type('@mi');
    expect(screen.getByRole('option').textContent).toContain('@mira');
    fireEvent.keyDown(box(), { key: 'Tab' });
    expect(box().value).toBe('@mira ');
    act(() => void 0);
  });
});
