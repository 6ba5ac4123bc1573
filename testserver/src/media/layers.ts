// Which simulcast layer a subscriber gets, when a switch may happen, and which
// layers a publisher still needs to encode. The client names its layers by
// rid: q (low), h (medium), f (high), lowest first; a track sent without
// simulcast has the one layer "".
import { SubscribedCodec, SubscribedQuality, VideoQuality } from '@livekit/protocol';

export const RID_OF: Record<number, string> = {
  [VideoQuality.LOW]: 'q',
  [VideoQuality.MEDIUM]: 'h',
  [VideoQuality.HIGH]: 'f',
};

export const qualityOfRid = (rid: string): VideoQuality =>
  rid === 'q' ? VideoQuality.LOW : rid === 'h' ? VideoQuality.MEDIUM : VideoQuality.HIGH;

/** A published layer as the track announced it. */
export interface Layer {
  quality: VideoQuality;
  width: number;
  height: number;
}

/** What a subscriber asked for one track (`trackSetting`); nothing asked means high quality. */
export interface TrackWish {
  disabled: boolean;
  quality?: VideoQuality;
  width?: number;
  height?: number;
}

/**
 * The rid to forward for a wish, or null to pause. By size: the smallest layer covering
 * the asked size (else the largest). By quality: the highest layer not above it (else the
 * lowest). A track without announced layers has the one layer "".
 */
export function pickLayer(layers: Layer[], wish: TrackWish | undefined): string | null {
  if (wish?.disabled) return null;
  if (layers.length <= 1) return '';
  const sorted = [...layers].sort((a, b) => a.quality - b.quality);
  if (wish && (wish.width || wish.height)) {
    const covering = sorted.find((l) => l.width >= (wish.width ?? 0) && l.height >= (wish.height ?? 0));
    return RID_OF[(covering ?? sorted[sorted.length - 1]).quality];
  }
  const want = wish?.quality ?? VideoQuality.HIGH;
  const below = sorted.filter((l) => l.quality <= want);
  return RID_OF[(below.length ? below[below.length - 1] : sorted[0]).quality];
}

/** A layer with no packet for this long counts as stopped (its sender's bandwidth left it out). */
export const LAYER_STALE_MS = 1500;
const RID_ORDER = ['q', 'h', 'f'];

/**
 * The layer to forward now for a wanted one: the wanted layer while it flows, else the
 * highest flowing layer below it, else the lowest flowing one above it, else still the
 * wanted one (nothing flows yet). A sender short of bandwidth or CPU stops its top layers,
 * and one that has just been asked for a paused layer starts it a moment later; a viewer
 * meanwhile sees the best one still sent rather than nothing. `lastAt` says when each
 * rid's last packet came.
 */
export function flowingLayer(target: string, lastAt: (rid: string) => number | undefined, now: number): string {
  const flows = (rid: string) => now - (lastAt(rid) ?? -Infinity) <= LAYER_STALE_MS;
  const at = RID_ORDER.indexOf(target);
  if (at < 0 || flows(target)) return target;
  for (let i = at - 1; i >= 0; i--) if (flows(RID_ORDER[i])) return RID_ORDER[i];
  for (let i = at + 1; i < RID_ORDER.length; i++) if (flows(RID_ORDER[i])) return RID_ORDER[i];
  return target;
}

/**
 * Dynacast: the layers some subscriber wants are enabled, and with them the lowest one,
 * which a viewer falls back to while the sender leaves a wanted layer out (its bandwidth
 * estimate still low, or a layer just asked for and not started yet); the layers between
 * nobody wants stay off, so one viewer at the top layer costs the streamer little more
 * than one layer would. Nobody receiving turns all of them off. A single-layer track is
 * all on or all off.
 */
export function wantedQualities(layers: Layer[], receiving: (string | null)[]): SubscribedQuality[] {
  const live = new Set(receiving.filter((r): r is string => r !== null).map(qualityOfRid));
  const single = layers.length <= 1;
  const qualities = single ? [VideoQuality.LOW, VideoQuality.MEDIUM, VideoQuality.HIGH] : layers.map((l) => l.quality);
  const sorted = [...new Set(qualities)].sort();
  const on = (q: VideoQuality) => live.size > 0 && (single || live.has(q) || q === sorted[0]);
  return sorted.map((quality) => new SubscribedQuality({ quality, enabled: on(quality) }));
}

export const subscribedCodecs = (codec: string, qualities: SubscribedQuality[]): SubscribedCodec[] => [
  new SubscribedCodec({ codec, qualities }),
];

/**
 * Whether an RTP payload starts a keyframe: for H.264 (RFC 6184) a parameter set or an
 * IDR slice, alone, in a STAP-A, or as the first fragment of an FU-A; for VP8 (RFC 7741)
 * the first packet of a frame whose header has the inter-frame bit clear.
 */
export function startsKeyframe(mime: string, payload: Buffer): boolean {
  const codec = mime.toLowerCase();
  if (codec.endsWith('h264')) return h264Keyframe(payload);
  if (codec.endsWith('vp8')) return vp8Keyframe(payload);
  return true;
}

function h264Keyframe(p: Buffer): boolean {
  if (p.length < 2) return false;
  const type = p[0] & 0x1f;
  if (type === 5 || type === 7) return true;
  if (type === 24) {
    // STAP-A: 2-byte sizes, each followed by a NAL unit.
    for (let i = 1; i + 2 < p.length;) {
      const size = p.readUInt16BE(i);
      const nal = p[i + 2] & 0x1f;
      if (nal === 5 || nal === 7) return true;
      i += 2 + size;
    }
    return false;
  }
  if (type === 28) {
    const start = (p[1] & 0x80) !== 0;
    const nal = p[1] & 0x1f;
    return start && (nal === 5 || nal === 7);
  }
  return false;
}

function vp8Keyframe(p: Buffer): boolean {
  if (p.length < 1) return false;
  let i = 0;
  const x = (p[0] & 0x80) !== 0;
  const s = (p[0] & 0x10) !== 0;
  const pid = p[0] & 0x07;
  i++;
  if (x) {
    if (i >= p.length) return false;
    const ext = p[i++];
    if (ext & 0x80) i += p[i] & 0x80 ? 2 : 1; // picture id
    if (ext & 0x40) i++; // TL0PICIDX
    if (ext & 0x30) i++; // TID / KEYIDX
  }
  if (!s || pid !== 0 || i >= p.length) return false;
  return (p[i] & 0x01) === 0;
}
