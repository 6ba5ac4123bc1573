import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { ApiError } from '../api/errors';
import {
  codeInput,
  createMetaLookup,
  emptyFields,
  failureOutcome,
  fieldsForMode,
  initialMode,
  requestFor,
  serverNameForSubtitle,
  validate,
  type AuthMode,
  type SignInFields,
} from './signInLogic';

const form = (f: Partial<SignInFields>): SignInFields => ({ ...emptyFields, ...f });

const validRegister = { email: 'ana@example.org', username: 'ana.b_1', password: '12345678' };

describe('validation per mode', () => {
  it.each<[AuthMode, Partial<SignInFields>, Record<string, string>]>([
    ['login', {}, { login: 'Required', password: 'Required' }],
    ['login', { login: 'ana', password: ' ' }, {}], // passwords go as typed
    ['register', validRegister, {}],
    ['register', { ...validRegister, email: 'ana@example' }, { email: 'Enter a valid email' }],
    ['register', { ...validRegister, email: 'a na@example.org' }, { email: 'Enter a valid email' }],
    ['register', { ...validRegister, email: ' ana@example.org' }, { email: 'Enter a valid email' }], // checked as typed
    ['register', { ...validRegister, username: 'a' }, { username: '2–32 letters, numbers, _ or .' }],
    ['register', { ...validRegister, username: 'x'.repeat(33) }, { username: '2–32 letters, numbers, _ or .' }],
    ['register', { ...validRegister, username: 'ana-b' }, { username: '2–32 letters, numbers, _ or .' }],
    ['register', { ...validRegister, username: 'AnaB' }, {}],
    ['register', { ...validRegister, password: '1234567' }, { password: 'At least 8 characters' }],
    [
      'register',
      {},
      { email: 'Enter a valid email', username: '2–32 letters, numbers, _ or .', password: 'At least 8 characters' },
    ],
    ['verifySignup', { code: ' 123456 ' }, {}],
    ['verifySignup', { code: '12345' }, { code: 'Enter the 6-digit code' }],
    ['verifySignup', { code: '12345a' }, { code: 'Enter the 6-digit code' }],
    ['forgot', { email: '  ana@example.org ' }, {}], // trimmed here
    ['forgot', { email: 'ana' }, { email: 'Enter a valid email' }],
    ['reset', { code: '654321', newPassword: 'abcdefgh' }, {}],
    ['reset', { code: '', newPassword: 'short' }, { code: 'Enter the 6-digit code', newPassword: 'At least 8 characters' }],
  ])('%s with %j → %j', (mode, fields, errors) => {
    expect(validate(mode, form(fields))).toEqual(errors);
  });

  it('the code field keeps digits only, at most six', () => {
    expect(codeInput('12 3-4a56789')).toBe('123456');
    expect(codeInput('abc')).toBe('');
  });
});

describe('request bodies', () => {
  it('register trims the e-mail and sends a display name only when one is given', () => {
    expect(requestFor('register', form({ ...validRegister, email: ' ana@example.org ', displayName: '  ' }))).toEqual({
      kind: 'register',
      body: { email: 'ana@example.org', username: 'ana.b_1', password: '12345678' },
    });
    expect(requestFor('register', form({ ...validRegister, displayName: ' Ana ' })).body).toMatchObject({ displayName: 'Ana' });
  });

  it('verify, forgot and reset trim e-mail and code; passwords go as typed', () => {
    const f = form({ email: ' a@b.co ', code: ' 123456 ', newPassword: ' pass word ' });
    expect(requestFor('verifySignup', f)).toEqual({ kind: 'verify', body: { email: 'a@b.co', code: '123456' } });
    expect(requestFor('forgot', f)).toEqual({ kind: 'forgot', body: { email: 'a@b.co' } });
    expect(requestFor('reset', f)).toEqual({
      kind: 'reset',
      body: { email: 'a@b.co', code: '123456', newPassword: ' pass word ' },
    });
  });
});

describe('error mapping, in order', () => {
  const address = 'http://127.0.0.1:9';
  it.each<[string, unknown, ReturnType<typeof failureOutcome>]>([
    [
      'field messages win, even on a network code',
      new ApiError({ code: 'NETWORK', message: 'x', status: 0, fields: { username: 'That username is taken' } }),
      { fieldErrors: { username: 'That username is taken' } },
    ],
    [
      'a network failure reopens the server field and names the address',
      new ApiError({ code: 'NETWORK', message: "Can't reach the server", status: 0 }),
      { openServer: true, formError: "Can't reach http://127.0.0.1:9. Is the server running?" },
    ],
    [
      'no answer within the time limit says the server is slow, not gone',
      new ApiError({ code: 'TIMEOUT', message: 'The server is slow to answer', status: 0 }),
      { openServer: true, formError: 'http://127.0.0.1:9 is slow to answer. Try again in a moment.' },
    ],
    [
      'any other server error shows its message',
      new ApiError({ code: 'INVALID_CREDENTIALS', message: 'Wrong email/username or password', status: 401 }),
      { formError: 'Wrong email/username or password' },
    ],
    ['anything else', new TypeError('boom'), { formError: 'Something went wrong' }],
  ])('%s', (_name, error, outcome) => {
    expect(failureOutcome(error, address)).toEqual(outcome);
  });
});

