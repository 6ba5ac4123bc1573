// The reaction pills under a message: press to toggle mine; the tooltip names
// who reacted; "Add reaction" opens the emoji picker.
import { SmilePlus } from 'lucide-react';
import { useState } from 'react';
import { toggleReaction } from '../actions/messages';
import { EmojiGlyph } from '../emoji/EmojiGlyph';
import { formatCount } from '../format/format';
import { elementBox, type Box } from '../overlays/zoom';
import { appStore } from '../stores/appStore';
import type { Message, Reaction } from '../stores/records';
import { displayNameOf } from '../stores/selectors';
import { joinClasses } from '../ui/joinClasses';
import { EmojiPickerAt } from './EmojiPickerAt';
import { reactionTooltip } from './items';
import css from './message.module.css';
import { opensPlace } from '../frame/lazyPlace';

function nameOf(id: string): string {
  return displayNameOf(appStore.getState().users[id]);
}

export interface ReactionsProps {
  message: Message;
  /** The message's reactions that have a pill (`shownReactions`), worked out by the row that decides to show these. */
  reactions: readonly Reaction[];
  canReact: boolean;
  spaceId: string | null;
}

export function Reactions({ message, reactions, canReact, spaceId }: ReactionsProps) {
  const me = appStore((s) => s.me?.id ?? null);
  const [picker, setPicker] = useState<Box | null>(null);
  return (
    <div className={css.reactions}>
      {reactions.map((r) => {
        const mine = me !== null && r.userIds.includes(me);
        return (
          <button
            key={r.emoji}
            type="button"
            className={joinClasses(css.reaction, mine && css.reactionMine)}
            aria-pressed={mine}
            disabled={!canReact && !mine}
            data-tip={reactionTooltip(r.userIds, r.emoji, me, nameOf)}
            onClick={() => void toggleReaction(message.channelId, message.id, r.emoji)}
          >
            <EmojiGlyph emoji={r.emoji} className={css.reactionGlyph} />
            <span>{formatCount(r.count)}</span>
          </button>
        );
      })}
      {canReact && (
        <button
          type="button"
          className={joinClasses(css.reaction, css.reactionAdd)}
          aria-label="Add reaction"
          data-tip="Add reaction"
          onClick={(e) => setPicker(elementBox(e.currentTarget))}
          {...opensPlace('EmojiPicker')}
        >
          <SmilePlus size={16} aria-hidden="true" />
        </button>
      )}
      {picker && (
        <EmojiPickerAt
          anchor={picker}
          spaceId={spaceId}
          onPick={(emoji) => void toggleReaction(message.channelId, message.id, emoji)}
          onClose={() => setPicker(null)}
        />
      )}
    </div>
  );
}
