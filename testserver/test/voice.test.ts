import { after, before, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { createSocket } from 'node:dgram';
import { networkInterfaces } from 'node:os';
import {
  AddTrackRequest,
  ClientConfigSetting,
  DisconnectReason,
  ParticipantInfo_State,
  TrackSource,
  TrackType,
  VideoLayer,
  VideoQuality,
} from '@livekit/protocol';
import { Message, classes, methods, parseMessage } from 'werift';
import { dispatch, start, type Client, type Gateway } from './helpers.js';
import { MediaClient, waitFor, type PublishedVideo } from './media-client.js';
import { LOOPBACK_ESTIMATE_BPS } from '../src/media/estimate.js';

let c: Client;
const tokens: Record<string, string> = {};
let lounge: string;
let gaming: string;
let general: string;
let echoChannel: string;
let owls: string;
let echoBot: string;

before(async () => {
  c = await start({ resumeWindowMs: 400, ringTimeoutMs: 700 });
  for (const u of ['demo', 'mira', 'kai', 'jonas']) tokens[u] = (await c.login(u)).accessToken;
  const { gw, ready } = await c.connect(tokens.demo);
  gw.close();
  owls = ready.d.spaces.find((s: any) => s.name === 'Night Owls').id;
  const ch = (name: string) => ready.d.channels.find((x: any) => x.spaceId === owls && x.name === name).id;
  lounge = ch('Lounge');
  gaming = ch('Gaming');
  general = ch('general');
  echoChannel = ch('Echo');
  echoBot = ready.d.users.find((u: any) => u.username === 'echo').id;
});
after(() => c.server.close());

async function seat(user: string, channelId: string, flags: { selfMute?: boolean; selfDeaf?: boolean } = {}) {
  const { gw, ready } = await c.connect(tokens[user]);
  const a = await c.rest('POST', '/voice/join', { channelId, sessionId: ready.d.sessionId, ...flags }, tokens[user]);
  return { gw, ready, a };
}

const leaveAll = async (...gws: Gateway[]) => {
  for (const u of Object.keys(tokens)) await c.rest('POST', '/voice/leave', undefined, tokens[u]);
  for (const g of gws) g.close();
};

describe('media server: signalling the client library needs', () => {
  it('answers the newer path with 404 and CORS so the library falls back, and explains a refused token', async () => {
    const origin = { headers: { origin: 'http://127.0.0.1:5173' } };
    const v1 = await fetch(`${c.url}/media/rtc/v1/validate?access_token=x`, origin);
    assert.equal(v1.status, 404);
    assert.ok(v1.headers.get('access-control-allow-origin'));
    const bad = await fetch(`${c.url}/media/rtc/validate?access_token=nope`, origin);
    assert.equal(bad.status, 401);
    assert.match(await bad.text(), /malformed token/);
    await assert.rejects(MediaClient.open(c.url, 'nope'), (e: any) => e.status === 401);

    const { gw, a } = await seat('demo', lounge);
    try {
      const ok = await fetch(`${c.url}/media/rtc/validate?access_token=${a.body.token}`);
      assert.equal(ok.status, 200);
      await c.control('POST', '/media/token-ttl', { seconds: 1 });
      const expiring = (await seat('demo', lounge)).a.body.token;
      await new Promise((r) => setTimeout(r, 1100));
      const expired = await fetch(`${c.url}/media/rtc/validate?access_token=${expiring}`);
      assert.equal(expired.status, 401);
      assert.match(await expired.text(), /expired/);
      await c.control('POST', '/media/token-ttl', { seconds: 3600 });
      // Refusals by control: the upgrade and the validate endpoint both say 401, then it lets them in.
      await c.control('POST', '/media/refuse', { times: 1 });
      await assert.rejects(MediaClient.open(c.url, a.body.token), (e: any) => e.status === 401);
      const m = await MediaClient.open(c.url, a.body.token);
      await m.close();
    } finally {
      await leaveAll(gw);
    }
  });

  it('joins, publishes, forwards audio to a subscriber with the stream ids the library reads, reports speakers, mutes and leaves', async () => {
    const d = await seat('demo', lounge);
    const m = await seat('mira', lounge);
    const dm = await MediaClient.open(c.url, d.a.body.token);
    const mm = await MediaClient.open(c.url, m.a.body.token);
    try {
      for (const j of [dm.join, mm.join]) {
        assert.equal(j.room?.name, lounge);
        assert.match(j.room!.sid, /^RM_/);
        assert.match(j.participant!.sid, /^PA_/);
        assert.ok(j.serverVersion && j.serverInfo?.version);
        assert.equal(j.subscriberPrimary, false);
        assert.equal(j.pingInterval, 5);
        assert.equal(j.pingTimeout, 15);
        assert.equal(j.clientConfiguration?.resumeConnection, ClientConfigSetting.DISABLED);
        assert.equal(j.iceServers.length, 0);
      }
      assert.deepEqual(
        mm.join.otherParticipants.map((p) => p.identity),
        [dm.join.participant!.identity],
      );
      assert.equal((await dm.next((x) => x.case === 'update')).case, 'update');

      const { sid } = await dm.publishAudio();
      assert.match(sid, /^TR_/);
      // The server answers as the DTLS server: the client's first flight starts the handshake, with no wait of the server's.
      const setup = dm.pub.remoteDescription!.sdp.match(/^a=setup:\w+/gm);
      assert.ok(setup?.length && setup.every((l) => l === 'a=setup:passive'), String(setup));
      // The other participant learns of the track, asks for it, and gets an offer carrying "<PA sid>|<TR sid>".
      await mm.next(
        (x) => x.case === 'update' && (x.value as any).participants.some((p: any) => p.tracks.some((t: any) => t.sid === sid)),
      );
      await dm.sendAudio(5);
      mm.subscribe([sid]);
      await mm.next((x) => x.case === 'offer');
      await waitFor(() => mm.streamIds.length > 0, 5000, 'a subscribed track');
      assert.equal(mm.streamIds[0], `${dm.join.participant!.sid}|${sid}`);
      // Loud packets until the subscriber has some and the server named the speaker (the connections may still be settling).
      let spoke = false;
      const speakers = mm.next(
        (x) => x.case === 'speakersChanged' && (x.value as any).speakers.some((s: any) => s.active),
        15_000,
      );
      void speakers.then(
        () => (spoke = true),
        () => {},
      );
      await dm.sendAudio(750, 10, () => spoke && (mm.received.get(sid) ?? 0) > 20);
      assert.equal(((await speakers).value as any).speakers[0].sid, dm.join.participant!.sid);
      await waitFor(() => (mm.received.get(sid) ?? 0) > 5, 1000, 'forwarded audio');

      const rooms = (await c.control('GET', '/media/rooms')).body.rooms;
      const track = rooms
        .find((r: any) => r.name === lounge)
        .participants.find((p: any) => p.identity === dm.join.participant!.identity).tracks[0];
      assert.equal(track.source, 'MICROPHONE');
      assert.equal(track.disableDtx, false);
      assert.equal(track.disableRed, false);
      assert.ok(track.packets > 20, `packets ${track.packets}`);
      assert.ok(track.forwardedTo[mm.join.participant!.identity] > 5);

      dm.mute(sid, true);
      await mm.next(
        (x) =>
          x.case === 'update' &&
          (x.value as any).participants.some((p: any) => p.tracks.some((t: any) => t.sid === sid && t.muted)),
      );
      const ping = BigInt(Date.now());
      dm.send({ case: 'ping', value: ping });
      assert.equal((await dm.next((x) => x.case === 'pong')).case, 'pong');
      await mm.next((x) => x.case === 'connectionQuality', 3000);

      dm.leave();
      const gone = await mm.next(
        (x) =>
          x.case === 'update' && (x.value as any).participants.some((p: any) => p.state === ParticipantInfo_State.DISCONNECTED),
      );
      assert.equal((gone.value as any).participants[0].identity, dm.join.participant!.identity);
    } finally {
      await dm.close();
      await mm.close();
      await leaveAll(d.gw, m.gw);
    }
  });

  it('connects a publisher whose DTLS flights each arrive twice, as a client sends them again when the answers are late', async () => {
    const d = await seat('demo', lounge);
    const dm = await MediaClient.open(c.url, d.a.body.token);
    try {
      // The copy after the answer left (werift's client waits 100 ms after ICE, its answer takes less).
      dm.sendDtlsTwice(150);
      await dm.publishAudio();
      await waitFor(() => dm.pub.connectionState === 'connected' || dm.pub.connectionState === 'failed', 15_000, 'the handshake');
      assert.equal(dm.pub.connectionState, 'connected');
    } finally {
      await dm.close();
      await leaveAll(d.gw);
    }
  });

  it('runs no checks of its own on either connection: clients that answer none keep their media, and the view says connected', async () => {
    const d = await seat('demo', lounge);
    const m = await seat('mira', lounge);
    const dm = await MediaClient.open(c.url, d.a.body.token);
    const mm = await MediaClient.open(c.url, m.a.body.token);
    try {
      const { sid } = await dm.publishAudio();
      await dm.sendAudio(5);
      mm.subscribe([sid]);
      await waitFor(() => mm.streamIds.length > 0, 10_000, 'the subscribed track');
      await dm.sendAudio(750, 20, () => (mm.received.get(sid) ?? 0) > 5);
      await waitFor(() => (mm.received.get(sid) ?? 0) > 5, 5000, 'audio to mira');
      // A client too loaded to answer in time: a server checking consent itself (every 4-6 s)
      // would count these as lost, and after 30 s stop sending.
      dm.answersChecks = false;
      mm.answersChecks = false;
      const before = mm.received.get(sid)!;
      await dm.sendAudio(350);
      await waitFor(() => mm.received.get(sid)! > before + 100, 5000, 'audio to mira while no check is answered');
      assert.equal(dm.checksFromServer + mm.checksFromServer, 0);
      const people = (await c.control('GET', '/media/rooms')).body.rooms.find((r: any) => r.name === lounge).participants;
      const connections = (who: MediaClient) =>
        people.find((p: any) => p.identity === who.join.participant!.identity).connections;
      assert.equal(connections(dm).publisher, 'connected');
      assert.equal(connections(mm).subscriber, 'connected');
    } finally {
      await dm.close();
      await mm.close();
      await leaveAll(d.gw, m.gw);
    }
  });

  it('answers a check sent from the machine’s own address from the loopback address it offers', async (t) => {
    // A browser granted the microphone checks from its interfaces' addresses, not loopback, and
    // takes an answer only from the address it sent its check to.
    const own = Object.values(networkInterfaces())
      .flat()
      .find((a) => a && a.family === 'IPv4' && !a.internal)?.address;
    if (!own) return t.skip('this machine has no address besides loopback');
    const d = await seat('demo', lounge);
    const dm = await MediaClient.open(c.url, d.a.body.token);
    const socket = createSocket('udp4');
    try {
      await dm.publishAudio();
      const answer = dm.pub.remoteDescription!.sdp;
      const line = (name: string) => new RegExp(`^a=${name}:(\\S+)`, 'm').exec(answer)![1];
      const port = Number(/^a=candidate:\S+ 1 udp \d+ 127\.0\.0\.1 (\d+) typ host/m.exec(answer)![1]);
      const check = new Message(methods.BINDING, classes.REQUEST)
        .setAttribute('USERNAME', `${line('ice-ufrag')}:own`)
        .setAttribute('PRIORITY', 1853824767)
        .setAttribute('ICE-CONTROLLING', 1n)
        .addMessageIntegrity(Buffer.from(line('ice-pwd'), 'utf8'))
        .addFingerprint();
      await new Promise<void>((resolve) => socket.bind(0, own, resolve));
      let got: { address: string; port: number; message?: Message } | undefined;
      socket.once('message', (data, from) => (got = { address: from.address, port: from.port, message: parseMessage(data) }));
      socket.send(check.bytes, port, '127.0.0.1');
      await waitFor(() => got !== undefined, 5000, 'the answer to the check');
      assert.ok(got);
      assert.deepEqual({ address: got.address, port: got.port }, { address: '127.0.0.1', port });
      assert.equal(got.message?.messageClass, classes.RESPONSE);
      assert.equal(got.message?.transactionIdHex, check.transactionIdHex);
    } finally {
      socket.close();
      await dm.close();
      await leaveAll(d.gw);
    }
  });

  it('sends DUPLICATE_IDENTITY to the first connection when the same user joins again, and removes by control with the reason', async () => {
    const d = await seat('demo', lounge);
    const first = await MediaClient.open(c.url, d.a.body.token);
    const second = await MediaClient.open(c.url, d.a.body.token);
    try {
      const leave = await first.next((x) => x.case === 'leave');
      assert.equal((leave.value as any).reason, DisconnectReason.DUPLICATE_IDENTITY);
      await c.control('POST', '/media/drop', { userId: d.ready.d.user.id, reason: 'PARTICIPANT_REMOVED' });
      const removed = await second.next((x) => x.case === 'leave');
      assert.equal((removed.value as any).reason, DisconnectReason.PARTICIPANT_REMOVED);
    } finally {
      await first.close();
      await second.close();
      await leaveAll(d.gw);
    }
  });
});

describe('the Echo channel', () => {
  it('plays each person’s own microphone back to them alone, a second later', async () => {
    const d = await seat('demo', echoChannel);
    const m = await seat('mira', echoChannel);
    const dm = await MediaClient.open(c.url, d.a.body.token);
    const mm = await MediaClient.open(c.url, m.a.body.token);
    try {
      const bot = dm.join.otherParticipants.find((p) => p.identity === echoBot);
      assert.ok(bot, 'the bot is in the room from the start');
      assert.equal(bot.tracks.length, 0);

      const { sid: mine } = await dm.publishAudio();
      const botUpdate = await dm.next(
        (x) => x.case === 'update' && (x.value as any).participants.some((p: any) => p.identity === echoBot && p.tracks.length),
        10_000,
      );
      const echoSid = (botUpdate.value as any).participants.find((p: any) => p.identity === echoBot).tracks[0].sid;
      dm.subscribe([echoSid]);
      await dm.next((x) => x.case === 'offer');
      // Mira asks for everything she is offered: demo's own track, and the bot's for her, if any.
      mm.subscribe([mine, echoSid]);

      const start = Date.now();
      let firstEcho = 0;
      await dm.sendAudio(150, 20, () => {
        if (!firstEcho && (dm.received.get(echoSid) ?? 0) > 0) firstEcho = Date.now();
        return (dm.received.get(echoSid) ?? 0) > 10;
      });
      assert.ok((dm.received.get(echoSid) ?? 0) > 0, 'demo hears the echo');
      assert.ok(firstEcho - start >= 950, `the echo came ${firstEcho - start} ms after the first packet`);
      assert.ok((mm.received.get(mine) ?? 0) > 0, 'mira hears demo directly');
      assert.equal(mm.received.get(echoSid) ?? 0, 0, 'nobody hears another person’s echo');
      assert.ok(
        !mm.messages.some(
          (x) =>
            x.case === 'update' && (x.value as any).participants.some((p: any) => p.tracks.some((t: any) => t.sid === echoSid)),
        ),
      );
    } finally {
      await dm.close();
      await mm.close();
      await leaveAll(d.gw, m.gw);
    }
  });
});

describe('the Echo channel: cameras and shares', () => {
  const videoRequest = (cid: string, source: TrackSource, low: number) =>
    new AddTrackRequest({
      cid,
      name: cid,
      type: TrackType.VIDEO,
      source,
      width: low * 4,
      height: (low * 9) / 4,
      layers: [
        new VideoLayer({ quality: VideoQuality.LOW, width: low, height: (low * 9) / 16, bitrate: 150_000 }),
        new VideoLayer({ quality: VideoQuality.MEDIUM, width: low * 2, height: (low * 9) / 8, bitrate: 500_000 }),
      ],
    });
  const CAMERA_TAG = 0xca;
  const SHARE_TAG = 0x5e;

  it('carries a camera and a share sent with the same layer names each as itself, to others and in the copies', async () => {
    const d = await seat('demo', echoChannel);
    const m = await seat('mira', echoChannel);
    const dm = await MediaClient.open(c.url, d.a.body.token);
    const mm = await MediaClient.open(c.url, m.a.body.token);
    try {
      // A browser names the layers of every video q and h; both go up the one connection.
      const camera = await dm.publishVideo(videoRequest('camera', TrackSource.CAMERA, 320), ['q', 'h']);
      const share = await dm.publishVideo(videoRequest('share', TrackSource.SCREEN_SHARE, 640), ['q', 'h']);
      let sending = true;
      const frames = (async () => {
        while (sending) {
          const keyframe = camera.frame % 10 === 0;
          await dm.sendVideo(camera, keyframe, CAMERA_TAG);
          await dm.sendVideo(share, keyframe, SHARE_TAG);
          await new Promise((r) => setTimeout(r, 33));
        }
      })();
      const copies = async () => {
        const rooms = (await c.control('GET', '/media/rooms')).body.rooms;
        const bot = rooms.find((r: any) => r.name === echoChannel).participants.find((p: any) => p.identity === echoBot);
        return new Map<string, string>(bot.tracks.map((t: any) => [t.source, t.sid]));
      };
      let copy = await copies();
      for (let i = 0; i < 100 && copy.size < 2; i++) {
        await new Promise((r) => setTimeout(r, 50));
        copy = await copies();
      }
      const wanted: [MediaClient, string, number][] = [
        [mm, camera.sid, CAMERA_TAG],
        [mm, share.sid, SHARE_TAG],
        [dm, copy.get('CAMERA')!, CAMERA_TAG],
        [dm, copy.get('SCREEN_SHARE')!, SHARE_TAG],
      ];
      mm.subscribe([camera.sid, share.sid]);
      dm.subscribe([copy.get('CAMERA')!, copy.get('SCREEN_SHARE')!]);
      try {
        const seen = () => wanted.map(([who, sid]) => who.received.get(sid) ?? 0);
        await waitFor(() => seen().every((n) => n > 5), 20_000, 'each video seen').catch((e) => {
          throw new Error(`${e.message}: packets of camera and share to mira, copies to demo ${seen().join(', ')}`);
        });
      } finally {
        sending = false;
        await frames;
      }
      // Each sees a camera's own frames as the camera and a share's as the share.
      for (const [who, sid, tag] of wanted)
        assert.deepEqual([...who.tags.get(sid)!], [tag], `${sid} to ${who === dm ? 'demo' : 'mira'}`);
      const tracks = (await c.control('GET', '/media/rooms')).body.rooms
        .find((r: any) => r.name === echoChannel)
        .participants.find((p: any) => p.identity === d.ready.d.user.id).tracks;
      for (const sid of [camera.sid, share.sid])
        assert.deepEqual(Object.keys(tracks.find((t: any) => t.sid === sid).bytesByLayer).sort(), ['h', 'q']);
    } finally {
      await dm.close();
      await mm.close();
      await leaveAll(d.gw, m.gw);
    }
  });
  it('closes every socket of a person offered two videos at once, once they have left', async () => {
    const udpSockets = () => process.getActiveResourcesInfo().filter((r) => r === 'UDPWrap').length;
    const before = udpSockets();
    const d = await seat('demo', echoChannel);
    const dm = await MediaClient.open(c.url, d.a.body.token);
    let m: Awaited<ReturnType<typeof seat>> | undefined;
    try {
      await dm.publishVideo(videoRequest('camera', TrackSource.CAMERA, 320), ['q', 'h']);
      await dm.publishVideo(videoRequest('share', TrackSource.SCREEN_SHARE, 640), ['q', 'h']);
      // Joining where both are published: the first offer to mira carries both.
      m = await seat('mira', echoChannel);
      const mm = await MediaClient.open(c.url, m.a.body.token, { autoSubscribe: true });
      await waitFor(() => mm.streamIds.length === 2, 5000, 'both videos offered');
      // Connected: the server has taken the answer that bundles them.
      await waitFor(() => mm.sub.connectionState === 'connected', 10_000, 'subscriber connected');
      await mm.close();
    } finally {
      await dm.close();
      await leaveAll(d.gw, ...(m ? [m.gw] : []));
    }
    await waitFor(() => udpSockets() <= before, 5000, 'sockets closed').catch((e) => {
      throw new Error(`${e.message}: ${udpSockets()} open, ${before} before`);
    });
  });
  it('plays a copy at the best layer its sender still sends, and moves up once the wanted one comes', async () => {
    const d = await seat('demo', echoChannel);
    const dm = await MediaClient.open(c.url, d.a.body.token);
    try {
      const camera = await dm.publishVideo(videoRequest('camera', TrackSource.CAMERA, 320), ['q', 'h']);
      // A sender short of bandwidth leaves its top layer out for a while.
      let layers = ['q'];
      let sending = true;
      const frames = (async () => {
        while (sending) {
          await dm.sendVideo(camera, camera.frame % 10 === 0, CAMERA_TAG, layers);
          await new Promise((r) => setTimeout(r, 33));
        }
      })();
      try {
        const copyView = async () => {
          const rooms = (await c.control('GET', '/media/rooms')).body.rooms;
          const bot = rooms.find((r: any) => r.name === echoChannel).participants.find((p: any) => p.identity === echoBot);
          return bot.tracks.find((t: any) => t.source === 'CAMERA') ?? null;
        };
        const layerOfCopy = async (want: string, what: string) => {
          let seen = null;
          for (let i = 0; i < 100 && seen?.layerTo[d.ready.d.user.id] !== want; i++) {
            await new Promise((r) => setTimeout(r, 50));
            seen = await copyView();
          }
          assert.equal(seen?.layerTo[d.ready.d.user.id], want, `${what}: ${JSON.stringify(seen)}`);
        };
        let copy = await copyView();
        for (let i = 0; i < 100 && !copy; i++) {
          await new Promise((r) => setTimeout(r, 50));
          copy = await copyView();
        }
        // Nothing asked of the copy: it wants the top layer, and gets the one still sent.
        dm.subscribe([copy.sid]);
        await layerOfCopy('q', 'the low layer while the top one is left out');
        layers = ['q', 'h'];
        await layerOfCopy('h', 'the top layer once it comes');
      } finally {
        sending = false;
        await frames;
      }
    } finally {
      await dm.close();
      await leaveAll(d.gw);
    }
  });
});

describe('voice isolation files', () => {
  it('serves the fixtures with their types, and a fault can break one', async () => {
    const wasm = await fetch(`${c.url}/models/dfn/df_bg.wasm`);
    assert.equal(wasm.headers.get('content-type'), 'application/wasm');
    assert.deepEqual([...new Uint8Array(await wasm.arrayBuffer()).slice(0, 4)], [0, 0x61, 0x73, 0x6d]);
    const model = await fetch(`${c.url}/models/dfn/DeepFilterNet3_onnx.tar.gz`);
    assert.equal(model.headers.get('content-type'), 'application/octet-stream');
    assert.equal((await fetch(`${c.url}/models/dfn/other.bin`)).status, 404);
    await c.control('POST', '/faults', { path: '/models/dfn/df_bg.wasm', status: 503 });
    assert.equal((await fetch(`${c.url}/models/dfn/df_bg.wasm`)).status, 503);
    assert.equal((await fetch(`${c.url}/models/dfn/df_bg.wasm`)).status, 200);
  });
});

describe('voice seats on the chat server', () => {
  it('refuses channels that are not voice, unseen or without CONNECT, and sessions that are not the caller’s', async () => {
    const { gw, ready } = await c.connect(tokens.kai);
    try {
      const sessionId = ready.d.sessionId;
      assert.equal((await c.rest('POST', '/voice/join', { channelId: general, sessionId }, tokens.kai)).status, 400);
      assert.equal(
        (await c.rest('POST', '/voice/join', { channelId: lounge, sessionId: 'not-a-session' }, tokens.kai)).status,
        400,
      );
      assert.equal((await c.rest('POST', '/voice/join', { channelId: lounge, sessionId }, tokens.mira)).status, 400);
      const kai = ready.d.user.id;
      assert.equal(
        (
          await c.rest(
            'PUT',
            `/channels/${gaming}/overwrites`,
            { overwrites: [{ id: kai, kind: 'member', allow: '0', deny: String(1 << 20) }] },
            tokens.demo,
          )
        ).status,
        200,
      );
      const refused = await c.rest('POST', '/voice/join', { channelId: gaming, sessionId }, tokens.kai);
      assert.equal(refused.status, 403);
      assert.equal((await c.rest('PUT', `/channels/${gaming}/overwrites`, { overwrites: [] }, tokens.demo)).status, 200);
    } finally {
      gw.close();
    }
  });

  it('announces joins, keeps joinedAt on a rejoin of the same channel, takes flags, moves, disconnects and lists seats in READY', async () => {
    const watcher = await c.connect(tokens.mira);
    const d = await seat('demo', lounge, { selfMute: true });
    try {
      assert.equal(d.a.status, 200);
      assert.equal(d.a.body.url, `ws://127.0.0.1:${c.server.port}/media`);
      assert.equal(d.a.body.state.selfMute, true);
      const joined = await watcher.gw.next(dispatch('VOICE_USER_JOINED'));
      assert.equal(joined.d.channelId, lounge);
      const again = await c.rest('POST', '/voice/join', { channelId: lounge, sessionId: d.ready.d.sessionId }, tokens.demo);
      assert.equal(again.body.state.joinedAt, d.a.body.state.joinedAt);
      assert.equal(
        (await c.connect(tokens.kai)).ready.d.voiceStates.find((s: any) => s.userId === d.ready.d.user.id)?.channelId,
        lounge,
      );

      d.gw.send({
        op: 'voice_flags',
        flags: { selfMute: false, selfDeaf: true, streaming: false, video: false, watching: [d.ready.d.user.id] },
      });
      const flagged = await watcher.gw.next((f) => f.t === 'VOICE_STATE_UPDATED' && f.d.selfDeaf === true);
      assert.deepEqual(flagged.d.watching, []);

      // A member without MOVE_MEMBERS cannot move; the owner can, and the seat's session gets the new room.
      const demoId = d.ready.d.user.id;
      assert.equal(
        (await c.rest('PATCH', `/spaces/${owls}/voice-states/${demoId}`, { channelId: gaming }, tokens.kai)).status,
        403,
      );
      assert.equal((await c.rest('PATCH', `/spaces/${owls}/voice-states/${demoId}`, {}, tokens.demo)).status, 400);
      const moved = await c.rest(
        'PATCH',
        `/spaces/${owls}/voice-states/${demoId}`,
        { channelId: gaming, serverMute: true },
        tokens.demo,
      );
      assert.equal(moved.status, 200);
      assert.equal(moved.body.channelId, gaming);
      assert.equal(moved.body.serverMute, true);
      const update = await d.gw.next(dispatch('VOICE_SERVER_UPDATE'));
      assert.equal(update.d.channelId, gaming);
      assert.ok((await fetch(`${c.url}/media/rtc/validate?access_token=${update.d.token}`)).ok);

      const media = await MediaClient.open(c.url, update.d.token);
      assert.equal(
        (await c.rest('PATCH', `/spaces/${owls}/voice-states/${demoId}`, { channelId: null }, tokens.demo)).status,
        204,
      );
      const left = await watcher.gw.next(dispatch('VOICE_USER_LEFT'));
      assert.deepEqual(left.d, { userId: demoId, channelId: gaming });
      assert.equal(((await media.next((x) => x.case === 'leave')).value as any).reason, DisconnectReason.PARTICIPANT_REMOVED);
      await media.close();
    } finally {
      await leaveAll(watcher.gw, d.gw);
    }
  });

  it('frees the seat when its gateway session ends', async () => {
    const watcher = await c.connect(tokens.mira);
    const d = await seat('jonas', lounge);
    try {
      await watcher.gw.next(dispatch('VOICE_USER_JOINED'));
      d.gw.close();
      const left = await watcher.gw.next(dispatch('VOICE_USER_LEFT'), 8000);
      assert.equal(left.d.userId, d.ready.d.user.id);
    } finally {
      await leaveAll(watcher.gw);
    }
  });
});

describe('media server: camera tracks', () => {
  const cameraRequest = (cid: string) =>
    new AddTrackRequest({
      cid,
      name: 'camera',
      type: TrackType.VIDEO,
      source: TrackSource.CAMERA,
      width: 1280,
      height: 720,
      layers: [
        new VideoLayer({ quality: VideoQuality.LOW, width: 320, height: 180, bitrate: 150_000 }),
        new VideoLayer({ quality: VideoQuality.MEDIUM, width: 640, height: 360, bitrate: 500_000 }),
        new VideoLayer({ quality: VideoQuality.HIGH, width: 1280, height: 720, bitrate: 1_700_000 }),
      ],
    });

  it('publishes a camera with the request’s size and layers where STREAM is granted, and refuses it elsewhere', async () => {
    const d = await seat('demo', lounge);
    const afk = d.ready.d.channels.find((x: any) => x.spaceId === owls && x.name === 'AFK');
    const denyStream = await c.rest(
      'PUT',
      `/channels/${afk.id}/overwrites`,
      { overwrites: [{ id: owls, kind: 'role', allow: '0', deny: (1n << 22n).toString() }] },
      tokens.demo,
    );
    assert.equal(denyStream.status, 200);
    const k = await seat('kai', afk.id);
    const dm = await MediaClient.open(c.url, d.a.body.token);
    const km = await MediaClient.open(c.url, k.a.body.token);
    try {
      assert.deepEqual(km.join.participant!.permission!.canPublishSources, [TrackSource.MICROPHONE]);
      dm.send({ case: 'addTrack', value: cameraRequest('cam-d') });
      const info = ((await dm.next((m) => m.case === 'trackPublished')).value as any).track;
      assert.equal(info.source, TrackSource.CAMERA);
      assert.deepEqual([info.width, info.height, info.simulcast], [1280, 720, true]);
      assert.deepEqual(
        info.layers.map((l: any) => [l.quality, l.height]),
        [
          [VideoQuality.LOW, 180],
          [VideoQuality.MEDIUM, 360],
          [VideoQuality.HIGH, 720],
        ],
      );
      const rooms = (await c.control('GET', '/media/rooms')).body.rooms;
      const track = rooms.find((r: any) => r.name === lounge).participants[0].tracks[0];
      assert.deepEqual(
        [track.source, track.width, track.height, track.simulcast, track.layers.map((l: any) => l.quality)],
        ['CAMERA', 1280, 720, true, ['LOW', 'MEDIUM', 'HIGH']],
      );

      km.send({ case: 'addTrack', value: cameraRequest('cam-k') });
      await assert.rejects(km.next((m) => m.case === 'trackPublished', 800));
      const mic = await km.publishAudio();
      assert.match(mic.sid, /^TR_/);
      const kaiRoom = (await c.control('GET', '/media/rooms')).body.rooms.find((r: any) => r.name === afk.id);
      assert.deepEqual(
        kaiRoom.participants[0].tracks.map((t: any) => t.source),
        ['MICROPHONE'],
      );
    } finally {
      await dm.close();
      await km.close();
      await leaveAll(d.gw, k.gw);
    }
  });
});

describe('media server: simulcast layers to a viewer', () => {
  const shareRequest = new AddTrackRequest({
    cid: 'share',
    name: 'share',
    type: TrackType.VIDEO,
    source: TrackSource.SCREEN_SHARE,
    width: 1600,
    height: 1000,
    layers: [
      new VideoLayer({ quality: VideoQuality.LOW, width: 576, height: 360, bitrate: 500_000 }),
      new VideoLayer({ quality: VideoQuality.MEDIUM, width: 1152, height: 720, bitrate: 1_800_000 }),
      new VideoLayer({ quality: VideoQuality.HIGH, width: 1600, height: 1000, bitrate: 8_000_000 }),
    ],
  });
  /** Each layer's packets end with its rid's letter. */
  const tagOf = (rid: string) => rid.charCodeAt(0);
  const { LOW, MEDIUM, HIGH } = VideoQuality;

  interface Share {
    /** The layers demo sends now. */
    sending: string[];
    mira: MediaClient;
    sid: string;
    /** Demo's side of the share: its layers' SSRCs and the keyframe requests it got. */
    video: PublishedVideo | null;
    /** Waits until the server forwards layer `rid` to mira and her packets are of it. */
    reaches(rid: string, what: string): Promise<void>;
    /** The share as the control API shows it. */
    view(): Promise<any>;
  }

  /**
   * Demo shares with three layers and sends, 30 times a second, those in `sending` (keyframes
   * only when a layer starts and when asked, as a browser does); mira watches it, from before
   * its first packet when `watchFirst` says at which quality. Every layer mira got began at a keyframe.
   */
  async function sharing(body: (s: Share) => Promise<void>, opts: { watchFirst?: VideoQuality } = {}) {
    const d = await seat('demo', lounge);
    const m = await seat('mira', lounge);
    const dm = await MediaClient.open(c.url, d.a.body.token);
    const mm = await MediaClient.open(c.url, m.a.body.token);
    const miraId = m.ready.d.user.id;
    const view = async () =>
      (await c.control('GET', '/media/rooms')).body.rooms
        .find((r: any) => r.name === lounge)
        .participants.find((p: any) => p.identity === d.ready.d.user.id)
        .tracks.find((t: any) => t.sid === share.sid);
    const pictures = () => mm.pictures.get(share.sid) ?? [];
    const share: Share = {
      sending: [],
      mira: mm,
      sid: '',
      video: null,
      view,
      async reaches(rid, what) {
        let seen: any = null;
        for (let i = 0; i < 100 && seen?.layerTo[miraId] !== rid; i++) {
          await new Promise((r) => setTimeout(r, 50));
          seen = await view();
        }
        assert.equal(seen?.layerTo[miraId], rid, `${what}: ${JSON.stringify(seen)}`);
        const from = pictures().length;
        await waitFor(
          () =>
            pictures()
              .slice(from)
              .filter((p) => p.tag === tagOf(rid)).length > 3,
          5000,
          `${what}: ${rid} to mira`,
        );
      },
    };
    let on = true;
    let frames: Promise<void> = Promise.resolve();
    try {
      // Mira hears demo first: a packet sent before her connection is up is lost, and with it
      // the keyframe that began her layer.
      mm.subscribe([(await dm.publishAudio()).sid]);
      await waitFor(() => mm.sub.connectionState === 'connected', 10_000, 'mira connected');
      const published = await dm.publishVideo(shareRequest, ['q', 'h', 'f']);
      share.sid = published.sid;
      share.video = published;
      if (opts.watchFirst !== undefined) {
        mm.subscribe([share.sid]);
        mm.setQuality([share.sid], opts.watchFirst);
      }
      frames = (async () => {
        while (on) {
          if (share.sending.length) await dm.sendVideo(published, false, tagOf, share.sending);
          await new Promise((r) => setTimeout(r, 33));
        }
      })();
      await body(share);
    } finally {
      on = false;
      await frames;
      await dm.close();
      await mm.close();
      await leaveAll(d.gw, m.gw);
    }
    // No broken picture: the first packet and each one of another layer than the one before start a keyframe.
    const got = pictures();
    const cuts = got.filter((p, i) => i === 0 || p.tag !== got[i - 1].tag);
    assert.ok(cuts.length > 0);
    for (const cut of cuts) assert.ok(cut.key, `layer ${String.fromCharCode(cut.tag)} began between keyframes`);
  }

  it('gives a viewer the best layer sent at or below the one asked, else the lowest one sent', async () => {
    await sharing(async (s) => {
      s.sending = ['q'];
      s.mira.subscribe([s.sid]);
      for (const [quality, name] of [
        [LOW, 'Low'],
        [MEDIUM, 'Medium'],
        [HIGH, 'High'],
      ] as const) {
        s.mira.setQuality([s.sid], quality);
        await s.reaches('q', `${name} while only the low layer is sent`);
      }
    });
    await sharing(async (s) => {
      s.sending = ['h', 'f'];
      s.mira.subscribe([s.sid]);
      s.mira.setQuality([s.sid], LOW);
      await s.reaches('h', 'Low while the low layer is left out');
      s.sending = ['q', 'h', 'f'];
      await s.reaches('q', 'Low once the low layer comes');
    });
  });

  it('steps down while the sender leaves the wanted layer out mid-stream, and back up when it returns', async () => {
    await sharing(async (s) => {
      s.sending = ['q', 'h', 'f'];
      s.mira.subscribe([s.sid]);
      await s.reaches('f', 'the top layer, nothing asked');
      s.sending = ['q', 'h'];
      await s.reaches('h', 'the top layer left out');
      s.sending = ['q'];
      await s.reaches('q', 'only the low layer left');
      s.sending = ['q', 'h', 'f'];
      await s.reaches('f', 'the top layer back');
      s.mira.setQuality([s.sid], MEDIUM);
      await s.reaches('h', 'Medium asked');
      // What mira wants beside what she gets, and the keyframes each switch waited for: the top
      // layer's at its start and at its return, at least.
      const seen = await s.view();
      assert.equal(seen.wantedBy[s.mira.join.participant!.identity], 'h');
      assert.ok(seen.keyframesByLayer.f >= 2 && seen.keyframesByLayer.q >= 1, JSON.stringify(seen.keyframesByLayer));
    });
  });

  it('passes a viewer’s picture-loss requests on to the sender, for the layer she gets', async () => {
    await sharing(async (s) => {
      s.sending = ['q', 'h', 'f'];
      s.mira.subscribe([s.sid]);
      s.mira.setQuality([s.sid], MEDIUM);
      await s.reaches('h', 'Medium asked');
      const asks = s.video!.asks;
      const from = asks.length;
      for (let n = 1; n <= 3; n++) {
        await s.mira.pictureLost(s.sid);
        await waitFor(() => asks.length >= from + n, 5000, `picture-loss request ${n} at the sender`);
      }
      const h = s.video!.ssrcs.get('h');
      assert.ok(
        asks.slice(from).every((ssrc) => ssrc === h),
        `asked of ${asks.slice(from).map((x) => [...s.video!.ssrcs].find(([, v]) => v === x)?.[0])}`,
      );
      // The view counts both ends: her requests, and those that went on to the sender.
      const seen = await s.view();
      assert.equal(seen.pictureLossFrom[s.mira.join.participant!.identity], 3);
      assert.ok(seen.keyframeAsksByLayer.h >= 3, JSON.stringify(seen.keyframeAsksByLayer));
    });
  });

  it('tells the sender, every second, the estimate of what it takes in, naming each layer sent', async () => {
    await sharing(async (s) => {
      s.sending = ['q', 'h', 'f'];
      s.mira.subscribe([s.sid]);
      const estimates = s.video!.estimates;
      await waitFor(() => estimates.length >= 3, 10_000, 'three receive estimates at the sender');
      const layers = [...s.video!.ssrcs.values()].sort((a, b) => a - b);
      const last = estimates.at(-1)!;
      assert.equal(last.bitrate, LOOPBACK_ESTIMATE_BPS);
      assert.deepEqual(
        last.ssrcs.filter((x) => layers.includes(x)).sort((a, b) => a - b),
        layers,
      );
    });
  });

  it('forwards to a viewer who asked before the sender sent anything', async () => {
    for (const quality of [LOW, HIGH])
      await sharing(
        async (s) => {
          s.sending = ['q'];
          await s.reaches('q', `quality ${quality} asked before any packet, then only the low layer sent`);
        },
        { watchFirst: quality },
      );
  });
});

describe('streams on the gateway', () => {
  it('keeps only channel streamers in watching, passes valid reports to the streamer alone at most once a second, and reactions to the channel', async () => {
    const d = await seat('demo', lounge);
    const m = await seat('mira', lounge);
    const k = await seat('kai', gaming);
    const demoId = d.ready.d.user.id;
    const kaiId = k.ready.d.user.id;
    try {
      d.gw.send({ op: 'voice_flags', flags: { selfMute: false, selfDeaf: false, streaming: true, video: false, watching: [] } });
      await m.gw.next((f) => f.t === 'VOICE_STATE_UPDATED' && f.d.userId === demoId && f.d.streaming === true);
      // Kai streams too, but in another channel: only demo can be watched from the Lounge.
      k.gw.send({ op: 'voice_flags', flags: { selfMute: false, selfDeaf: false, streaming: true, video: false, watching: [] } });
      m.gw.send({
        op: 'voice_flags',
        flags: { selfMute: false, selfDeaf: false, streaming: false, video: false, watching: [demoId, kaiId, 'nobody'] },
      });
      const watching = await d.gw.next((f) => f.t === 'VOICE_STATE_UPDATED' && f.d.watching?.length > 0);
      assert.deepEqual(watching.d.watching, [demoId]);

      const good = { op: 'stream_report', streamerId: demoId, quality: 'saver', fps: 29.7, kbps: 480, loss: 0.2, height: 360 };
      m.gw.send(good);
      const report = await d.gw.next(dispatch('STREAM_VIEWER_REPORT'));
      const { op: _op, streamerId: _s, ...values } = good;
      assert.deepEqual(report.d, { channelId: lounge, userId: m.ready.d.user.id, ...values });
      // Within the second: dropped; and bad values are dropped whenever they come.
      m.gw.send(good);
      await new Promise((r) => setTimeout(r, 1100));
      for (const bad of [
        { quality: 'ultra' },
        { fps: 'many' },
        { kbps: -1 },
        { loss: 101 },
        { height: null },
        { streamerId: kaiId },
        { streamerId: m.ready.d.user.id },
      ]) {
        m.gw.send({ ...good, ...bad });
      }
      await assert.rejects(d.gw.next(dispatch('STREAM_VIEWER_REPORT'), 700));

      // Reactions reach the channel's viewers (kai sees the Lounge too); at most five a second.
      for (let i = 0; i < 7; i++) m.gw.send({ op: 'stream_reaction', streamerId: demoId, emoji: '🔥' });
      m.gw.send({ op: 'stream_reaction', streamerId: demoId, emoji: 'x'.repeat(17) });
      let reactions = 0;
      while (
        await k.gw.next(dispatch('STREAM_REACTION'), 700).then(
          (f) => {
            assert.deepEqual(f.d, { channelId: lounge, streamerId: demoId, userId: m.ready.d.user.id, emoji: '🔥' });
            return true;
          },
          () => false,
        )
      )
        reactions++;
      assert.equal(reactions, 5);
    } finally {
      await leaveAll(d.gw, m.gw, k.gw);
    }
  });

  it('lets a member without MOVE_MEMBERS move themselves, but nobody else', async () => {
    const k = await seat('kai', lounge);
    const d = await seat('demo', lounge);
    const kaiId = k.ready.d.user.id;
    try {
      const other = await c.rest('PATCH', `/spaces/${owls}/voice-states/${d.ready.d.user.id}`, { channelId: gaming }, tokens.kai);
      assert.equal(other.status, 403);
      const self = await c.rest('PATCH', `/spaces/${owls}/voice-states/${kaiId}`, { channelId: gaming }, tokens.kai);
      assert.equal(self.status, 200);
      assert.equal(self.body.channelId, gaming);
      assert.equal((await k.gw.next(dispatch('VOICE_SERVER_UPDATE'))).d.channelId, gaming);
      // Server mute stays a moderator's right, even on oneself.
      assert.equal(
        (await c.rest('PATCH', `/spaces/${owls}/voice-states/${kaiId}`, { serverMute: true }, tokens.kai)).status,
        403,
      );
    } finally {
      await leaveAll(d.gw, k.gw);
    }
  });
});

describe('direct calls', () => {
  /** Demo's conversation with mira and the group "Weekend plans" (demo, mira, jonas, kai). */
  const conversations = async (miraId: string) => {
    const { gw, ready } = await c.connect(tokens.demo);
    gw.close();
    const dm = ready.d.channels.find((x: any) => x.type === 'dm' && x.recipientIds.includes(miraId));
    const group = ready.d.channels.find((x: any) => x.type === 'group_dm' && x.name === 'Weekend plans');
    return { dm, group };
  };
  const callFrame = (reason: string) => (f: any) => f.t === 'CALL_UPDATED' && f.d.reason === reason;

  it('starts with a call message ringing the others, ends declined by the last ringing one, and READY lists live calls', async () => {
    const m = await c.connect(tokens.mira);
    const miraId = m.ready.d.user.id;
    const { dm } = await conversations(miraId);
    const d = await seat('demo', dm.id);
    try {
      assert.equal(d.a.status, 200);
      const started = await m.gw.next(callFrame('started'));
      const demoId = d.ready.d.user.id;
      assert.deepEqual(
        { ...started.d.call, messageId: typeof started.d.call.messageId },
        { channelId: dm.id, startedBy: demoId, ringing: [miraId], messageId: 'string' },
      );
      const created = await m.gw.next((f) => f.t === 'MESSAGE_CREATED' && f.d.id === started.d.call.messageId);
      assert.deepEqual(created.d.call, { participantIds: [demoId] });
      const again = await c.connect(tokens.mira);
      assert.deepEqual(again.ready.d.calls, [started.d.call]);
      again.gw.close();

      assert.equal((await c.rest('POST', `/channels/${dm.id}/call/decline`, {}, tokens.mira)).status, 204);
      const ended = await d.gw.next(callFrame('declined'));
      assert.equal(ended.d.call, null);
      const updated = await m.gw.next((f) => f.t === 'MESSAGE_UPDATED' && f.d.id === started.d.call.messageId);
      assert.equal(typeof updated.d.call.endedAt, 'string');
      // Not in the conversation: no such call to decline or ring.
      assert.equal((await c.rest('POST', `/channels/${dm.id}/call/decline`, {}, tokens.kai)).status, 404);
    } finally {
      await leaveAll(d.gw, m.gw);
    }
  });

  it('ends unanswered when the ringing times out alone; with someone there the ringing only stops; rings again; the last leave ends it', async () => {
    const m = await c.connect(tokens.mira);
    const miraId = m.ready.d.user.id;
    const { group } = await conversations(miraId);
    const d = await seat('demo', group.id);
    try {
      const started = await m.gw.next(callFrame('started'));
      assert.equal(started.d.call.ringing.length, 3);
      assert.equal((await m.gw.next(callFrame('unanswered'), 3000)).d.call, null);
      await c.rest('POST', '/voice/leave', undefined, tokens.demo);

      const d2 = await c.rest('POST', '/voice/join', { channelId: group.id, sessionId: d.ready.d.sessionId }, tokens.demo);
      assert.equal(d2.status, 200);
      await m.gw.next(callFrame('started'));
      const mj = await c.rest('POST', '/voice/join', { channelId: group.id, sessionId: m.ready.d.sessionId }, tokens.mira);
      assert.equal(mj.status, 200);
      const joined = await d.gw.next(callFrame('joined'));
      assert.ok(!joined.d.call.ringing.includes(miraId));
      const timedOut = await d.gw.next(callFrame('ring_timeout'), 3000);
      assert.deepEqual(timedOut.d.call.ringing, []);
      // Ringing again: the members not there, never someone already in the call.
      assert.equal((await c.rest('POST', `/channels/${group.id}/call/ring`, { userIds: [miraId] }, tokens.demo)).status, 204);
      assert.equal((await c.rest('POST', `/channels/${group.id}/call/ring`, {}, tokens.demo)).status, 204);
      const rung = await d.gw.next((f) => callFrame('ring')(f) && f.d.call.ringing.length > 0);
      assert.equal(rung.d.call.ringing.length, 2);
      assert.ok(!rung.d.call.ringing.includes(miraId));
      assert.equal((await c.rest('POST', `/channels/${group.id}/call/ring`, {}, tokens.kai)).status, 400);

      await c.rest('POST', '/voice/leave', undefined, tokens.demo);
      await c.rest('POST', '/voice/leave', undefined, tokens.mira);
      assert.equal((await d.gw.next(callFrame('ended'))).d.call, null);
    } finally {
      await leaveAll(d.gw, m.gw);
    }
  });

  it('rings as long as the control API last said, from the next ring on', async () => {
    const m = await c.connect(tokens.mira);
    const { dm } = await conversations(m.ready.d.user.id);
    await c.control('POST', '/ring-timeout', { ms: 3000 });
    const from = performance.now();
    const d = await seat('demo', dm.id);
    try {
      await m.gw.next(callFrame('started'));
      await m.gw.next(callFrame('unanswered'), 10_000);
      // The server's own setting is 700 ms: this end is the new one's.
      const rang = performance.now() - from;
      assert.ok(rang >= 2950, `rang ${Math.round(rang)} ms`);
    } finally {
      await c.control('POST', '/ring-timeout', { ms: 700 });
      await leaveAll(d.gw, m.gw);
    }
    assert.equal((await c.control('POST', '/ring-timeout', { ms: 5 })).status, 400, 'a ring too short to answer');
  });
});
