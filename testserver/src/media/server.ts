import { randomBytes } from 'node:crypto';
import type { IncomingMessage, ServerResponse } from 'node:http';
import type { Duplex } from 'node:stream';
import {
  ClientConfigSetting,
  ClientConfiguration,
  ConnectionQuality,
  ConnectionQualityInfo,
  ConnectionQualityUpdate,
  ParticipantUpdate,
  Pong,
  SpeakersChanged,
  DisconnectReason,
  JoinResponse,
  LeaveRequest,
  LeaveRequest_Action,
  ParticipantInfo_State,
  Room as RoomInfo,
  ServerInfo,
  ServerInfo_Edition,
  SignalRequest,
  SpeakerInfo,
  SubscribedQualityUpdate,
  TrackType,
} from '@livekit/protocol';
import { WebSocketServer, type WebSocket } from 'ws';
import type { RtpPacket } from 'werift';
import { corsHeaders } from '../http.js';
import { EchoBot, type EchoFlags } from './echo.js';
import { subscribedCodecs, wantedQualities } from './layers.js';
import { Participant, layersOf, newSid, type ParticipantHost, type PubTrack, type TrackOwner } from './participant.js';
import { TokenRefused, signMediaToken, verifyMediaToken, type MediaGrant } from './tokens.js';

export const MEDIA_SERVER_VERSION = '1.9.0-velko-test';
const SPEAKER_LEVEL_DBOV = 50;
const SPEAKER_WINDOW_MS = 500;
/** How often each publisher hears the receive estimate (a browser's receiver sends one about every second). */
const ESTIMATE_MS = 1000;

interface MediaRoom {
  sid: string;
  name: string;
  createdAt: number;
  participants: Map<string, Participant>;
  echo: EchoBot | null;
  /** The echo bot's flags as last told (JSON), so only changes are told. */
  echoFlags: string;
}

export interface MediaRoomView {
  name: string;
  sid: string;
  participants: {
    identity: string;
    sid: string;
    /** Each connection's state ("failed": the server sends nothing more on it); null for the echo bot, which has none. */
    connections: { publisher: string; subscriber: string } | null;
    /** Packets the client sent before this side's DTLS listened that never reached it (0 for the echo bot). */
    lostBeforeDtls: number;
    tracks: (PubTrack['request'] & {
      sid: string;
      cid: string;
      packets: number;
      forwardedTo: Record<string, number>;
      /** The layer each subscriber receives ("" single layer, null none yet or paused). */
      layerTo: Record<string, string | null>;
      /** The layer each subscriber wants (null paused); it gets that one or a stand-in while it is not sent. */
      wantedBy: Record<string, string | null>;
      /** Payload bytes that arrived per layer rid. */
      bytesByLayer: Record<string, number>;
      /** Keyframe starts that arrived per layer rid (a layer switch waits for one). */
      keyframesByLayer: Record<string, number>;
      /** Keyframe requests sent to the publisher per layer rid (its answers are among `keyframesByLayer`). */
      keyframeAsksByLayer: Record<string, number>;
      /** Picture-loss requests each subscriber sent for the track (each goes on as a keyframe request). */
      pictureLossFrom: Record<string, number>;
      /** The layers the publisher was last told to encode (dynacast). */
      enabledLayers: string[] | null;
    })[];
    subscribedTo: string[];
  }[];
}

/**
 * A small media server in the test server's process: the signalling that the media client
 * library speaks (protobuf over one WebSocket per participant, two connections per participant)
 * and RTP forwarded undecoded from each publisher to each subscriber.
 */
export class MediaServer implements ParticipantHost {
  readonly secret = randomBytes(32).toString('hex');
  tokenTtlSeconds = 6 * 3600;
  /** Upgrades still to refuse with 401 (control). */
  refuseTimes = 0;
  readonly rooms = new Map<string, MediaRoom>();
  /** Rooms (channel ids) where the echo bot plays each participant back to them. */
  readonly echoRooms = new Set<string>();
  /** Who the echo bot is (the seed names its account) and whom to tell when its camera or share comes and goes. */
  echoIdentity = 'echo-bot';
  echoName = 'Echo';
  onEchoFlags: ((room: string, flags: EchoFlags) => void) | null = null;
  private readonly wss = new WebSocketServer({ noServer: true, maxPayload: 1 << 20 });
  private readonly timers: NodeJS.Timeout[] = [];
  private dynacastQueued = false;

