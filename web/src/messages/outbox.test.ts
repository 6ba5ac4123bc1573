import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { ApiError, UNREADABLE_ANSWER_TEXT } from '../api/errors';
import { loadStored, saveStored } from '../persist/storage';
import { clearCache, ensureLoaded, findMessage, onCreated, onDeleted } from './cache';
import { ENCRYPTION_OFF_TEXT, LOCKED_TEXT, setMessageSealer } from './encryption';
import { setMessagesIo } from './io';
import {
  closeOutbox,
  discard,
  flushOutbox,
  resetOutboxForTests,
  retry,
  sendMessage,
  setOutboxConnected,
  unsentCount,
} from './outbox';
import { REMOVAL_WRITE_DELAY_MS, type StoredEntry } from './persisted';
import { channelOf, useMessages } from './store';
import { attachment, fakeServer, message, networkError, refused, settle, uploadNetworkError, type FakeServer } from './testing';
import type { OutboxEntry } from './types';

let server: FakeServer;
const ch = '10';
const A = { origin: 'http://a.test', userId: '1' };
const B = { origin: 'http://a.test', userId: '2' };
const file = (name = 'a.txt') => new File(['x'], name, { type: 'text/plain' });
const entries = (c = ch): OutboxEntry[] => useMessages.getState().pending[c] ?? [];
const stored = () => loadStored<StoredEntry[]>('outbox', []);

function connect(): void {
  setOutboxConnected(true);
  flushOutbox();
}

/** The server's answer to a POST: the message with the entry's nonce. */
/** The server's answer to a post: a sealed one has no text, its envelope instead. */
function created(body: any, id: string) {
  const { userId } = server.state.account!;
  return message(id, { channelId: ch, authorId: userId, content: body.content ?? '', e2e: body.e2e ?? null, nonce: body.nonce });
}

beforeEach(() => {
  server = fakeServer();
  setMessagesIo(server.io);
  clearCache();
  resetOutboxForTests();
});
afterEach(() => vi.useRealTimers());

