import {
  AddTrackRequest,
  MuteTrackRequest,
  SessionDescription,
  SignalRequest,
  SignalResponse,
  SignalTarget,
  TrackSource,
  TrackType,
  TrickleRequest,
  UpdateSubscription,
  LeaveRequest,
  UpdateTrackSettings,
  type JoinResponse,
  type VideoQuality,
} from '@livekit/protocol';
import {
  MediaStreamTrack,
  PictureLossIndication,
  ReceiverEstimatedMaxBitrate,
  RTCPeerConnection,
  RTCRtpCodecParameters,
  RtpHeader,
  RtcpPayloadSpecificFeedback,
  RtpPacket,
  serializeSdesMid,
  serializeSdesRTPStreamID,
  useAudioLevelIndication,
  useSdesMid,
  useSdesRTPStreamId,
  useVP8,
  type RTCRtpReceiver,
  type RTCRtpTransceiver,
} from 'werift';
import WebSocket from 'ws';

type Msg = NonNullable<SignalResponse['message']>;

const pcConfig = () => ({
  codecs: {
    audio: [new RTCRtpCodecParameters({ mimeType: 'audio/opus', clockRate: 48000, channels: 2, payloadType: 111 })],
    // With picture-loss feedback, as a browser offers it: the server may ask for keyframes.
    video: [useVP8({ payloadType: 96 })],
  },
  headerExtensions: { audio: [useSdesMid(), useAudioLevelIndication()], video: [useSdesMid(), useSdesRTPStreamId()] },
  iceAdditionalHostAddresses: ['127.0.0.1'],
  iceUseIpv6: false,
});

const loopback = (c: string) => / 127\.0\.0\.1 \d+ typ /.test(c);

/**
 * The smallest media client that speaks the media server's signalling the way the client library
 * does (two connections, protobuf frames), with werift for the peer connections.
 */
export class MediaClient {
  readonly messages: Msg[] = [];
  private waiters: { pred: (m: Msg) => boolean; resolve: (m: Msg) => void }[] = [];
  /** Connectivity and consent checks the server sent this client, on either connection. */
  checksFromServer = 0;
  /** Whether this client answers the server's checks (a loaded client's answers may all come late). */
  answersChecks = true;
  private readonly onCheck = (): boolean => {
    this.checksFromServer++;
    return this.answersChecks;
  };
  readonly pub = new RTCPeerConnection({ ...pcConfig(), iceFilterStunResponse: this.onCheck });
  readonly sub = new RTCPeerConnection({ ...pcConfig(), iceFilterStunResponse: this.onCheck });
  join!: JoinResponse;
  closed: Promise<{ code: number; reason: string }>;
  /** Packets received on the subscriber side, by the sending track sid (from the stream id). */
  readonly received = new Map<string, number>();
  /** Stream ids of the tracks offered to this client. */
  readonly streamIds: string[] = [];
  /** The last byte of each received packet's payload, by the sending track sid (a video test tags its packets so). */
  readonly tags = new Map<string, Set<number>>();
  /** Each received video packet's tag and whether it starts a keyframe (as `sendVideo` writes them), by track sid, in order. */
  readonly pictures = new Map<string, { tag: number; key: boolean }[]>();
  /** Where each received video arrives, by the sending track sid: its receiver and the SSRC the server sends it on. */
  private readonly incoming = new Map<string, { receiver: RTCRtpReceiver; ssrc: number }>();
  private answerId = 0;
  private track: MediaStreamTrack | null = null;
  private levelExtId = 0;
  private seq = 0;
  private handling: Promise<void> = Promise.resolve();

