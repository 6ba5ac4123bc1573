// Leaving the inline editor and deleting a message: the questions asked first
// and the keyboard handed back to the composer.
import { deleteMessage } from '../actions/messages';
import { layoutActions } from '../navigation/layoutStore';
import { catchFallenFocus, focusComposer } from '../overlays/focus';
import type { Id } from '../stores/records';

export function closeEditor(): void {
  layoutActions.setEditing(null);
  focusComposer();
}

/**
 * Deletes from the confirmation dialog. The element the dialog would hand the
 * focus back to went with its message, so once the dialog has closed the
 * keyboard goes to the composer rather than the page, where Tab would start
 * again from the top.
 */
async function deleteConfirmed(channelId: Id, messageId: Id): Promise<void> {
  await deleteMessage(channelId, messageId);
  setTimeout(() => catchFallenFocus());
}

/** Delete now (Shift held) or after the confirmation. */
export function askDelete(channelId: Id, messageId: Id, now = false): void {
  if (now) {
    void deleteMessage(channelId, messageId);
    return;
  }
  layoutActions.setModal({
    kind: 'confirm',
    title: 'Delete message?',
    body: 'This message will be permanently deleted for everyone. Tip: hold Shift while clicking delete to skip this.',
    confirmLabel: 'Delete',
    danger: true,
    onConfirm: () => deleteConfirmed(channelId, messageId),
  });
}

export function askDeleteEmptied(channelId: Id, messageId: Id): void {
  layoutActions.setModal({
    kind: 'confirm',
    title: 'Delete message?',
    body: 'You removed all the text. Delete the message instead?',
    confirmLabel: 'Delete',
    danger: true,
    onConfirm: () => deleteConfirmed(channelId, messageId),
  });
}

export type SaveOutcome = 'unchanged' | 'empty' | 'changed';

/** What saving the editor does with this text, measured against the trimmed starting text. */
export function saveOutcome(start: string, text: string): SaveOutcome {
  const trimmed = text.trim();
  if (trimmed === '') return 'empty';
  return trimmed === start.trim() ? 'unchanged' : 'changed';
}