describe('modes and texts', () => {
  it.each([
    ['?signup', 'register'],
    ['?signup=1&x=2', 'register'],
    ['?x=1', 'login'],
    ['', 'login'],
  ])('page query %j opens in %s', (search, mode) => {
    expect(initialMode(search)).toBe(mode);
  });

  it('going to forgot copies an e-mail typed as login into an empty e-mail field only', () => {
    expect(fieldsForMode('forgot', form({ login: ' ana@example.org ' })).email).toBe('ana@example.org');
    expect(fieldsForMode('forgot', form({ login: 'ana' })).email).toBe('');
    expect(fieldsForMode('forgot', form({ login: 'ana@example.org', email: 'kept@x.io' })).email).toBe('kept@x.io');
    expect(fieldsForMode('register', form({ login: 'ana@example.org' })).email).toBe('');
  });

  it.each([
    [null, null],
    [{ name: 'Velko' }, null],
    [{ name: 'Velko 2.0' }, null],
    [{ name: '' }, null],
    [{ name: 'Night Owls' }, 'Night Owls'],
  ])('server description %j names %j in the subtitle', (meta, name) => {
    expect(serverNameForSubtitle(meta)).toBe(name);
  });
});

describe('server description look-up', () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => vi.useRealTimers());

  it('waits 300 ms of quiet, asks once for the latest text and ignores older answers', async () => {
    const answers: Record<string, (v: unknown) => void> = {};
    const fetchMeta = vi.fn((address: string) => new Promise<any>((ok) => (answers[address] = ok)));
    const onMeta = vi.fn();
    const lookup = createMetaLookup(fetchMeta, onMeta);

    lookup.update('chat.example.org'); // no scheme: nothing at all
    lookup.update('https://a.example');
    await vi.advanceTimersByTimeAsync(299);
    lookup.update('https://b.example/'); // cancels the wait for a.example
    await vi.advanceTimersByTimeAsync(299);
    expect(fetchMeta).not.toHaveBeenCalled();
    await vi.advanceTimersByTimeAsync(1);
    expect(fetchMeta).toHaveBeenCalledTimes(1);
    expect(fetchMeta).toHaveBeenLastCalledWith('https://b.example');

    lookup.update('https://c.example');
    await vi.advanceTimersByTimeAsync(300);
    answers['https://b.example']({ name: 'B' }); // too late: c.example is the latest text
    answers['https://c.example']({ name: 'C' });
    await vi.advanceTimersByTimeAsync(0);
    expect(onMeta.mock.calls).toEqual([[{ name: 'C' }]]);
  });

  it('editing the text into something that is no address drops the pending wait and an answer on its way', async () => {
    const answers: Record<string, (v: unknown) => void> = {};
    const fetchMeta = vi.fn((address: string) => new Promise<any>((ok) => (answers[address] = ok)));
    const onMeta = vi.fn();
    const lookup = createMetaLookup(fetchMeta, onMeta);

    lookup.update('https://a.example');
    await vi.advanceTimersByTimeAsync(200);
    lookup.update('htps://a.example');
    await vi.advanceTimersByTimeAsync(1000);
    expect(fetchMeta).not.toHaveBeenCalled();

    lookup.update('https://b.example');
    await vi.advanceTimersByTimeAsync(300);
    expect(fetchMeta).toHaveBeenCalledTimes(1);
    lookup.update('b.example'); // the scheme deleted while b.example is being asked
    answers['https://b.example']({ name: 'B' });
    await vi.advanceTimersByTimeAsync(0);
    expect(onMeta).not.toHaveBeenCalled();
  });

  it('a failed look-up clears the description', async () => {
    const onMeta = vi.fn();
    const lookup = createMetaLookup(() => Promise.reject(new Error('down')), onMeta);
    lookup.update('http://127.0.0.1:9');
    await vi.advanceTimersByTimeAsync(300);
    expect(onMeta).toHaveBeenCalledWith(null);
  });

  it('a text without http:// or https:// makes no request and keeps the last description', async () => {
    const fetchMeta = vi.fn(async () => ({ name: 'X' }));
    const onMeta = vi.fn();
    const lookup = createMetaLookup(fetchMeta, onMeta);
    for (const text of ['chat.example.org', 'ftp://x', 'http://', ' https:// ']) lookup.update(text);
    await vi.advanceTimersByTimeAsync(1000);
    expect(fetchMeta).not.toHaveBeenCalled();
    expect(onMeta).not.toHaveBeenCalled();
  });
});
