import { after, before, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { dispatch, start, type Client } from './helpers.js';

let c: Client;
const ids = new Map<string, string>();
let general: string;

before(async () => {
  c = await start();
  const demo = (await c.login('demo')).accessToken;
  const { gw, ready } = await c.connect(demo);
  gw.close();
  const owls = ready.d.spaces.find((s: any) => s.name === 'Night Owls');
  general = ready.d.channels.find((ch: any) => ch.spaceId === owls.id && ch.name === 'general').id;
  for (const n of ['demo', 'kai', 'felix', 'mira', 'sam']) ids.set(n, (await c.control('GET', `/users/${n}`)).body.id);
});
after(() => c.server.close());

const mentionCount = (user: string) => c.server.app.world.users.get(ids.get(user)!)!.readStates.get(general)?.mentionCount ?? 0;

describe('@everyone', () => {
  // kai holds the right to mention everyone in Night Owls; felix does not.
  for (const [name, author, content, counted] of [
    ['an author with the right pings every member who sees the channel', 'kai', 'games tonight @everyone', true],
    ['an author without the right pings no one', 'felix', '@everyone look', false],
    ['inside code it is text', 'kai', 'type `@everyone` to ping', false],
    ['a part of a word is no ping', 'kai', 'mail@everyone.test', false],
  ] as const) {
    it(name, async () => {
      const before = [mentionCount('demo'), mentionCount('mira'), mentionCount(author)];
      const token = (await c.login(author)).accessToken;
      const sent = await c.rest('POST', `/channels/${general}/messages`, { content }, token);
      assert.equal(sent.status, 200);
      const step = counted ? 1 : 0;
      assert.deepEqual(
        [mentionCount('demo'), mentionCount('mira'), mentionCount(author)],
        [before[0] + step, before[1] + step, before[2]],
      );
    });
  }

  it('reading up to before the ping keeps it counted; reading past it clears it', async () => {
    const demo = (await c.login('demo')).accessToken;
    const kai = (await c.login('kai')).accessToken;
    const first = await c.rest('POST', `/channels/${general}/messages`, { content: 'before' }, kai);
    await c.rest('POST', `/channels/${general}/messages`, { content: '@everyone now' }, kai);
    await c.rest('POST', `/channels/${general}/ack`, { messageId: first.body.id }, demo);
    assert.equal(mentionCount('demo'), 1);
    const last = await c.rest('POST', `/channels/${general}/messages`, { content: 'after' }, kai);
    await c.rest('POST', `/channels/${general}/ack`, { messageId: last.body.id }, demo);
    assert.equal(mentionCount('demo'), 0);
  });
});

describe('squad ping', () => {
  it('reaches friends with an open session, once each, and says how many', async () => {
    const demo = (await c.login('demo')).accessToken;
    const mira = await c.connect((await c.login('mira')).accessToken);
    const sam = await c.connect((await c.login('sam')).accessToken); // not demo's friend
    const answer = await c.rest(
      'POST',
      '/games/squad-ping',
      { game: '  Rocket League ', userIds: [ids.get('mira'), ids.get('mira'), ids.get('sam'), ids.get('kai')] },
      demo,
    );
    assert.deepEqual(answer.body, { pinged: 1 }); // kai is a friend but offline
    const ping = await mira.gw.next(dispatch('SQUAD_PING'));
    assert.equal(ping.d.fromUserId, ids.get('demo'));
    assert.equal(ping.d.game, 'Rocket League');
    assert.equal(ping.d.voiceChannelId, null);
    assert.equal(typeof ping.d.at, 'number');
    await new Promise((r) => setTimeout(r, 100));
    assert.equal(mira.gw.take('SQUAD_PING').length, 0, 'one ping for a repeated id');
    assert.equal(sam.gw.take('SQUAD_PING').length, 0);
    mira.gw.close();
    sam.gw.close();
  });

  it('refuses an empty game or an empty list', async () => {
    const demo = (await c.login('demo')).accessToken;
    for (const body of [
      { game: ' ', userIds: [ids.get('mira')] },
      { game: 'x', userIds: [] },
    ]) {
      const answer = await c.rest('POST', '/games/squad-ping', body, demo);
      assert.equal(answer.status, 400);
    }
  });
});

describe('injected events (until their own routes exist)', () => {
  it('CALL_UPDATED and REMINDERS_UPDATED reach only the named users in their exact shapes; a late message is stored with its age', async () => {
    const mira = await c.connect((await c.login('mira')).accessToken);
    const sam = await c.connect((await c.login('sam')).accessToken);
    const call = { channelId: general, startedBy: ids.get('demo'), ringing: [ids.get('mira')], messageId: '123' };
    await c.control('POST', '/inject/call', { userIds: [ids.get('mira')], channelId: general, call, reason: 'ring' });
    assert.deepEqual((await mira.gw.next(dispatch('CALL_UPDATED'))).d, { channelId: general, call, reason: 'ring' });
    const fired = { id: '9', channelId: general, messageId: null, note: 'stretch', preview: null };
    await c.control('POST', '/inject/reminder', { userId: ids.get('mira'), fired });
    assert.deepEqual((await mira.gw.next(dispatch('REMINDERS_UPDATED'))).d, { reminders: [], fired });
    const bad = await c.control('POST', '/inject/reminder', { userId: ids.get('mira'), fired: { id: '9' } });
    assert.equal(bad.status, 400, 'a missing field is refused');

    const before = Date.now();
    const late = await c.control('POST', '/inject/aged-message', {
      channelId: general,
      authorId: ids.get('kai'),
      content: 'from a minute ago',
      ageMs: 61_000,
    });
    const created = (await mira.gw.next(dispatch('MESSAGE_CREATED'))).d;
    assert.equal(created.id, late.body.id);
    assert.ok(before - Date.parse(created.createdAt) >= 60_000, 'at least a minute old');
    await new Promise((r) => setTimeout(r, 100));
    assert.equal(sam.gw.take('CALL_UPDATED').length + sam.gw.take('REMINDERS_UPDATED').length, 0);
    mira.gw.close();
    sam.gw.close();
  });
});
