import {
  ParticipantInfo,
  ParticipantInfo_State,
  ParticipantPermission,
  SessionDescription,
  SignalResponse,
  SignalTarget,
  TrackInfo,
  TrackPublishedResponse,
  TrackSource,
  TrackType,
  TrackUnpublishedResponse,
  TrickleRequest,
  VideoQuality,
  type AddTrackRequest,
  type UpdateTrackSettings,
} from '@livekit/protocol';
import type { WebSocket } from 'ws';
import {
  MediaStream,
  RTCPeerConnection,
  RTCRtpCodecParameters,
  RtcpPayloadSpecificFeedback,
  PictureLossIndication,
  RTP_EXTENSION_URI,
  rtpHeaderExtensionsParser,
  useAudioLevelIndication,
  useH264,
  useRepairedRtpStreamId,
  useSdesMid,
  useSdesRTPStreamId,
  useVP8,
  type MediaStreamTrack as RtpTrack,
  type RTCRtpReceiver,
  type RTCRtpSender,
  type RTCRtpTransceiver,
  type RtcpPacket,
  type RtpPacket,
} from 'werift';
import { holdUntilDtls, type EarlyPackets } from './earlyDtls.js';
import { LOOPBACK_ESTIMATE_BPS, estimatePacket } from './estimate.js';
import { flowingLayer, pickLayer, startsKeyframe, type Layer, type TrackWish } from './layers.js';
import type { MediaGrant } from './tokens.js';

type Response = SignalResponse['message'];

/** The request fields a test may want to see (what the client asked the server for). */
export interface TrackRequest {
  name: string;
  type: string;
  source: string;
  disableDtx: boolean;
  disableRed: boolean;
  stereo: boolean;
  muted: boolean;
  width: number;
  height: number;
  simulcast: boolean;
  /** Simulcast layers the client announced: quality name, width, height, bit rate. */
  layers: { quality: string; width: number; height: number; bitrate: number }[];
}

/** One published track: its record, the request that made it, and the media once it arrives. */
export interface PubTrack {
  info: TrackInfo;
  cid: string;
  request: TrackRequest;
  /** The receiving transceiver once media is matched to the request. */
  transceiver: RTCRtpTransceiver | null;
  packets: number;
  /** Last RFC 6464 level (dBov, 0 loudest … 127 silence) and when it came. */
  level: number;
  levelAt: number;
  /** SSRC of the last forwarded packet (a simulcast layer's track learns none of its own). */
  ssrc: number;
  /** The video codec the client asked to publish with (dynacast names it). */
  codec: string;
  /**
   * Media per layer rid ("" without simulcast): its SSRC, what arrived (keyframes among it), when the
   * last packet came, and how many keyframe requests went to the publisher for it.
   */
  rids: Map<string, { ssrc: number; packets: number; bytes: number; keyframes?: number; at?: number; asks?: number }>;
  /** The last dynacast update sent for this track (its enabled qualities), to send only changes. */
  dynacast: string;
}

/**
 * Files a packet of `track`'s layer `rid` (its publisher's `codecs` name its payload type):
 * the layer's SSRC, what arrived, its keyframe starts, and when it last carried pictures.
 */
export function noteLayerPacket(track: PubTrack, rid: string, rtp: RtpPacket, codecs: RTCRtpCodecParameters[]): void {
  track.packets++;
  const layer = track.rids.get(rid) ?? { ssrc: 0, packets: 0, bytes: 0 };
  layer.ssrc = rtp.header.ssrc;
  layer.packets++;
  layer.bytes += rtp.payload.length;
  // Padding (bandwidth probes) says nothing of whether the layer carries pictures.
  if (rtp.payload.length > 0) layer.at = Date.now();
  const mime = codecs.find((c) => c.payloadType === rtp.header.payloadType)?.mimeType;
  if (track.info.type === TrackType.VIDEO && mime && startsKeyframe(mime, rtp.payload))
    layer.keyframes = (layer.keyframes ?? 0) + 1;
  track.rids.set(rid, layer);
}

/** The layers a track announced, as layer choice needs them. */
export const layersOf = (t: PubTrack): Layer[] =>
  t.info.layers.map((l) => ({ quality: l.quality, width: l.width, height: l.height }));

