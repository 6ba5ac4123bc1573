// The stream views' rules that need no screen: quality labels, the viewers of
// a share, the streamer's view of each viewer's report and its health, and
// where a floating reaction starts.
import { isolatedName } from '../format/format';
import type { Id, VoiceState } from '../stores/records';
import type { StreamQuality, ViewerReport } from '../voice/voiceStateStore';

export const streamQualityLabels: Record<StreamQuality, string> = {
  auto: 'Auto',
  source: 'Source',
  '720p': '720p',
  saver: 'Data saver',
};

export const streamQualityHints: Record<StreamQuality, string> = {
  auto: 'Adjusts to your connection',
  source: 'Full resolution and frame rate',
  '720p': 'Sharp, lighter on bandwidth',
  saver: '360p, for weak Wi-Fi or mobile data',
};

export const streamReactions: readonly string[] = ['🔥', '😂', '😮', '👏', '❤️', '💀', 'GG'];

/** A report is shown for this long after it arrived. */
export const REPORT_FRESH_MS = 10_000;

/** The users in the streamer's channel, other than the streamer, who watch the streamer, by join time. */
export function streamViewers(states: readonly VoiceState[], streamerId: Id): VoiceState[] {
  const channelId = states.find((s) => s.userId === streamerId)?.channelId;
  if (!channelId) return [];
  return states
    .filter((s) => s.channelId === channelId && s.userId !== streamerId && s.watching?.includes(streamerId))
    .sort((a, b) => a.joinedAt - b.joinedAt);
}

/** "Watching: A, B" with at most 12 names (each isolated), then " and <n> more". */
export function viewersTooltip(names: readonly string[]): string {
  const shown = names.slice(0, 12).map(isolatedName).join(', ');
  return `Watching: ${shown}${names.length > 12 ? ` and ${names.length - 12} more` : ''}`;
}

export type ViewerHealth = 'unknown' | 'bad' | 'ok' | 'good';
export const viewerHealthLabels: Record<ViewerHealth, string> = {
  unknown: 'No stats yet',
  bad: 'Struggling',
  ok: 'Some trouble',
  good: 'Smooth',
};

export const freshReport = (r: ViewerReport | undefined, now: number): ViewerReport | null =>
  r && now - r.at < REPORT_FRESH_MS ? r : null;

/** No fresh report (or one whose loss or frame rate is unknown) → unknown; then by loss and frame rate. */
export function viewerHealth(r: ViewerReport | undefined, now: number): ViewerHealth {
  const fresh = freshReport(r, now);
  if (!fresh || !Number.isFinite(fresh.loss) || !Number.isFinite(fresh.fps)) return 'unknown';
  if (fresh.loss > 5 || fresh.fps < 10) return 'bad';
  if (fresh.loss > 1.5 || fresh.fps < 20) return 'ok';
  return 'good';
}

/** "720p · 30 fps · 2.4 Mbps · 3.0% loss · picked Data saver"; unknown numbers show as "—". */
export function reportLine(r: ViewerReport): string {
  const known = (v: number) => Number.isFinite(v);
  const parts = [
    known(r.height) && r.height > 0 ? `${r.height}p` : '—',
    `${known(r.fps) ? Math.round(r.fps) : '—'} fps`,
    `${known(r.kbps) ? (r.kbps / 1000).toFixed(1) : '—'} Mbps`,
  ];
  if (known(r.loss) && r.loss >= 0.5) parts.push(`${r.loss.toFixed(1)}% loss`);
  if (r.quality !== 'auto') parts.push(`picked ${streamQualityLabels[r.quality] ?? streamQualityLabels.auto}`);
  return parts.join(' · ');
}

/** A floating reaction's start, sway, tilt and duration, fixed by its id. */
export function reactionPlacement(id: number): { leftPct: number; swayPx: number; tiltDeg: number; durationMs: number } {
  const r = (k: number) => {
    const x = Math.sin(id * 12.9898 + k * 78.233) * 43758.5453;
    const f = x - Math.floor(x);
    return f < 0 ? f + 1 : f;
  };
  return {
    leftPct: 60 + r(1) * 28,
    swayPx: (r(2) - 0.5) * 70,
    tiltDeg: (r(3) - 0.5) * 36,
    durationMs: 2100 + r(4) * 500,
  };
}

/** "<width>×<height> · <fps> fps" from frames counted over at least a second; empty without a size. */
export function streamStatsText(width: number, height: number, frames: number, elapsedMs: number): string {
  if (!width || !height) return '';
  return `${width}×${height} · ${Math.round((frames * 1000) / elapsedMs)} fps`;
}