  constructor(private readonly quiet = true) {
    this.timers.push(
      setInterval(() => this.speakers(), 200),
      setInterval(() => this.qualities(), 2000),
      setInterval(() => this.dynacast(), 250),
      setInterval(() => this.estimates(), ESTIMATE_MS),
    );
    for (const t of this.timers) t.unref();
  }

  token(identity: string, name: string, grant: MediaGrant, now = Date.now()): string {
    return signMediaToken(this.secret, { sub: identity, name, video: grant }, this.tokenTtlSeconds, now);
  }

  // --- HTTP: the validate endpoints the library asks after a failed upgrade ---

  handleHttp(req: IncomingMessage, res: ServerResponse, path: string, url: URL): boolean {
    if (!path.startsWith('/media')) return false;
    const cors = corsHeaders(req);
    const text = (status: number, body: string) => {
      res.writeHead(status, { ...cors, 'Content-Type': 'text/plain; charset=utf-8' });
      res.end(body);
    };
    if (path === '/media/rtc/validate') {
      if (this.refuseTimes > 0) return (text(401, 'refused by the test server'), true);
      try {
        verifyMediaToken(this.secret, url.searchParams.get('access_token'), Date.now());
        text(200, 'success');
      } catch (e) {
        text(401, e instanceof TokenRefused ? e.message : 'invalid token');
      }
      return true;
    }
    // The newer single-connection path is not offered: the library falls back to /rtc.
    text(404, 'not found');
    return true;
  }

  handleUpgrade(req: IncomingMessage, socket: Duplex, head: Buffer): void {
    const url = new URL(req.url ?? '/', 'http://127.0.0.1');
    const path = url.pathname.replace(/\/+$/, '');
    if (path !== '/media/rtc') {
      socket.end('HTTP/1.1 404 Not Found\r\nConnection: close\r\n\r\n');
      return;
    }
    let claims;
    try {
      if (this.refuseTimes > 0) {
        this.refuseTimes--;
        throw new TokenRefused('refused by the test server');
      }
      claims = verifyMediaToken(this.secret, url.searchParams.get('access_token'), Date.now());
    } catch (e) {
      const reason = e instanceof TokenRefused ? e.message : 'invalid token';
      socket.end(
        `HTTP/1.1 401 Unauthorized\r\nConnection: close\r\nContent-Type: text/plain\r\nContent-Length: ${Buffer.byteLength(reason)}\r\n\r\n${reason}`,
      );
      return;
    }
    const autoSubscribe = url.searchParams.get('auto_subscribe') === '1';
    this.wss.handleUpgrade(req, socket, head, (ws) =>
      this.onConnection(ws, claims.sub, claims.name ?? '', claims.video, autoSubscribe),
    );
  }

  private onConnection(ws: WebSocket, identity: string, name: string, grant: MediaGrant, autoSubscribe: boolean): void {
    const old = this.rooms.get(grant.room)?.participants.get(identity);
    if (old) this.remove(old, old.ws ? DisconnectReason.DUPLICATE_IDENTITY : null);
    let room = this.rooms.get(grant.room);
    if (!room) {
      room = {
        sid: newSid('RM_'),
        name: grant.room,
        createdAt: Date.now(),
        participants: new Map(),
        echo: this.echoRooms.has(grant.room) ? new EchoBot(this.echoIdentity, this.echoName) : null,
        echoFlags: '',
      };
      this.rooms.set(room.name, room);
    }
    const p = new Participant(identity, name, grant, autoSubscribe, ws, this);
    room.participants.set(identity, p);
    const others = [...room.participants.values()].filter((o) => o !== p);
    p.send({
      case: 'join',
      value: new JoinResponse({
        room: new RoomInfo({
          sid: room.sid,
          name: room.name,
          creationTime: BigInt(Math.floor(room.createdAt / 1000)),
          numParticipants: room.participants.size,
        }),
        participant: p.info(),
        otherParticipants: [...others.map((o) => o.info()), ...(room.echo ? [room.echo.infoFor(p)] : [])],
        serverVersion: MEDIA_SERVER_VERSION,
        serverInfo: new ServerInfo({ edition: ServerInfo_Edition.Standard, version: MEDIA_SERVER_VERSION, protocol: 16 }),
        subscriberPrimary: false,
        pingInterval: 5,
        pingTimeout: 15,
        iceServers: [],
        clientConfiguration: new ClientConfiguration({ resumeConnection: ClientConfigSetting.DISABLED }),
      }),
    });
    this.broadcast(room, p, [p]);
    let queue: Promise<void> = Promise.resolve();
    ws.on('message', (data, isBinary) => {
      if (!isBinary) return;
      let req: SignalRequest;
      try {
        req = SignalRequest.fromBinary(new Uint8Array(data as Buffer));
      } catch {
        return;
      }
      // One at a time: a candidate must not overtake the description it belongs to.
      queue = queue
        .then(() => this.onRequest(p, req))
        .catch((e) => this.log(`request ${req.message.case} failed: ${(e as Error).message}`));
    });
    ws.on('close', () => {
      if (p.ws === ws) this.remove(p, null);
    });
    ws.on('error', () => {});
    p.syncDown();
  }