/** A subscriber-side sender carrying one remote track to this participant. */
interface DownTrack {
  sender: RTCRtpSender;
  transceiver: RTCRtpTransceiver;
  forwarded: number;
  /** A reused sender continues its sequence numbers and timestamps from the first packet of the new source. */
  fresh: boolean;
  /** Publisher payload type → this connection's codec of the same kind (video). */
  codecs: Map<number, RTCRtpCodecParameters | null>;
  /** The layer being forwarded ("" without simulcast; null: none yet or paused). */
  rid: string | null;
  /** The layer wanted: forwarding moves to it at its next keyframe (null: pause). */
  target: string | null;
  /** When a keyframe of the target was last asked for (ms). */
  askedAt: number;
  /** Picture-loss and full-intra requests this subscriber sent for the track. */
  pictureLoss: number;
}

/** At most one picture-loss request per layer switch and this interval. */
const SWITCH_ASK_MS = 300;

/** Feedback message type of a full intra request (RFC 5104); werift does not export its class. */
const FULL_INTRA_REQUEST = 4;

export const AUDIO_LEVEL_URI = 'urn:ietf:params:rtp-hdrext:ssrc-audio-level';

/** Only loopback: this server never offers, nor tries, any other address. */
export const isLoopbackCandidate = (candidate: string): boolean => / 127\.0\.0\.1 \d+ typ /.test(candidate);

/**
 * A connection of the server's. The subscriber connection (`offering`) bundles every section
 * from its first offer on: otherwise werift gives each section of that first offer a transport
 * of its own, and once the client's answer bundles them it drops all but the first from its
 * list without closing them, so their sockets stay open after the participant has gone.
 *
 * Both run ICE-lite, as a media server's do: the client runs the connectivity and consent
 * checks, and this side answers them. A full agent here would also check consent itself, every
 * 4-6 s with a single try and half a second to answer. On a publisher connection the answer
 * waits behind the media arriving on the same socket, so on a loaded machine none came in time
 * for 30 s; the connection then failed and sent nothing more (the sender heard no keyframe
 * requests or reports, and a viewer's picture froze for good). The client's checks retry, and
 * take a late answer.
 */
function peerConnection(offering = false): RTCPeerConnection {
  return new RTCPeerConnection({
    ...(offering ? { bundlePolicy: 'max-bundle' as const } : {}),
    iceLite: true,
    codecs: {
      audio: [
        new RTCRtpCodecParameters({
          mimeType: 'audio/opus',
          clockRate: 48000,
          channels: 2,
          payloadType: 111,
          parameters: 'minptime=10;useinbandfec=1',
        }),
      ],
      // H.264 first (what the page asks for), VP8 for a client that cannot send it.
      video: [useH264({ payloadType: 102 }), useVP8({ payloadType: 96 })],
    },
    headerExtensions: {
      audio: [useSdesMid(), useAudioLevelIndication()],
      video: [useSdesMid(), useSdesRTPStreamId(), useRepairedRtpStreamId()],
    },
    iceAdditionalHostAddresses: ['127.0.0.1'],
    // Its sockets are bound to the loopback address it offers, as a media server answers from the
    // address a check reached. Bound to every address, an answer to a check from the machine's own
    // address (a browser granted the microphone checks from its interfaces, not loopback) left from
    // that address, and the browser, taking answers only from where it sent, never connected.
    iceInterfaceAddresses: { udp4: '127.0.0.1' },
    iceUseIpv6: false,
  });
}

/** The parts of werift's packet router that file a simulcast layer by its rid. */
interface LayerRouter {
  routeRtp(packet: RtpPacket): void;
  ridTable: Record<string, RTCRtpReceiver>;
  extIdUriMap: Record<number, string>;
}

/**
 * werift files a simulcast layer under its rid alone, one table for the whole connection:
 * with a camera and a share both sending layers q and h, each packet that still carries its
 * rid goes to whichever section named that rid last, and that track then keeps the other's
 * SSRC for good (the share's top layer shows up in the camera, and the share's never comes).
 * The mid sent beside the rid names the section: its receiver takes the packet.
 */
function routeLayersByMid(pc: RTCPeerConnection): void {
  const router = (pc as unknown as { router: LayerRouter }).router;
  const route = router.routeRtp;
  router.routeRtp = (packet) => {
    if (packet.header.extensions.length) {
      const ext = rtpHeaderExtensionsParser(packet.header.extensions, router.extIdUriMap);
      const mid = ext[RTP_EXTENSION_URI.sdesMid];
      const rid = ext[RTP_EXTENSION_URI.sdesRTPStreamID];
      if (typeof mid === 'string' && typeof rid === 'string') {
        const section = pc.getTransceivers().find((t) => t.mid === mid);
        if (section?.receiver.trackByRID[rid]) router.ridTable[rid] = section.receiver;
      }
    }
    route(packet);
  };
}