  private constructor(readonly ws: WebSocket) {
    this.closed = new Promise((resolve) => ws.on('close', (code, reason) => resolve({ code, reason: reason.toString() })));
    ws.on('message', (data) => {
      const m = SignalResponse.fromBinary(new Uint8Array(data as Buffer)).message;
      if (!m.case) return;
      // In order, as the library does: a candidate must not overtake its description.
      this.handling = this.handling.then(() => this.onMessage(m as Msg)).catch(() => {});
      const i = this.waiters.findIndex((w) => w.pred(m as Msg));
      if (i >= 0) this.waiters.splice(i, 1)[0].resolve(m as Msg);
      else this.messages.push(m as Msg);
    });
    for (const [pc, target] of [
      [this.pub, SignalTarget.PUBLISHER],
      [this.sub, SignalTarget.SUBSCRIBER],
    ] as const) {
      pc.onIceCandidate.subscribe((c) => {
        if (c?.candidate && loopback(c.candidate))
          this.send({ case: 'trickle', value: new TrickleRequest({ candidateInit: JSON.stringify(c.toJSON()), target }) });
      });
    }
    this.sub.ontrack = (ev) => {
      const sid = ev.streams[0]?.id.split('|')[1] ?? '?';
      this.streamIds.push(ev.streams[0]?.id ?? '');
      ev.track.onReceiveRtp.subscribe((rtp) => {
        this.received.set(sid, (this.received.get(sid) ?? 0) + 1);
        if (!this.tags.has(sid)) this.tags.set(sid, new Set());
        const tag = rtp.payload[rtp.payload.length - 1];
        this.tags.get(sid)!.add(tag);
        if (ev.track.kind === 'video') {
          this.incoming.set(sid, { receiver: ev.receiver, ssrc: rtp.header.ssrc });
          if (!this.pictures.has(sid)) this.pictures.set(sid, []);
          this.pictures.get(sid)!.push({ tag, key: rtp.payload[0] === 0x10 && rtp.payload[1] === 0x00 });
        }
      });
    };
  }

  /** Opens the signal socket; rejects with the HTTP status when the upgrade is refused. */
  static open(base: string, token: string, opts: { autoSubscribe?: boolean; path?: string } = {}): Promise<MediaClient> {
    const url = `${base.replace(/^http/, 'ws')}/media${opts.path ?? '/rtc'}?access_token=${encodeURIComponent(token)}&auto_subscribe=${opts.autoSubscribe ? 1 : 0}&sdk=js&protocol=16`;
    return new Promise((resolve, reject) => {
      const ws = new WebSocket(url);
      ws.binaryType = 'nodebuffer';
      ws.once('unexpected-response', (_req, res) =>
        reject(Object.assign(new Error(`upgrade refused ${res.statusCode}`), { status: res.statusCode })),
      );
      ws.once('error', reject);
      const c = new MediaClient(ws);
      ws.once('open', async () => {
        try {
          const j = await c.next((m) => m.case === 'join' || m.case === 'leave');
          if (j.case !== 'join') throw new Error(`first message ${j.case}`);
          c.join = j.value as JoinResponse;
          resolve(c);
        } catch (e) {
          reject(e);
        }
      });
    });
  }

  send(message: SignalRequest['message']): void {
    this.ws.send(new SignalRequest({ message }).toBinary());
  }

  next(pred: (m: Msg) => boolean, timeoutMs = 5000): Promise<Msg> {
    const i = this.messages.findIndex(pred);
    if (i >= 0) return Promise.resolve(this.messages.splice(i, 1)[0]);
    const error = new Error(`no matching signal message within ${timeoutMs} ms`);
    return new Promise((resolve, reject) => {
      const w = {
        pred,
        resolve: (m: Msg) => {
          clearTimeout(t);
          resolve(m);
        },
      };
      const t = setTimeout(() => {
        this.waiters.splice(this.waiters.indexOf(w), 1);
        error.message += `; queued: ${this.messages.map((m) => m.case).join(', ')}`;
        reject(error);
      }, timeoutMs);
      this.waiters.push(w);
    });
  }

  private async onMessage(m: Msg): Promise<void> {
    if (m.case === 'offer') {
      await this.sub.setRemoteDescription({ type: 'offer', sdp: m.value.sdp });
      const answer = await this.sub.createAnswer();
      await this.sub.setLocalDescription(answer);
      this.send({
        case: 'answer',
        value: new SessionDescription({ type: 'answer', sdp: this.sub.localDescription!.sdp, id: m.value.id }),
      });
    } else if (m.case === 'trickle') {
      const pc = m.value.target === SignalTarget.SUBSCRIBER ? this.sub : this.pub;
      await pc.addIceCandidate(JSON.parse(m.value.candidateInit)).catch(() => {});
    }
  }

  /** Asks to publish a microphone and sends its media; resolves with the published track sid. */
  async publishAudio(
    opts: { cid?: string; disableDtx?: boolean; disableRed?: boolean } = {},
  ): Promise<{ sid: string; transceiver: RTCRtpTransceiver }> {
    this.track = new MediaStreamTrack({ kind: 'audio' });
    const transceiver = this.pub.addTransceiver(this.track, { direction: 'sendonly' });
    const cid = opts.cid ?? transceiver.sender.trackId;
    this.send({
      case: 'addTrack',
      value: new AddTrackRequest({
        cid,
        name: 'microphone',
        type: TrackType.AUDIO,
        source: TrackSource.MICROPHONE,
        disableDtx: opts.disableDtx ?? false,
        disableRed: opts.disableRed ?? false,
      }),
    });
    const published = await this.next((m) => m.case === 'trackPublished' && m.value.cid === cid);
    await this.negotiate();
    const sid = (published.value as { track?: { sid: string } }).track!.sid;
    return { sid, transceiver };
  }

