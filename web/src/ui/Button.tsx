import { forwardRef, type ButtonHTMLAttributes, type MouseEvent } from 'react';
import { joinClasses } from './joinClasses';
import { Spinner } from './Indicators';
import type { Side } from '../overlays/place';
import css from './Button.module.css';

export interface ButtonProps extends ButtonHTMLAttributes<HTMLButtonElement> {
  variant?: 'primary' | 'secondary' | 'ghost' | 'danger' | 'dangerGhost';
  size?: 'sm' | 'md' | 'lg';
  block?: boolean;
  loading?: boolean;
}

/**
 * A busy (`loading`) button stays enabled, so that a focused one keeps the
 * keyboard focus (a disabled button drops it to the page, and Tab starts over
 * from the top); it is marked `aria-disabled` and cancels its clicks instead.
 * Cancelling the click also stops a submit button's form, including the
 * submission that Enter in one of its fields makes through it.
 */
export const Button = forwardRef<HTMLButtonElement, ButtonProps>(function Button(
  { variant = 'primary', size = 'md', block, loading, disabled, type = 'button', className, children, onClick, ...rest },
  ref,
) {
  return (
    <button
      ref={ref}
      type={type}
      className={joinClasses(css.button, css[variant], css[size], block && css.block, className)}
      disabled={disabled}
      {...rest}
      aria-disabled={loading || rest['aria-disabled'] || undefined}
      aria-busy={loading || undefined}
      onClick={loading ? cancelClick : onClick}
    >
      {loading ? <Spinner size={size === 'sm' ? 12 : 16} /> : children}
    </button>
  );
});

function cancelClick(event: MouseEvent<HTMLButtonElement>): void {
  event.preventDefault();
}

export interface IconButtonProps extends ButtonHTMLAttributes<HTMLButtonElement> {
  label: string;
  size?: 'md' | 'sm';
  pressed?: boolean;
  danger?: boolean;
  tipSide?: Side;
}

export const IconButton = forwardRef<HTMLButtonElement, IconButtonProps>(function IconButton(
  { label, size = 'md', pressed, danger, tipSide, type = 'button', className, children, ...rest },
  ref,
) {
  return (
    <button
      ref={ref}
      type={type}
      aria-label={label}
      data-tip={label}
      data-tip-side={tipSide}
      aria-pressed={pressed === undefined ? undefined : pressed}
      className={joinClasses(css.icon, size === 'sm' && css.iconSm, danger && css.iconDanger, className)}
      {...rest}
    >
      {children}
    </button>
  );
});
