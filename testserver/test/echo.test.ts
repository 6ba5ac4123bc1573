// The Echo bot's account: its seat follows people in its voice channel, it answers a
// call after a moment and leaves when left alone, and it rings demo on the control API's
// asking or when demo writes "call me", leaving once demo declines.
import { after, before, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { start, type Client } from './helpers.js';

let c: Client;
let demo: string;
let echoId: string;
let echoChannel: string;
let echoDm: string;

before(async () => {
  c = await start({ ringTimeoutMs: 10_000 });
  demo = (await c.login('demo')).accessToken;
  const { gw, ready } = await c.connect(demo);
  gw.close();
  echoId = ready.d.users.find((u: any) => u.username === 'echo').id;
  echoChannel = ready.d.channels.find((x: any) => x.type === 'voice' && x.name === 'Echo').id;
  echoDm = ready.d.channels.find((x: any) => x.type === 'dm' && x.recipientIds.includes(echoId)).id;
});
after(() => c.server.close());

const seatOf = async (userId: string) =>
  ((await c.control('GET', '/media/rooms')).body.seats as any[]).find((s) => s.state.userId === userId)?.state ?? null;
const callFrame = (reason: string) => (f: any) => f.t === 'CALL_UPDATED' && f.d.reason === reason;

describe('the Echo bot', () => {
  it('sits in its channel while someone is there', async () => {
    const { gw, ready } = await c.connect(demo);
    try {
      assert.equal(await seatOf(echoId), null);
      await c.rest('POST', '/voice/join', { channelId: echoChannel, sessionId: ready.d.sessionId }, demo);
      const joined = await gw.next((f) => f.t === 'VOICE_USER_JOINED' && f.d.userId === echoId);
      assert.equal(joined.d.channelId, echoChannel);
      await c.rest('POST', '/voice/leave', undefined, demo);
      await gw.next((f) => f.t === 'VOICE_USER_LEFT' && f.d.userId === echoId);
      assert.equal(await seatOf(echoId), null);
    } finally {
      gw.close();
    }
  });

  it('answers a call after a moment and leaves with the caller, ending the call', async () => {
    const { gw, ready } = await c.connect(demo);
    try {
      const t0 = Date.now();
      await c.rest('POST', '/voice/join', { channelId: echoDm, sessionId: ready.d.sessionId }, demo);
      assert.deepEqual((await gw.next(callFrame('started'))).d.call.ringing, [echoId]);
      const joined = await gw.next(callFrame('joined'), 5000);
      assert.ok(Date.now() - t0 >= 1000, 'not at once');
      assert.deepEqual(joined.d.call.ringing, []);
      assert.equal((await seatOf(echoId)).channelId, echoDm);
      const message = await c.rest('GET', `/channels/${echoDm}/messages?limit=1`, undefined, demo);
      assert.deepEqual(message.body.messages[0].call.participantIds.sort(), [ready.d.user.id, echoId].sort());

      await c.rest('POST', '/voice/leave', undefined, demo);
      assert.equal((await gw.next(callFrame('ended'))).d.call, null);
      assert.equal(await seatOf(echoId), null);
    } finally {
      gw.close();
    }
  });

  it('rings demo when asked or told "call me", and leaves once demo declines', async () => {
    const { gw } = await c.connect(demo);
    try {
      assert.equal((await c.control('POST', '/echo/ring', { userId: echoId })).status, 400, 'no conversation with itself');
      const { body: me } = await c.control('GET', '/users/demo');
      assert.equal((await c.control('POST', '/echo/ring', { userId: me.id })).status, 200);
      const started = await gw.next(callFrame('started'));
      assert.deepEqual([started.d.call.startedBy, started.d.call.ringing], [echoId, [me.id]]);
      assert.equal(started.d.channelId, echoDm);

      assert.equal((await c.rest('POST', `/channels/${echoDm}/call/decline`, {}, demo)).status, 204);
      assert.equal((await gw.next(callFrame('declined'))).d.call, null);
      await gw.next((f) => f.t === 'VOICE_USER_LEFT' && f.d.userId === echoId);
      assert.equal(await seatOf(echoId), null);

      // Without the control API: "call me" written to it.
      await c.rest('POST', `/channels/${echoDm}/messages`, { content: 'Call me when you can' }, demo);
      const again = await gw.next(callFrame('started'), 5000);
      assert.deepEqual([again.d.call.startedBy, again.d.call.ringing], [echoId, [me.id]]);
      await c.rest('POST', `/channels/${echoDm}/call/decline`, {}, demo);
      await gw.next(callFrame('declined'));
    } finally {
      gw.close();
    }
  });
});
