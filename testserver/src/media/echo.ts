import { ParticipantInfo, ParticipantInfo_State, ParticipantPermission, TrackInfo, TrackSource } from '@livekit/protocol';
import type { RTCRtpCodecParameters, RtpPacket } from 'werift';
import { newSid, noteLayerPacket, type Participant, type PubTrack } from './participant.js';

export const ECHO_DELAY_MS = 1000;

/** What the bot plays back: a person's microphone, camera, share and share sound. */
const MIRRORED = [TrackSource.MICROPHONE, TrackSource.CAMERA, TrackSource.SCREEN_SHARE, TrackSource.SCREEN_SHARE_AUDIO];

/** One played-back track: the bot's publication and the listener's track it copies. */
interface Mirror {
  track: PubTrack;
  originalSid: string;
}

/** Whether the bot, as anyone sees it in a room, shows a camera and a share (its voice state's flags). */
export interface EchoFlags {
  video: boolean;
  streaming: boolean;
}

/**
 * The Echo channel's bot: a participant without connections of its own that publishes, for
 * each person in the room, a copy of each of that person's microphone, camera, share and
 * share sound, a second later. Each person sees only their own copies, so nobody hears or
 * sees anyone else's. A copy announces the original's simulcast layers: whoever watches it
 * picks a layer as of any other track, and keyframe asks go to the original's publisher.
 */
export class EchoBot {
  readonly sid = newSid('PA_');
  readonly joinedAt = Date.now();
  version = 1;
  /** Copies per listener identity, by the copy's track sid. */
  private readonly mirrors = new Map<string, Map<string, Mirror>>();

  constructor(
    readonly identity: string,
    private readonly name: string,
  ) {}

  /** The bot as `listener` sees it. */
  infoFor(listener: Participant): ParticipantInfo {
    return new ParticipantInfo({
      sid: this.sid,
      identity: this.identity,
      name: this.name,
      state: ParticipantInfo_State.ACTIVE,
      tracks: this.tracksFor(listener).map((t) => t.info),
      joinedAt: BigInt(Math.floor(this.joinedAt / 1000)),
      joinedAtMs: BigInt(this.joinedAt),
      version: this.version,
      permission: new ParticipantPermission({
        canSubscribe: false,
        canPublish: true,
        canPublishSources: MIRRORED,
      }),
    });
  }

  tracksFor(listener: Participant): PubTrack[] {
    return [...(this.mirrors.get(listener.identity)?.values() ?? [])].map((m) => m.track);
  }

  /** A copy by its sid, with the listener it plays to and the original's sid. */
  mirrorOf(sid: string): { listener: string; track: PubTrack; originalSid: string } | undefined {
    for (const [listener, mine] of this.mirrors) {
      const m = mine.get(sid);
      if (m) return { listener, track: m.track, originalSid: m.originalSid };
    }
    return undefined;
  }

  /** The copy of one of the listener's tracks, if it is played back. */
  copyOf(listener: Participant, originalSid: string): PubTrack | undefined {
    for (const m of this.mirrors.get(listener.identity)?.values() ?? []) if (m.originalSid === originalSid) return m.track;
    return undefined;
  }

  /** Keeps the copies in step with the listener's flowing tracks (and their mute); true when they changed. */
  sync(listener: Participant): boolean {
    const mine = this.mirrors.get(listener.identity) ?? new Map<string, Mirror>();
    const originals = [...listener.tracks.values()].filter((t) => t.transceiver && MIRRORED.includes(t.info.source));
    let changed = false;
    for (const [sid, m] of mine)
      if (!originals.some((t) => t.info.sid === m.originalSid)) {
        mine.delete(sid);
        changed = true;
      }
    for (const t of originals) {
      const copy = [...mine.values()].find((m) => m.originalSid === t.info.sid)?.track;
      if (copy) {
        if (copy.info.muted !== t.info.muted) {
          copy.info.muted = t.info.muted;
          changed = true;
        }
        continue;
      }
      const made = copyTrack(t);
      mine.set(made.info.sid, { track: made, originalSid: t.info.sid });
      changed = true;
    }
    if (mine.size) this.mirrors.set(listener.identity, mine);
    else this.mirrors.delete(listener.identity);
    if (changed) this.version++;
    return changed;
  }

  forget(listener: Participant): void {
    this.mirrors.delete(listener.identity);
  }

  /** The bot's flags: any copied camera, any copied share. */
  flags(): EchoFlags {
    const all = [...this.mirrors.values()].flatMap((m) => [...m.values()]);
    return {
      video: all.some((m) => m.track.info.source === TrackSource.CAMERA),
      streaming: all.some((m) => m.track.info.source === TrackSource.SCREEN_SHARE),
    };
  }

  /** A packet of one of `from`'s tracks (layer `rid`) goes back to `from` alone, a second later. */
  echo(from: Participant, track: PubTrack, rid: string, rtp: RtpPacket, codecs: RTCRtpCodecParameters[]): void {
    const copy = this.copyOf(from, track.info.sid);
    if (!copy) return;
    const packet = rtp.clone();
    setTimeout(() => {
      // Filed as it plays: while its sender leaves the wanted layer out, the copy falls back
      // to one still sent, as the original does.
      noteLayerPacket(copy, rid, packet, codecs);
      from.deliver(copy.info.sid, packet, codecs, rid, copy.rids);
    }, ECHO_DELAY_MS).unref();
  }
}

/** The bot's publication copying `t`: the same kind, source, size and layers under a sid of its own. */
function copyTrack(t: PubTrack): PubTrack {
  const info = new TrackInfo({
    sid: newSid('TR_'),
    type: t.info.type,
    name: `echo-${t.info.name}`,
    source: t.info.source,
    muted: t.info.muted,
    width: t.info.width,
    height: t.info.height,
    simulcast: t.info.simulcast,
    layers: t.info.layers,
    mimeType: t.info.mimeType,
    stereo: t.info.stereo,
  });
  return {
    info,
    cid: info.sid,
    request: { ...t.request, name: info.name, layers: [...t.request.layers] },
    transceiver: null,
    packets: 0,
    level: 127,
    levelAt: 0,
    ssrc: 0,
    codec: t.codec,
    rids: new Map(),
    dynacast: '',
  };
}
