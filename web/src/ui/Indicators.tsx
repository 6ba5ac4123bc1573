import type { CSSProperties, HTMLAttributes } from 'react';
import { joinClasses } from './joinClasses';
import { shownStatus, statusLabels, type PresenceStatus } from './status';
import css from './Indicators.module.css';

export interface SpinnerProps extends HTMLAttributes<HTMLSpanElement> {
  size?: number;
}

/** Keeps turning under reduced motion (slower, via data-keep-motion in the
 *  global stylesheet): a spinner that stops reads as a hang. */
export function Spinner({ size = 16, className, style, ...rest }: SpinnerProps) {
  return (
    <span
      role="status"
      aria-label="Loading"
      data-keep-motion="spinner"
      className={joinClasses(css.spinner, className)}
      style={{ ...style, width: size, height: size }}
      {...rest}
    />
  );
}

export function Kbd({ className, ...rest }: HTMLAttributes<HTMLElement>) {
  return <kbd className={joinClasses(css.kbd, className)} {...rest} />;
}

export interface MentionBadgeProps extends HTMLAttributes<HTMLSpanElement> {
  count: number;
}

export function MentionBadge({ count, className, ...rest }: MentionBadgeProps) {
  if (!(count > 0)) return null;
  return (
    <span className={joinClasses(css.badge, className)} aria-label={`${count} unread mentions`} {...rest}>
      {count > 99 ? '99+' : count}
    </span>
  );
}

export interface SkeletonProps extends HTMLAttributes<HTMLSpanElement> {
  w?: number | string;
  h?: number | string;
  r?: number | string;
}

export function Skeleton({ w, h, r, className, style, ...rest }: SkeletonProps) {
  const own: CSSProperties = { width: w, height: h, borderRadius: r };
  return <span aria-hidden="true" className={joinClasses(css.skeleton, className)} style={{ ...style, ...own }} {...rest} />;
}

export interface StatusDotProps extends HTMLAttributes<HTMLSpanElement> {
  status: PresenceStatus;
  size?: number;
  /**
   * The colour of the surface the dot sits on (menus and popovers by
   * default): a 2 px ring of it keeps the dot apart from a highlight behind
   * it, as the cut around an avatar's status does.
   */
  ringColor?: string;
}

export function StatusDot({ status, size = 10, ringColor = 'var(--bg-elevated)', className, style, ...rest }: StatusDotProps) {
  const shown = shownStatus(status);
  const ring = `0 0 0 2px ${ringColor}`;
  return (
    <span
      role="img"
      aria-label={statusLabels[status]}
      data-status={shown}
      className={joinClasses(css.dot, className)}
      style={{
        ...style,
        width: size,
        height: size,
        boxShadow: shown === 'offline' ? `inset 0 0 0 2.5px var(--status-offline), ${ring}` : ring,
      }}
      {...rest}
    />
  );
}
