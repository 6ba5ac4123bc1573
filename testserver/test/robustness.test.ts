import { after, before, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { apiRouter } from '../src/server.js';
import { Gateway, start, uploadFile, type Client } from './helpers.js';

let c: Client;
before(async () => {
  c = await start();
});
after(() => c.server.close());

describe('robustness', () => {
  it('no route answers 500 to malformed bodies or odd path values', async () => {
    const { accessToken } = await c.login('demo');
    const { gw, ready } = await c.connect(accessToken);
    gw.close();
    const d = ready.d;
    const realChannel = d.channels.find((ch: any) => ch.type === 'text').id;
    const values: Record<string, string[]> = {
      id: [d.spaces[0].id, realChannel, '99999', 'abc', '1'.repeat(25)],
      userId: ['@me', d.users[0].id, 'x'],
      roleId: [d.spaces[0].id, 'x'],
      messageId: [d.channels.find((ch: any) => ch.lastMessageId)?.lastMessageId ?? '1', 'x'],
      emoji: ['%F0%9F%94%A5', '%E0%A4%A', 'a b'],
      code: ['night-owls', 'nope'],
      kind: ['avatar', 'bogus'],
    };
    const bodies: (string | undefined)[] = [
      undefined,
      'null',
      '"text"',
      '[]',
      '{}',
      '{"name":5,"content":{},"positions":[{}],"overwrites":"x","roleIds":[1],"recipientIds":[null]}',
    ];
    const failures: string[] = [];
    for (const { method, path } of apiRouter().list()) {
      if (path === '/auth/logout') continue; // would end the session the walk uses
      const fills = path.split('/').map((seg) => (seg.startsWith(':') ? (values[seg.slice(1)] ?? ['x']) : [seg]));
      const paths = fills
        .reduce<string[]>((acc, opts) => acc.flatMap((p) => opts.map((o) => `${p}/${o}`)), [''])
        .map((p) => p.replace(/^\/\//, '/'));
      for (const p of paths.slice(0, 12)) {
        for (const body of method === 'GET' ? [undefined] : bodies) {
          const a = await c.raw(method, `/api/v1${p}`, {
            headers: {
              authorization: `Bearer ${accessToken}`,
              ...(body === undefined ? {} : { 'content-type': 'application/json' }),
            },
            body,
          });
          if (a.status >= 500 || (a.status >= 400 && !a.body?.error?.code)) failures.push(`${method} ${p} ${body} → ${a.status}`);
        }
      }
    }
    assert.deepEqual(failures, []);
    assert.equal((await c.rest('GET', '/users/@me', undefined, accessToken)).status, 200, 'the server is still up');
  });

  it('the gateway survives garbage frames', async () => {
    const gw = await Gateway.open(c.url);
    for (const raw of ['{', 'null', '[]', '42', '{"op":"typing","channelId":{}}', '{"op":"identify","token":{},"client":5}'])
      gw.ws.send(raw);
    const closed = await gw.closed;
    assert.equal(closed.code, 4012, 'an identify with a malformed client is refused');
    const again = await Gateway.open(c.url);
    again.send({ op: 'presence_update', presence: 'x' });
    assert.equal((await again.next((f) => f.op === 'error')).code, 'NOT_IDENTIFIED');
    again.close();
  });

  it('deeply nested bodies are refused or summarised, never kept whole', async () => {
    const nested = (depth: number) => '{"a":'.repeat(depth) + '1' + '}'.repeat(depth);
    // Over any route's need: refused before it is parsed, on public routes as on the rest.
    const huge = nested(150_000);
    for (const path of ['/auth/login', '/auth/register', '/auth/refresh', '/auth/forgot']) {
      const a = await c.raw('POST', `/api/v1${path}`, { headers: { 'content-type': 'application/json' }, body: huge });
      assert.equal(a.status, 413, path);
    }
    // Within the limit: the request log keeps a short text, not the parsed body.
    await c.control('DELETE', '/requests');
    const small = nested(1500);
    for (let i = 0; i < 50; i++) {
      const a = await c.raw('POST', '/api/v1/auth/login', { headers: { 'content-type': 'application/json' }, body: small });
      assert.equal(a.status, 400);
    }
    const log = await c.control('GET', '/requests');
    assert.equal(log.status, 200);
    assert.equal(log.body.length, 50);
    for (const e of log.body) {
      assert.equal(typeof e.body, 'string');
      assert.ok(e.body.length <= 1024, `a summary of ${e.body.length} characters`);
    }
  });

  it('without the control API nothing is logged', async () => {
    const plain = await start({ seed: 'empty', control: false });
    try {
      for (let i = 0; i < 5; i++) {
        await plain.raw('POST', '/api/v1/auth/login', {
          headers: { 'content-type': 'application/json' },
          body: '{"login":"x","password":"y"}',
        });
        await plain.raw('GET', '/nothing-here');
      }
      assert.equal(plain.server.app.control.log.length, 0);
    } finally {
      await plain.server.close();
    }
  });

  it('files answer only at the signed address: no token, a guessed id or a forged signature finds nothing', async () => {
    const { accessToken } = await c.login('demo');
    const { gw, ready } = await c.connect(accessToken);
    gw.close();
    const channel = ready.d.channels.find((ch: any) => ch.type === 'dm').id;
    const att = await uploadFile(
      c,
      `/channels/${channel}/attachments`,
      accessToken,
      'note.txt',
      'text/plain',
      Buffer.from('private'),
    );
    const signed = new URL(att.url);
    assert.equal((await fetch(signed)).status, 200, 'the signed address needs no token');
    const id = BigInt(att.id);
    const forged = new URL(signed);
    forged.searchParams.set('signature', 'A'.repeat(signed.searchParams.get('signature')?.length ?? 43));
    const longer = new URL(signed);
    longer.searchParams.set('expires', String(Number(signed.searchParams.get('expires')) + 3600));
    const probes = [
      `/files/${att.id}/note.txt`,
      `/files/${att.id}`,
      `/files/${id + 1n}/note.txt${signed.search}`,
      `/files/${id - 1n}/note.txt${signed.search}`,
      forged.pathname + forged.search,
      longer.pathname + longer.search,
      `/files/${att.id}/note.txt?expires=&signature=`,
      `/files/${att.id}/note.txt?expires=1e99&signature=${signed.searchParams.get('signature')}`,
      `/files/x/y`,
      `/files/%E0%A4%A/note.txt`,
      `/files/${'9'.repeat(30)}/a`,
    ];
    for (const p of probes) {
      for (const headers of [{}, { authorization: `Bearer ${accessToken}` }] as Record<string, string>[]) {
        const a = await c.raw('GET', p, { headers });
        assert.equal(a.status, 404, p);
        assert.equal(a.body.error.code, 'NOT_FOUND', p);
      }
    }
  });
});
