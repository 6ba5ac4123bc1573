// The question asked before the first microphone request in a browser whose
// microphone permission is still undecided: the voice interface turns
// `pending` into a dialog and answers through it.
import { create } from 'zustand';

export const micPromptStore = create<{ pending: ((yes: boolean) => void) | null }>(() => ({ pending: null }));

/**
 * Whether the microphone may be requested now: always in the desktop shell (it grants its
 * own pages) and where the permission is decided or cannot be read; otherwise the user's
 * answer to the dialog.
 */
export async function micPrePrompt(
  native: boolean,
  permissions: Pick<Permissions, 'query'> | undefined = globalThis.navigator?.permissions,
): Promise<boolean> {
  if (native) return true;
  try {
    const status = await permissions!.query({ name: 'microphone' as PermissionName });
    if (status.state !== 'prompt') return true;
  } catch {
    return true;
  }
  return new Promise<boolean>((resolve) => {
    // A question still open (a second join meanwhile) is answered no: one dialog at a time.
    micPromptStore.getState().pending?.(false);
    const answer = (yes: boolean) => {
      if (micPromptStore.getState().pending === answer) micPromptStore.setState({ pending: null });
      resolve(yes);
    };
    micPromptStore.setState({ pending: answer });
  });
}
