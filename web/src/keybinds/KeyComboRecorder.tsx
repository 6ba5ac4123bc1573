import { useEffect, useRef, useState } from 'react';
import { Kbd } from '../ui/Indicators';
import { comboLabels, type KeyCombo } from './keybindActions';
import { keybindCapture } from './keybindCapture';
import { recordKeyDown, recordKeyUp, recordMouseDown, startRecording, type RecorderStep } from './comboRecorder';
import css from './keybinds.module.css';

export interface KeyComboRecorderProps {
  value: KeyCombo;
  onChange(combo: KeyCombo): void;
  label: string;
  autoStart?: boolean;
}

/** A button that shows a combination and records a new one when clicked. */
export function KeyComboRecorder({ value, onChange, label, autoStart = false }: KeyComboRecorderProps) {
  const [step, setStep] = useState<RecorderStep | null>(autoStart ? startRecording() : null);
  const stepRef = useRef(step);
  stepRef.current = step;
  const onChangeRef = useRef(onChange);
  onChangeRef.current = onChange;
  const recording = step !== null;

  useEffect(() => {
    if (!recording) return;
    keybindCapture.setState({ active: true });
    const apply = (next: RecorderStep) => {
      if (next === stepRef.current) return;
      if (next.kind === 'done') onChangeRef.current(next.combo);
      setStep(next.kind === 'pending' ? next : null);
    };
    const keydown = (e: KeyboardEvent) => {
      e.preventDefault();
      e.stopPropagation();
      apply(recordKeyDown(stepRef.current!, e));
    };
    const keyup = (e: KeyboardEvent) => apply(recordKeyUp(stepRef.current!, e));
    const mousedown = (e: MouseEvent) => {
      const next = recordMouseDown(stepRef.current!, e);
      if (next !== stepRef.current) e.preventDefault();
      apply(next);
    };
    window.addEventListener('keydown', keydown, true);
    window.addEventListener('keyup', keyup, true);
    window.addEventListener('mousedown', mousedown, true);
    return () => {
      window.removeEventListener('keydown', keydown, true);
      window.removeEventListener('keyup', keyup, true);
      window.removeEventListener('mousedown', mousedown, true);
      keybindCapture.setState({ active: false });
    };
  }, [recording]);

  const caps = comboLabels(value);
  const pending = step?.kind === 'pending' ? comboLabels({ ctrl: step.ctrl, shift: step.shift, alt: step.alt }) : [];
  return (
    <button
      type="button"
      className={recording ? `${css.recorder} ${css.recording}` : css.recorder}
      aria-label={`${label}: ${caps.length ? caps.join(' + ') : 'not set'}. Click to change.`}
      aria-pressed={recording}
      onClick={() => setStep(recording ? null : startRecording())}
      onBlur={() => setStep(null)}
    >
      {recording ? (
        pending.length ? (
          <>
            {pending.map((c) => (
              <Kbd key={c}>{c}</Kbd>
            ))}
            …
          </>
        ) : (
          'Press keys…'
        )
      ) : caps.length ? (
        caps.map((c, i) => <Kbd key={i}>{c}</Kbd>)
      ) : (
        'Not set'
      )}
    </button>
  );
}
