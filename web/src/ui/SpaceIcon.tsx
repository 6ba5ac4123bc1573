import { memo, useState, type CSSProperties } from 'react';
import { initialsOf } from './initials';
import { joinClasses } from './joinClasses';
import { mix, parseHex, rgbCss, WHITE, type Rgb } from './color';
import css from './SpaceIcon.module.css';

/** The fields of a Space record the icon reads. */
export interface SpaceIconSource {
  name: string;
  color?: string | null;
  icon?: { kind: 'initials' | 'emoji' | 'image'; emoji?: string | null; url?: string | null } | null;
}

export interface SpaceIconProps {
  space: SpaceIconSource;
  size?: number;
  radius?: number;
  className?: string;
}

const FALLBACK: Rgb = parseHex('#5b6070')!;

/** The Space colour laid over `--bg-elevated` at `share`: the same pixels as mixing them. */
function tint(c: Rgb, share: number): string {
  const layer = rgbCss(c, share);
  return `linear-gradient(${layer}, ${layer})`;
}

function SpaceIconImpl({ space, size = 44, radius, className }: SpaceIconProps) {
  const [failed, setFailed] = useState<string | null>(null);
  const c = parseHex(space.color) ?? FALLBACK;
  const r = radius ?? Math.round(0.3 * size);
  const icon = space.icon;
  const style: CSSProperties = { width: size, height: size, borderRadius: r };

  if (icon?.kind === 'image' && icon.url && icon.url !== failed) {
    return (
      <div className={joinClasses(css.icon, className)} style={style}>
        <img className={css.image} src={icon.url} alt="" draggable={false} onError={() => setFailed(icon.url!)} />
      </div>
    );
  }
  if (icon?.kind === 'emoji' && icon.emoji) {
    return (
      <div
        className={joinClasses(css.icon, className)}
        style={{ ...style, backgroundImage: tint(c, 0.22), fontSize: Math.round(0.5 * size) }}
      >
        <span className={css.emoji}>{icon.emoji}</span>
      </div>
    );
  }
  return (
    <div
      className={joinClasses(css.icon, css.initials, className)}
      style={{
        ...style,
        backgroundImage: tint(c, 0.26),
        color: rgbCss(mix(c, WHITE, 0.55)),
        fontSize: Math.round(0.34 * size),
      }}
    >
      {[...initialsOf(space.name)].slice(0, 2).join('')}
    </div>
  );
}

export const SpaceIcon = memo(SpaceIconImpl);
