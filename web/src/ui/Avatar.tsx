import { memo, useId, useState, type CSSProperties } from 'react';
import { initialsOf } from './initials';
import { joinClasses } from './joinClasses';
import { parseHex, rgbCss } from './color';
import { shownStatus, statusLabels, type PresenceStatus } from './status';
import css from './Avatar.module.css';

export const avatarDecorations = ['orbit', 'aurora', 'rainbow', 'flame', 'neon', 'sparkle', 'pulse', 'headset'] as const;
export type AvatarDecoration = (typeof avatarDecorations)[number];

const DEFAULT_COLOR = parseHex('#5b6070')!;

export interface AvatarProps {
  name: string;
  url?: string | null;
  animatedUrl?: string | null;
  animate?: boolean;
  color?: string | null;
  size?: number;
  status?: PresenceStatus | null;
  ringColor?: string;
  decoration?: string | null;
  className?: string;
}

function isDecoration(v: unknown): v is AvatarDecoration {
  return typeof v === 'string' && (avatarDecorations as readonly string[]).includes(v);
}

function HeadsetDrawing() {
  const gradient = `headset-${useId().replace(/[^a-zA-Z0-9_-]/g, '')}`;
  const fill = `url(#${gradient})`;
  return (
    <svg className={css.headset} viewBox="0 0 100 60" aria-hidden="true">
      <defs>
        <linearGradient id={gradient} x1="0" y1="0" x2="1" y2="1">
          <stop offset="0" stopColor="#ffb76b" />
          <stop offset="1" stopColor="#ff5e3a" />
        </linearGradient>
      </defs>
      <path d="M14 44 C14 16 32 6 50 6 C68 6 86 16 86 44" fill="none" stroke={fill} strokeWidth="8" strokeLinecap="round" />
      <rect x="4" y="36" width="18" height="24" rx="7" fill={fill} />
      <rect x="78" y="36" width="18" height="24" rx="7" fill={fill} />
    </svg>
  );
}

function AvatarImpl({
  name,
  url,
  animatedUrl,
  animate,
  color,
  size = 32,
  status,
  ringColor = 'var(--bg-sidebar)',
  decoration,
  className,
}: AvatarProps) {
  const [failedUrl, setFailedUrl] = useState<string | null>(null);
  const [hover, setHover] = useState(false);
  const [requestedAnimated, setRequestedAnimated] = useState<string | null>(null);

  const deco = size >= 24 && isDecoration(decoration) ? decoration : null;
  const trackHover = Boolean(animatedUrl) || deco !== null;
  const moving = Boolean(animate) || (trackHover && hover);
  const playing = Boolean(animatedUrl) && moving;
  // The animated picture is fetched the first time the avatar plays, then kept.
  if (playing && animatedUrl && requestedAnimated !== animatedUrl) setRequestedAnimated(animatedUrl);
  const showAnimated = animatedUrl && requestedAnimated === animatedUrl;

  const stillUrl = url && url !== failedUrl ? url : null;
  const tile = parseHex(color) ?? DEFAULT_COLOR;
  const dw = Math.max(2, Math.round(size * 0.055));
  const rootStyle = { width: size, height: size, '--dw': `${dw}px` } as CSSProperties;

  const shown = status ? shownStatus(status) : null;
  const dot = Math.max(8, Math.round(size * 0.3));
  const ring = Math.max(2, Math.round(size / 14));

  return (
    <div
      className={joinClasses(css.avatar, className)}
      style={rootStyle}
      data-deco={deco ?? undefined}
      data-playing={moving ? '' : undefined}
      onPointerEnter={trackHover ? () => setHover(true) : undefined}
      onPointerLeave={trackHover ? () => setHover(false) : undefined}
    >
      <div className={css.picture}>
        {stillUrl ? (
          <img
            className={css.image}
            src={stillUrl}
            alt=""
            loading="lazy"
            decoding="async"
            draggable={false}
            onError={() => setFailedUrl(stillUrl)}
          />
        ) : (
          <div
            className={css.tile}
            style={{ backgroundColor: rgbCss(tile), fontSize: Math.round(size * 0.38) }}
            aria-hidden="true"
          >
            {initialsOf(name)}
          </div>
        )}
        {showAnimated ? (
          <img
            className={joinClasses(css.image, css.animated, playing && css.animatedOn)}
            src={animatedUrl}
            alt=""
            decoding="async"
            draggable={false}
          />
        ) : null}
      </div>
      {deco ? (
        <span className={css.deco} aria-hidden="true">
          {deco === 'headset' ? <HeadsetDrawing /> : null}
        </span>
      ) : null}
      {shown ? (
        <span
          role="img"
          aria-label={statusLabels[status!]}
          data-status={shown}
          className={css.presence}
          style={{ width: dot, height: dot, boxShadow: presenceShadow(shown, ring, ringColor) }}
        />
      ) : null}
    </div>
  );
}

function presenceShadow(status: string, ring: number, ringColor: string): string {
  const cut = `0 0 0 ${ring}px ${ringColor}`;
  return status === 'offline' ? `inset 0 0 0 2.5px var(--status-offline), ${cut}` : cut;
}

export const Avatar = memo(AvatarImpl);
