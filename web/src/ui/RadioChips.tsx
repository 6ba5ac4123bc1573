import type { ReactNode } from 'react';
import { joinClasses } from './joinClasses';
import { radioGroupKeyDown, radioTabIndex } from './radioGroup';

export interface RadioChip<T> {
  value: T;
  label: ReactNode;
  /** The tooltip's text, when the label alone doesn't say enough. */
  tip?: string;
}

export interface RadioChipsProps<T> {
  /** The group's accessible name. */
  label: string;
  choices: readonly RadioChip<T>[];
  /** The chosen value; null, or one no chip has, leaves none chosen (the first chip then takes Tab). */
  value: T | null;
  onChange: (value: T) => void;
  className?: string;
  chipClassName?: string;
  chosenClassName?: string;
  /** Drawn inside the group before the chips (a visible caption). */
  leading?: ReactNode;
}

/** A row of buttons of which one is chosen: one Tab stop, the arrows move the choice. */
export function RadioChips<T extends string | number>({
  label,
  choices,
  value,
  onChange,
  className,
  chipClassName,
  chosenClassName,
  leading,
}: RadioChipsProps<T>) {
  const at = choices.findIndex((c) => c.value === value);
  return (
    <div
      className={className}
      role="radiogroup"
      aria-label={label}
      onKeyDown={radioGroupKeyDown(at, (i) => onChange(choices[i].value))}
    >
      {leading}
      {choices.map((c, i) => (
        <button
          key={c.value}
          type="button"
          role="radio"
          aria-checked={i === at}
          tabIndex={radioTabIndex(i, at)}
          data-tip={c.tip}
          className={joinClasses(chipClassName, i === at && chosenClassName) || undefined}
          onClick={() => onChange(c.value)}
        >
          {c.label}
        </button>
      ))}
    </div>
  );
}
