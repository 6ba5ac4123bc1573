import { after, before, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { png, start, uploadFile, type Client } from './helpers.js';

let c: Client;
before(async () => {
  c = await start();
});
after(() => c.server.close());

async function dmWith(token: string, username: string): Promise<string> {
  const other = (await c.control('GET', `/users/${username}`)).body;
  return (await c.rest('POST', '/dms', { recipientIds: [other.id] }, token)).body.id;
}

describe('files', () => {
  it('every answer carries a signed address that works without a token until it expires', async () => {
    const demo = (await c.login('demo')).accessToken;
    const dm = await dmWith(demo, 'mira');
    const image = png(4, 3);
    const att = await uploadFile(c, `/channels/${dm}/attachments`, demo, 'holiday.png', 'image/png', image);
    const url = new URL(att.url);
    assert.equal(url.origin, c.url);
    assert.equal(url.pathname, `/files/${att.id}/holiday.png`);
    assert.deepEqual([...url.searchParams.keys()], ['expires', 'signature']);
    const expires = Number(url.searchParams.get('expires'));
    const now = (await c.control('GET', '/clock')).body.now;
    assert.ok(expires >= now + 24 * 3600_000 && expires <= now + 25 * 3600_000, 'valid for a day');

    const served = await fetch(url);
    assert.equal(served.status, 200);
    assert.deepEqual(Buffer.from(await served.arrayBuffer()), image);
    assert.ok(
      Number(/max-age=(\d+)/.exec(served.headers.get('cache-control') ?? '')?.[1]) <= 25 * 3600,
      'not cached past its expiry',
    );

    // The message and the other recipient's page carry a working address too.
    const msg = await c.rest('POST', `/channels/${dm}/messages`, { attachmentIds: [att.id] }, demo);
    const mira = (await c.login('mira')).accessToken;
    const page = await c.rest('GET', `/channels/${dm}/messages?limit=1`, undefined, mira);
    assert.equal(page.body.messages[0].id, msg.body.id);
    assert.equal((await fetch(page.body.messages[0].attachments[0].url)).status, 200);

    await c.control('POST', '/clock', { advanceMs: 25 * 3600_000 + 1000 });
    assert.equal((await fetch(url)).status, 404, 'an expired address');
    const fresh = (await c.login('mira')).accessToken;
    const again = await c.rest('GET', `/channels/${dm}/messages?limit=1`, undefined, fresh);
    const renewed = again.body.messages[0].attachments[0].url;
    assert.notEqual(renewed, att.url);
    assert.equal((await fetch(renewed)).status, 200, 'a later answer carries a later expiry');
  });

  it('stores file names without bidirectional controls', async () => {
    const demo = (await c.login('demo')).accessToken;
    const dm = await dmWith(demo, 'mira');
    const att = await uploadFile(
      c,
      `/channels/${dm}/attachments`,
      demo,
      'invoice\u202Efdp.exe',
      'application/octet-stream',
      Buffer.from('MZ'),
    );
    assert.equal(att.filename, 'invoicefdp.exe');
    const isolates = await uploadFile(
      c,
      `/channels/${dm}/attachments`,
      demo,
      '\u2067a\u2069\u200F\u061C.txt',
      'text/plain',
      Buffer.from('x'),
    );
    assert.equal(isolates.filename, 'a.txt');
    const served = await fetch(att.url);
    assert.equal(served.headers.get('content-disposition'), "attachment; filename*=UTF-8''invoicefdp.exe");
  });
});
