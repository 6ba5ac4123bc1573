import { useRef, useState, type FormEvent } from 'react';
import { Smile } from 'lucide-react';
import { useSlot } from '../frame/slots';
import { setPresence } from '../idle';
import { Popover } from '../overlays/Popover';
import { elementBox, type Box } from '../overlays/zoom';
import { appStore } from '../stores/appStore';
import { limits } from '../stores/constants';
import type { CustomStatus } from '../stores/records';
import { Button, IconButton } from '../ui/Button';
import { Input } from '../ui/Form';
import css from './AccountButton.module.css';
import { opensPlace } from '../frame/lazyPlace';

export interface CustomStatusPopoverProps {
  anchor: Box;
  onClose: () => void;
}

export const customStatusPresets: readonly { emoji: string; text: string }[] = [
  { emoji: '🎮', text: 'Gaming' },
  { emoji: '💻', text: 'Working' },
  { emoji: '🎧', text: 'Listening to music' },
  { emoji: '🍕', text: 'Eating' },
  { emoji: '😴', text: 'AFK' },
];

/** What saving sends: emoji and trimmed text, or null when both are empty. */
export function customStatusOf(emoji: string | null, text: string): CustomStatus | null {
  const trimmed = text.trim();
  const e = emoji && emoji.trim() !== '' ? emoji : null;
  return e || trimmed ? { emoji: e, text: trimmed } : null;
}

/** Sets, changes or clears the custom status; opens above the account button. */
export function CustomStatusPopover({ anchor, onClose }: CustomStatusPopoverProps) {
  const current = appStore((s) => s.myPresence.customStatus);
  const [emoji, setEmoji] = useState<string | null>(current?.emoji ?? null);
  const [text, setText] = useState(current?.text ?? '');
  const [pickerAt, setPickerAt] = useState<Box | null>(null);
  const emojiButton = useRef<HTMLButtonElement>(null);
  const EmojiPicker = useSlot('EmojiPicker');

  const save = (e: string | null, t: string) => {
    setPresence({ customStatus: customStatusOf(e, t) });
    onClose();
  };
  const onSubmit = (event: FormEvent) => {
    event.preventDefault();
    save(emoji, text);
  };

  return (
    <Popover
      anchor={anchor}
      side="top"
      align="start"
      className={css.popover}
      autoFocus
      // While the emoji picker is open, a click in it is not a click outside.
      onClose={() => {
        if (!pickerAt) onClose();
      }}
    >
      <form className={css.form} onSubmit={onSubmit}>
        <h2 className={css.title}>Set a custom status</h2>
        <div className={css.inputRow}>
          <IconButton
            ref={emojiButton}
            label="Pick emoji"
            className={css.emojiButton}
            disabled={!EmojiPicker}
            onClick={() => emojiButton.current && setPickerAt(elementBox(emojiButton.current))}
            {...opensPlace('EmojiPicker')}
          >
            {emoji ? <span aria-hidden="true">{emoji}</span> : <Smile size={18} />}
          </IconButton>
          <Input
            placeholder="What's happening?"
            maxLength={limits.customStatusMax}
            value={text}
            onChange={(e) => setText(e.target.value)}
          />
        </div>
        <div className={css.presets}>
          {customStatusPresets.map((p) => (
            <Button key={p.text} variant="secondary" size="sm" onClick={() => save(p.emoji, p.text)}>
              {`${p.emoji} ${p.text}`}
            </Button>
          ))}
        </div>
        <div className={css.footer}>
          <Button variant="ghost" size="sm" onClick={() => save(null, '')}>
            Clear status
          </Button>
          <Button type="submit" size="sm">
            Save
          </Button>
        </div>
      </form>
      {EmojiPicker && pickerAt ? (
        <EmojiPicker
          anchor={pickerAt}
          onPick={(picked) => {
            setEmoji(picked);
            setPickerAt(null);
          }}
          onClose={() => setPickerAt(null)}
        />
      ) : null}
    </Popover>
  );
}
