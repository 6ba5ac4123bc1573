import { afterEach, describe, expect, it, vi } from 'vitest';
import { refreshTokenKey } from './address';
import { uploadFileWith } from './client';
import { TokenManager } from './tokenManager';
import { memorySecrets } from './testing';

// The real frame and its policy are proven in the browser and shell tests;
// here the request is the fake below, and the frame's refusal a flag.
const confinement = vi.hoisted(() => ({ refused: false, released: 0 }));
vi.mock('./confinedXhr', () => ({
  openConfinedXhr: () => ({
    xhr: new XMLHttpRequest(),
    refusedElsewhere: () => confinement.refused,
    release: () => (confinement.released += 1),
  }),
}));

const SERVER = 'https://chat.example.org';
const MIB = 1024 * 1024;
const UNREADABLE = { code: 'UNREADABLE', message: "The server sent an answer this client can't read" };

/** Records what the upload does and lets the test play the network's part. */
class FakeXhr {
  static last: FakeXhr | null = null;
  readyState = 0;
  status = 0;
  responseText = '';
  method = '';
  url = '';
  headers: Record<string, string> = {};
  sent: FormData | null = null;
  aborted = false;
  upload: { onprogress: ((e: { lengthComputable: boolean; loaded: number; total: number }) => void) | null } = {
    onprogress: null,
  };
  onprogress: ((e: { lengthComputable: boolean; loaded: number; total: number }) => void) | null = null;
  onload: (() => void) | null = null;
  onerror: (() => void) | null = null;
  onabort: (() => void) | null = null;
  constructor() {
    FakeXhr.last = this;
  }
  open(method: string, url: string) {
    this.method = method;
    this.url = url;
    this.readyState = 1;
  }
  setRequestHeader(name: string, value: string) {
    this.headers[name] = value;
  }
  send(body: FormData) {
    this.sent = body;
  }
  abort() {
    this.aborted = true;
    this.onabort?.();
  }
  /** The answer's headers have come and `loaded` bytes of its body, of `total` when it names its length. */
  receive(status: number, loaded: number, total?: number) {
    this.status = status;
    this.readyState = 3;
    this.onprogress?.({ lengthComputable: total !== undefined, loaded, total: total ?? 0 });
  }
  answer(status: number, text: string) {
    this.status = status;
    this.responseText = text;
    this.readyState = 4;
    this.onload?.();
  }
}

function tokens() {
  const tm = new TokenManager({
    serverUrl: SERVER,
    secrets: memorySecrets({ [refreshTokenKey(SERVER)]: 'rt' }),
    persistServerUrl: () => {},
  });
  tm.access = { token: 'acc', expiresAt: Date.now() + 3_600_000 };
  return tm;
}

async function started() {
  await vi.waitFor(() => expect(FakeXhr.last?.sent).toBeTruthy());
  return FakeXhr.last!;
}

afterEach(() => {
  vi.unstubAllGlobals();
  FakeXhr.last = null;
  confinement.refused = false;
  confinement.released = 0;
});