describe('failure by stage', () => {
  it.each([
    ['upload', 'network', uploadNetworkError(), 'queued', 'Upload failed — check your connection'],
    ['upload', 'refused', refused('File too large', 413), 'failed', 'File too large'],
    ['POST', 'network', networkError(), 'queued', null],
    ['POST', 'refused', refused(), 'failed', 'Message cannot be empty'],
    [
      'POST',
      'rate limited',
      new ApiError({ code: 'RATE_LIMITED', message: 'x', status: 429, retryAfterMs: 2500 }),
      'failed',
      'Slow down — try again in 3s',
    ],
  ])('%s %s → %s', async (stage, _kind, error, status, text) => {
    connect();
    sendMessage(ch, 'hi', stage === 'upload' ? [file()] : []);
    expect(entries()[0].status).toBe(stage === 'upload' ? 'uploading' : 'sending');
    await server.open()[0].fail(error);
    expect(entries()[0]).toMatchObject({ status, error: text });
  });

  // A 2xx answer the timeline cannot draw: an empty or unparsable body, wrong types, another channel's message.
  it.each([
    ['upload', 'nothing', null],
    ['upload', 'no file record', { id: 5, filename: { name: 'a.txt' } }],
    ['POST', 'nothing', null],
    ['POST', 'content an object', { ...message('40', { channelId: ch }), content: { text: 'hi' } }],
    ['POST', 'another channel’s message', message('40', { channelId: '11' })],
  ])('%s answered with %s → failed with a clear text, and Retry sends it again', async (stage, _kind, answer) => {
    connect();
    const nonce = sendMessage(ch, 'hi', stage === 'upload' ? [file()] : []);
    await server.open()[0].answer(answer);
    expect(entries()[0]).toMatchObject({ status: 'failed', error: UNREADABLE_ANSWER_TEXT });
    expect(channelOf(ch).messages).toEqual([]);
    retry(ch, nonce);
    expect(server.open().map((r) => r.kind)).toEqual([stage === 'upload' ? 'upload' : 'post']);
  });

  it('a cancelled upload removes the entry', async () => {
    connect();
    const nonce = sendMessage(ch, 'hi', [file()]);
    await settle();
    discard(ch, nonce);
    await settle();
    expect(entries()).toEqual([]);
    expect(server.open()).toEqual([]);
    expect(stored()).toEqual([]);
  });

  it('upload progress reaches the store once a frame, each upload at its latest value', async () => {
    connect();
    const first = sendMessage(ch, 'one', [file('a.txt'), file('b.txt')]);
    const second = sendMessage(ch, 'two', [file('c.txt')]);
    const progressOf = (nonce: string) =>
      entries()
        .find((e) => e.nonce === nonce)!
        .uploads.map((u) => u.progress);
    const [a, c] = server.open('upload');
    const changes = vi.fn();
    const stop = useMessages.subscribe(changes);
    for (const f of [0.1, 0.2, 0.5]) a.progress!(f);
    c.progress!(0.3);
    expect(changes).not.toHaveBeenCalled();
    expect(server.framesRequested()).toBe(1);
    server.runFrame();
    stop();
    expect(changes).toHaveBeenCalledTimes(2); // one write per upload that moved, not per report
    expect(progressOf(first)).toEqual([0.5, 0]);
    expect(progressOf(second)).toEqual([0.3]);
    // A report that lands after its upload finished, or after its message was deleted, changes nothing.
    a.progress!(0.9);
    c.progress!(0.9);
    await a.answer(attachment('101', 'a.txt'));
    discard(ch, second);
    server.runFrame();
    expect(progressOf(first)).toEqual([1, 0]);
    expect(entries().map((e) => e.nonce)).toEqual([first]);
  });

  it('a failed upload drops its progress, even a report still waiting for its frame', async () => {
    connect();
    sendMessage(ch, 'hi', [file()]);
    const [upload] = server.open('upload');
    upload.progress!(0.6);
    server.runFrame();
    upload.progress!(1);
    await upload.fail(refused('Request failed (500)', 500));
    server.runFrame();
    expect(entries()[0]).toMatchObject({ status: 'failed', uploads: [{ progress: 0, attachment: null }] });
  });

  it('uploads each file, then posts the full body once', async () => {
    connect();
    sendMessage(
      ch,
      'hi',
      [file('a.txt'), new File(['y'], '', { type: 'image/png' })],
      '77',
      [{ id: '5', name: 's', url: '/s' }],
      false,
      { voice: { durationMs: 900, waveform: 'AA==' } },
    );
    expect(entries()[0].uploads.map((u) => u.name)).toEqual(['a.txt', 'pasted-1.png']);
    await server.open('upload')[0].answer(attachment('101'));
    expect(server.open('upload')[0].name).toBe('pasted-1.png');
    await server.open('upload')[0].answer(attachment('102'));
    const [post] = server.open('post');
    expect(post.body).toEqual({
      content: 'hi',
      nonce: entries()[0].nonce,
      replyToId: '77',
      replyPing: false,
      attachmentIds: ['101', '102'],
      stickerIds: ['5'],
      voice: { durationMs: 900, waveform: 'AA==' },
    });
    await post.answer(created(post.body, '500'));
    expect(entries()).toEqual([]);
  });

  it('failed → Retry sends again; Delete forgets it', async () => {
    connect();
    const first = sendMessage(ch, 'one');
    await server.open('post')[0].fail(refused('Nope', 403));
    retry(ch, first);
    expect(entries()[0].status).toBe('sending');
    const [again] = server.open('post');
    await again.answer(created(again.body, '9'));
    expect(entries()).toEqual([]);
    const second = sendMessage(ch, 'two');
    await server.open('post')[0].fail(refused('Nope', 403));
    discard(ch, second);
    expect(entries()).toEqual([]);
    // Deleted at once: a deleted message must not go out after a restart.
    expect(stored()).toEqual([]);
  });

  it('a queued message deleted while a sent one waits to leave storage is gone from storage at once', async () => {
    vi.useFakeTimers();
    connect();
    sendMessage(ch, 'sent');
    const [post] = server.open('post');
    await post.answer(created(post.body, '9'));
    setOutboxConnected(false);
    const queued = sendMessage(ch, 'changed my mind');
    expect(stored().map((s) => s.content)).toEqual(['changed my mind']);
    discard(ch, queued);
    expect(stored()).toEqual([]);
    vi.advanceTimersByTime(REMOVAL_WRITE_DELAY_MS);
    expect(stored()).toEqual([]);
  });
});

