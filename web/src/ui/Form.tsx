import {
  forwardRef,
  useId,
  type ButtonHTMLAttributes,
  type InputHTMLAttributes,
  type ReactNode,
  type TextareaHTMLAttributes,
} from 'react';
import { joinClasses } from './joinClasses';
import css from './Form.module.css';

export interface FieldProps {
  label: ReactNode;
  error?: ReactNode;
  hint?: ReactNode;
  className?: string;
  children: (id: string) => ReactNode;
}

/** A label bound to the control the children build with the given id. */
export function Field({ label, error, hint, className, children }: FieldProps) {
  const id = useId();
  return (
    <div className={joinClasses(css.field, className)}>
      <label htmlFor={id} className={joinClasses(css.label, error ? css.labelError : undefined)}>
        {label}
        {/* An alert: an error that shows where the focus is not is heard too. */}
        {error ? (
          <>
            {' — '}
            <span role="alert">{error}</span>
          </>
        ) : null}
      </label>
      {children(id)}
      {hint ? <div className={css.hint}>{hint}</div> : null}
    </div>
  );
}

/**
 * Fields side by side. Their parts line up across the row (labels, then
 * inputs, then hints), so the inputs stay level when one label grows longer
 * than the others, as a label carrying an error does.
 */
export function FieldRow({ className, children }: { className?: string; children: ReactNode }) {
  return <div className={joinClasses(css.fieldRow, className)}>{children}</div>;
}

export interface InputProps extends InputHTMLAttributes<HTMLInputElement> {
  invalid?: boolean;
}

export const Input = forwardRef<HTMLInputElement, InputProps>(function Input({ invalid, className, ...rest }, ref) {
  return (
    <input
      ref={ref}
      spellCheck={false}
      aria-invalid={invalid || undefined}
      className={joinClasses(css.input, className)}
      {...rest}
    />
  );
});

export const Textarea = forwardRef<HTMLTextAreaElement, TextareaHTMLAttributes<HTMLTextAreaElement>>(function Textarea(
  { className, ...rest },
  ref,
) {
  return <textarea ref={ref} className={joinClasses(css.input, css.textarea, className)} {...rest} />;
});

export interface SwitchProps extends Omit<ButtonHTMLAttributes<HTMLButtonElement>, 'onChange'> {
  checked: boolean;
  onChange: (next: boolean) => void;
  label?: string;
}

export function Switch({ checked, onChange, label, disabled, className, onClick, ...rest }: SwitchProps) {
  return (
    <button
      type="button"
      role="switch"
      aria-checked={checked}
      aria-label={label}
      disabled={disabled}
      className={joinClasses(css.switch, className)}
      {...rest}
      // A caller's own click handler (e.g. one that stops the click from
      // reaching a clickable row) runs as well; it never replaces the toggle.
      onClick={(e) => {
        onClick?.(e);
        onChange(!checked);
      }}
    >
      <span className={css.knob} />
    </button>
  );
}