describe('uploadFile', () => {
  it('sends one multipart part named file with the token and reports progress', async () => {
    vi.stubGlobal('XMLHttpRequest', FakeXhr);
    const progress: number[] = [];
    const upload = uploadFileWith(tokens(), '/users/@me/avatar', new Blob(['png']), 'me.png', (f) => progress.push(f), 'PUT');
    const xhr = await started();
    expect([xhr.method, xhr.url, xhr.headers.authorization]).toEqual(['PUT', `${SERVER}/api/v1/users/@me/avatar`, 'Bearer acc']);
    expect((xhr.sent!.get('file') as File).name).toBe('me.png');
    xhr.upload.onprogress!({ lengthComputable: false, loaded: 5, total: 0 });
    xhr.upload.onprogress!({ lengthComputable: true, loaded: 1, total: 4 });
    xhr.upload.onprogress!({ lengthComputable: true, loaded: 4, total: 4 });
    xhr.answer(200, '{"id":"9"}');
    await expect(upload.promise).resolves.toEqual({ id: '9' });
    expect(progress).toEqual([0.25, 1]);
    expect(confinement.released).toBe(1);
  });

  it.each([
    [
      'a coded failure',
      (x: FakeXhr) => x.answer(413, '{"error":{"code":"TOO_LARGE","message":"File too large"}}'),
      { code: 'TOO_LARGE', message: 'File too large', status: 413 },
    ],
    [
      'an HTML failure',
      (x: FakeXhr) => x.answer(502, '<html>'),
      { code: 'INTERNAL', message: 'Upload failed (502)', status: 502 },
    ],
    [
      'a network error',
      (x: FakeXhr) => x.onerror!(),
      { code: 'NETWORK', message: 'Upload failed — check your connection', status: 0 },
    ],
    [
      "a redirect elsewhere, refused by the request's policy",
      (x: FakeXhr) => {
        confinement.refused = true;
        x.onerror!();
      },
      { code: 'REDIRECTED', message: 'The server sent this upload on to another address; it was not followed', status: 0 },
    ],
    [
      'TOKEN_EXPIRED is not retried',
      (x: FakeXhr) => x.answer(401, '{"error":{"code":"TOKEN_EXPIRED","message":"Expired"}}'),
      { code: 'TOKEN_EXPIRED', status: 401 },
    ],
  ])('%s', async (_name, act, expected) => {
    vi.stubGlobal('XMLHttpRequest', FakeXhr);
    const upload = uploadFileWith(tokens(), '/attachments', new Blob(['x']), 'x.txt');
    act(await started());
    await expect(upload.promise).rejects.toMatchObject(expected);
    expect(confinement.released).toBe(1);
  });

  it.each([
    ['whose length names 50 MB', 200, 1024, 50 * MIB, UNREADABLE],
    ['sent without a length, once 32 MiB have come', 200, 32 * MIB + 1, undefined, UNREADABLE],
    ['that fails, past the limit', 502, 64, 50 * MIB, { code: 'INTERNAL', message: 'Upload failed (502)', status: 502 }],
  ])('an answer %s is not read on', async (_name, status, loaded, total, expected) => {
    vi.stubGlobal('XMLHttpRequest', FakeXhr);
    const upload = uploadFileWith(tokens(), '/attachments', new Blob(['x']), 'x.txt');
    const xhr = await started();
    xhr.receive(status, 1024);
    expect(xhr.aborted).toBe(false);
    xhr.receive(status, loaded, total);
    expect(xhr.aborted).toBe(true);
    await expect(upload.promise).rejects.toMatchObject(expected);
    expect(confinement.released).toBe(1);
  });

  it('an answer of 32 MiB is read whole', async () => {
    vi.stubGlobal('XMLHttpRequest', FakeXhr);
    const upload = uploadFileWith(tokens(), '/attachments', new Blob(['x']), 'x.txt');
    const xhr = await started();
    xhr.receive(200, 32 * MIB, 32 * MIB);
    xhr.answer(200, '{"id":"9"}');
    expect(xhr.aborted).toBe(false);
    await expect(upload.promise).resolves.toEqual({ id: '9' });
  });

  it('abort cancels a running upload', async () => {
    vi.stubGlobal('XMLHttpRequest', FakeXhr);
    const upload = uploadFileWith(tokens(), '/attachments', new Blob(['x']), 'x.txt');
    const xhr = await started();
    upload.abort();
    expect(xhr.aborted).toBe(true);
    await expect(upload.promise).rejects.toMatchObject({ code: 'ABORTED', message: 'Upload cancelled', status: 0 });
  });

  it('abort before the token arrives settles at once and never opens the request', async () => {
    vi.stubGlobal('XMLHttpRequest', FakeXhr);
    const tm = tokens();
    tm.access = null;
    let release!: (v: string) => void;
    vi.spyOn(tm, 'token').mockReturnValue(new Promise((r) => (release = r)));
    const upload = uploadFileWith(tm, '/attachments', new Blob(['x']), 'x.txt');
    upload.abort();
    await expect(upload.promise).rejects.toMatchObject({ code: 'ABORTED' });
    release('late');
    await Promise.resolve();
    expect(FakeXhr.last).toBeNull(); // no request was made
  });
});
