import { createPortal } from 'react-dom';
import { CircleAlert, CircleCheck, Info } from 'lucide-react';
import { joinClasses } from '../ui/joinClasses';
import { runToastAction, useToasts, type Toast } from './toast';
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
  return createPortal(
    <div className={css.stack} role="status" aria-live="polite">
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
