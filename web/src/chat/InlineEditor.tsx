// Editing my message in place: Enter saves, Escape cancels. The text goes
// back through the channel's encoder with the tokens decoding remembered, so
// mentions, channel links and custom emoji survive an edit.
import { useLayoutEffect, useMemo, useRef, useState, type KeyboardEvent } from 'react';
import { editMessage } from '../actions/messages';
import { decodeForEdit, encodeForChannel } from '../composer/codec';
import { limits } from '../stores/constants';
import { appStore } from '../stores/appStore';
import type { Message } from '../stores/records';
import { askDeleteEmptied, closeEditor, saveOutcome } from './editing';
import css from './message.module.css';

const MAX_HEIGHT = 360;

export function InlineEditor({ message, text }: { message: Message; text: string }) {
  const decoded = useMemo(() => decodeForEdit(text), [text]);
  const [value, setValue] = useState(decoded.text);
  const [saving, setSaving] = useState(false);
  const box = useRef<HTMLTextAreaElement>(null);

  useLayoutEffect(() => {
    const el = box.current;
    if (!el) return;
    el.focus();
    el.setSelectionRange(el.value.length, el.value.length);
  }, []);
  useLayoutEffect(() => {
    const el = box.current;
    if (!el) return;
    el.style.height = 'auto';
    el.style.height = `${Math.min(MAX_HEIGHT, el.scrollHeight)}px`;
  }, [value]);

  const save = async () => {
    if (saving) return;
    const outcome = saveOutcome(decoded.text, value);
    if (outcome === 'unchanged') return closeEditor();
    if (outcome === 'empty') {
      closeEditor();
      askDeleteEmptied(message.channelId, message.id);
      return;
    }
    const channel = appStore.getState().channels[message.channelId];
    if (!channel) return;
    setSaving(true);
    const ok = await editMessage(message.channelId, message.id, encodeForChannel(value.trim(), channel, decoded.tokens));
    setSaving(false);
    if (ok) closeEditor();
    else requestAnimationFrame(() => box.current?.focus());
  };

  const onKeyDown = (e: KeyboardEvent<HTMLTextAreaElement>) => {
    if (e.key === 'Escape') {
      e.preventDefault();
      closeEditor();
    } else if (e.key === 'Enter' && !e.shiftKey && !e.nativeEvent.isComposing) {
      e.preventDefault();
      void save();
    }
  };

  return (
    <div className={css.editor}>
      <textarea
        ref={box}
        className={css.editorBox}
        aria-label="Edit message"
        value={value}
        maxLength={limits.messageMax}
        disabled={saving}
        rows={1}
        onChange={(e) => setValue(e.target.value)}
        onKeyDown={onKeyDown}
      />
      <div className={css.editorHint}>
        Escape to{' '}
        <button type="button" className={css.linkButton} onClick={closeEditor}>
          cancel
        </button>{' '}
        · Enter to{' '}
        <button type="button" className={css.linkButton} onClick={() => void save()}>
          save
        </button>
      </div>
    </div>
  );
}
