import { after, before, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { dispatch, start, type Client } from './helpers.js';

let c: Client;
before(async () => {
  c = await start();
});
after(() => c.server.close());

describe('control API', () => {
  it('fails or delays the next matching requests as asked, then lets them through', async () => {
    const { accessToken } = await c.login('demo');
    await c.control('POST', '/faults', {
      method: 'GET',
      path: '/api/v1/users/*',
      status: 429,
      code: 'RATE_LIMITED',
      message: 'Slow down',
      retryAfterMs: 1500,
      times: 2,
    });
    await c.control('POST', '/faults', { path: '/health', delayMs: 150 });
    for (let i = 0; i < 2; i++) {
      const a = await c.rest('GET', '/users/@me', undefined, accessToken);
      assert.equal(a.status, 429);
      assert.deepEqual(a.body.error, { code: 'RATE_LIMITED', message: 'Slow down', fields: {}, retryAfterMs: 1500 });
    }
    assert.equal((await c.rest('GET', '/users/@me', undefined, accessToken)).status, 200);
    const t = performance.now();
    assert.equal((await c.raw('GET', '/health')).status, 200);
    assert.ok(performance.now() - t >= 140, 'the delayed request waited');

    await c.control('POST', '/faults', { path: '/api/v1/**', status: 503, body: { custom: true } });
    assert.deepEqual((await c.raw('GET', '/api/v1/meta')).body, { custom: true });
  });

  it('answers with text as it is, repeated into a large body, and takes a page of thousands of records', async () => {
    await c.control('POST', '/faults', { path: '/api/v1/meta', status: 200, text: { text: '<h1>Bad gateway</h1>' } });
    await c.control('POST', '/faults', { path: '/api/v1/meta', status: 200, text: { text: '' } });
    await c.control('POST', '/faults', {
      path: '/api/v1/meta',
      status: 200,
      text: { text: 'x'.repeat(1000), contentType: 'application/json', repeat: 20_000 },
    });
    const html = await fetch(`${c.url}/api/v1/meta`);
    assert.equal(html.headers.get('content-type'), 'text/html; charset=utf-8');
    assert.equal(await html.text(), '<h1>Bad gateway</h1>');
    const empty = await fetch(`${c.url}/api/v1/meta`);
    assert.deepEqual([empty.status, await empty.text()], [200, '']);
    const large = await fetch(`${c.url}/api/v1/meta`);
    assert.equal(large.headers.get('content-length'), String(20_000_000));
    assert.equal((await large.arrayBuffer()).byteLength, 20_000_000);

    // Without its length (chunked), and its end held after the last byte: a body that stalls.
    await c.control('POST', '/faults', {
      path: '/api/v1/meta',
      status: 200,
      text: { text: 'abc', contentType: 'application/json', repeat: 3, sendLength: false, endAfterMs: 300 },
    });
    const t = performance.now();
    const stalled = await fetch(`${c.url}/api/v1/meta`);
    assert.equal(stalled.headers.get('content-length'), null);
    assert.equal(stalled.headers.get('transfer-encoding'), 'chunked');
    const reader = stalled.body!.getReader();
    const first = await reader.read();
    assert.ok(performance.now() - t < 250, 'the bytes come before the held end');
    let text = new TextDecoder().decode(first.value);
    for (let part = await reader.read(); !part.done; part = await reader.read()) text += new TextDecoder().decode(part.value);
    assert.equal(text, 'abcabcabc');
    assert.ok(performance.now() - t >= 280, 'the end came once held');

    const messages = Array.from({ length: 10_000 }, (_, i) => ({ id: String(i), content: 'x'.repeat(100) }));
    await c.control('POST', '/faults', { path: '/api/v1/meta', status: 200, body: { messages } });
    assert.equal((await c.rest('GET', '/meta')).body.messages.length, 10_000);
  });

  it('gives the next READYs of a user a fault, as many as asked: an own user no client can read, or none sent', async () => {
    const demo = (await c.login('demo')).accessToken;
    const mira = (await c.login('mira')).accessToken;
    const me = (await c.rest('GET', '/users/@me', undefined, demo)).body;
    await c.control('POST', '/ready', { fault: 'unreadable', userId: me.id, times: 2 });
    const displayNames: unknown[] = [];
    for (const token of [mira, demo, demo, demo]) {
      const { gw, ready } = await c.connect(token);
      gw.close();
      displayNames.push(ready.d.user.displayName);
    }
    assert.deepEqual(displayNames, ['Mira', null, null, me.displayName]);

    // Anyone's next READY withheld: the session is made and answers heartbeats, and says nothing else.
    await c.control('POST', '/ready', { fault: 'withheld' });
    const { Gateway } = await import('./helpers.js');
    const silent = await Gateway.open(c.url);
    silent.send({ op: 'identify', token: mira, client: { version: '0.19.2', platform: 'linux' } });
    silent.send({ op: 'heartbeat', t: Date.now() });
    await silent.next((f) => f.op === 'heartbeat_ack');
    await new Promise((r) => setTimeout(r, 100));
    assert.deepEqual(
      silent.frames.filter((f) => f.op === 'dispatch').map((f) => f.t),
      [],
    );
    silent.close();
    const { gw, ready } = await c.connect(mira);
    gw.close();
    assert.equal(ready.d.user.displayName, 'Mira');

    // 0 takes a fault back; one not named is refused.
    await c.control('POST', '/ready', { fault: 'withheld' });
    await c.control('POST', '/ready', { fault: 'withheld', times: 0 });
    (await c.connect(mira)).gw.close();
    assert.equal((await c.control('POST', '/ready', { fault: 'late' })).status, 400);
  });

  it('takes the next gateway sockets without a hello, as many as asked, and leaves them open', async () => {
    const WebSocket = (await import('ws')).default;
    const { Gateway } = await import('./helpers.js');
    const silentSocket = async () => {
      const ws = new WebSocket(c.url.replace(/^http/, 'ws') + '/gateway');
      const frames: unknown[] = [];
      ws.on('message', (data) => frames.push(JSON.parse(data.toString())));
      await new Promise((resolve) => ws.once('open', resolve));
      return { ws, frames };
    };
    await c.control('POST', '/hello', { withheld: 2 });
    const silent = [await silentSocket(), await silentSocket()];
    const greeted = await Gateway.open(c.url);
    assert.equal(greeted.hello.op, 'hello');
    greeted.close();
    await new Promise((r) => setTimeout(r, 200));
    assert.deepEqual(
      silent.map((s) => [s.frames, s.ws.readyState]),
      [
        [[], WebSocket.OPEN],
        [[], WebSocket.OPEN],
      ],
    );
    for (const s of silent) s.ws.close();
    // 0 takes it back.
    await c.control('POST', '/hello', { withheld: 1 });
    await c.control('POST', '/hello', { withheld: 0 });
    (await Gateway.open(c.url)).close();
  });

  it('makes /health fail and the status report degraded, and overrides the server description', async () => {
    await c.control('POST', '/health', { ok: false });
    assert.equal((await c.raw('GET', '/health')).status, 503);
    assert.equal((await c.rest('GET', '/status')).body.status, 'degraded');
    await c.control('POST', '/health', { ok: true });
    const status = (await c.rest('GET', '/status')).body;
    assert.equal(status.status, 'up');
    assert.equal(status.days.length, 90);
    assert.deepEqual(
      status.components.map((x: any) => x.id),
      ['api', 'realtime', 'database', 'voice'],
    );
    await c.control('PUT', '/meta', { name: 'Friday Server', registrationOpen: false });
    const meta = (await c.rest('GET', '/meta')).body;
    assert.equal(meta.name, 'Friday Server');
    assert.equal(meta.registrationOpen, false);
    assert.equal(meta.mail, true);
  });
});

describe('relationships and conversations', () => {
  it('requests, accepts and blocks, and both sides hear it', async () => {
    const felix = await c.login('felix'); // demo sent felix a request in the seed
    const demo = await c.login('demo');
    const f = await c.connect(felix.accessToken);
    const d = await c.connect(demo.accessToken);
    try {
      const demoId = d.ready.d.user.id;
      const felixId = f.ready.d.user.id;
      assert.equal(f.ready.d.relationships.find((r: any) => r.userId === demoId).type, 'incoming');
      assert.equal((await c.rest('PUT', `/relationships/${demoId}`, undefined, felix.accessToken)).status, 204);
      assert.equal(
        (await d.gw.next((x) => x.t === 'RELATIONSHIP_ADDED' && x.d.relationship.userId === felixId)).d.relationship.type,
        'friend',
      );
      assert.equal((await f.gw.next(dispatch('RELATIONSHIP_ADDED'))).d.relationship.type, 'friend');

      const dm = (await c.rest('POST', '/dms', { recipientIds: [demoId] }, felix.accessToken)).body;
      assert.equal(dm.type, 'dm');
      assert.equal((await f.gw.next(dispatch('CHANNEL_CREATED'))).d.channel.id, dm.id);
      assert.equal((await c.rest('PUT', `/relationships/${demoId}/block`, undefined, felix.accessToken)).status, 204);
      assert.deepEqual((await d.gw.next(dispatch('RELATIONSHIP_REMOVED'))).d, { userId: felixId });
      const refused = await c.rest('POST', `/channels/${dm.id}/messages`, { content: 'hi?' }, demo.accessToken);
      assert.equal(refused.status, 403);
      // Nobody starts a conversation with someone they blocked, alone or in a group.
      const omar = (await c.control('GET', '/users/omar')).body.id;
      const kai = (await c.control('GET', '/users/kai')).body.id;
      const group = await c.rest('POST', '/dms', { recipientIds: [kai, omar] }, demo.accessToken);
      assert.equal(group.status, 403);
      assert.equal(group.body.error.message, "You can't message this user");
    } finally {
      f.gw.close();
      d.gw.close();
    }
  });
});