  private async onRequest(p: Participant, req: SignalRequest): Promise<void> {
    const m = req.message;
    switch (m.case) {
      case 'offer':
        return await p.onOffer(m.value);
      case 'answer':
        return p.onAnswer(m.value);
      case 'trickle':
        return p.trickle(m.value.candidateInit, m.value.target);
      case 'addTrack':
        return p.addTrack(m.value);
      case 'mute':
        return p.mute(m.value.sid, m.value.muted);
      case 'subscription':
        return p.subscribe(m.value.trackSids, m.value.subscribe);
      case 'trackSetting':
        return p.setWish(m.value);
      case 'leave':
        return this.remove(p, null);
      case 'ping':
        return p.send({ case: 'pong', value: BigInt(Date.now()) });
      case 'pingReq':
        return p.send({
          case: 'pongResp',
          value: new Pong({ lastPingTimestamp: m.value.timestamp, timestamp: BigInt(Date.now()) }),
        });
      default:
        return;
    }
  }

  // --- ParticipantHost ---

  wantedFor(p: Participant): Map<string, { owner: TrackOwner; track: PubTrack }> {
    const out = new Map<string, { owner: TrackOwner; track: PubTrack }>();
    const room = this.roomOf(p);
    if (!room) return out;
    for (const echo of room.echo?.tracksFor(p) ?? [])
      if (p.autoSubscribe || p.subscribed.has(echo.info.sid)) out.set(echo.info.sid, { owner: room.echo!, track: echo });
    for (const o of room.participants.values()) {
      if (o === p) continue;
      for (const t of o.tracks.values()) {
        if (t.transceiver && (p.autoSubscribe || p.subscribed.has(t.info.sid))) out.set(t.info.sid, { owner: o, track: t });
      }
    }
    return out;
  }

  changed(p: Participant): void {
    const room = this.roomOf(p);
    if (!room) return;
    this.broadcast(room, p, []);
    if (room.echo?.sync(p)) {
      p.send({ case: 'update', value: new ParticipantUpdate({ participants: [room.echo.infoFor(p)] }) });
      p.syncDown();
      this.tellEchoFlags(room);
    }
    for (const o of room.participants.values()) if (o !== p) o.syncDown();
  }

  left(p: Participant): void {
    this.remove(p, null);
  }

  forward(track: PubTrack, rid: string, rtp: RtpPacket, from: Participant): void {
    const codecs = track.transceiver?.codecs ?? [];
    const room = this.roomOf(from);
    if (!room) return;
    for (const o of room.participants.values()) o.deliver(track.info.sid, rtp, codecs, rid, track.rids);
    room.echo?.echo(from, track, rid, rtp, codecs);
  }

  /**
   * A watch, a quality change or a stop reaches the publisher at once: a paused layer
   * starts again only once its publisher hears, and that start is most of a viewer's
   * wait for a first frame. Coalesced, so a burst of changes sends one update.
   */
  wantsChanged(): void {
    if (this.dynacastQueued) return;
    this.dynacastQueued = true;
    setImmediate(() => {
      this.dynacastQueued = false;
      this.dynacast();
    });
  }

  keyframe(trackSid: string, rid?: string): void {
    for (const room of this.rooms.values()) {
      for (const o of room.participants.values()) o.askKeyframe(trackSid, rid);
      // A copy's keyframe comes from its original.
      const mirror = room.echo?.mirrorOf(trackSid);
      if (mirror) room.participants.get(mirror.listener)?.askKeyframe(mirror.originalSid, rid);
    }
  }

  trackOf(p: Participant, trackSid: string): PubTrack | undefined {
    const room = this.roomOf(p);
    if (!room) return undefined;
    for (const o of room.participants.values()) {
      const t = o.tracks.get(trackSid);
      if (t) return t;
    }
    const mirror = room.echo?.mirrorOf(trackSid);
    return mirror?.listener === p.identity ? mirror.track : undefined;
  }

