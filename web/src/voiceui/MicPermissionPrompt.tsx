// Asks before the browser's own microphone question, so the user knows why it
// comes and can choose to only listen. Closing the dialog answers no.
import { Button } from '../ui';
import { Modal } from '../overlays';
import { micPromptStore } from '../voice/micPrompt';
import css from './voiceui.module.css';

export default function MicPermissionPrompt() {
  const pending = micPromptStore((s) => s.pending);
  if (!pending) return null;
  return (
    <Modal
      title="Let your friends hear you"
      width={420}
      onClose={() => pending(false)}
      footer={
        <>
          <Button variant="ghost" onClick={() => pending(false)}>
            Just listen
          </Button>
          <Button autoFocus onClick={() => pending(true)}>
            Use my microphone
          </Button>
        </>
      }
    >
      <p className={css.micPromptText}>
        Your browser will ask once for microphone access — choose <b>Allow</b>. You can mute any time, and nothing is recorded.
      </p>
    </Modal>
  );
}