/** Drops every candidate line that is not loopback, so a client never reaches out elsewhere. */
export function loopbackOnlySdp(sdp: string): string {
  return sdp
    .split('\r\n')
    .filter((l) => !l.startsWith('a=candidate:') || isLoopbackCandidate(l))
    .join('\r\n');
}

/**
 * An answer that takes the DTLS server's part. As the DTLS client werift waits a fixed 100 ms after
 * ICE before its first flight; a browser as the client sends its own at once (held until this
 * side's DTLS listens, see `holdUntilDtls`).
 */
export const passiveDtls = (answer: string): string => answer.replace(/^a=setup:active(?=\r?$)/gm, 'a=setup:passive');

/**
 * werift writes `a=ice-lite` in each media section, but a browser reads it only at session
 * level: it then takes the server for a full agent, and as the answerer of the subscriber
 * connection waits for the server to nominate, which an ICE-lite agent never does. One line
 * before the first section says it where browsers look.
 */
export function iceLiteInSession(sdp: string): string {
  const lines = sdp.split('\r\n');
  if (!lines.includes('a=ice-lite')) return sdp;
  const rest = lines.filter((l) => l !== 'a=ice-lite');
  const first = rest.findIndex((l) => l.startsWith('m='));
  if (first < 0) return sdp;
  rest.splice(first, 0, 'a=ice-lite');
  return rest.join('\r\n');
}

/**
 * werift answers an inactive section (a track the client stopped sending) with port 0,
 * rejecting it, but leaves its mid in the BUNDLE group; the browser then refuses the whole
 * answer ("a BUNDLE group contains a rejected m= section") and rebuilds its connection.
 * A rejected section leaves the group, as an answer must have it.
 */
export function unbundleRejected(answer: string): string {
  const lines = answer.split('\r\n');
  const rejected = new Set<string>();
  let port = '';
  for (const l of lines) {
    if (l.startsWith('m=')) port = l.split(' ')[1];
    else if (l.startsWith('a=mid:') && port === '0') rejected.add(l.slice(6));
  }
  if (!rejected.size) return answer;
  return lines
    .map((l) =>
      l.startsWith('a=group:BUNDLE ')
        ? [
            'a=group:BUNDLE',
            ...l
              .slice(15)
              .split(' ')
              .filter((m) => m && !rejected.has(m)),
          ].join(' ')
        : l,
    )
    .join('\r\n');
}

/** One frame at the video clock (90 kHz, 30 fps): the gap put between the old layer's last packet and the new one's first. */
const FRAME_TICKS = 3000;

/**
 * Renumbers a sender so the packet `next` (the new layer's keyframe) follows the last one
 * sent: the next sequence number and a timestamp one frame later. (werift's own
 * discontinuity step cuts the timestamp offset to 16 bits, which the receiver then reads
 * as a jump of hours and holds the frames back.)
 */
function continueAfterSwitch(sender: RTCRtpSender, next: { sequenceNumber: number; timestamp: number }): void {
  const s = sender as unknown as { sequenceNumber?: number; timestamp?: number; seqOffset: number; timestampOffset: number };
  if (s.sequenceNumber === undefined || s.timestamp === undefined) return;
  s.seqOffset = (s.sequenceNumber + 1 - next.sequenceNumber) & 0xffff;
  s.timestampOffset = (s.timestamp + FRAME_TICKS - next.timestamp) >>> 0;
}

let sidCounter = 0;
export const newSid = (prefix: 'PA_' | 'TR_' | 'RM_'): string =>
  `${prefix}${(++sidCounter).toString(36).padStart(4, '0')}${Math.random().toString(36).slice(2, 8)}`;

/** Who a received track comes from, as its stream id names it. */
export interface TrackOwner {
  sid: string;
}

export interface ParticipantHost {
  /** Tracks of others this participant should receive, by track sid. */
  wantedFor(p: Participant): Map<string, { owner: TrackOwner; track: PubTrack }>;
  changed(p: Participant): void;
  forward(track: PubTrack, rid: string, rtp: RtpPacket, from: Participant): void;
  /** A subscriber needs a keyframe of this track's layer (default: every layer). */
  keyframe(trackSid: string, rid?: string): void;
  /** The published track of this sid in the participant's room, if any. */
  trackOf(p: Participant, trackSid: string): PubTrack | undefined;
  /** The layers this participant wants changed: publishers hear of it now, not at dynacast's next round. */
  wantsChanged(): void;
  log(msg: string): void;
}

