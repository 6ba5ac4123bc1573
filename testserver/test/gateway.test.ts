import { after, before, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { Gateway, dispatch, start, type Client } from './helpers.js';

let c: Client;
before(async () => {
  c = await start({ heartbeatIntervalMs: 5000 });
});
after(() => c.server.close());

async function dmWithMira(token: string): Promise<string> {
  const mira = (await c.control('GET', '/users/mira')).body;
  return (await c.rest('POST', '/dms', { recipientIds: [mira.id] }, token)).body.id;
}

describe('gateway', () => {
  it('identify answers READY with every member the client reads', async () => {
    const { accessToken } = await c.login('demo');
    const { gw, ready } = await c.connect(accessToken);
    try {
      assert.equal(gw.hello.heartbeatIntervalMs, 5000);
      assert.equal(ready.s, 1);
      const d = ready.d;
      const lists = [
        'users',
        'presences',
        'spaces',
        'channels',
        'roles',
        'selfMembers',
        'relationships',
        'readStates',
        'voiceStates',
      ];
      for (const k of lists) assert.ok(Array.isArray(d[k]), k);
      assert.equal(typeof d.sessionId, 'string');
      assert.equal(d.user.username, 'demo');
      assert.equal(d.user.email, 'demo@velko.test');
      assert.deepEqual(Object.keys(d.selfPresence).sort(), ['activities', 'customStatus', 'status']);
      assert.deepEqual(
        d.spaces.map((s: any) => s.name),
        ['Night Owls', 'Pixel Guild', 'Book Club'],
      );
      assert.equal(d.selfMembers.length, 3);
      // The everyone role carries the Space's id; masks are decimal strings.
      for (const s of d.spaces) {
        const everyone = d.roles.find((r: any) => r.id === s.id);
        assert.equal(everyone.isDefault, true);
        assert.match(everyone.permissions, /^\d+$/);
      }
      // A channel hidden from the demo user's roles is not in READY; the owner sees all.
      const names = d.channels.filter((ch: any) => ch.spaceId === d.spaces[0].id).map((ch: any) => ch.name);
      assert.ok(names.includes('mods-only'));
      const types = new Set(d.channels.map((ch: any) => ch.type));
      for (const t of ['text', 'voice', 'category', 'dm', 'group_dm']) assert.ok(types.has(t), t);
      const kinds = new Set(d.relationships.map((r: any) => r.type));
      for (const t of ['friend', 'incoming', 'outgoing', 'blocked']) assert.ok(kinds.has(t), t);
      assert.ok(
        d.users.every((u: any) => !('email' in u)),
        'other users carry no e-mail',
      );
      assert.equal(typeof d.serverTime, 'number');
    } finally {
      gw.close();
    }
  });

  it('resume replays exactly the missed events, then RESUMED', async () => {
    const demo = await c.login('demo');
    const mira = await c.login('mira');
    const dmId = await dmWithMira(demo.accessToken);
    const { gw, ready } = await c.connect(demo.accessToken);
    await c.rest('POST', `/channels/${dmId}/messages`, { content: 'seen live' }, mira.accessToken);
    const live = await gw.next(dispatch('MESSAGE_CREATED'));
    gw.close();
    await gw.closed;

    const missed = ['one', 'two', 'three'];
    for (const content of missed) await c.rest('POST', `/channels/${dmId}/messages`, { content }, mira.accessToken);

    const again = await Gateway.open(c.url);
    try {
      again.send({ op: 'resume', token: demo.accessToken, sessionId: ready.d.sessionId, seq: live.s });
      const resumed = await again.next(dispatch('RESUMED'));
      const replayed = again.take('MESSAGE_CREATED');
      assert.deepEqual(
        replayed.map((f) => f.d.content),
        missed,
      );
      assert.deepEqual(
        replayed.map((f) => f.s),
        [live.s + 1, live.s + 2, live.s + 3],
      );
      assert.equal(resumed.s, live.s + 4);
      // Live events continue on the resumed session.
      await c.rest('POST', `/channels/${dmId}/messages`, { content: 'after' }, mira.accessToken);
      assert.equal((await again.next(dispatch('MESSAGE_CREATED'))).s, live.s + 5);
    } finally {
      again.close();
    }
  });

  it('an unknown session gets invalid_session; a bad token closes 4004', async () => {
    const { accessToken } = await c.login('demo');
    const gw = await Gateway.open(c.url);
    gw.send({ op: 'resume', token: accessToken, sessionId: 'nope', seq: 3 });
    assert.equal((await gw.next((f) => f.op === 'invalid_session')).op, 'invalid_session');
    gw.close();

    for (const frame of [
      { op: 'identify', token: 'garbage' },
      { op: 'resume', token: 'garbage', sessionId: 'x', seq: 0 },
    ]) {
      const bad = await Gateway.open(c.url);
      bad.send(frame);
      assert.equal((await bad.closed).code, 4004);
    }
  });

  it('acks heartbeats at any time unless the control API stops it', async () => {
    const demo = await c.login('demo');
    const gw = await Gateway.open(c.url);
    try {
      gw.send({ op: 'heartbeat', t: Date.now() });
      await gw.next((f) => f.op === 'heartbeat_ack');
      const { gw: other, ready } = await c.connect(demo.accessToken);
      await c.control('POST', '/heartbeat', { ack: false, userId: ready.d.user.id });
      other.send({ op: 'heartbeat', t: Date.now() });
      await assert.rejects(other.next((f) => f.op === 'heartbeat_ack', 300));
      await c.control('POST', '/heartbeat', { ack: true, userId: ready.d.user.id });
      other.send({ op: 'heartbeat', t: Date.now() });
      await other.next((f) => f.op === 'heartbeat_ack');
      other.close();
    } finally {
      gw.close();
    }
  });

  it('typing reaches the others in the channel, presence reaches friends as they may see it', async () => {
    const demo = await c.login('demo');
    const mira = await c.login('mira');
    const dmId = await dmWithMira(demo.accessToken);
    const a = await c.connect(demo.accessToken);
    const b = await c.connect(mira.accessToken);
    try {
      a.gw.send({ op: 'typing', channelId: dmId });
      const typing = await b.gw.next(dispatch('TYPING_STARTED'));
      assert.deepEqual(typing.d, { channelId: dmId, userId: a.ready.d.user.id });

      b.gw.take('PRESENCE_UPDATED');
      a.gw.take('PRESENCE_UPDATED');
      a.gw.send({
        op: 'presence_update',
        presence: { status: 'invisible', customStatus: { emoji: null, text: 'hiding' }, activities: [], afk: false },
      });
      const seenByMira = await b.gw.next((f) => f.t === 'PRESENCE_UPDATED' && f.d.userId === a.ready.d.user.id);
      assert.equal(seenByMira.d.status, 'offline');
      assert.equal(seenByMira.d.customStatus, null);
      const own = await a.gw.next((f) => f.t === 'PRESENCE_UPDATED' && f.d.userId === a.ready.d.user.id);
      assert.equal(own.d.status, 'invisible');

      a.gw.send({ op: 'presence_update', presence: { status: 'online', customStatus: null, activities: [], afk: true } });
      const away = await b.gw.next((f) => f.t === 'PRESENCE_UPDATED' && f.d.userId === a.ready.d.user.id);
      assert.equal(away.d.status, 'idle');
      assert.equal(a.gw.take('TYPING_STARTED').length, 0, 'the typist is not told about itself');
    } finally {
      a.gw.close();
      b.gw.close();
    }
  });

  it('closes sockets with the code the control API gives and injects dispatches', async () => {
    const { accessToken } = await c.login('kai');
    const { gw, ready } = await c.connect(accessToken);
    await c.control('POST', '/dispatch', {
      userId: ready.d.user.id,
      t: 'SQUAD_PING',
      d: { fromUserId: '1', game: 'Chess', voiceChannelId: null, at: 1 },
    });
    assert.equal((await gw.next(dispatch('SQUAD_PING'))).d.game, 'Chess');
    // A burst: every event, in the order given, each its own frame with the next sequence number.
    const burst = ['Go', 'Chess', 'Shogi'].map((game) => ({
      t: 'SQUAD_PING',
      d: { fromUserId: '1', game, voiceChannelId: null, at: 1 },
    }));
    await c.control('POST', '/dispatch/burst', { userId: ready.d.user.id, events: burst });
    const got = [
      await gw.next(dispatch('SQUAD_PING')),
      await gw.next(dispatch('SQUAD_PING')),
      await gw.next(dispatch('SQUAD_PING')),
    ];
    assert.deepEqual(
      got.map((f) => [f.d.game, f.s - got[0].s]),
      [
        ['Go', 0],
        ['Chess', 1],
        ['Shogi', 2],
      ],
    );
    assert.equal((await c.control('POST', '/dispatch/burst', { userId: ready.d.user.id, events: [] })).status, 400);
    // Event names hold digits too; anything else is refused.
    await c.control('POST', '/dispatch', { userId: ready.d.user.id, t: 'E2E_KEYS_UPDATED', d: { userId: '1', keys: [] } });
    assert.deepEqual((await gw.next(dispatch('E2E_KEYS_UPDATED'))).d, { userId: '1', keys: [] });
    for (const t of ['e2e_keys_updated', '2E_KEYS', 'KEYS UPDATED']) {
      assert.equal((await c.control('POST', '/dispatch', { userId: ready.d.user.id, t })).status, 400, t);
    }
    await c.control('POST', '/close', { userId: ready.d.user.id, code: 4014, reason: 'revoked' });
    assert.deepEqual(await gw.closed, { code: 4014, reason: 'revoked' });
  });

  it('bounds the sessions of one device session and the frames each keeps for replay', async () => {
    const { accessToken } = await c.login('theo');
    const theo = (await c.control('GET', '/users/theo')).body.id;
    const sessions = async () => (await c.control('GET', '/sessions')).body.filter((s: any) => s.userId === theo);
    // Sockets that identify and go: the oldest left-over sessions make way for new ones.
    for (let i = 0; i < 40; i++) {
      const { gw } = await c.connect(accessToken);
      gw.close();
      await gw.closed;
    }
    assert.equal((await sessions()).length, 16);
    // Live ones are never pushed out: past the bound a new socket is refused.
    const live: Gateway[] = [];
    try {
      for (let i = 0; i < 16; i++) live.push((await c.connect(accessToken)).gw);
      const extra = await Gateway.open(c.url);
      extra.send({ op: 'identify', token: accessToken, client: { version: '0.19.2', platform: 'linux' } });
      assert.equal((await extra.closed).code, 4008);
      assert.equal((await sessions()).filter((s: any) => s.connected).length, 16);
      // Another device session of the same user has its own bound.
      const other = await c.connect((await c.login('theo')).accessToken);
      other.gw.close();
    } finally {
      for (const gw of live) gw.close();
    }

    const { gw, ready } = await c.connect((await c.login('theo')).accessToken);
    const first = ready.s;
    gw.close();
    await gw.closed;
    const big = 'x'.repeat(20_000);
    for (let i = 0; i < 200; i++) await c.control('POST', '/dispatch', { userId: theo, t: 'SQUAD_PING', d: { big, i } });
    const session = c.server.app.hub.sessions.get(ready.d.sessionId)!;
    const kept = session.buffer.reduce((n, f) => n + f.frame.length, 0);
    assert.ok(kept <= 1024 * 1024, `${kept} characters kept`);
    const early = await Gateway.open(c.url);
    early.send({ op: 'resume', token: accessToken, sessionId: ready.d.sessionId, seq: first });
    await early.next((f) => f.op === 'invalid_session');
    early.close();
  });
});
