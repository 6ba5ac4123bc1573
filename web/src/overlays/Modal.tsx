import { useLayoutEffect, useRef, type ReactNode } from 'react';
import { createPortal } from 'react-dom';
import { X } from 'lucide-react';
import { IconButton } from '../ui/Button';
import { initialFocusIn, trapTab, useFocusReturn, useKeyboardKeptIn } from './focus';
import { LayerContext, useLayer } from './useLayer';
import { portalGuard } from './portalGuard';
import css from './Modal.module.css';

export interface ModalProps {
  title?: ReactNode;
  subtitle?: ReactNode;
  onClose: () => void;
  children?: ReactNode;
  footer?: ReactNode;
  /** Maximum width in px. */
  width?: number;
  /** Children only: no header, close button, body or footer. */
  bare?: boolean;
}

export function Modal({ title, subtitle, onClose, children, footer, width = 460, bare }: ModalProps) {
  const scrimRef = useRef<HTMLDivElement>(null);
  const dialogRef = useRef<HTMLDivElement>(null);

  const layer = useLayer(
    'modal',
    () => dialogRef.current,
    {
      onEscape: () => onClose(),
      onKeyDown: (e) => {
        if (dialogRef.current) trapTab(e, dialogRef.current);
      },
      // Only a press on the scrim itself closes: toasts float above the scrim
      // and must stay usable while a dialog is open.
      onPointerOutside: (e) => {
        if (e.target === scrimRef.current) onClose();
      },
    },
    true,
    true,
  );

  useFocusReturn(dialogRef);
  useLayoutEffect(() => {
    if (dialogRef.current) initialFocusIn(dialogRef.current).focus();
  }, []);
  useKeyboardKeptIn(dialogRef);

  const named = typeof title === 'string' ? title : undefined;
  return createPortal(
    <LayerContext.Provider value={layer}>
      <div ref={scrimRef} className={css.scrim} {...portalGuard()}>
        <div
          ref={dialogRef}
          role="dialog"
          aria-modal="true"
          aria-label={named}
          tabIndex={-1}
          className={css.dialog}
          style={{ maxWidth: width }}
        >
          {bare ? (
            children
          ) : (
            <>
              <div className={css.header}>
                {title ? <h2 className={css.title}>{title}</h2> : null}
                {subtitle ? <div className={css.subtitle}>{subtitle}</div> : null}
                <IconButton label="Close" className={css.close} onClick={onClose}>
                  <X size={18} />
                </IconButton>
              </div>
              <div className={css.body}>{children}</div>
              {footer ? <div className={css.footer}>{footer}</div> : null}
            </>
          )}
        </div>
      </div>
    </LayerContext.Provider>,
    document.body,
  );
}
