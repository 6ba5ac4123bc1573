import { after, before, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { dispatch, start, type Client } from './helpers.js';

let c: Client;
let demo: string;
before(async () => {
  c = await start({ seedScale: 1000 });
  demo = (await c.login('demo')).accessToken;
});
after(() => c.server.close());

const space = async (token: string, name: string) => {
  const { gw, ready: r } = await c.connect(token);
  gw.close();
  return { space: r.d.spaces.find((s: any) => s.name === name), channels: r.d.channels, roles: r.d.roles, me: r.d.user };
};

describe('messages', () => {
  it('stores one message for two posts with one nonce, and dispatches it once', async () => {
    const { channels } = await space(demo, 'Night Owls');
    const general = channels.find((ch: any) => ch.name === 'general');
    const { gw } = await c.connect(demo);
    try {
      const body = { content: 'hello <@1> and **bold**', nonce: 'lz3k9-abcdefgh', attachmentIds: [] };
      const one = await c.rest('POST', `/channels/${general.id}/messages`, body, demo);
      const two = await c.rest('POST', `/channels/${general.id}/messages`, body, demo);
      assert.equal(one.status, 200);
      assert.equal(two.body.id, one.body.id);
      assert.equal(one.body.nonce, body.nonce);
      const created = await gw.next(dispatch('MESSAGE_CREATED'));
      assert.equal(created.d.id, one.body.id);
      await assert.rejects(gw.next(dispatch('MESSAGE_CREATED'), 200));
      const page = await c.rest('GET', `/channels/${general.id}/messages?limit=5`, undefined, demo);
      assert.equal(page.body.messages.filter((m: any) => m.nonce === body.nonce).length, 1);
      // Another author may use the same nonce for their own message.
      const mira = (await c.login('mira')).accessToken;
      const theirs = await c.rest('POST', `/channels/${general.id}/messages`, body, mira);
      assert.notEqual(theirs.body.id, one.body.id);
    } finally {
      gw.close();
    }
  });

  it('pages by before, after and around, ascending, 50 by default', async () => {
    const { channels } = await space(demo, 'Night Owls');
    const bench = channels.find((ch: any) => ch.name === 'benchmark');
    const get = async (q: string) =>
      (await c.rest('GET', `/channels/${bench.id}/messages${q}`, undefined, demo)).body.messages.map((m: any) => m.id);
    const newest = await get('');
    assert.equal(newest.length, 50);
    assert.equal(newest.at(-1), bench.lastMessageId);
    assert.deepEqual(
      [...newest].sort((a: string, b: string) => a.length - b.length || (a < b ? -1 : 1)),
      newest,
    );
    const older = await get(`?before=${newest[0]}&limit=100`);
    assert.equal(older.length, 100);
    assert.ok(older.at(-1) < newest[0]);
    const after = await get(`?after=${older[9]}&limit=10`);
    assert.deepEqual(after, older.slice(10, 20));
    const around = await get(`?around=${older[50]}&limit=10`);
    assert.deepEqual(around, older.slice(45, 55));
    const first = await get(`?after=0`);
    assert.equal(first.length, 50);
    const bad = await c.rest('GET', `/channels/${bench.id}/messages?limit=101&before=x`, undefined, demo);
    assert.deepEqual(Object.keys(bad.body.error.fields).sort(), ['before', 'limit']);
  });

  it('refuses an empty message and edits only your own', async () => {
    const { channels } = await space(demo, 'Book Club');
    const general = channels.find((ch: any) => ch.name === 'general');
    const empty = await c.rest('POST', `/channels/${general.id}/messages`, { content: '   ' }, demo);
    assert.equal(empty.body.error.fields.content, 'Message cannot be empty');
    const mine = (await c.rest('POST', `/channels/${general.id}/messages`, { content: 'typo' }, demo)).body;
    const lena = (await c.login('lena')).accessToken;
    assert.equal((await c.rest('PATCH', `/channels/${general.id}/messages/${mine.id}`, { content: 'hijack' }, lena)).status, 403);
    const edited = await c.rest('PATCH', `/channels/${general.id}/messages/${mine.id}`, { content: ' fixed ' }, demo);
    assert.equal(edited.body.content, 'fixed');
    assert.ok(edited.body.editedAt);
    const edits = await c.rest('GET', `/channels/${general.id}/messages/${mine.id}/edits`, undefined, demo);
    assert.deepEqual(
      edits.body.map((e: any) => e.content),
      ['typo'],
    );
  });
});

describe('permissions', () => {
  it('a member without MANAGE_CHANNELS gets 403 on reorder; one with it reorders and everyone hears', async () => {
    const { space: guild, channels } = await space(demo, 'Pixel Guild');
    const mine = channels.filter((ch: any) => ch.spaceId === guild.id && ch.type === 'text');
    const positions = mine.map((ch: any, i: number) => ({ id: ch.id, position: mine.length - i, parentId: ch.parentId }));
    const refused = await c.rest('PUT', `/spaces/${guild.id}/channels/order`, { positions }, demo);
    assert.equal(refused.status, 403);
    assert.equal(refused.body.error.code, 'MISSING_PERMISSIONS');

    const rosa = (await c.login('rosa')).accessToken; // Officer: may manage channels
    const { gw } = await c.connect(demo);
    try {
      assert.equal((await c.rest('PUT', `/spaces/${guild.id}/channels/order`, { positions }, rosa)).status, 204);
      const ev = await gw.next(dispatch('CHANNELS_REORDERED'));
      assert.deepEqual(ev.d.positions, positions);
    } finally {
      gw.close();
    }
  });

  it('nobody grants rights they lack, and roles are managed only below your own', async () => {
    const { space: owls, roles } = await space(demo, 'Night Owls');
    const role = (name: string) => roles.find((r: any) => r.spaceId === owls.id && r.name === name);
    const jonas = (await c.login('jonas')).accessToken; // Moderator: MANAGE_CHANNELS and more, no MANAGE_ROLES
    assert.equal((await c.rest('POST', `/spaces/${owls.id}/roles`, { name: 'x' }, jonas)).status, 403);

    const mira = (await c.login('mira')).accessToken; // Admin: holds everything
    const admin = String(1n << 40n);
    const made = await c.rest('POST', `/spaces/${owls.id}/roles`, { name: 'Helpers', permissions: String(1n << 9n) }, mira);
    assert.equal(made.status, 200);
    // Give Jonas MANAGE_ROLES through the new role, then see what he may do with it.
    const jonasId = (await c.control('GET', '/users/jonas')).body.id;
    const jonasRoles = [role('Moderator').id, made.body.id];
    assert.equal((await c.rest('PUT', `/spaces/${owls.id}/members/${jonasId}/roles`, { roleIds: jonasRoles }, mira)).status, 200);
    const cases: [string, string, unknown, number][] = [
      ['creating a role with ADMINISTRATOR', `/spaces/${owls.id}/roles`, { name: 'Boss', permissions: admin }, 403],
      ['raising everyone to ADMINISTRATOR', `/spaces/${owls.id}/roles/${owls.id}`, { permissions: admin }, 403],
      ['editing a role above his own', `/spaces/${owls.id}/roles/${role('Admin').id}`, { name: 'Mine now' }, 403],
      ['creating a role with bits he holds', `/spaces/${owls.id}/roles`, { name: 'Pinners', permissions: String(1n << 7n) }, 200],
    ];
    for (const [what, path, body, status] of cases) {
      const method = path.endsWith('/roles') ? 'POST' : 'PATCH';
      assert.equal((await c.rest(method, path, body, jonas)).status, status, what);
    }
  });

  it('overwrites hide a channel: the member loses it live and the server refuses its messages', async () => {
    const { space: club, channels } = await space(demo, 'Book Club');
    const spoilers = channels.find((ch: any) => ch.spaceId === club.id && ch.name === 'spoilers');
    const lena = await c.login('lena');
    const lenaId = (await c.control('GET', '/users/lena')).body.id;
    const { gw } = await c.connect(lena.accessToken);
    try {
      const overwrites = [{ id: lenaId, kind: 'member', allow: '0', deny: '1' }];
      assert.equal(
        (await c.rest('PUT', `/channels/${spoilers.id}/overwrites`, { overwrites }, demo)).status,
        403,
        'demo is no Host',
      );
      const kai = (await c.login('kai')).accessToken;
      assert.equal((await c.rest('PUT', `/channels/${spoilers.id}/overwrites`, { overwrites }, kai)).status, 200);
      assert.deepEqual((await gw.next(dispatch('CHANNEL_DELETED'))).d, { channelId: spoilers.id });
      assert.equal((await c.rest('GET', `/channels/${spoilers.id}/messages`, undefined, lena.accessToken)).status, 404);
    } finally {
      gw.close();
    }
  });
});

describe('spaces', () => {
  it('create, invite, join, leave: each side hears the right events', async () => {
    const { gw } = await c.connect(demo);
    const kai = await c.login('kai');
    const k = await c.connect(kai.accessToken);
    try {
      const created = await c.rest(
        'POST',
        '/spaces',
        { name: ' Movie Night ', template: 'gaming', icon: { kind: 'emoji', emoji: '🎬' } },
        demo,
      );
      assert.equal(created.body.space.name, 'Movie Night');
      assert.deepEqual(created.body.space.icon, { kind: 'emoji', emoji: '🎬' });
      assert.ok(created.body.channels.some((ch: any) => ch.type === 'voice'));
      assert.equal((await gw.next(dispatch('SPACE_CREATED'))).d.space.id, created.body.space.id);
      const invite = await c.rest('POST', `/spaces/${created.body.space.id}/invites`, { maxUses: 1, maxAgeSeconds: 3600 }, demo);
      const preview = await c.raw('GET', `/api/v1/invites/${invite.body.code}`);
      assert.equal(preview.body.memberCount, 1);

      const joined = await c.rest('POST', `/invites/${invite.body.code}`, undefined, kai.accessToken);
      assert.equal(joined.body.space.id, created.body.space.id);
      assert.equal((await k.gw.next(dispatch('SPACE_CREATED'))).d.space.id, created.body.space.id);
      assert.equal((await gw.next(dispatch('MEMBER_JOINED'))).d.user.username, 'kai');
      // Single use: the invite is spent.
      assert.equal((await c.raw('GET', `/api/v1/invites/${invite.body.code}`)).status, 404);

      assert.equal(
        (await c.rest('DELETE', `/spaces/${created.body.space.id}/members/@me`, undefined, kai.accessToken)).status,
        204,
      );
      assert.deepEqual((await k.gw.next(dispatch('SPACE_DELETED'))).d, { spaceId: created.body.space.id });
      assert.equal((await gw.next(dispatch('MEMBER_LEFT'))).d.userId, joined.body.member.userId);
      assert.equal(
        (await c.rest('DELETE', `/spaces/${created.body.space.id}/members/@me`, undefined, demo)).body.error.code,
        'OWNER_CANNOT_LEAVE',
      );
    } finally {
      gw.close();
      k.gw.close();
    }
  });

  it('kick: only with KICK_MEMBERS, never the owner or a member ranked as high; the kicked one loses the Space', async () => {
    const created = await c.rest('POST', '/spaces', { name: 'Kick Room', template: 'empty' }, demo);
    const spaceId = created.body.space.id;
    const invite = await c.rest('POST', `/spaces/${spaceId}/invites`, { maxUses: null, maxAgeSeconds: null }, demo);
    const people = Object.fromEntries(
      await Promise.all(
        ['jonas', 'kai', 'lena', 'theo'].map(async (name) => {
          const token = (await c.login(name)).accessToken;
          const joined = await c.rest('POST', `/invites/${invite.body.code}`, undefined, token);
          return [name, { token, id: joined.body.member.userId as string }];
        }),
      ),
    );
    const kicker = await c.rest('POST', `/spaces/${spaceId}/roles`, { name: 'Bouncer', permissions: String(1n << 12n) }, demo);
    for (const name of ['jonas', 'theo']) {
      const path = `/spaces/${spaceId}/members/${people[name].id}/roles`;
      assert.equal((await c.rest('PUT', path, { roleIds: [kicker.body.id] }, demo)).status, 200);
    }
    const demoId = (await c.control('GET', '/users/demo')).body.id;
    const kick = (who: string, target: string) =>
      c.rest('DELETE', `/spaces/${spaceId}/members/${target}`, undefined, people[who].token);
    const refused: [string, string, string, number][] = [
      ['without KICK_MEMBERS', 'kai', people.lena.id, 403],
      ['the owner', 'jonas', demoId, 403],
      ['a member with the same highest role', 'jonas', people.theo.id, 403],
      ['someone not in the Space', 'jonas', (await c.control('GET', '/users/felix')).body.id, 404],
    ];
    for (const [what, who, target, status] of refused) assert.equal((await kick(who, target)).status, status, what);

    const { gw } = await c.connect(demo);
    const lena = await c.connect(people.lena.token);
    try {
      assert.equal((await kick('jonas', people.lena.id)).status, 204);
      assert.deepEqual((await lena.gw.next(dispatch('SPACE_DELETED'))).d, { spaceId });
      assert.deepEqual((await gw.next(dispatch('MEMBER_LEFT'))).d, { spaceId, userId: people.lena.id });
      const members = await c.rest('GET', `/spaces/${spaceId}/members`, undefined, demo);
      assert.ok(!members.body.members.some((m: any) => m.userId === people.lena.id));
      assert.equal((await c.rest('GET', `/spaces/${spaceId}/members`, undefined, people.lena.token)).status, 404);
    } finally {
      gw.close();
      lena.gw.close();
    }
  });

  it('stores uploads in memory and serves them with CORS from absolute URLs', async () => {
    const { channels } = await space(demo, 'Night Owls');
    const clips = channels.find((ch: any) => ch.name === 'clips');
    const png = Buffer.from('89504e470d0a1a0a0000000d4948445200000003000000020806000000', 'hex');
    const form = new FormData();
    form.append('file', new Blob([png], { type: 'image/png' }), '../tiny.png');
    const res = await fetch(`${c.url}/api/v1/channels/${clips.id}/attachments`, {
      method: 'POST',
      body: form,
      headers: { authorization: `Bearer ${demo}` },
    });
    const att: any = await res.json();
    assert.equal(res.status, 200);
    assert.equal(att.filename, 'tiny.png');
    assert.deepEqual([att.width, att.height, att.size], [3, 2, png.length]);
    assert.ok(att.url.startsWith(`${c.url}/files/`));
    const file = await fetch(att.url, { headers: { Origin: 'velko://app' } });
    assert.equal(file.headers.get('access-control-allow-origin'), 'velko://app');
    assert.deepEqual(Buffer.from(await file.arrayBuffer()), png);
    const msg = await c.rest('POST', `/channels/${clips.id}/messages`, { content: '', attachmentIds: [att.id] }, demo);
    assert.equal(msg.body.attachments[0].id, att.id);
    // An attachment belongs to one message.
    const again = await c.rest('POST', `/channels/${clips.id}/messages`, { content: 'x', attachmentIds: [att.id] }, demo);
    assert.equal(again.body.error.fields['attachmentIds.0'], 'Unknown attachment');
  });
});