  log(msg: string): void {
    if (!this.quiet) process.stderr.write(`[media] ${msg}\n`);
  }

  // --- rooms ---

  private roomOf(p: Participant): MediaRoom | undefined {
    const r = this.rooms.get(p.grant.room);
    return r?.participants.get(p.identity) === p ? r : undefined;
  }

  /** `update` to everyone in the room except `skip`. */
  private broadcast(room: MediaRoom, p: Participant, skip: Participant[]): void {
    const info = p.info();
    for (const o of room.participants.values()) {
      if (skip.includes(o)) continue;
      o.send({ case: 'update', value: new ParticipantUpdate({ participants: [info] }) });
    }
  }

  /** Takes a participant out; with a reason it is told to leave first. */
  remove(p: Participant, reason: DisconnectReason | null): void {
    const room = this.rooms.get(p.grant.room);
    if (reason !== null) {
      p.send({ case: 'leave', value: new LeaveRequest({ canReconnect: false, reason, action: LeaveRequest_Action.DISCONNECT }) });
    }
    p.close();
    if (!room || room.participants.get(p.identity) !== p) return;
    room.participants.delete(p.identity);
    room.echo?.forget(p);
    if (room.echo) this.tellEchoFlags(room);
    p.version++;
    p.state = ParticipantInfo_State.DISCONNECTED;
    this.broadcast(room, p, []);
    for (const o of room.participants.values()) o.syncDown();
    if (!room.participants.size) this.rooms.delete(room.name);
  }

  /** The echo bot's flags in a room (null: no bot there, or no room). */
  echoFlagsIn(roomName: string): EchoFlags | null {
    return this.rooms.get(roomName)?.echo?.flags() ?? null;
  }

  private tellEchoFlags(room: MediaRoom): void {
    if (!room.echo) return;
    const flags = room.echo.flags();
    const key = JSON.stringify(flags);
    if (key === room.echoFlags) return;
    room.echoFlags = key;
    this.onEchoFlags?.(room.name, flags);
  }

  participant(room: string, identity: string): Participant | undefined {
    return this.rooms.get(room)?.participants.get(identity);
  }

  /** Every participant of this identity, in any room. */
  participantsOf(identity: string): Participant[] {
    const out: Participant[] = [];
    for (const r of this.rooms.values()) {
      const p = r.participants.get(identity);
      if (p) out.push(p);
    }
    return out;
  }

  /** Ends the signal socket only (`signalOnly`), or the whole participant, optionally telling it why. */
  drop(identity: string, opts: { signalOnly?: boolean; reason?: DisconnectReason }): number {
    const ps = this.participantsOf(identity);
    for (const p of ps) {
      if (opts.signalOnly) p.ws?.terminate();
      else this.remove(p, opts.reason ?? null);
    }
    return ps.length;
  }

  deleteRoom(name: string): void {
    const room = this.rooms.get(name);
    if (!room) return;
    for (const p of [...room.participants.values()]) this.remove(p, DisconnectReason.ROOM_DELETED);
  }

  view(): MediaRoomView[] {
    return [...this.rooms.values()].map((r) => {
      const people = [...r.participants.values()];
      const echo = r.echo;
      return {
        name: r.name,
        sid: r.sid,
        participants: [
          ...people.map((p) => ({
            identity: p.identity,
            sid: p.sid,
            connections: p.connections(),
            lostBeforeDtls: p.early.lost,
            subscribedTo: [...p.down.keys()],
            tracks: [...p.tracks.values()].map((t) =>
              trackView(
                t,
                people.filter((o) => o !== p),
              ),
            ),
          })),
          // The echo bot's copies, each with the one person it plays to.
          ...(echo
            ? [
                {
                  identity: echo.identity,
                  sid: echo.sid,
                  connections: null,
                  lostBeforeDtls: 0,
                  subscribedTo: [],
                  tracks: people.flatMap((p) => echo.tracksFor(p).map((t) => trackView(t, [p]))),
                },
              ]
            : []),
        ],
      };
    });
  }

  // --- periodic ---

  /** Active speakers from the publishers' RFC 6464 levels; only changes are sent. */
  private speakers(): void {
    const now = Date.now();
    for (const room of this.rooms.values()) {
      const changed: SpeakerInfo[] = [];
      for (const p of room.participants.values()) {
        const mic = [...p.tracks.values()].find((t) => t.info.type === TrackType.AUDIO && !t.info.muted);
        const active = !!mic && now - mic.levelAt < SPEAKER_WINDOW_MS && mic.level < SPEAKER_LEVEL_DBOV;
        if (active === p.speaking) continue;
        p.speaking = active;
        changed.push(new SpeakerInfo({ sid: p.sid, level: active ? Math.pow(10, -mic!.level / 20) : 0, active }));
      }
      if (!changed.length) continue;
      for (const o of room.participants.values())
        o.send({ case: 'speakersChanged', value: new SpeakersChanged({ speakers: changed }) });
    }
  }

