// The encryption screens over a fixed engine state: the store is set directly
// (these tests need no cryptography), the directory and account are fakes.
import { act, fireEvent, render, screen } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { registerFeature, resetFeaturesForTests } from '../../features/registry';
import type { ModalRequest } from '../../navigation/types';
import { appStore } from '../../stores/appStore';
import type { Channel, Message, User } from '../../stores/records';
import { useChatPlace } from '../../chat/places';
import { CHECK_FAILED_TEXT, resetE2EState, useE2E, type E2eState, type E2eStatus } from '../engine';
import { setE2eIo } from '../io';
import { dmChannel, fakeDirectory, type FakeDirectory } from '../testing';
import { EncryptionBanner, EncryptionButton } from './conversation';
import EncryptionDialog from './EncryptionDialog';
import { twiceTyped } from './passphrase';
import { registerEncryptionScreens } from './register';
import { EncryptedBody } from './EncryptedBody';
import { preloadLazyPlaces } from '../../frame/lazyPlace';

const MIRA_KEY = { keyId: 'a'.repeat(32), publicKey: 'BA==' };
const NEW_KEY = { keyId: 'b'.repeat(32), publicKey: 'BB==' };
let modals: (ModalRequest | null)[];
let directory: FakeDirectory;

beforeEach(() => {
  directory = fakeDirectory('1');
  setE2eIo(directory.io);
  appStore.setState({
    me: { id: '1', username: 'demo' } as User,
    users: { 1: { id: '1', username: 'demo' } as User, 2: { id: '2', username: 'mira', displayName: 'Mira' } as User },
    channels: {
      c1: dmChannel('c1', '1', '2'),
      c2: { ...dmChannel('c2', '1', '2'), e2e: false },
      g1: { id: 'g1', type: 'group_dm', recipientIds: ['1', '2', '3'] } as Channel,
    },
  });
  modals = [];
  registerFeature('navigation', { setModal: (m: ModalRequest | null) => modals.push(m) } as never);
});

afterEach(() => {
  resetE2EState();
  setE2eIo(null);
  resetFeaturesForTests();
});

describe('passphrase rules', () => {
  it.each([
    ['', '', null, null, false],
    ['seven77', '', 'At least 8 characters.', null, false],
    ['eight888', 'eight88', null, "The two don't match.", false],
    ['eight888', 'eight888', null, null, true],
  ])('%j / %j', (passphrase, again, hint, mismatch, ok) => {
    expect(twiceTyped(passphrase, again)).toEqual({ hint, mismatch, ok });
  });
});

describe('conversation pieces', () => {
  it('offers the lock in one-to-one conversations only', () => {
    const { container, rerender } = render(<EncryptionButton channelId="g1" />);
    expect(container.innerHTML).toBe('');
    rerender(<EncryptionButton channelId="c1" />);
    fireEvent.click(screen.getByRole('button', { name: 'End-to-end encrypted' }));
    expect(modals).toEqual([{ kind: 'encryption', channelId: 'c1' }]);
  });

  it('looks up their keys for an encrypted conversation only, and again once a new session may have missed a change', async () => {
    const settle = () => act(() => new Promise((r) => setTimeout(r, 10)));
    const { rerender } = render(<EncryptionBanner channelId="c2" />);
    await settle();
    expect(directory.requests).toEqual([]);
    rerender(<EncryptionBanner channelId="c1" />);
    await settle();
    expect(directory.requests).toEqual(['GET /users/2/e2e-keys']);
    rerender(<EncryptionBanner channelId="c1" />);
    await settle();
    expect(directory.requests).toHaveLength(1);
    // A READY after a lost session: the list shown is asked for again, once.
    await act(async () => useE2E.setState((s) => ({ listSession: s.listSession + 1 })));
    await settle();
    expect(directory.requests).toEqual(['GET /users/2/e2e-keys', 'GET /users/2/e2e-keys']);
  });

  it('a device whose state could not be read says so in the banner, and its Try again reads it again', async () => {
    useE2E.setState({ status: 'failed' });
    render(<EncryptionBanner channelId="c1" />);
    expect(screen.getByText(CHECK_FAILED_TEXT)).toBeTruthy();
    await act(async () => fireEvent.click(screen.getByRole('button', { name: 'Try again' })));
    await act(() => new Promise((r) => setTimeout(r, 10)));
    expect(directory.requests).toContain('GET /e2e/me');
    expect(useE2E.getState().status).toBe('none');
    expect(screen.getByRole('button', { name: 'Unlock' })).toBeTruthy();
  });

  it('warns once their key changes, until OK; a keyboard resting on "Security code" is moved to the warning, not onto OK', async () => {
    useE2E.setState({ status: 'ready', peers: { 2: [MIRA_KEY] } });
    render(<EncryptionBanner channelId="c1" />);
    expect(screen.getByText(/only you and \u2068Mira\u2069 can read these messages/)).toBeTruthy();
    screen.getByRole('button', { name: 'Security code' }).focus();
    await act(async () => useE2E.setState({ peers: { 2: [MIRA_KEY, NEW_KEY] } }));
    expect(screen.getByRole('alert').textContent).toContain("\u2068Mira\u2069's security code changed.");
    expect(document.activeElement?.textContent).toContain('security code changed');
    await act(async () => fireEvent.click(screen.getByRole('button', { name: 'OK' })));
    expect(screen.queryByRole('alert')).toBeNull();
  });
});

