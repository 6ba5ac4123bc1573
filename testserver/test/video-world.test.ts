// The `video-world` seed: three people and the Echo bot, their conversations, and voice
// channels with and without the right to stream.
import { after, before, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { start, type Client } from './helpers.js';

let c: Client;
before(async () => {
  c = await start({ seed: 'video-world' });
});
after(() => c.server.close());

/** The media grant inside a media token (its middle part). */
const grantOf = (token: string) => JSON.parse(Buffer.from(token.split('.')[1], 'base64url').toString()).video;

describe('the video-world seed', () => {
  it('has the conversations, the voice channels, and streaming only where it is allowed', async () => {
    const demo = (await c.login('demo')).accessToken;
    const mira = (await c.login('mira')).accessToken;
    const { gw, ready } = await c.connect(demo);
    gw.close();
    const names = (ids: string[]) => ids.map((i) => ready.d.users.find((u: any) => u.id === i)?.username ?? 'demo').sort();
    const conversations = ready.d.channels
      .filter((x: any) => x.recipientIds)
      .map((x: any) => [x.type, names(x.recipientIds).join()])
      .sort();
    assert.deepEqual(conversations, [
      ['dm', 'demo,echo'],
      ['dm', 'demo,mira'],
      ['group_dm', 'demo,jonas,mira'],
    ]);
    const voice = ready.d.channels.filter((x: any) => x.type === 'voice');
    assert.deepEqual(
      voice.map((x: any) => x.name),
      ['Lounge', 'Gaming', 'AFK', 'Echo'],
    );

    const m = await c.connect(mira);
    try {
      const sourcesIn = async (name: string) => {
        const channelId = voice.find((x: any) => x.name === name).id;
        const a = await c.rest('POST', '/voice/join', { channelId, sessionId: m.ready.d.sessionId }, mira);
        assert.equal(a.status, 200);
        return grantOf(a.body.token).canPublishSources;
      };
      assert.deepEqual(await sourcesIn('Gaming'), ['microphone', 'camera', 'screen_share', 'screen_share_audio']);
      assert.deepEqual(await sourcesIn('AFK'), ['microphone']);
    } finally {
      await c.rest('POST', '/voice/leave', undefined, mira);
      m.gw.close();
    }
  });
});
