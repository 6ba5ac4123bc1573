import { after, before, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { start, type Client } from './helpers.js';

let c: Client;
before(async () => {
  c = await start();
});
after(() => c.server.close());

describe('sign-in and token refresh', () => {
  it('rotates refresh tokens: the old one works within the grace period, not after, and its reuse ends the device session', async () => {
    const first = await c.login('demo');
    assert.equal(typeof first.accessToken, 'string');
    assert.ok(first.accessTokenExpiresAt > Date.now());

    const second = await c.rest('POST', '/auth/refresh', { refreshToken: first.refreshToken });
    assert.equal(second.status, 200);
    assert.notEqual(second.body.refreshToken, first.refreshToken);

    // Two tabs refreshing at once: the old token still answers within the grace period.
    const racing = await c.rest('POST', '/auth/refresh', { refreshToken: first.refreshToken });
    assert.equal(racing.status, 200);

    await c.control('POST', '/clock', { advanceMs: 11_000 });
    const late = await c.rest('POST', '/auth/refresh', { refreshToken: first.refreshToken });
    assert.equal(late.status, 401);
    assert.equal(late.body.error.code, 'UNAUTHORIZED');
    // Reuse after the grace period looks like theft: the successors are revoked too.
    const successor = await c.rest('POST', '/auth/refresh', { refreshToken: second.body.refreshToken });
    assert.equal(successor.status, 401);
    assert.equal((await c.rest('GET', '/users/@me', undefined, second.body.accessToken)).status, 401);
  });

  it('logout ends the device session named by the bearer token or, without one, by the refresh token, rotated or not', async () => {
    const bearer = await c.login('kai');
    assert.equal((await c.rest('POST', '/auth/logout', undefined, bearer.accessToken)).status, 204);
    assert.equal((await c.rest('POST', '/auth/refresh', { refreshToken: bearer.refreshToken })).status, 401);

    const first = await c.login('kai');
    const rotated = await c.rest('POST', '/auth/refresh', { refreshToken: first.refreshToken });
    const other = await c.login('kai');
    // The client's refresh hung after the server rotated: the old token still names the session.
    assert.equal((await c.rest('POST', '/auth/logout', { refreshToken: first.refreshToken })).status, 204);
    assert.equal((await c.rest('GET', '/users/@me', undefined, rotated.body.accessToken)).status, 401);
    assert.equal((await c.rest('POST', '/auth/refresh', { refreshToken: rotated.body.refreshToken })).status, 401);
    assert.equal((await c.rest('GET', '/users/@me', undefined, other.accessToken)).status, 200, 'other device sessions stay');

    const unknown = await c.rest('POST', '/auth/logout', { refreshToken: first.refreshToken });
    assert.equal(unknown.status, 401);
    assert.equal(unknown.body.error.code, 'UNAUTHORIZED');
    assert.equal((await c.rest('POST', '/auth/logout', {})).body.error.code, 'VALIDATION');
    assert.equal((await c.rest('POST', '/auth/logout', undefined, 'not-a-token')).status, 401);
  });

  it('an access token past its lifetime answers TOKEN_EXPIRED, other bad tokens UNAUTHORIZED', async () => {
    const t = await c.login('mira');
    assert.equal((await c.rest('GET', '/users/@me', undefined, t.accessToken)).status, 200);
    await c.control('POST', '/clock', { advanceMs: 901_000 });
    const cases: [string | undefined, number, string][] = [
      [t.accessToken, 401, 'TOKEN_EXPIRED'],
      ['not-a-token', 401, 'UNAUTHORIZED'],
      [undefined, 401, 'UNAUTHORIZED'],
    ];
    for (const [token, status, code] of cases) {
      const a = await c.rest('GET', '/users/@me', undefined, token);
      assert.equal(a.status, status);
      assert.equal(a.body.error.code, code);
    }
    const renewed = await c.rest('POST', '/auth/refresh', { refreshToken: t.refreshToken });
    assert.equal((await c.rest('GET', '/users/@me', undefined, renewed.body.accessToken)).body.username, 'mira');
  });

  it('refuses a wrong password without telling whether the account exists', async () => {
    const wrong = await c.rest('POST', '/auth/login', { login: 'demo', password: 'nope' });
    const nobody = await c.rest('POST', '/auth/login', { login: 'nobody@velko.test', password: 'nope' });
    assert.equal(wrong.status, 401);
    assert.deepEqual(wrong.body, nobody.body);
  });

  it('limits failed sign-ins per account and address: other forms of the login share the budget, other addresses keep theirs', async () => {
    const fresh = await start({ seed: 'demo' });
    try {
      const attempt = (from: string, login: string, password = 'wrong guess') =>
        fresh.postFrom(from, '/auth/login', { login, password });
      // An attacker alternating the username and the e-mail spends one budget.
      const forms = ['kai', 'KAI@velko.test', 'Kai', 'kai@VELKO.test'];
      for (let i = 0; i < 10; i++) assert.equal((await attempt('127.0.0.2', forms[i % 4])).status, 401, `attempt ${i + 1}`);
      const limited = await attempt('127.0.0.2', 'kai@velko.test');
      assert.equal(limited.status, 429);
      assert.ok(limited.body.error.retryAfterMs > 0);
      assert.equal((await attempt('127.0.0.2', 'kai', 'velko-demo')).status, 429, 'no answer about the password while limited');
      // The owner, elsewhere, still signs in; so does the attacker's address for other accounts.
      assert.equal((await attempt('127.0.0.1', 'kai', 'velko-demo')).status, 200);
      assert.equal((await attempt('127.0.0.1', 'kai@velko.test', 'velko-demo')).status, 200);
      assert.equal((await attempt('127.0.0.2', 'lena', 'velko-demo')).status, 200);
      // One address spraying many accounts, existing or not, runs out too.
      let status = 0;
      let n = 0;
      for (; n < 200 && status !== 429; n++) status = (await attempt('127.0.0.3', `nobody${n}`)).status;
      assert.equal(status, 429);
      assert.ok(n > 10 && n <= 101, `limited after ${n} attempts`);
    } finally {
      await fresh.server.close();
    }
  });

  it('registers with the e-mailed code, then resets the password with another', async () => {
    const email = 'newbie@velko.test';
    const pending = await c.rest('POST', '/auth/register', {
      email: ' NewBie@velko.test ',
      username: 'newbie',
      password: 'long enough',
      deviceName: 'test',
    });
    assert.deepEqual(pending.body, { pending: true, email });
    const code = (await c.control('GET', `/mail?to=${email}`)).body.at(-1).code;
    const wrong = await c.rest('POST', '/auth/register/verify', { email, code: code === '000000' ? '111111' : '000000' });
    assert.equal(wrong.body.error.code, 'VALIDATION');
    assert.ok(wrong.body.error.fields.code);
    const signed = await c.rest('POST', '/auth/register/verify', { email, code });
    assert.equal(signed.status, 200);
    assert.equal((await c.rest('GET', '/users/@me', undefined, signed.body.accessToken)).body.email, email);

    assert.equal((await c.rest('POST', '/auth/forgot', { email })).status, 204);
    const resetCode = (await c.control('GET', `/mail?to=${email}`)).body.at(-1).code;
    const reset = await c.rest('POST', '/auth/reset', { email, code: resetCode, newPassword: 'another one' });
    assert.equal(reset.status, 200);
    // The reset ends the other sessions and the new password signs in.
    assert.equal((await c.rest('GET', '/users/@me', undefined, signed.body.accessToken)).status, 401);
    assert.ok((await c.login('newbie', 'another one')).accessToken);
  });

  it('keeps secrets out of the request log', async () => {
    await c.control('DELETE', '/requests');
    await c.rest('POST', '/auth/login', { login: 'demo', password: 'velko-demo' });
    const log = (await c.control('GET', '/requests')).body;
    assert.equal(log.length, 1);
    assert.deepEqual(JSON.parse(log[0].body), { login: 'demo', password: '[redacted]' });
    assert.equal(log[0].path, '/api/v1/auth/login');
  });
});

describe('bad input', () => {
  it('validation errors name each failing field', async () => {
    const t = (await c.login('demo')).accessToken;
    const cases: [string, string, unknown, Record<string, string>][] = [
      [
        'POST',
        '/auth/register',
        { email: 'nope', username: 'Bad Name!', password: 'short' },
        {
          email: 'Enter a valid email',
          username: 'Only letters, numbers, underscores and periods',
          password: 'At least 8 characters',
        },
      ],
      [
        'POST',
        '/auth/register',
        { email: 'x@y.zz', username: 'a..b', password: 'long enough' },
        { username: 'No consecutive periods' },
      ],
      ['POST', '/auth/register/verify', { email: 'x@y.zz', code: '12ab' }, { code: 'Enter the 6-digit code' }],
      ['POST', '/auth/login', {}, { login: 'Required', password: 'Required' }],
      ['POST', '/auth/refresh', { refreshToken: 'short' }, { refreshToken: 'At least 20 characters' }],
      [
        'PATCH',
        '/users/@me',
        { avatarColor: 'red', bio: 'x'.repeat(191) },
        { avatarColor: 'Must be a colour like #5B8DEF', bio: 'At most 190 characters' },
      ],
      ['POST', '/spaces', { name: '   ' }, { name: 'Required' }],
      ['POST', '/dms', { recipientIds: ['12x'] }, { 'recipientIds.0': 'invalid id' }],
      ['POST', '/relationships', { username: 'no such person' }, { username: 'Only letters, numbers, underscores and periods' }],
    ];
    for (const [method, path, body, fields] of cases) {
      const a = await c.rest(method, path, body, t);
      assert.equal(a.status, 400, `${method} ${path}`);
      assert.equal(a.body.error.code, 'VALIDATION');
      assert.deepEqual(a.body.error.fields, fields, `${method} ${path}`);
      assert.equal(typeof a.body.error.message, 'string');
    }
  });

  it('answers malformed, oversized and unknown requests with the error body', async () => {
    const json = { 'content-type': 'application/json' };
    const cases: [string, string, { body?: string; headers?: Record<string, string> }, number, string][] = [
      ['POST', '/api/v1/auth/login', { body: '{"login":', headers: json }, 400, 'VALIDATION'],
      ['POST', '/api/v1/auth/login', { body: '[1,2]', headers: json }, 400, 'VALIDATION'],
      [
        'POST',
        '/api/v1/auth/login',
        { body: JSON.stringify({ login: 'x'.repeat(2 * 1024 * 1024) }), headers: json },
        413,
        'PAYLOAD_TOO_LARGE',
      ],
      ['GET', '/api/v1/no/such/route', {}, 404, 'NOT_FOUND'],
      ['GET', '/nothing-here', {}, 404, 'NOT_FOUND'],
      ['DELETE', '/api/v1/meta', {}, 405, 'METHOD_NOT_ALLOWED'],
      ['GET', '/__control/stats', {}, 404, 'NOT_FOUND'],
    ];
    const plain = await start({ seed: 'empty', control: false });
    try {
      for (const [method, path, init, status, code] of cases) {
        const a = await plain.raw(method, path, init);
        assert.equal(a.status, status, `${method} ${path}`);
        assert.equal(a.body.error.code, code, `${method} ${path}`);
        assert.deepEqual(Object.keys(a.body.error).sort().slice(0, 3), ['code', 'fields', 'message']);
      }
    } finally {
      await plain.server.close();
    }
  });

  it('allows the app origins and loopback pages, on preflights, answers, errors and files', async () => {
    const cases: [string, boolean][] = [
      ['velko://app', true],
      ['http://127.0.0.1:5173', true],
      ['http://127.0.0.1:41234', true],
      ['http://localhost:8080', true],
      ['https://evil.example', false],
      ['http://127.0.0.1.evil.example', false],
    ];
    for (const [origin, allowed] of cases) {
      const pre = await c.raw('OPTIONS', '/api/v1/users/@me', {
        headers: {
          Origin: origin,
          'Access-Control-Request-Method': 'PATCH',
          'Access-Control-Request-Headers': 'authorization,content-type',
        },
      });
      assert.equal(pre.status, 204);
      assert.equal(pre.headers.get('access-control-allow-origin'), allowed ? origin : null, origin);
      if (allowed) assert.match(pre.headers.get('access-control-allow-headers') ?? '', /authorization/);
      const err = await c.raw('GET', '/api/v1/users/@me', { headers: { Origin: origin } });
      assert.equal(err.headers.get('access-control-allow-origin'), allowed ? origin : null);
    }
    const health = await c.raw('GET', '/health', { headers: { Origin: 'velko://app' } });
    assert.equal(health.headers.get('access-control-allow-origin'), 'velko://app');
  });
});