describe('the composer place', () => {
  function ChatComposer({ channelId }: { channelId: string }) {
    const Place = useChatPlace('EncryptedComposerGate')!;
    return (
      <Place channel={appStore.getState().channels[channelId]}>
        <textarea aria-label="Message" />
      </Place>
    );
  }

  it('draws the gate instead of the composer while this device cannot seal, even before the gate has loaded', async () => {
    const undo = registerEncryptionScreens();
    const shown: (() => void)[] = [];
    try {
      const cases: [channelId: string, status: E2eStatus, gate: string | null][] = [
        ['c1', 'locked', 'Unlock encrypted chats on this device to send messages here.'],
        ['c1', 'none', 'Set up encrypted chats to send messages here.'],
        ['c1', 'ready', null],
        ['c1', 'unknown', null],
        ['c1', 'failed', CHECK_FAILED_TEXT],
        ['c2', 'locked', null],
      ];
      for (const [channelId, status, gate] of cases) {
        useE2E.setState({ status });
        shown.push(render(<ChatComposer channelId={channelId} />).unmount);
        expect({ channelId, status, composer: !!screen.queryByLabelText('Message') }).toEqual({
          channelId,
          status,
          composer: !gate,
        });
        if (gate) {
          await screen.findByText(gate, {}, { timeout: 5000 });
          expect(screen.queryByLabelText('Message')).toBeNull();
        }
        shown.pop()!();
      }
    } finally {
      shown.forEach((u) => u());
      undo();
    }
  });
});

describe('the sealed body place', () => {
  it('is the body itself once the screens are in: a sealed row draws its open text with no lazy wrapper in between', async () => {
    const e2e = { v: 1, iv: 'AAAA', ct: 'BBBB', sk: 'a'.repeat(32), rk: 'b'.repeat(32) };
    const message = { id: 'm1', channelId: 'c1', authorId: '2', e2e, attachments: [] } as unknown as Message;
    // Opened already (its fingerprint: id, ciphertext length, IV), so nothing opens it again.
    useE2E.setState({ status: 'ready', decrypted: { m1: { ok: true, body: { c: 'already open' }, k: 'm1:4:AAAA' } } });
    function Row() {
      const Body = useChatPlace('EncryptedBody');
      return Body ? <Body message={message} /> : null;
    }
    const undo = registerEncryptionScreens();
    try {
      render(<Row />);
      // The screens come with the frame or when the page is idle; a row drawn meanwhile waits for them.
      await act(async () => preloadLazyPlaces('whenIdle'));
      await screen.findByText('already open');
      function Probe() {
        return <span>{useChatPlace('EncryptedBody') === EncryptedBody ? 'the body' : 'a wrapper'}</span>;
      }
      render(<Probe />);
      expect(screen.getByText(/^(the body|a wrapper)$/).textContent).toBe('the body');
    } finally {
      undo();
    }
  });
});

describe('a sealed row', () => {
  it('follows the engine both ways: locked, open, locked again, failed, a repeat, and its edit', () => {
    const e2e = { v: 1, iv: 'AAAA', ct: 'BBBB', sk: 'a'.repeat(32), rk: 'b'.repeat(32) };
    const message = { id: 'm1', channelId: 'c1', authorId: '2', e2e, attachments: [] } as unknown as Message;
    // Each entry carries the fingerprint of the envelope it is for (id, ciphertext length, IV), so nothing opens it again.
    const k = 'm1:4:AAAA';
    const { container, rerender } = render(<EncryptedBody message={message} />);
    const steps: [string, Partial<E2eState>, string][] = [
      ['locked', { status: 'locked', decrypted: {} }, 'unlock encrypted chats'],
      ['unlocked and open', { status: 'ready', decrypted: { m1: { ok: true, body: { c: 'first text' }, k } } }, 'first text'],
      ['this device forgotten', { status: 'locked', decrypted: {} }, 'unlock encrypted chats'],
      ['unlocked, not opening', { status: 'ready', decrypted: { m1: { ok: false, body: null, k } } }, "can't open"],
      ['a repeat', { decrypted: { m1: { ok: false, body: null, k, repeats: 'm0' } } }, 'not shown twice'],
    ];
    for (const [name, state, text] of steps) {
      act(() => useE2E.setState(state));
      expect(container.textContent, name).toContain(text);
    }
    const edited = { ...message, e2e: { ...e2e, iv: 'CCCC' } } as Message;
    act(() => useE2E.setState({ decrypted: { m1: { ok: true, body: { c: 'edited text' }, k: 'm1:4:CCCC' } } }));
    rerender(<EncryptedBody message={edited} />);
    expect(container.textContent).toContain('edited text');
  });
});

describe('encryption dialog', () => {
  it('keeps "Turn on encryption" disabled until their key arrives', async () => {
    useE2E.setState({ status: 'ready' });
    render(<EncryptionDialog channelId="c2" onClose={() => undefined} />);
    expect(screen.getByText(/\u2068Mira\u2069 hasn't set up encrypted chats yet/)).toBeTruthy();
    expect((screen.getByRole('button', { name: 'Turn on encryption' }) as HTMLButtonElement).disabled).toBe(true);
    // The directory's empty answer lands first; then their key event.
    await act(() => new Promise((r) => setTimeout(r, 20)));
    await act(async () => useE2E.setState({ peers: { 2: [MIRA_KEY] } }));
    expect((screen.getByRole('button', { name: 'Turn on encryption' }) as HTMLButtonElement).disabled).toBe(false);
  });

  it.each([
    ['none', 'Set up encrypted chats'],
    ['locked', 'Unlock'],
    ['failed', 'Try again'],
  ] as const)('shows the %s form', (status, button) => {
    useE2E.setState({ status });
    render(<EncryptionDialog channelId="c1" onClose={() => undefined} />);
    expect(screen.getByRole('button', { name: button })).toBeTruthy();
  });
});