/**
 * One participant: its signal socket, a publisher connection (the client offers) and a
 * subscriber connection (the server offers, one offer at a time).
 */
export class Participant {
  readonly sid = newSid('PA_');
  version = 1;
  readonly joinedAt = Date.now();
  readonly tracks = new Map<string, PubTrack>();
  /** Track sids asked for with `subscription`. */
  readonly subscribed = new Set<string>();
  readonly down = new Map<string, DownTrack>();
  /** `trackSetting` wishes by track sid (kept across subscribe and unsubscribe, as the client sends them once). */
  readonly wishes = new Map<string, TrackWish>();
  /** Video dropped to this subscriber after renumbering, in percent (control). */
  lossPercent = 0;
  readonly pub = peerConnection();
  readonly sub = peerConnection(true);
  /** What the client sent before this side's DTLS listened, on either connection. */
  readonly early: EarlyPackets = { lost: 0 };
  state = ParticipantInfo_State.JOINED;
  quality: 'excellent' | 'good' | 'poor' | 'lost' = 'excellent';
  speaking = false;
  private offerId = 0;
  private awaitingAnswer = false;
  private renegotiate = false;
  private pubChain: Promise<void> = Promise.resolve();
  private closed = false;
  private readonly listening = new Set<RtpTrack>();
  private readonly asking = new Set<RTCRtpTransceiver>();
  /**
   * Every transceiver either connection ever had. A browser reusing a stopped track's section
   * makes werift replace that transceiver in its list without stopping it, and the replaced
   * receiver's report loop then runs (and holds the process) until it is stopped by hand.
   */
  private readonly everyTransceiver = new Set<RTCRtpTransceiver>();

  constructor(
    readonly identity: string,
    readonly name: string,
    readonly grant: MediaGrant,
    readonly autoSubscribe: boolean,
    public ws: WebSocket | null,
    private readonly host: ParticipantHost,
  ) {
    for (const [pc, target] of [
      [this.pub, SignalTarget.PUBLISHER],
      [this.sub, SignalTarget.SUBSCRIBER],
    ] as const) {
      pc.onIceCandidate.subscribe((c) => {
        if (!c?.candidate || !isLoopbackCandidate(c.candidate)) return;
        this.send({ case: 'trickle', value: new TrickleRequest({ candidateInit: JSON.stringify(c.toJSON()), target }) });
      });
    }
    routeLayersByMid(this.pub);
    this.pub.ontrack = (ev) => this.onMedia(ev.transceiver, ev.track.kind);
    for (const [pc, name] of [
      [this.pub, 'publisher'],
      [this.sub, 'subscriber'],
    ] as const) {
      pc.connectionStateChange.subscribe((state) => {
        if (state === 'failed') this.host.log(`${name} connection of ${this.identity} failed: nothing more is sent on it`);
      });
    }
  }

  /** Each connection's state: `failed` means it sends nothing any more (werift drops what it is given). */
  connections(): { publisher: string; subscriber: string } {
    return { publisher: this.pub.connectionState, subscriber: this.sub.connectionState };
  }

  get isOpen(): boolean {
    return !this.closed;
  }

  info(): ParticipantInfo {
    return new ParticipantInfo({
      sid: this.sid,
      identity: this.identity,
      name: this.name,
      state: this.state,
      tracks: [...this.tracks.values()].map((t) => t.info),
      joinedAt: BigInt(Math.floor(this.joinedAt / 1000)),
      joinedAtMs: BigInt(this.joinedAt),
      version: this.version,
      permission: new ParticipantPermission({
        canSubscribe: this.grant.canSubscribe,
        canPublish: this.grant.canPublish,
        canPublishData: true,
        canPublishSources: this.grant.canPublishSources.map(sourceNumber).filter((n) => n !== TrackSource.UNKNOWN),
      }),
    });
  }

  send(message: Response): void {
    const ws = this.ws;
    if (!ws || ws.readyState !== 1) return;
    ws.send(new SignalResponse({ message }).toBinary());
  }

  bump(): void {
    this.version++;
    this.host.changed(this);
  }

  // --- publisher side ---