  /**
   * Asks to publish a video of `request`'s source and layers, sent as simulcast layers `rids`
   * the way a browser sends them (one SSRC per layer, each packet tagged with its mid and rid),
   * and negotiates it; `sendVideo` then sends its frames.
   */
  async publishVideo(request: AddTrackRequest, rids: string[]): Promise<PublishedVideo> {
    const transceiver = this.pub.addTransceiver('video', {
      direction: 'sendonly',
      simulcast: rids.map((rid) => ({ rid, direction: 'send' as const })),
    });
    this.send({ case: 'addTrack', value: request });
    const published = await this.next((m) => m.case === 'trackPublished' && m.value.cid === request.cid);
    const sdp = await this.negotiate();
    const extId = (uri: string) => Number(new RegExp(`a=extmap:(\\d+) ${uri}\r`).exec(sdp)?.[1] ?? 0);
    const video: PublishedVideo = {
      sid: (published.value as { track?: { sid: string } }).track!.sid,
      transceiver,
      midId: extId('urn:ietf:params:rtp-hdrext:sdes:mid'),
      ridId: extId('urn:ietf:params:rtp-hdrext:sdes:rtp-stream-id'),
      ssrcs: new Map(rids.map((rid) => [rid, 1 + Math.floor(Math.random() * 0xfffffff0)])),
      frame: 0,
      asked: new Set(),
      asks: [],
      estimates: [],
      sent: new Set(),
    };
    // A browser answers a picture-loss request with a keyframe of that layer.
    transceiver.dtlsTransport.onRtcp.subscribe((packet) => {
      if (packet.type !== RtcpPayloadSpecificFeedback.type) return;
      const feedback = (packet as RtcpPayloadSpecificFeedback).feedback;
      if (feedback.count === ReceiverEstimatedMaxBitrate.count) {
        const remb = feedback as ReceiverEstimatedMaxBitrate;
        video.estimates.push({ bitrate: Number(remb.bitrate), ssrcs: remb.ssrcFeedbacks });
      }
      const mine = [...video.ssrcs.values()].includes(feedback.mediaSsrc);
      if (mine && feedback.count === PictureLossIndication.count) {
        video.asked.add(feedback.mediaSsrc);
        video.asks.push(feedback.mediaSsrc);
      }
    });
    return video;
  }

  /**
   * Sends one VP8 frame on each layer of `video` (or those of `rids`), its payload ending with
   * `tag` (or the layer's own tag). As a browser's, a layer's frame is a keyframe when
   * `keyframe` says so, when the layer starts (again), and when the server asked for one
   * since the last frame.
   */
  async sendVideo(
    video: PublishedVideo,
    keyframe: boolean,
    tag: number | ((rid: string) => number),
    rids = [...video.ssrcs.keys()],
  ): Promise<void> {
    video.frame++;
    const starting = rids.filter((rid) => !video.sent.has(rid));
    video.sent = new Set(rids);
    for (const rid of rids) {
      const ssrc = video.ssrcs.get(rid)!;
      const key = keyframe || starting.includes(rid) || video.asked.delete(ssrc);
      const header = new RtpHeader({
        payloadType: 96,
        sequenceNumber: video.frame & 0xffff,
        timestamp: video.frame * 3000,
        ssrc,
        marker: true,
      });
      header.extension = true;
      header.extensions = [
        { id: video.midId, payload: serializeSdesMid(video.transceiver.mid!) },
        { id: video.ridId, payload: serializeSdesRTPStreamID(rid) },
      ];
      // VP8 descriptor: the start of partition 0; the frame header's inter-frame bit.
      await video.transceiver.dtlsTransport.sendRtp(
        Buffer.from([0x10, key ? 0x00 : 0x01, 0x9d, typeof tag === 'number' ? tag : tag(rid)]),
        header,
      );
    }
  }

  /** One publisher offer/answer round. */
  /**
   * From the next negotiation on, the publisher's DTLS packets go out twice, as a client does that
   * sends its flight again because the server's answer was late (the second copy after `gapMs`).
   */
  sendDtlsTwice(gapMs: number): void {
    this.dtlsRepeatMs = gapMs;
  }
  private dtlsRepeatMs: number | null = null;

