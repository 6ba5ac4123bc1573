import { beforeEach, describe, expect, it, vi } from 'vitest';

vi.mock('../session/sessionStore', () => ({ logOut: vi.fn(async () => {}) }));

import { registerFeature, resetFeaturesForTests } from '../features/registry';
import { layoutStore } from '../navigation/layoutStore';
import { messagesFeature } from '../messages/feature';
import { setMessagesIo } from '../messages/io';
import { resetOutboxForTests, sendMessage } from '../messages/outbox';
import { readStoredOutbox } from '../messages/persisted';
import { fakeServer } from '../messages/testing';
import { logOut } from '../session/sessionStore';
import { confirmLogOut } from './confirmations';

beforeEach(() => {
  resetFeaturesForTests();
  registerFeature('messages', messagesFeature);
  setMessagesIo(fakeServer().io);
  resetOutboxForTests();
  layoutStore.setState({ modal: null });
  vi.mocked(logOut).mockClear();
});

describe('"Log out"', () => {
  it('with nothing unsent signs out at once', () => {
    confirmLogOut();
    expect(layoutStore.getState().modal).toBeNull();
    expect(logOut).toHaveBeenCalledOnce();
  });

  it('with unsent messages asks first, and deletes them only when confirmed', async () => {
    sendMessage('10', 'one');
    sendMessage('11', 'two');
    confirmLogOut();
    const modal = layoutStore.getState().modal as any;
    expect(modal).toMatchObject({ kind: 'confirm', body: '2 unsent messages will be deleted', danger: true });
    expect(logOut).not.toHaveBeenCalled();
    expect(readStoredOutbox()).toHaveLength(2);
    await modal.onConfirm();
    expect(readStoredOutbox()).toEqual([]);
    expect(logOut).toHaveBeenCalledOnce();
  });
});
