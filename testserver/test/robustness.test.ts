import { after, before, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { apiRouter } from '../src/server.js';
import { Gateway, start, type Client } from './helpers.js';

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
    const bodies: (string | undefined)[] = [undefined, 'null', '"text"', '[]', '{}', '{"name":5,"content":{},"positions":[{}],"overwrites":"x","roleIds":[1],"recipientIds":[null]}'];
    const failures: string[] = [];
    for (const { method, path } of apiRouter().list()) {
      if (path === '/auth/logout') continue; // would end the session the walk uses
      const fills = path.split('/').map((seg) => (seg.startsWith(':') ? values[seg.slice(1)] ?? ['x'] : [seg]));
      const paths = fills.reduce<string[]>((acc, opts) => acc.flatMap((p) => opts.map((o) => `${p}/${o}`)), ['']).map((p) => p.replace(/^\/\//, '/'));
      for (const p of paths.slice(0, 12)) {
        for (const body of method === 'GET' ? [undefined] : bodies) {
          const a = await c.raw(method, `/api/v1${p}`, {
            headers: { authorization: `Bearer ${accessToken}`, ...(body === undefined ? {} : { 'content-type': 'application/json' }) },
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
    for (const raw of ['{', 'null', '[]', '42', '{"op":"typing","channelId":{}}', '{"op":"identify","token":{},"client":5}']) gw.ws.send(raw);
    const closed = await gw.closed;
    assert.equal(closed.code, 4012, 'an identify with a malformed client is refused');
    const again = await Gateway.open(c.url);
    again.send({ op: 'presence_update', presence: 'x' });
    assert.equal((await again.next((f) => f.op === 'error')).code, 'NOT_IDENTIFIED');
    again.close();
  });
});
