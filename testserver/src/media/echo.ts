import {
  ParticipantInfo,
  ParticipantInfo_State,
  ParticipantPermission,
  TrackInfo,
  TrackSource,
  TrackType,
} from '@livekit/protocol';
import type { RtpPacket } from 'werift';
import { newSid, type Participant, type PubTrack } from './participant.js';

export const ECHO_IDENTITY = 'echo-bot';
export const ECHO_DELAY_MS = 1000;

/**
 * The Echo channel's bot: a participant without connections of its own that publishes, for
 * each person in the room, one microphone track carrying that person's own microphone a second
 * later. Each person sees only their own echo track, so nobody hears anyone else's.
 */
export class EchoBot {
  readonly sid = newSid('PA_');
  readonly joinedAt = Date.now();
  version = 1;
  /** Echo track per listener identity. */
  private readonly tracks = new Map<string, PubTrack>();

  /** The bot as `listener` sees it. */
  infoFor(listener: Participant): ParticipantInfo {
    const track = this.tracks.get(listener.identity);
    return new ParticipantInfo({
      sid: this.sid,
      identity: ECHO_IDENTITY,
      name: 'Echo',
      state: ParticipantInfo_State.ACTIVE,
      tracks: track ? [track.info] : [],
      joinedAt: BigInt(Math.floor(this.joinedAt / 1000)),
      joinedAtMs: BigInt(this.joinedAt),
      version: this.version,
      permission: new ParticipantPermission({
        canSubscribe: false,
        canPublish: true,
        canPublishSources: [TrackSource.MICROPHONE],
      }),
    });
  }

  trackFor(listener: Participant): PubTrack | undefined {
    return this.tracks.get(listener.identity);
  }

  /** Keeps the echo track in step with the listener's microphone; true when it changed. */
  sync(listener: Participant): boolean {
    const hasMic = !!micOf(listener);
    const had = this.tracks.has(listener.identity);
    if (hasMic === had) return false;
    if (hasMic) {
      const info = new TrackInfo({
        sid: newSid('TR_'),
        type: TrackType.AUDIO,
        name: 'echo',
        source: TrackSource.MICROPHONE,
        mimeType: 'audio/opus',
      });
      const request = {
        name: 'echo',
        type: 'AUDIO',
        source: 'MICROPHONE',
        disableDtx: false,
        disableRed: true,
        stereo: false,
        muted: false,
        width: 0,
        height: 0,
        simulcast: false,
        layers: [],
      };
      this.tracks.set(listener.identity, {
        info,
        cid: info.sid,
        request,
        transceiver: null,
        packets: 0,
        level: 127,
        levelAt: 0,
        ssrc: 0,
        codec: '',
        rids: new Map(),
        dynacast: '',
      });
    } else this.tracks.delete(listener.identity);
    this.version++;
    return true;
  }

  forget(listener: Participant): void {
    this.tracks.delete(listener.identity);
  }

  /** A packet of `from`'s microphone goes back to `from` alone, a second later. */
  echo(from: Participant, track: PubTrack, rtp: RtpPacket): void {
    const mine = this.tracks.get(from.identity);
    if (!mine || micOf(from) !== track) return;
    const copy = rtp.clone();
    setTimeout(() => {
      mine.packets++;
      from.deliver(mine.info.sid, copy);
    }, ECHO_DELAY_MS).unref();
  }
}

const micOf = (p: Participant): PubTrack | undefined =>
  [...p.tracks.values()].find(
    (t) => t.transceiver && t.info.type === TrackType.AUDIO && t.info.source === TrackSource.MICROPHONE,
  );
