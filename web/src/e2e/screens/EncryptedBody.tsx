// The text of an encrypted message in the timeline: its decrypted body drawn
// like any message text, with its sealed files; a notice while it cannot be
// shown. Nothing of the envelope itself is ever drawn.
import { Stickers } from '../../chat/Attachments';
import { Markdown } from '../../markdown/Markdown';
import type { Message } from '../../stores/records';
import { useDecrypted } from '../useDecrypted';
import { EncryptedNotice, SealedAttachments } from './messageParts';
import css from './e2e.module.css';

export function EncryptedBody({ message }: { message: Message }) {
  const { state, body } = useDecrypted(message);
  if (state === 'plain') return null;
  if (state !== 'ok' || !body) {
    return <EncryptedNotice state={state === 'ok' ? 'failed' : state} channelId={message.channelId} />;
  }
  return (
    <>
      {body.c.trim() !== '' && <Markdown content={body.c} className={css.text} />}
      {/* Earlier versions are envelopes too: the marker has no history to show. */}
      {message.editedAt && body.c.trim() !== '' && <span className={css.edited}>(edited)</span>}
      {body.st && body.st.length > 0 && <Stickers stickers={body.st} />}
      {body.a && body.a.length > 0 && <SealedAttachments files={body.a} attachments={message.attachments} />}
    </>
  );
}