describe('stored outbox', () => {
  it('holds queued, sending and failed entries; files not uploaded by name only', async () => {
    sendMessage(ch, 'offline'); // not connected: queued
    connect();
    sendMessage(ch, 'with file', [file('a.txt'), file('b.txt')]);
    await server.open('upload')[0].answer(attachment('101', 'a.txt'));
    sendMessage('11', 'refused');
    await settle();
    const refusedPost = server.open('post').find((r) => r.path === '/channels/11/messages')!;
    await refusedPost.fail(refused('Nope'));
    const byText = Object.fromEntries(stored().map((s) => [s.content, s]));
    expect(byText.offline).toMatchObject({ status: 'queued', error: null, account: A, attachments: [], missing: [] });
    expect(byText['with file']).toMatchObject({
      status: 'queued',
      attachments: [attachment('101', 'a.txt')],
      missing: ['b.txt'],
    });
    expect(byText.refused).toMatchObject({ status: 'failed', error: 'Nope' });
  });

  it('restores per account: failed stays failed, files cut off name themselves, other accounts are kept', async () => {
    vi.useFakeTimers();
    const base = { replyToId: undefined, createdAt: 1, encrypted: false, sealed: [], error: null };
    saveStored('outbox', [
      { ...base, nonce: 'n1', channelId: ch, content: 'mine', status: 'queued', account: A, attachments: [], missing: [] },
      {
        ...base,
        nonce: 'n2',
        channelId: ch,
        content: 'cut',
        status: 'queued',
        account: A,
        attachments: [attachment('7', 'a.txt')],
        sealed: [null],
        missing: ['b.png', 'c.txt'],
      },
      {
        ...base,
        nonce: 'n3',
        channelId: ch,
        content: 'bad',
        status: 'failed',
        error: 'Nope',
        account: A,
        attachments: [],
        missing: [],
      },
      { ...base, nonce: 'n4', channelId: ch, content: 'theirs', status: 'queued', account: B, attachments: [], missing: [] },
      {
        ...base,
        nonce: 'n5',
        channelId: ch,
        content: 'elsewhere',
        status: 'queued',
        account: { ...A, origin: 'http://b.test' },
        attachments: [],
        missing: [],
      },
      { nonce: 'junk' },
    ]);
    connect();
    expect(entries().map((e) => [e.content, e.status, e.error])).toEqual([
      ['mine', 'sending', null],
      ['cut', 'failed', 'Not uploaded before Velko closed: b.png, c.txt'],
      ['bad', 'failed', 'Nope'],
    ]);
    expect(entries()[1].uploads).toMatchObject([{ name: 'a.txt', progress: 1, attachment: { id: '7' } }]);
    const [post] = server.open('post');
    expect(post.body).toMatchObject({ content: 'mine' });
    await post.answer(created(post.body, '40'));
    // A sent entry leaves storage within the removal delay (posting it again would be answered by its nonce) ...
    expect(stored().map((s) => s.nonce)).toContain('n1');
    vi.advanceTimersByTime(REMOVAL_WRITE_DELAY_MS);
    // ... and that write keeps the other accounts' entries (and drops what was unreadable).
    expect(
      stored()
        .map((s) => s.nonce)
        .sort(),
    ).toEqual(['n2', 'n3', 'n4', 'n5']);
  });

  it('never stores the text of an encrypted conversation, and never sends it in the clear', async () => {
    server.state.encrypted.add(ch);
    connect();
    sendMessage(ch, 'secret');
    expect(entries()[0]).toMatchObject({ status: 'failed', error: LOCKED_TEXT });
    expect(server.requests).toEqual([]);
    expect(JSON.stringify(localStorage)).not.toContain('secret');
  });

  it('queued offline, an entry is sealed at once; one that could not be sealed fails once encryption is off, and Retry sends it unencrypted', async () => {
    const envelope = { v: 1 as const, iv: 'aXY=', ct: 'Y3Q=', sk: 'a'.repeat(32), rk: 'b'.repeat(32) };
    // Their keys are not known yet for the second: sealing it needs the network.
    const seal = vi.fn(async (_channelId: string, plain: { c: string }) => {
      if (plain.c === 'second secret') throw networkError();
      return envelope;
    });
    const undo = setMessageSealer({ seal, sealFile: vi.fn(), rememberPlain: vi.fn() });
    server.state.encrypted.add(ch);
    sendMessage(ch, 'first secret');
    const second = sendMessage(ch, 'second secret');
    await settle();
    expect(stored().map((s) => s.envelope ?? null)).toEqual([envelope]);
    expect(JSON.stringify(localStorage)).not.toContain('secret');
    server.state.encrypted.delete(ch);
    connect();
    const [post] = server.open('post');
    expect(post.body).toMatchObject({ e2e: envelope });
    expect(post.body).not.toHaveProperty('content');
    await post.answer(created(post.body, '40'));
    expect(entries()[0]).toMatchObject({ status: 'failed', error: ENCRYPTION_OFF_TEXT });
    retry(ch, second);
    expect(server.open('post')[0].body).toMatchObject({ content: 'second secret' });
    undo();
  });
});