  /**
   * Dynacast: each publisher encodes only the layers subscribers want and the lowest one
   * (see `wantedQualities`), and nothing while nobody receives the track. Told once media flows (the client
   * ignores an update for a track it has not set up yet) and then on every change.
   */
  private dynacast(): void {
    const names = ['q', 'h', 'f'];
    for (const room of this.rooms.values()) {
      for (const p of room.participants.values()) {
        for (const t of p.tracks.values()) {
          if (t.info.type !== TrackType.VIDEO || !t.transceiver || t.packets === 0) continue;
          const receiving = [...room.participants.values()].filter((o) => o !== p).map((o) => o.targetOf(t.info.sid));
          // The publisher watching its own copy from the echo bot wants that layer too.
          const copy = room.echo?.copyOf(p, t.info.sid);
          if (copy) receiving.push(p.targetOf(copy.info.sid));
          const qualities = wantedQualities(layersOf(t), receiving);
          const key = JSON.stringify(qualities.filter((q) => q.enabled).map((q) => names[q.quality]));
          if (key === t.dynacast) continue;
          t.dynacast = key;
          p.send({
            case: 'subscribedQualityUpdate',
            value: new SubscribedQualityUpdate({
              trackSid: t.info.sid,
              subscribedQualities: qualities,
              subscribedCodecs: subscribedCodecs(t.codec, qualities),
            }),
          });
        }
      }
    }
  }

  private estimates(): void {
    for (const room of this.rooms.values()) for (const p of room.participants.values()) p.sendEstimate();
  }

  private qualities(): void {
    const map = {
      excellent: ConnectionQuality.EXCELLENT,
      good: ConnectionQuality.GOOD,
      poor: ConnectionQuality.POOR,
      lost: ConnectionQuality.LOST,
    };
    for (const room of this.rooms.values()) {
      const updates = [...room.participants.values()].map(
        (p) =>
          new ConnectionQualityInfo({ participantSid: p.sid, quality: map[p.quality], score: p.quality === 'excellent' ? 5 : 3 }),
      );
      for (const o of room.participants.values())
        o.send({ case: 'connectionQuality', value: new ConnectionQualityUpdate({ updates }) });
    }
  }

  close(): void {
    for (const t of this.timers) clearInterval(t);
    for (const r of this.rooms.values()) for (const p of r.participants.values()) p.close();
    this.rooms.clear();
    this.wss.close();
  }
}

/** A published track as the control API shows it, with what each of `receivers` gets of it. */
function trackView(t: PubTrack, receivers: Participant[]): MediaRoomView['participants'][number]['tracks'][number] {
  const forwardedTo: Record<string, number> = {};
  const layerTo: Record<string, string | null> = {};
  const wantedBy: Record<string, string | null> = {};
  const pictureLossFrom: Record<string, number> = {};
  for (const o of receivers)
    if (o.down.has(t.info.sid)) {
      forwardedTo[o.identity] = o.forwardedOf(t.info.sid);
      pictureLossFrom[o.identity] = o.pictureLossOf(t.info.sid);
      layerTo[o.identity] = o.layerOf(t.info.sid);
      wantedBy[o.identity] = o.targetOf(t.info.sid);
    }
  const bytesByLayer: Record<string, number> = {};
  const keyframesByLayer: Record<string, number> = {};
  const keyframeAsksByLayer: Record<string, number> = {};
  for (const [rid, l] of t.rids) {
    bytesByLayer[rid] = l.bytes;
    keyframesByLayer[rid] = l.keyframes ?? 0;
    keyframeAsksByLayer[rid] = l.asks ?? 0;
  }
  const enabledLayers = t.dynacast ? (JSON.parse(t.dynacast) as string[]) : null;
  return {
    ...t.request,
    muted: t.info.muted,
    sid: t.info.sid,
    cid: t.cid,
    packets: t.packets,
    forwardedTo,
    layerTo,
    wantedBy,
    bytesByLayer,
    keyframesByLayer,
    keyframeAsksByLayer,
    pictureLossFrom,
    enabledLayers,
  };
}
