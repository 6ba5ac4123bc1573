import { after, before, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { png, start, uploadFile, type Client } from './helpers.js';

let c: Client;
before(async () => {
  c = await start();
});
after(() => c.server.close());

const canonical = (url: string) => {
  const u = new URL(url);
  return `${u.origin}${u.pathname}`;
};

describe('profile images', () => {
  it('links only the caller’s own uploaded images, and keeps their plain address', async () => {
    const demo = (await c.login('demo')).accessToken;
    const mira = (await c.login('mira')).accessToken;
    const miraUser = await uploadFile(c, '/users/@me/banner', mira, 'private.png', 'image/png', png(8, 8), 'PUT');
    const channel = (await c.rest('POST', '/dms', { recipientIds: [(await c.control('GET', '/users/mira')).body.id] }, demo)).body
      .id;
    const mine = await uploadFile(c, `/channels/${channel}/attachments`, demo, 'me.png', 'image/png', png(16, 16));
    const text = await uploadFile(c, `/channels/${channel}/attachments`, demo, 'me.txt', 'text/plain', Buffer.from('hi'));
    const big = await uploadFile(
      c,
      `/channels/${channel}/attachments`,
      demo,
      'big.png',
      'image/png',
      png(64, 64, 9 * 1024 * 1024),
    );
    const plain = canonical(mine.url);

    const refused = [
      miraUser.bannerUrl,
      canonical(miraUser.bannerUrl),
      `${plain}/../../api/v1/users/@me?x=`,
      `${c.url}/files/${mine.id}/a/b`,
      `${c.url}/api/v1/files/${mine.id}/me.png`,
      plain.replace('127.0.0.1', 'localhost'),
      text.url,
    ];
    for (const url of refused) {
      const a = await c.rest('POST', '/users/@me/avatar/url', { url }, demo);
      assert.equal(a.status, 400, url);
      assert.equal(a.body.error.fields.url, 'This server only takes images uploaded to it; upload the file instead', url);
    }
    const tooBig = await c.rest('POST', '/users/@me/avatar/url', { url: big.url }, demo);
    assert.equal(tooBig.status, 400, 'an avatar keeps its own size limit');

    for (const url of [mine.url, `${plain}?x=1#y`, `${c.url}/files/${mine.id}`]) {
      const a = await c.rest('POST', '/users/@me/avatar/url', { url }, demo);
      assert.equal(a.status, 200, url);
      assert.equal(canonical(a.body.avatarUrl), plain, url);
      assert.deepEqual([...new URL(a.body.avatarUrl).searchParams.keys()], ['expires', 'signature']);
      assert.equal(c.server.app.world.users.get(a.body.id)?.avatarUrl?.toString(), plain, 'stored without the query');
    }
    assert.equal((await fetch((await c.rest('GET', '/users/@me', undefined, demo)).body.avatarUrl)).status, 200);
  });

  it('knows only avatar, banner and background', async () => {
    const demo = (await c.login('demo')).accessToken;
    const before = (await c.rest('GET', '/users/@me', undefined, demo)).body;
    const image = await uploadFile(c, '/users/@me/avatar', demo, 'a.png', 'image/png', png(2, 2), 'PUT');
    for (const kind of ['constructor', '__proto__', 'toString', 'hasOwnProperty', 'valueOf']) {
      const form = new FormData();
      form.append('file', new Blob([png(2, 2)], { type: 'image/png' }), 'x.png');
      const put = await fetch(`${c.url}/api/v1/users/@me/${kind}`, {
        method: 'PUT',
        body: form,
        headers: { authorization: `Bearer ${demo}` },
      });
      assert.equal(put.status, 404, `PUT ${kind}`);
      assert.equal((await c.rest('POST', `/users/@me/${kind}/url`, { url: image.avatarUrl }, demo)).status, 404, `POST ${kind}`);
      assert.equal((await c.rest('DELETE', `/users/@me/${kind}`, undefined, demo)).status, 404, `DELETE ${kind}`);
    }
    const after = (await c.rest('GET', '/users/@me', undefined, demo)).body;
    assert.equal(after.backgroundUrl, before.backgroundUrl);
    assert.equal(canonical(after.avatarUrl), canonical(image.avatarUrl));
  });
});

describe('seeded people', () => {
  it('get avatar colours spread over the palette', async () => {
    const names = [
      'demo',
      'mira',
      'jonas',
      'kai',
      'lena',
      'theo',
      'noor',
      'sam',
      'ivy',
      'felix',
      'rosa',
      'omar',
      'yuki',
      'ben',
      'zoe',
      'max',
    ];
    const colours = new Set<string>();
    for (const n of names) colours.add((await c.control('GET', `/users/${n}`)).body.avatarColor);
    assert.ok(colours.size >= 6, `only ${[...colours].join(', ')}`);
  });
});