  onOffer(sd: SessionDescription): Promise<void> {
    return (this.pubChain = this.pubChain
      .then(async () => {
        if (this.closed) return;
        await this.pub.setRemoteDescription({ type: 'offer', sdp: sd.sdp });
        const answer = await this.pub.createAnswer();
        await this.pub.setLocalDescription({ type: 'answer', sdp: passiveDtls(answer.sdp) });
        holdUntilDtls(this.pub, this.early);
        const sdp = iceLiteInSession(unbundleRejected(loopbackOnlySdp(this.pub.localDescription!.sdp)));
        this.send({ case: 'answer', value: new SessionDescription({ type: 'answer', sdp, id: sd.id }) });
        this.dropUnsentTracks(sd.sdp);
      })
      .catch((e) => this.host.log(`publisher offer failed: ${(e as Error).message}`)));
  }

  /** A source outside the token's `canPublishSources` (when it names any) is refused without an answer. */
  addTrack(req: AddTrackRequest): void {
    if (!this.grant.canPublish) return;
    const allowed = this.grant.canPublishSources;
    if (allowed.length > 0 && !allowed.map(sourceNumber).includes(req.source)) {
      this.host.log(`refused ${TrackSource[req.source] ?? req.source} of ${this.identity}`);
      return;
    }
    const info = new TrackInfo({
      sid: newSid('TR_'),
      type: req.type,
      name: req.name,
      source: req.source,
      muted: req.muted,
      width: req.width,
      height: req.height,
      simulcast: req.layers.length > 1,
      layers: req.layers,
      disableDtx: req.disableDtx,
      disableRed: req.disableRed,
      stereo: req.stereo,
      mimeType: req.type === TrackType.AUDIO ? 'audio/opus' : '',
      mid: '',
    });
    const request: TrackRequest = {
      name: req.name,
      type: TrackType[req.type] ?? String(req.type),
      source: TrackSource[req.source] ?? String(req.source),
      disableDtx: req.disableDtx,
      disableRed: req.disableRed,
      stereo: req.stereo,
      muted: req.muted,
      width: req.width,
      height: req.height,
      simulcast: req.layers.length > 1,
      layers: req.layers.map((l) => ({
        quality: VideoQuality[l.quality] ?? String(l.quality),
        width: l.width,
        height: l.height,
        bitrate: l.bitrate,
      })),
    };
    this.tracks.set(info.sid, {
      info,
      cid: req.cid,
      request,
      transceiver: null,
      packets: 0,
      level: 127,
      levelAt: 0,
      ssrc: 0,
      codec: req.simulcastCodecs[0]?.codec || 'h264',
      rids: new Map(),
      dynacast: '',
    });
    this.send({ case: 'trackPublished', value: new TrackPublishedResponse({ cid: req.cid, track: info }) });
    this.bump();
  }

  /** Media arrived: it belongs to the request whose cid is the msid track id, else to the oldest unmatched one of its kind. */
  private onMedia(t: RTCRtpTransceiver, kind: string): void {
    this.everyTransceiver.add(t);
    // Each simulcast layer arrives on a track of its own (by rid); all are heard.
    const received = t.receiver.tracks.length ? t.receiver.tracks : [t.receiver.track];
    for (const rtpTrack of received) {
      if (this.listening.has(rtpTrack)) continue;
      this.listening.add(rtpTrack);
      const rid = rtpTrack.rid ?? '';
      // A transceiver can carry another track after an unpublish: look the track up per packet.
      rtpTrack.onReceiveRtp.subscribe((rtp, ext) => {
        const now = [...this.tracks.values()].find((x) => x.transceiver === t);
        if (now) this.forward(now, rid, rtp, ext);
      });
    }
    if ([...this.tracks.values()].some((x) => x.transceiver === t)) return;
    const msidTrack = t.receiver.remoteTrackId;
    const type = kind === 'audio' ? TrackType.AUDIO : TrackType.VIDEO;
    const unmatched = [...this.tracks.values()].filter((x) => !x.transceiver && x.info.type === type);
    const pick = unmatched.find((x) => x.cid === msidTrack) ?? unmatched[0];
    if (!pick) return;
    pick.transceiver = t;
    pick.info.mid = t.mid ?? '';
    this.host.changed(this);
  }