describe('order and retries', () => {
  it('posts one entry of a channel at a time, oldest first, whatever order the answers come in', async () => {
    sendMessage(ch, 'a');
    sendMessage(ch, 'b');
    sendMessage('11', 'x');
    sendMessage(ch, 'c');
    expect(entries().map((e) => e.status)).toEqual(['queued', 'queued', 'queued']);
    connect();
    const open = () =>
      server
        .open('post')
        .map((r) => (r.body as any).content)
        .sort();
    expect(open()).toEqual(['a', 'x']);
    for (const text of ['b', 'c']) {
      const head = server.open('post').find((r) => r.path === '/channels/10/messages')!;
      await head.answer(created(head.body, String(text.charCodeAt(0))));
      expect(open()).toContain(text);
      expect(open().filter((t) => t !== 'x')).toEqual([text]);
    }
  });

  it('a message sent with files does not hold up a later text in the same channel', async () => {
    connect();
    sendMessage(ch, 'file', [file()]);
    sendMessage(ch, 'text');
    expect(server.open('post').map((r) => (r.body as any).content)).toEqual(['text']);
  });

  it('a network failure while connected is retried after 1 s, doubling to 30 s; the line behind it waits', async () => {
    vi.useFakeTimers();
    connect();
    sendMessage(ch, 'a');
    sendMessage(ch, 'b');
    const waits: number[] = [];
    for (let i = 0; i < 7; i++) {
      await server.open('post')[0].fail(networkError());
      expect(entries().map((e) => e.status)).toEqual(['queued', 'sending']);
      let waited = 0;
      while (server.open('post').length === 0) {
        await vi.advanceTimersByTimeAsync(500);
        waited += 500;
      }
      expect((server.open('post')[0].body as any).content).toBe('a');
      waits.push(waited);
    }
    expect(waits).toEqual([1000, 2000, 4000, 8000, 16000, 30000, 30000]);
  });

  it('an entry settled by its broadcast while waiting for a retry releases the line behind it at once', async () => {
    vi.useFakeTimers();
    const { onCreated } = await import('./cache');
    connect();
    sendMessage(ch, 'a');
    sendMessage(ch, 'b');
    const [lost] = server.open('post');
    await lost.fail(networkError()); // the POST ran; its answer was lost
    expect(server.open('post')).toEqual([]);
    onCreated(created(lost.body, '5'));
    expect(server.open('post').map((r) => (r.body as any).content)).toEqual(['b']);
    await vi.advanceTimersByTimeAsync(5000);
    expect(server.open('post')).toHaveLength(1);
  });

  it('offline, nothing is retried until the gateway connects again', async () => {
    vi.useFakeTimers();
    connect();
    sendMessage(ch, 'a');
    setOutboxConnected(false);
    await server.open('post')[0].fail(networkError());
    await vi.advanceTimersByTimeAsync(60_000);
    expect(server.open('post')).toEqual([]);
    connect();
    expect(server.open('post')).toHaveLength(1);
  });

  it('the POST answer and the broadcast settle the entry whichever comes first, once', async () => {
    const { onCreated } = await import('./cache');
    connect();
    sendMessage(ch, 'a');
    const [post] = server.open('post');
    onCreated(created(post.body, '5'));
    expect(entries()).toEqual([]);
    await post.answer(created(post.body, '5'));
    expect(server.open()).toEqual([]);
  });
  // The gateway can tell of my message, and of its deletion by a moderator or by me on another
  // device, before my POST's answer lands: the answer must not bring the message back.
  it.each<[string, Array<'create' | 'delete'>]>([
    ['its create, then its delete', ['create', 'delete']],
    ['its delete, then its create', ['delete', 'create']],
    ['its delete alone', ['delete']],
  ])('a message deleted before its POST is answered stays deleted (%s)', async (_what, events) => {
    void ensureLoaded(ch);
    await server.open('get')[0].answer({ messages: [message('1', { channelId: ch })] });
    connect();
    sendMessage(ch, 'removed at once');
    const [post] = server.open('post');
    const sent = created(post.body, '5');
    for (const event of events) {
      if (event === 'create') onCreated(sent);
      else onDeleted(ch, sent.id);
    }
    const bumpsBefore = server.bumped.length;
    await post.answer(sent);
    expect(findMessage(ch, '5')).toBeUndefined();
    expect(entries()).toEqual([]);
    // Nor does it become the channel's last message (an unread mark for a message nobody can see).
    expect(server.bumped.slice(bumpsBefore)).toEqual([]);
  });
});

