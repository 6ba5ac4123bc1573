// A fake server for the cache's and the outbox's tests: every request waits
// until the test answers it, in whatever order the test picks.
import { ApiError } from '../api/errors';
import { messageRecord, type Attachment, type Id, type Message, type User } from '../stores/records';
import type { MessagesIo } from './io';
import type { OutboxAccount } from './types';

export interface FakeRequest {
  kind: 'get' | 'post' | 'upload';
  path: string;
  body: unknown;
  name?: string;
  /** An upload's progress callback: the test reports fractions through it. */
  progress?: (fraction: number) => void;
  settled: boolean;
  answer(value: unknown): Promise<void>;
  fail(error: unknown): Promise<void>;
}

export const networkError = () => new ApiError({ code: 'NETWORK', message: "Can't reach the server", status: 0 });
export const uploadNetworkError = () =>
  new ApiError({ code: 'NETWORK', message: 'Upload failed — check your connection', status: 0 });
export const refused = (message = 'Message cannot be empty', status = 400) =>
  new ApiError({ code: 'VALIDATION', message, status });

/** Let the promise chains that wait on an answer run (works under fake timers too). */
export async function settle(): Promise<void> {
  for (let i = 0; i < 30; i++) await Promise.resolve();
}
const flush = settle;

export function message(id: Id, extra: Partial<Message> = {}): Message {
  return messageRecord({
    id,
    channelId: '10',
    authorId: '2',
    content: `m${id}`,
    createdAt: '2026-01-01T00:00:00.000Z',
    ...extra,
  });
}

/** Messages with ids from..to (inclusive), ascending. */
export function run(from: number, to: number, extra: Partial<Message> = {}): Message[] {
  const out: Message[] = [];
  for (let i = from; i <= to; i++) out.push(message(String(i), extra));
  return out;
}

export function attachment(id: Id, filename = 'a.txt'): Attachment {
  return { id, filename, contentType: 'text/plain', size: 1, url: `/files/${id}` };
}

export function fakeServer() {
  const requests: FakeRequest[] = [];
  const laters: Array<() => void> = [];
  const frames: Array<() => void> = [];
  const users: User[] = [];
  const bumped: Array<[Id, Id]> = [];
  const state = {
    account: { origin: 'http://a.test', userId: '1' } as OutboxAccount | null,
    lastMessageId: {} as Record<Id, Id>,
    encrypted: new Set<Id>(),
  };

  function request<T>(
    kind: FakeRequest['kind'],
    path: string,
    body: unknown,
    name?: string,
  ): { promise: Promise<T>; req: FakeRequest } {
    let resolve!: (v: T) => void;
    let reject!: (e: unknown) => void;
    const promise = new Promise<T>((res, rej) => {
      resolve = res;
      reject = rej;
    });
    const req: FakeRequest = {
      kind,
      path,
      body,
      name,
      settled: false,
      async answer(value) {
        req.settled = true;
        resolve(value as T);
        await flush();
      },
      async fail(error) {
        req.settled = true;
        reject(error);
        await flush();
      },
    };
    requests.push(req);
    return { promise, req };
  }

  const io: MessagesIo = {
    get: <T>(path: string) => request<T>('get', path, undefined).promise,
    post: <T>(path: string, body: unknown) => request<T>('post', path, body).promise,
    upload(path, _file, name, onProgress) {
      const { promise, req } = request<Attachment>('upload', path, undefined, name);
      req.progress = onProgress;
      return {
        promise,
        abort: () => {
          if (!req.settled) void req.fail(new ApiError({ code: 'ABORTED', message: 'Upload cancelled', status: 0 }));
        },
      };
    },
    account: () => state.account,
    upsertUsers: (list) => users.push(...list),
    bumpChannel: (c, m) => bumped.push([c, m]),
    clearTyping: () => {},
    lastMessageId: (c) => state.lastMessageId[c] ?? null,
    isEncrypted: (c) => state.encrypted.has(c),
    later: (fn) => laters.push(fn),
    nextFrame: (fn) => frames.push(fn),
  };

  return {
    io,
    state,
    requests,
    users,
    bumped,
    /** Requests not answered yet, optionally of one kind. */
    open(kind?: FakeRequest['kind']): FakeRequest[] {
      return requests.filter((r) => !r.settled && (!kind || r.kind === kind));
    },
    /** Run the tasks queued after the current one (window trims). */
    runLater() {
      for (const fn of laters.splice(0)) fn();
    },
    runFrame() {
      for (const fn of frames.splice(0)) fn();
    },
    /** Callbacks waiting for the next frame. */
    framesRequested: () => frames.length,
  };
}

export type FakeServer = ReturnType<typeof fakeServer>;