  /**
   * Tells this participant's sender how much the server takes in (REMB, for every stream it
   * sends). Sent from its first packet on, then every second: a sender takes up a higher estimate
   * at once only in the first seconds of its connection; later it grows towards it at its own pace.
   */
  sendEstimate(): void {
    const ssrcs = new Set<number>();
    let receiver: RTCRtpReceiver | undefined;
    for (const t of this.tracks.values()) {
      if (!t.transceiver) continue;
      receiver ??= t.transceiver.receiver;
      for (const layer of t.rids.values()) if (layer.ssrc) ssrcs.add(layer.ssrc);
      if (t.ssrc) ssrcs.add(t.ssrc);
    }
    if (!receiver || !ssrcs.size) return;
    const packet = estimatePacket(LOOPBACK_ESTIMATE_BPS, receiver.rtcpSsrc, [...ssrcs]);
    void receiver.dtlsTransport.sendRtcp([packet]).catch(() => {});
  }

  private forward(track: PubTrack, rid: string, rtp: RtpPacket, ext?: Record<string, unknown>): void {
    track.ssrc = rtp.header.ssrc;
    noteLayerPacket(track, rid, rtp, track.transceiver?.codecs ?? []);
    if (track.packets === 1) this.sendEstimate();
    const lvl = ext?.[AUDIO_LEVEL_URI] as { level?: number } | number | undefined;
    const level = typeof lvl === 'number' ? lvl : lvl?.level;
    if (typeof level === 'number') {
      track.level = level;
      track.levelAt = Date.now();
    }
    this.host.forward(track, rid, rtp, this);
  }

  /** A renegotiation whose offer no longer sends a track's media unpublishes that track. */
  private dropUnsentTracks(offerSdp: string): void {
    const sections = offerSdp.split(/\r\nm=/).slice(1);
    for (const t of [...this.tracks.values()]) {
      if (!t.transceiver) continue;
      const mid = t.transceiver.mid;
      const sec = sections.find((s) => s.includes(`\r\na=mid:${mid}\r\n`) || s.endsWith(`a=mid:${mid}`));
      const sending =
        !!sec && !sec.startsWith('audio 0 ') && !sec.startsWith('video 0 ') && /\r\na=(sendrecv|sendonly)/.test(sec);
      if (!sending) this.unpublish(t.info.sid);
    }
  }

  unpublish(sid: string): void {
    if (!this.tracks.delete(sid)) return;
    this.send({ case: 'trackUnpublished', value: new TrackUnpublishedResponse({ trackSid: sid }) });
    this.bump();
  }

  mute(sid: string, muted: boolean): void {
    const t = this.tracks.get(sid);
    if (!t || t.info.muted === muted) return;
    t.info.muted = muted;
    this.bump();
  }

  // --- subscriber side ---

  subscribe(sids: string[], on: boolean): void {
    for (const s of sids) {
      if (on) this.subscribed.add(s);
      else this.subscribed.delete(s);
    }
    this.syncDown();
  }

  /** Brings the subscriber connection's senders in line with what this participant should receive. */
  syncDown(): void {
    if (this.closed) return;
    const wanted = this.grant.canSubscribe ? this.host.wantedFor(this) : new Map();
    let change = false;
    for (const [sid, d] of this.down) {
      if (wanted.has(sid)) continue;
      // Kept: a browser refuses offers that drop media sections. Never given to another track:
      // the client stops the receiving track when its publication goes, and a receiver keeps
      // one track for its whole life, so a reused one stays silent. werift offers an inactive
      // section with port 0 (rejected); the first section tags the bundle, and a rejected tag
      // makes the browser move every later section to a transport of its own that this side
      // never connects. So the first one stays sendonly and merely stops carrying packets.
      if (d.transceiver !== this.sub.getTransceivers()[0]) d.transceiver.setDirection('inactive');
      this.down.delete(sid);
      change = true;
    }
    for (const [sid, { owner, track }] of wanted) {
      if (this.down.has(sid)) continue;
      const kind = track.info.type === TrackType.AUDIO ? 'audio' : 'video';
      const transceiver = this.sub.addTransceiver(kind, { direction: 'sendonly' });
      this.everyTransceiver.add(transceiver);
      (transceiver.sender as { trackId: string }).trackId = sid;
      transceiver.sender.setStreams([new MediaStream({ id: `${owner.sid}|${sid}` })]);
      const target = kind === 'video' ? pickLayer(layersOf(track), this.wishes.get(sid)) : '';
      this.down.set(sid, {
        sender: transceiver.sender,
        transceiver,
        forwarded: 0,
        fresh: true,
        codecs: new Map(),
        rid: null,
        target,
        askedAt: 0,
        pictureLoss: 0,
      });
      if (kind === 'video') {
        this.watchKeyframeAsks(transceiver);
        if (target !== null) this.host.keyframe(sid, target);
      }
      change = true;
    }
    if (change) {
      this.host.wantsChanged();
      void this.offerDown();
    }
  }

