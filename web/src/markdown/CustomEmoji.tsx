import { useState } from 'react';
import { emojiImageUrl } from '../expressions/packs';
import { joinClasses } from '../ui/joinClasses';
import css from './markdown.module.css';

/**
 * A custom emoji image; its ":name:" text when the image cannot be drawn, with
 * the name as its tooltip where a box of an image's size cuts that text.
 */
export function CustomEmoji({ id, name, className }: { id: string; name: string; className?: string }) {
  const [failed, setFailed] = useState(false);
  const label = `:${name}:`;
  if (failed)
    return (
      <span className={joinClasses(css.emojiText, className)} data-tip={label} data-tip-cut="">
        {label}
      </span>
    );
  return (
    <img
      className={joinClasses(css.emoji, className)}
      src={emojiImageUrl(id)}
      alt={label}
      data-tip={label}
      loading="lazy"
      draggable={false}
      onError={() => setFailed(true)}
    />
  );
}
