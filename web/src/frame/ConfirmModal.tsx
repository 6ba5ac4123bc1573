import { useEffect, useRef, useState } from 'react';
import { apiErrorText } from '../api/errors';
import { Modal } from '../overlays/Modal';
import { toast } from '../overlays/toast';
import { Button } from '../ui/Button';
import type { ConfirmFields } from '../navigation/types';
import css from './frame.module.css';

export type ConfirmModalProps = ConfirmFields & { onClose: () => void };

/**
 * Asks before a destructive action. The dialog closes only once the action
 * succeeded; a failure shows its text as an error toast and leaves the dialog
 * open, so the user can try again or cancel.
 */
export function ConfirmModal({ title, body, confirmLabel, danger, onConfirm, onClose }: ConfirmModalProps) {
  const [busy, setBusy] = useState(false);
  const alive = useRef(true);
  useEffect(() => {
    alive.current = true;
    return () => {
      alive.current = false;
    };
  }, []);

  const confirm = async () => {
    if (busy) return;
    setBusy(true);
    try {
      await onConfirm();
    } catch (error) {
      toast.error(apiErrorText(error));
      if (alive.current) setBusy(false);
      return;
    }
    if (alive.current) onClose();
  };

  return (
    <Modal
      title={title}
      onClose={onClose}
      width={420}
      footer={
        <>
          <Button variant="ghost" onClick={onClose}>
            Cancel
          </Button>
          <Button variant={danger ? 'danger' : 'primary'} loading={busy} onClick={() => void confirm()} data-autofocus="">
            {confirmLabel}
          </Button>
        </>
      }
    >
      <p className={css.confirmBody}>{body}</p>
    </Modal>
  );
}