  /** `trackSetting`: the layer (or pause) wanted per track; forwarding follows at the next keyframe. */
  setWish(s: UpdateTrackSettings): void {
    for (const sid of s.trackSids) {
      this.wishes.set(sid, {
        disabled: s.disabled,
        quality: s.quality,
        ...(s.width || s.height ? { width: s.width, height: s.height } : {}),
      });
    }
    this.retarget();
  }

  /** Recomputes each forwarded video's wanted layer; a new one is asked for at once. */
  retarget(): void {
    let changed = false;
    for (const [sid, d] of this.down) {
      if (d.transceiver.kind !== 'video') continue;
      const track = this.host.trackOf(this, sid);
      const target = track ? pickLayer(layersOf(track), this.wishes.get(sid)) : null;
      if (target === d.target) continue;
      d.target = target;
      changed = true;
      if (target === null) d.rid = null;
      else if (target !== d.rid) this.host.keyframe(sid, target);
    }
    if (changed) this.host.wantsChanged();
  }

  /** A subscriber's picture-loss or full-intra request goes on to the publisher of what this sender carries. */
  private watchKeyframeAsks(t: RTCRtpTransceiver): void {
    if (this.asking.has(t)) return;
    this.asking.add(t);
    t.sender.onRtcp.subscribe((packet: RtcpPacket) => {
      if (packet.type !== RtcpPayloadSpecificFeedback.type) return;
      const count = (packet as RtcpPayloadSpecificFeedback).feedback.count;
      if (count !== PictureLossIndication.count && count !== FULL_INTRA_REQUEST) return;
      const down = [...this.down].find(([, d]) => d.transceiver === t);
      if (!down) return;
      down[1].pictureLoss++;
      this.host.keyframe(down[0], down[1].rid ?? down[1].target ?? undefined);
    });
  }

  private async offerDown(): Promise<void> {
    if (this.awaitingAnswer) {
      this.renegotiate = true;
      return;
    }
    this.awaitingAnswer = true;
    this.renegotiate = false;
    try {
      const offer = await this.sub.createOffer();
      await this.sub.setLocalDescription(offer);
      holdUntilDtls(this.sub, this.early);
      const sdp = iceLiteInSession(loopbackOnlySdp(this.sub.localDescription!.sdp));
      this.send({ case: 'offer', value: new SessionDescription({ type: 'offer', sdp, id: ++this.offerId }) });
    } catch (e) {
      this.awaitingAnswer = false;
      this.host.log(`subscriber offer failed: ${(e as Error).message}`);
    }
  }

  async onAnswer(sd: SessionDescription): Promise<void> {
    if (!this.awaitingAnswer) return;
    try {
      await this.sub.setRemoteDescription({ type: 'answer', sdp: sd.sdp });
    } catch (e) {
      this.host.log(`subscriber answer failed: ${(e as Error).message}`);
    }
    this.awaitingAnswer = false;
    if (this.renegotiate) void this.offerDown();
  }

  /** Sends one forwarded packet: a copy per subscriber, header extensions stripped (the ids differ per connection). */
  /**
   * Sends one forwarded packet of layer `rid` ("" for audio and single-layer video): a copy
   * per subscriber, header extensions stripped (the ids differ per connection). Video goes
   * out from one layer at a time on the subscriber's one SSRC; a switch waits for the target
   * layer's keyframe and continues the sequence numbers and timestamps across it.
   */
  deliver(
    trackSid: string,
    rtp: RtpPacket,
    publisherCodecs: RTCRtpCodecParameters[] = [],
    rid = '',
    layers?: PubTrack['rids'],
  ): void {
    const d = this.down.get(trackSid);
    if (!d) return;
    let switched = false;
    let codec: RTCRtpCodecParameters | null = null;
    if (d.transceiver.kind === 'video') {
      // The sender writes its own codec's payload type: point it at the codec this packet carries.
      codec = this.codecFor(d, publisherCodecs, rtp.header.payloadType);
      if (!codec || d.target === null) return;
      // The wanted layer, or while its sender leaves it out the best one still sent.
      const want = layers ? flowingLayer(d.target, (r) => layers.get(r)?.at, Date.now()) : d.target;
      if (rid === want && d.rid !== want) {
        if (startsKeyframe(codec.mimeType, rtp.payload)) {
          switched = d.rid !== null;
          d.rid = rid;
        } else this.askSwitch(trackSid, d, want);
      }
      if (rid !== d.rid) return;
    }
    const copy = rtp.clone();
    copy.header.extensions = [];
    copy.header.extension = false;
    if (codec && d.sender.codec !== codec) d.sender.codec = codec;
    if (d.fresh) {
      d.fresh = false;
      d.sender.replaceRTP(copy.header, true);
    } else if (switched) continueAfterSwitch(d.sender, copy.header);
    // Control-injected loss: the packet keeps its number, so the subscriber sees the gap.
    if (codec && this.lossPercent > 0 && Math.random() * 100 < this.lossPercent) return;
    d.forwarded++;
    void d.sender.sendRtp(copy).catch(() => {});
  }

