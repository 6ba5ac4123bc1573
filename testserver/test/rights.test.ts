import { after, before, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { dispatch, start, type Client } from './helpers.js';

const MANAGE_CHANNELS = String(1n << 8n);
const MANAGE_ROLES = String(1n << 9n);
const VIEW_CHANNEL = String(1n << 0n);
const ADD_REACTIONS = String(1n << 4n);

let c: Client;
let demo: string;
let owls: { id: string; channels: Map<string, any>; roles: Map<string, any> };
const ids = new Map<string, string>();

before(async () => {
  c = await start();
  demo = (await c.login('demo')).accessToken;
  const { gw, ready } = await c.connect(demo);
  gw.close();
  const space = ready.d.spaces.find((s: any) => s.name === 'Night Owls');
  owls = {
    id: space.id,
    channels: new Map(ready.d.channels.filter((ch: any) => ch.spaceId === space.id).map((ch: any) => [ch.name, ch])),
    roles: new Map(ready.d.roles.filter((r: any) => r.spaceId === space.id).map((r: any) => [r.name, r])),
  };
  for (const n of ['demo', 'jonas', 'kai', 'lena', 'sam']) ids.set(n, (await c.control('GET', `/users/${n}`)).body.id);
});
after(() => c.server.close());

/** Gives a Night Owls member one more role, made by the owner with the given rights. */
async function grant(username: string, roleName: string, permissions: string): Promise<string> {
  const role = await c.rest('POST', `/spaces/${owls.id}/roles`, { name: roleName, permissions }, demo);
  assert.equal(role.status, 200);
  const userId = ids.get(username)!;
  const current = c.server.app.world.spaces.get(owls.id)!.members.get(userId)!.roleIds;
  const set = await c.rest('PUT', `/spaces/${owls.id}/members/${userId}/roles`, { roleIds: [...current, role.body.id] }, demo);
  assert.equal(set.status, 200);
  return role.body.id;
}

describe('channel order', () => {
  it('a channel the caller cannot see answers like an unknown one and does not move', async () => {
    await grant('kai', 'Arranger', MANAGE_CHANNELS);
    const kai = (await c.login('kai')).accessToken;
    const hidden = owls.channels.get('mods-only');
    const general = owls.channels.get('general');
    const order = (id: string, parentId: string | null = general.parentId) =>
      c.rest('PUT', `/spaces/${owls.id}/channels/order`, { positions: [{ id, position: 0, parentId }] }, kai);
    const unknown = await order('99999');
    const refused = await order(hidden.id);
    assert.equal(unknown.status, 400);
    assert.deepEqual(refused.body, unknown.body);
    const moved = await c.rest('GET', `/channels/${hidden.id}`, undefined, demo);
    assert.equal(moved.body.position, hidden.position);
    assert.equal(moved.body.parentId, hidden.parentId);
    assert.equal((await order(general.id)).status, 204, 'a visible channel still moves');
  });
});

describe('channel overwrites', () => {
  it('reach only roles and members below the caller’s highest role', async () => {
    const memes = owls.channels.get('memes');
    const role = (name: string) => owls.roles.get(name).id;
    // The owner sets one for a role above the manager first; kept unchanged it does not block later edits.
    const base = [...memes.overwrites, { id: role('Moderator'), kind: 'role', allow: '0', deny: ADD_REACTIONS }];
    assert.equal((await c.rest('PUT', `/channels/${memes.id}/overwrites`, { overwrites: base }, demo)).status, 200);
    await grant('lena', 'Keeper', MANAGE_ROLES);
    const lena = (await c.login('lena')).accessToken;
    const put = (overwrites: unknown[]) => c.rest('PUT', `/channels/${memes.id}/overwrites`, { overwrites }, lena);
    const denyView = (id: string, kind: 'role' | 'member') => ({ id, kind, allow: '0', deny: VIEW_CHANNEL });

    const refused: [string, unknown[]][] = [
      ['a higher role', [...base, denyView(role('Admin'), 'role')]],
      ['the caller’s own highest role', [...base, denyView(role('Regular'), 'role')]],
      ['a member with a higher role', [...base, denyView(ids.get('jonas')!, 'member')]],
      ['the owner', [...base, denyView(ids.get('demo')!, 'member')]],
      ['removing a higher role’s entry', base.slice(0, -1)],
      ['changing a higher role’s entry', [...base.slice(0, -1), { ...base.at(-1), deny: VIEW_CHANNEL }]],
    ];
    for (const [what, overwrites] of refused) {
      const a = await put(overwrites);
      assert.equal(a.status, 403, what);
      assert.equal(a.body.error.code, 'MISSING_PERMISSIONS', what);
    }
    assert.deepEqual((await c.rest('GET', `/channels/${memes.id}`, undefined, demo)).body.overwrites, base);

    // Roles and members below, and @everyone, are the caller's to set.
    const allowed = [
      ...base.map((o: any) => (o.id === role('Muted') ? { ...o, deny: String(BigInt(o.deny) | 1n) } : o)),
      denyView(ids.get('sam')!, 'member'),
      { id: owls.id, kind: 'role', allow: '0', deny: ADD_REACTIONS },
    ];
    const ok = await put(allowed);
    assert.equal(ok.status, 200, JSON.stringify(ok.body));
  });
});

describe('read markers', () => {
  it('ack takes only ids of that channel’s messages', async () => {
    const general = owls.channels.get('general');
    const memes = owls.channels.get('memes');
    const last = (await c.rest('GET', `/channels/${general.id}/messages?limit=2`, undefined, demo)).body.messages;
    const other = (await c.rest('GET', `/channels/${memes.id}/messages?limit=1`, undefined, demo)).body.messages[0];
    assert.equal((await c.rest('POST', `/channels/${general.id}/ack`, { messageId: last[0].id }, demo)).status, 204);
    for (const messageId of ['18446744073709551615', other.id, '1']) {
      const a = await c.rest('POST', `/channels/${general.id}/ack`, { messageId }, demo);
      assert.equal(a.status, 400, messageId);
      assert.equal(a.body.error.fields.messageId, 'Unknown message');
    }
    const { gw, ready } = await c.connect(demo);
    gw.close();
    assert.equal(ready.d.readStates.find((r: any) => r.channelId === general.id).lastReadMessageId, last[0].id);
  });
});

describe('roles', () => {
  it('deleting a role announces the roles it moved down', async () => {
    const doomed = (await c.rest('POST', `/spaces/${owls.id}/roles`, { name: 'Doomed' }, demo)).body;
    assert.equal(doomed.position, 1);
    const mira = (await c.login('mira')).accessToken;
    const { gw, ready } = await c.connect(mira);
    try {
      const above = ready.d.roles.filter((r: any) => r.spaceId === owls.id && r.position > 1);
      assert.equal((await c.rest('DELETE', `/spaces/${owls.id}/roles/${doomed.id}`, undefined, demo)).status, 204);
      await gw.next(dispatch('ROLE_DELETED'));
      const updates = new Map<string, number>();
      for (let i = 0; i < above.length; i++) {
        const f = await gw.next(dispatch('ROLE_UPDATED'));
        updates.set(f.d.id, f.d.position);
      }
      assert.deepEqual(
        [...updates].sort((a, b) => a[1] - b[1]),
        above.map((r: any) => [r.id, r.position - 1]).sort((a: any, b: any) => a[1] - b[1]),
      );
    } finally {
      gw.close();
    }
  });
});