  async negotiate(): Promise<string> {
    const offer = await this.pub.createOffer();
    await this.pub.setLocalDescription(offer);
    const gap = this.dtlsRepeatMs;
    if (gap !== null)
      for (const transport of this.pub.iceTransports) {
        const connection = transport.connection;
        const send = connection.send.bind(connection);
        connection.send = async (data: Buffer) => {
          // DTLS records start with a content type of 20-63; STUN and media are left alone.
          if (data[0] >= 20 && data[0] <= 63) setTimeout(() => void send(Buffer.from(data)).catch(() => {}), gap);
          return send(data);
        };
      }
    const id = ++this.answerId;
    this.send({ case: 'offer', value: new SessionDescription({ type: 'offer', sdp: this.pub.localDescription!.sdp, id }) });
    const answer = await this.next((m) => m.case === 'answer' && m.value.id === id);
    const sdp = (answer.value as SessionDescription).sdp;
    await this.pub.setRemoteDescription({ type: 'answer', sdp });
    this.levelExtId = Number(/a=extmap:(\d+) urn:ietf:params:rtp-hdrext:ssrc-audio-level/.exec(sdp)?.[1] ?? 0);
    return sdp;
  }

  /** Sends `n` packets 20 ms of audio apart (or until `until` holds); `dBov` is the RFC 6464 level (0 loudest, 127 silent). */
  async sendAudio(n: number, dBov = 20, until: () => boolean = () => false): Promise<void> {
    for (let i = 0; i < n && !until(); i++) {
      const header = new RtpHeader({
        payloadType: 111,
        sequenceNumber: ++this.seq & 0xffff,
        timestamp: this.seq * 960,
        marker: false,
      });
      if (this.levelExtId) {
        header.extension = true;
        header.extensions = [{ id: this.levelExtId, payload: Buffer.from([0x80 | dBov]) }];
      }
      this.track!.writeRtp(new RtpPacket(header, Buffer.from([0xf8, 0xff, 0xfe])));
      await new Promise((r) => setTimeout(r, 20));
    }
  }

  /** Reports a lost picture of the received video `trackSid`, as a browser's decoder does (a picture-loss request). */
  async pictureLost(trackSid: string): Promise<void> {
    const video = this.incoming.get(trackSid);
    if (!video) throw new Error(`no video of ${trackSid} received`);
    await video.receiver.sendRtcpPLI(video.ssrc);
  }

  /** Asks for a quality of the subscribed videos `trackSids`, as the client library's `setVideoQuality` does. */
  setQuality(trackSids: string[], quality: VideoQuality): void {
    this.send({ case: 'trackSetting', value: new UpdateTrackSettings({ trackSids, quality }) });
  }

  subscribe(trackSids: string[], on = true): void {
    this.send({ case: 'subscription', value: new UpdateSubscription({ trackSids, subscribe: on }) });
  }

  mute(sid: string, muted: boolean): void {
    this.send({ case: 'mute', value: new MuteTrackRequest({ sid, muted }) });
  }

  leave(): void {
    this.send({ case: 'leave', value: new LeaveRequest({}) });
  }

  async close(): Promise<void> {
    this.ws.close();
    // A video receiver's report loop outlives its connection (and holds the process) unless stopped.
    for (const pc of [this.pub, this.sub])
      for (const t of pc.getTransceivers()) {
        t.receiver.stop();
        t.sender.stop();
      }
    await Promise.all([this.pub.close(), this.sub.close()]).catch(() => {});
  }
}

/** A video this client publishes: its track sid, its section and one SSRC per layer rid. */
export interface PublishedVideo {
  sid: string;
  transceiver: RTCRtpTransceiver;
  midId: number;
  ridId: number;
  ssrcs: Map<string, number>;
  frame: number;
  /** SSRCs of the layers the server asked a keyframe of since their last frame. */
  asked: Set<number>;
  /** The SSRC of every picture-loss request the server sent, in order. */
  asks: number[];
  /** Every receive estimate (REMB) the server sent on this connection: bits per second, and the SSRCs it names. */
  estimates: { bitrate: number; ssrcs: number[] }[];
  /** The layers the last frame went out on. */
  sent: Set<string>;
}

export const waitFor = async (test: () => boolean, timeoutMs = 5000, what = 'condition'): Promise<void> => {
  const end = Date.now() + timeoutMs;
  while (!test()) {
    if (Date.now() > end) throw new Error(`timed out waiting for ${what}`);
    await new Promise((r) => setTimeout(r, 25));
  }
};