  private askSwitch(trackSid: string, d: DownTrack, rid: string): void {
    const now = Date.now();
    if (now - d.askedAt < SWITCH_ASK_MS) return;
    d.askedAt = now;
    this.host.keyframe(trackSid, rid);
  }

  /** This connection's codec for the codec of a publisher's payload type (null: none negotiated). */
  private codecFor(d: DownTrack, publisherCodecs: RTCRtpCodecParameters[], pt: number): RTCRtpCodecParameters | null {
    const known = d.codecs.get(pt);
    if (known !== undefined) return known;
    const codec = publisherCodecs.find((c) => c.payloadType === pt);
    if (!codec) return null;
    const mime = codec.mimeType.toLowerCase();
    const mine = d.transceiver.codecs.find((c) => c.mimeType.toLowerCase() === mime) ?? null;
    if (d.transceiver.codecs.length > 0) d.codecs.set(pt, mine);
    return mine;
  }

  /** Asks the sender of a published video track for a keyframe of one layer (default: each layer). */
  askKeyframe(trackSid: string, rid?: string): void {
    const t = this.tracks.get(trackSid);
    if (!t?.transceiver) return;
    const ssrcs =
      rid !== undefined
        ? [t.rids.get(rid)?.ssrc ?? (t.rids.size ? 0 : t.ssrc)]
        : t.rids.size
          ? [...t.rids.values()].map((l) => l.ssrc)
          : [t.ssrc];
    for (const layer of t.rids.values()) if (layer.ssrc && ssrcs.includes(layer.ssrc)) layer.asks = (layer.asks ?? 0) + 1;
    for (const ssrc of ssrcs) if (ssrc) void t.transceiver.receiver.sendRtcpPLI(ssrc).catch(() => {});
  }

  forwardedOf(trackSid: string): number {
    return this.down.get(trackSid)?.forwarded ?? 0;
  }

  pictureLossOf(trackSid: string): number {
    return this.down.get(trackSid)?.pictureLoss ?? 0;
  }

  /** The layer this participant receives of a track ("" single layer, null none or paused). */
  layerOf(trackSid: string): string | null {
    return this.down.get(trackSid)?.rid ?? null;
  }

  /** The layer wanted of a track, for dynacast (null: paused or not received). */
  targetOf(trackSid: string): string | null {
    const d = this.down.get(trackSid);
    return d ? d.target : null;
  }

  async trickle(candidateInit: string, target: SignalTarget): Promise<void> {
    let init: { candidate?: string; sdpMid?: string; sdpMLineIndex?: number };
    try {
      init = JSON.parse(candidateInit);
    } catch {
      return;
    }
    if (!init.candidate || !isLoopbackCandidate(init.candidate)) return;
    const pc = target === SignalTarget.SUBSCRIBER ? this.sub : this.pub;
    await pc.addIceCandidate(init as never).catch(() => {});
  }

  /** Ends the participant; with `leave` the client is told why first. */
  close(): void {
    if (this.closed) return;
    this.closed = true;
    this.state = ParticipantInfo_State.DISCONNECTED;
    const ws = this.ws;
    this.ws = null;
    if (ws && ws.readyState <= 1) ws.close(1000, 'participant closed');
    void this.pub.close().catch(() => {});
    void this.sub.close().catch(() => {});
    for (const t of this.everyTransceiver) t.receiver.stop();
    this.everyTransceiver.clear();
  }
}

export function sourceNumber(name: string): TrackSource {
  switch (name) {
    case 'microphone':
      return TrackSource.MICROPHONE;
    case 'camera':
      return TrackSource.CAMERA;
    case 'screen_share':
      return TrackSource.SCREEN_SHARE;
    case 'screen_share_audio':
      return TrackSource.SCREEN_SHARE_AUDIO;
    default:
      return TrackSource.UNKNOWN;
  }
}
