import { useLayoutEffect, useRef, useState } from 'react';
import { createPortal } from 'react-dom';
import { CircleAlert, CircleCheck, Info } from 'lucide-react';
import { joinClasses } from '../ui/joinClasses';
import { TOASTS_ABOVE, runToastAction, toastStackBottom, useToasts, type Toast } from './toast';
import { elementBox, layoutViewport } from './zoom';
import css from './Toast.module.css';

function KindIcon({ t }: { t: Toast }) {
  if (t.icon) return <>{t.icon}</>;
  if (t.kind === 'error') return <CircleAlert size={16} className={css.iconError} />;
  if (t.kind === 'success') return <CircleCheck size={16} className={css.iconSuccess} />;
  return <Info size={16} className={css.iconInfo} />;
}

/** Renders the toasts; mounted once by the root. */
export function ToastLayer() {
  const toasts = useToasts((s) => s.toasts);
  const [bottom, setBottom] = useState<number | undefined>(undefined);
  const stackRef = useRef<HTMLDivElement>(null);
  const shown = toasts.length > 0;
  // Measured as toasts come (and as the window changes while they show): the
  // controls they keep clear of stay put while a toast is up.
  useLayoutEffect(() => {
    if (!shown) return;
    const measure = () => {
      const clear = Array.from(document.querySelectorAll(`[${TOASTS_ABOVE}]`), (el) => elementBox(el));
      // Moving the stack up or down leaves its toasts' left and right edges where they are.
      const toastBoxes = Array.from(stackRef.current?.children ?? [], (el) => elementBox(el));
      const across =
        toastBoxes.length > 0
          ? { left: Math.min(...toastBoxes.map((b) => b.left)), right: Math.max(...toastBoxes.map((b) => b.right)) }
          : undefined;
      setBottom(toastStackBottom(clear, layoutViewport().height, across));
    };
    measure();
    window.addEventListener('resize', measure);
    return () => window.removeEventListener('resize', measure);
  }, [shown, toasts]);
  return createPortal(
    <div
      ref={stackRef}
      className={css.stack}
      role="status"
      aria-live="polite"
      style={bottom === undefined ? undefined : { bottom }}
    >
      {toasts.map((t) => (
        <div key={t.id} className={joinClasses(css.toast, t.kind === 'error' && css.error)} data-kind={t.kind}>
          <span className={css.icon}>
            <KindIcon t={t} />
          </span>
          <span className={css.text}>{t.text}</span>
          {t.action ? (
            <button type="button" className={css.action} onClick={() => runToastAction(t)}>
              {t.action.label}
            </button>
          ) : null}
        </div>
      ))}
    </div>,
    document.body,
  );
}
