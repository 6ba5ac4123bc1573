import { after, before, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { dispatch, start, type Client } from './helpers.js';

let c: Client;
before(async () => {
  c = await start();
});
after(() => c.server.close());

const spaceNamed = (ready: any, name: string) => ready.spaces.find((s: any) => s.name === name);
const image = async (path: string) => {
  const res = await fetch(c.url + path);
  return { status: res.status, type: res.headers.get('content-type'), bytes: Buffer.from(await res.arrayBuffer()) };
};
const readyOf = async (token: string) => {
  const { gw, ready } = await c.connect(token);
  gw.close();
  return ready.d;
};

describe('expression packs', () => {
  it('READY carries the packs of my Spaces and the global packs; a Space pack is for members only', async () => {
    const demo = await c.login('demo');
    const ready = await readyOf(demo.accessToken);
    const owls = spaceNamed(ready, 'Night Owls');
    const guild = spaceNamed(ready, 'Pixel Guild');
    const byId = new Map(ready.expressions.map((p: any) => [p.spaceId, p]));
    assert.deepEqual(
      (byId.get(owls.id) as any).emojis.map((e: any) => [e.name, e.animated]),
      [
        ['owl_wave', false],
        ['owl_spin', true],
        ['pog', false],
        ['ghost_owl', false],
      ],
    );
    assert.deepEqual(
      (byId.get(guild.id) as any).emojis.map((e: any) => e.name),
      ['pog'],
    );
    assert.deepEqual((byId.get('0') as any).pack, { name: 'Velko Classics', iconUrl: null });
    assert.deepEqual(Object.keys((byId.get(owls.id) as any).emojis[0]).sort(), ['animated', 'creatorId', 'id', 'name']);

    const pack = await c.rest('GET', `/spaces/${owls.id}/expressions`, undefined, demo.accessToken);
    assert.equal(pack.status, 200);
    assert.deepEqual(pack.body, byId.get(owls.id));

    const zoe = await c.login('zoe'); // Book Club only
    assert.equal((await c.rest('GET', `/spaces/${owls.id}/expressions`, undefined, zoe.accessToken)).status, 404);
    assert.deepEqual(
      (await readyOf(zoe.accessToken)).expressions.map((p: any) => p.spaceId),
      ['0'],
    );
  });

  it('serves emoji images without a signature, and 404 for one without an image', async () => {
    const demo = await c.login('demo');
    const ready = await readyOf(demo.accessToken);
    const emojis = ready.expressions.flatMap((p: any) => p.emojis);
    const wave = emojis.find((e: any) => e.name === 'owl_wave');
    const ghost = emojis.find((e: any) => e.name === 'ghost_owl');
    const img = await image(`/files/emojis/${wave.id}.webp`);
    assert.equal(img.status, 200);
    assert.equal(img.type, 'image/webp');
    assert.equal(img.bytes.subarray(8, 12).toString(), 'WEBP');
    assert.equal((await image(`/files/emojis/${ghost.id}.webp`)).status, 404);
    assert.equal((await image('/files/emojis/123.webp')).status, 404);
  });

  it('the control route replaces a pack and members hear EXPRESSIONS_UPDATED', async () => {
    const demo = await c.login('demo');
    const zoe = await c.login('zoe');
    const d = await c.connect(demo.accessToken);
    const z = await c.connect(zoe.accessToken);
    const owls = spaceNamed(d.ready.d, 'Night Owls');
    const heard = d.gw.next(dispatch('EXPRESSIONS_UPDATED'));
    const put = await c.control('PUT', `/expressions/${owls.id}`, { emojis: [{ name: 'new_owl', image: 'owl_wave' }] });
    const event = (await heard).d;
    assert.equal(event.spaceId, owls.id);
    assert.deepEqual(
      event.emojis.map((e: any) => e.name),
      ['new_owl'],
    );
    assert.deepEqual(put.body ?? put, event);
    await assert.rejects(z.gw.next(dispatch('EXPRESSIONS_UPDATED'), 300));
    assert.equal((await image(`/files/emojis/${event.emojis[0].id}.webp`)).status, 200);
    d.gw.close();
    z.gw.close();
  });

  it('seeds #markdown in Night Owls with one message per formatting case', async () => {
    const demo = await c.login('demo');
    const ready = await readyOf(demo.accessToken);
    const channel = ready.channels.find((ch: any) => ch.name === 'markdown');
    assert.equal(channel.spaceId, spaceNamed(ready, 'Night Owls').id);
    const { messages } = (await c.rest('GET', `/channels/${channel.id}/messages?limit=50`, undefined, demo.accessToken)).body;
    const texts = messages.map((m: any) => m.content).join('\n');
    for (const needle of [
      '```js\n',
      '```python\n',
      '```diff\n',
      '||a spoiler with a link https://',
      '> # with a heading',
      '<a:owl_spin:',
    ]) {
      assert.ok(texts.includes(needle), needle);
    }
  });
});