describe('accounts', () => {
  it('a send whose account changed mid-flight stops: B never posts A’s message, A’s goes out on return', async () => {
    connect();
    sendMessage(ch, 'from A', [file()]);
    const [upload] = server.open('upload');
    // Forced sign-out of A, sign-in as B.
    closeOutbox(false);
    server.state.account = B;
    connect();
    await upload.answer(attachment('101'));
    expect(server.open('post')).toEqual([]);
    expect(entries()).toEqual([]);
    sendMessage(ch, 'from B');
    const bPost = server.open('post')[0];
    expect(bPost.body).toMatchObject({ content: 'from B' });
    await bPost.answer(created(bPost.body, '8'));
    closeOutbox(false);
    server.state.account = A;
    connect();
    expect(entries()).toMatchObject([{ content: 'from A', status: 'failed', error: 'Not uploaded before Velko closed: a.txt' }]);
  });

  it('a queued text of A waits through B and goes out once A is back', async () => {
    sendMessage(ch, 'from A');
    closeOutbox(false);
    server.state.account = B;
    connect();
    expect(server.open()).toEqual([]);
    expect(unsentCount()).toBe(0);
    closeOutbox(false);
    server.state.account = A;
    connect();
    expect(server.open('post').map((r) => r.body)).toMatchObject([{ content: 'from A' }]);
  });

  it('a chosen log out deletes the account’s entries', () => {
    sendMessage(ch, 'gone');
    expect(unsentCount()).toBe(1);
    closeOutbox(true);
    expect(stored()).toEqual([]);
  });
});
