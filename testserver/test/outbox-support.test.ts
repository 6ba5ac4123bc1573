// What the client's outbox relies on: cut connections (before or after a
// request ran), a server that goes down and comes back with its world, and
// the nonce rule holding through all of it.
import { after, before, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { dispatch, start, type Client } from './helpers.js';

let c: Client;
let token: string;
let channelId: string;

before(async () => {
  c = await start();
  token = (await c.login('demo')).accessToken;
  const { gw, ready } = await c.connect(token);
  gw.close();
  const owls = ready.d.spaces.find((s: any) => s.name === 'Night Owls');
  channelId = ready.d.channels.find((ch: any) => ch.spaceId === owls.id && ch.type === 'text').id;
});
after(() => c.server.close());

const post = (nonce: string, content = `text ${nonce}`) =>
  fetch(`${c.url}/api/v1/channels/${channelId}/messages`, {
    method: 'POST',
    headers: { 'content-type': 'application/json', authorization: `Bearer ${token}` },
    body: JSON.stringify({ content, nonce, attachmentIds: [] }),
  });

const stored = (nonce: string) => [...c.server.app.world.messages.values()].filter((m) => m.nonce === nonce);

async function refused(request: Promise<Response>): Promise<void> {
  await assert.rejects(request, (e: any) => e instanceof TypeError, 'the connection was reset unanswered');
}

describe('dropped connections', () => {
  it('"before": nothing runs; the retry with the same nonce creates the message once', async () => {
    await c.control('POST', '/faults', { method: 'POST', path: `/api/v1/channels/${channelId}/messages`, drop: 'before' });
    await refused(post('drop-before'));
    assert.equal(stored('drop-before').length, 0);
    assert.equal((await post('drop-before')).status, 200);
    assert.equal(stored('drop-before').length, 1);
  });

  it('"after": the message is stored and broadcast, the answer is lost; the retry answers the first message', async () => {
    const { gw } = await c.connect(token);
    try {
      await c.control('POST', '/faults', { method: 'POST', path: `/api/v1/channels/${channelId}/messages`, drop: 'after' });
      await refused(post('drop-after'));
      const created = await gw.next((f) => dispatch('MESSAGE_CREATED')(f) && f.d.nonce === 'drop-after');
      const again = (await (await post('drop-after')).json()) as { id: string };
      assert.equal(again.id, created.d.id);
      await new Promise((r) => setTimeout(r, 100));
      assert.equal(gw.take('MESSAGE_CREATED').filter((f) => f.d.nonce === 'drop-after').length, 0);
      assert.equal(stored('drop-after').length, 1);
    } finally {
      gw.close();
    }
  });

  it('"holdAnswerMs": the message is stored and broadcast at once, its answer comes that much later', async () => {
    const { gw } = await c.connect(token);
    try {
      await c.control('POST', '/faults', { method: 'POST', path: `/api/v1/channels/${channelId}/messages`, holdAnswerMs: 600 });
      let answered = false;
      const answer = post('held').then(async (r) => {
        answered = true;
        return { status: r.status, body: (await r.json()) as { id: string } };
      });
      const created = await gw.next((f) => dispatch('MESSAGE_CREATED')(f) && f.d.nonce === 'held');
      assert.equal(stored('held').length, 1);
      assert.equal(answered, false, 'the answer is held while the event is out');
      const { status, body } = await answer;
      assert.equal(status, 200);
      assert.equal(body.id, created.d.id);
    } finally {
      gw.close();
    }
  });

  it('applies to uploads too', async () => {
    const upload = () => {
      const form = new FormData();
      form.append('file', new Blob(['hello']), 'a.txt');
      return fetch(`${c.url}/api/v1/channels/${channelId}/attachments`, {
        method: 'POST',
        body: form,
        headers: { authorization: `Bearer ${token}` },
      });
    };
    const files = c.server.app.world.files.size;
    await c.control('POST', '/faults', { path: `/api/v1/channels/${channelId}/attachments`, drop: 'before' });
    await refused(upload());
    assert.equal(c.server.app.world.files.size, files);
    await c.control('POST', '/faults', { path: `/api/v1/channels/${channelId}/attachments`, drop: 'after' });
    await refused(upload());
    assert.equal(c.server.app.world.files.size, files + 1);
    assert.equal((await upload()).status, 200);
  });

  it('refuses an unknown drop kind', async () => {
    const a = await c.control('POST', '/faults', { path: '/x', drop: 'sideways' });
    assert.equal(a.status, 400);
  });
});

describe('restart', () => {
  it('goes down for downMs, cuts every socket, forgets gateway sessions and keeps the world', async () => {
    const { gw, ready } = await c.connect(token);
    const first = (await (await post('before-restart')).json()) as { id: string };
    const asked = performance.now();
    const answer = await c.control('POST', '/restart', { downMs: 400 });
    assert.deepEqual(answer.body, { downMs: 400 });
    const closed = await gw.closed;
    assert.notEqual(closed.code, 1000);
    await assert.rejects(fetch(`${c.url}/health`), TypeError, 'down');
    let up = false;
    while (!up && performance.now() - asked < 4000) {
      up = await fetch(`${c.url}/health`).then(
        (r) => r.ok,
        () => false,
      );
      if (!up) await new Promise((r) => setTimeout(r, 50));
    }
    assert.ok(up, 'listening again');
    assert.ok(performance.now() - asked >= 400, 'stayed down for downMs');

    // The token still works, the message is there, and its nonce still answers it.
    const again = (await (await post('before-restart')).json()) as { id: string };
    assert.equal(again.id, first.id);
    assert.equal(stored('before-restart').length, 1);

    const { Gateway } = await import('./helpers.js');
    const resume = await Gateway.open(c.url);
    resume.send({ op: 'resume', token, sessionId: ready.d.sessionId, seq: 1 });
    await resume.next((f) => f.op === 'invalid_session');
    resume.close();
  });

  it('refuses a down time beyond a minute', async () => {
    assert.equal((await c.control('POST', '/restart', { downMs: 120_000 })).status, 400);
  });
});

describe('--seed-scale', () => {
  it('builds the same realistic benchmark channel on every start', async () => {
    const a = await start({ seedScale: 1600 });
    const b = await start({ seedScale: 1600 });
    try {
      const channelOf = (s: Client) => [...s.server.app.world.channels.values()].find((ch) => ch.name === 'benchmark')!;
      const messagesOf = (s: Client) => channelOf(s).messageIds.map((id) => s.server.app.world.messages.get(id)!);
      const ma = messagesOf(a);
      const mb = messagesOf(b);
      assert.equal(ma.length, 1600);
      const shape = (m: any) => [
        m.authorId,
        m.content,
        m.createdAt,
        m.attachments.length,
        m.reactions.length,
        m.reference?.content ?? null,
      ];
      assert.deepEqual(ma.map(shape), mb.map(shape));

      const days = new Set(ma.map((m) => m.createdAt.slice(0, 10)));
      assert.equal(days.size, 4, 'a new day every 500 messages');
      let runs = 0;
      for (let i = 1; i < ma.length; i++) if (ma[i].authorId === ma[i - 1].authorId) runs++;
      assert.ok(runs > ma.length / 3, 'authors write in runs');
      assert.ok(
        ma.some((m) => m.content.includes('```')),
        'code blocks',
      );
      const images = ma.filter((m) => m.attachments.some((x) => x.contentType === 'image/png' && x.width));
      assert.ok(images.length >= 40, 'images');
      assert.ok(ma.filter((m) => m.reactions.length).length >= 100, 'reactions');
      const replies = ma.filter((m) => m.reference);
      assert.ok(
        replies.length >= 30 && replies.every((m) => ma.some((t) => t.id === m.reference!.messageId)),
        'replies to earlier messages',
      );
      assert.ok(new Date(ma.at(-1)!.createdAt).getTime() <= Date.UTC(2026, 10, 30, 18), 'ends at the seed time');
      // Served like any upload: at the signed address a message read through the API carries.
      const token = (await a.login('demo')).accessToken;
      const around = await a.rest(
        'GET',
        `/channels/${channelOf(a).id}/messages?around=${images[0].id}&limit=3`,
        undefined,
        token,
      );
      const shown = around.body.messages.find((m: any) => m.id === images[0].id);
      assert.equal((await fetch(shown.attachments[0].url)).status, 200);
    } finally {
      await a.server.close();
      await b.server.close();
    }
  });
});
