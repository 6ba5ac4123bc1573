// A sealed row drawn while the encryption screens' code is still on its way:
// the row's body place is the lazy wrapper then, and becomes the body itself
// once the code is in. Its own file: the screens' chunk is loaded once per
// module graph, and here it must not be in before the row is drawn.
import { act, render, screen } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { useChatPlace } from '../../chat/places';
import { preloadLazyPlaces } from '../../frame/lazyPlace';
import type { Message } from '../../stores/records';
import { resetE2EState, useE2E } from '../engine';
import { setE2eIo } from '../io';
import { dmChannel, fakeDirectory } from '../testing';
import { EncryptedBody } from './EncryptedBody';
import { registerEncryptionScreens } from './register';

/** The screens' chunk arrives when the test lets it. */
const chunk = vi.hoisted(() => {
  let arrive!: () => void;
  const arrived = new Promise<void>((resolve) => (arrive = resolve));
  return { arrived, arrive };
});
vi.mock('./parts', async (original) => {
  await chunk.arrived;
  return original();
});

// The engine's own path from the row to the bytes (the directory, the conversation key, the
// open), over stand-ins for the primitives: the page's DOM here has no Web Crypto of Node's.
// Each envelope opened is counted where its bytes would be decrypted.
const opened = vi.hoisted(() => ({ count: 0 }));
vi.mock('../crypto', async (original) => ({
  ...(await original<typeof import('../crypto')>()),
  checkedKeys: async (keys: unknown) => keys,
  conversationKey: async () => ({}) as CryptoKey,
  openBody: async (_key: CryptoKey, _channelId: string, envelope: { ct: string }) => {
    opened.count++;
    return JSON.parse(atob(envelope.ct));
  },
}));

const MY_KEY = 'a'.repeat(32);
const MIRA_KEY = 'b'.repeat(32);

beforeEach(() => {
  const world = fakeDirectory('1');
  world.channels.set('c1', dmChannel('c1', '1', '2'));
  world.keys.set('2', [{ keyId: MIRA_KEY, publicKey: 'BA==' }]);
  setE2eIo(world.io);
  useE2E.setState({ status: 'ready', currentKeyId: MY_KEY, myKeys: { [MY_KEY]: {} as CryptoKey } });
});

afterEach(() => {
  resetE2EState();
  setE2eIo(null);
});

describe('a sealed row drawn before the screens are in', () => {
  it('shows its text once they are, opened once', async () => {
    const e2e = { v: 1, iv: 'AAAA', ct: btoa(JSON.stringify({ c: 'sealed hello' })), sk: MIRA_KEY, rk: MY_KEY };
    const message = { id: 'm1', channelId: 'c1', authorId: '2', e2e, attachments: [] } as unknown as Message;
    function Row() {
      const Body = useChatPlace('EncryptedBody');
      return (
        <div data-testid="row" data-body={Body === EncryptedBody ? 'the body' : 'a wrapper'}>
          {Body ? <Body message={message} /> : null}
        </div>
      );
    }
    const undo = registerEncryptionScreens();
    try {
      render(<Row />);
      // The row's body is the lazy wrapper, asking for the code, which has not come.
      await act(async () => {
        preloadLazyPlaces('whenIdle');
        await new Promise((r) => setTimeout(r, 50));
      });
      const row = screen.getByTestId('row');
      expect([row.dataset.body, row.textContent, opened.count]).toEqual(['a wrapper', '', 0]);

      await act(async () => chunk.arrive());
      await screen.findByText('sealed hello', {}, { timeout: 5000 });
      // Settled: nothing opens it a second time (the wrapper's body and the body itself).
      await act(() => new Promise((r) => setTimeout(r, 50)));
      expect([row.dataset.body, row.textContent, opened.count]).toEqual(['the body', 'sealed hello', 1]);
    } finally {
      undo();
    }
  });
});
