import { afterEach, describe, expect, it } from 'vitest';
import { cleanup, render, within } from '@testing-library/react';
import type { OutboxEntry, PendingUpload } from '../messages';
import { PendingMessageRow } from './Rows';

afterEach(() => cleanup());

const upload = (patch: Partial<PendingUpload>): PendingUpload => ({
  localId: 'u1',
  file: new File(['x'.repeat(2048)], 'notes.txt', { type: 'text/plain' }),
  name: 'notes.txt',
  progress: 0,
  previewUrl: null,
  attachment: null,
  sealed: null,
  abort: null,
  ...patch,
});

const entry = (patch: Partial<OutboxEntry>): OutboxEntry => ({
  nonce: 'n1',
  channelId: '10',
  content: 'with a file',
  uploads: [],
  status: 'uploading',
  error: null,
  createdAt: 0,
  account: { origin: 'http://a.test', userId: '1' },
  encrypted: false,
  ...patch,
});

describe('an unsent message with a file', () => {
  it.each([
    // status, upload progress, progress bar's value (null: none), status line, buttons
    ['uploading', 0.4, '40', 'Uploading…', []],
    ['failed', 1, null, 'Request failed (500)', ['Retry', 'Delete']],
    ['failed', 0, null, 'Request failed (500)', ['Retry', 'Delete']],
  ] as const)('%s at %s: bar %s, "%s"', (status, progress, bar, text, buttons) => {
    const error = status === 'failed' ? 'Request failed (500)' : null;
    const { container } = render(
      <PendingMessageRow entry={entry({ status, error, uploads: [upload({ progress })] })} grouped={false} />,
    );
    const row = within(container);
    expect(row.queryByRole('progressbar')?.getAttribute('aria-valuenow') ?? null).toBe(bar);
    row.getByText(text);
    expect(container.textContent).toContain('notes.txt');
    expect(row.queryAllByRole('button').map((b) => b.textContent)).toEqual(buttons);
  });
});
