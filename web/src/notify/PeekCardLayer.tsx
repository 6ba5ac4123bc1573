// The peek cards: in-app cards for messages of other conversations while the
// window is in front, top right, newest first.
import { useEffect, useLayoutEffect, useRef, useState, type KeyboardEvent } from 'react';
import { flushSync } from 'react-dom';
import { AtSign, X } from 'lucide-react';
import { Avatar } from '../ui/Avatar';
import { joinClasses } from '../ui/joinClasses';
import { layoutStore } from '../navigation/layoutStore';
import { catchFallenFocus } from '../overlays/focus';
import { currentChannelId } from '../navigation/types';
import { createHoldTimer, type HoldTimer } from './holdTimer';
import { openChatById, quickReply } from './feature';
import { peekActions, peekStore, TEST_PEEK_CHANNEL, type PeekCard } from './peek';
import css from './PeekCardLayer.module.css';

export const PEEK_CARD_MS = 6500;
const MAX_REPLY = 4000;

export interface PeekCardHandlers {
  open(channelId: string): void;
  reply(channelId: string, text: string): void;
}

function PeekCardView({ card, handlers }: { card: PeekCard; handlers: PeekCardHandlers }) {
  const [hovered, setHovered] = useState(false);
  // The keyboard on one of the card's buttons holds it as the pointer over it does.
  const [focused, setFocused] = useState(false);
  const [replying, setReplying] = useState(false);
  const [text, setText] = useState('');
  const timer = useRef<HoldTimer | null>(null);
  const replyButton = useRef<HTMLButtonElement>(null);
  const held = hovered || focused || replying || text !== '';

  useEffect(() => {
    const t = createHoldTimer(PEEK_CARD_MS, () => peekActions.dismiss(card.channelId));
    timer.current = t;
    return () => t.stop();
  }, [card.channelId]);
  useEffect(() => timer.current?.restart(), [card.key]);
  useEffect(() => timer.current?.setHeld(held), [held]);

  // A card that goes (dismissed, opened, answered) while the keyboard is on
  // one of its buttons would drop the focus on the page, where Tab starts
  // again from the top: it goes on to the composer.
  const ref = useRef<HTMLElement>(null);
  useLayoutEffect(() => {
    const el = ref.current;
    return () => {
      if (el?.contains(document.activeElement)) setTimeout(() => catchFallenFocus());
    };
  }, []);

  const openable = card.channelId !== TEST_PEEK_CHANNEL;
  const open = () => {
    if (!openable) return;
    peekActions.dismiss(card.channelId);
    handlers.open(card.channelId);
  };
  const send = () => {
    if (!text.trim()) return;
    handlers.reply(card.channelId, text);
    peekActions.dismiss(card.channelId);
  };
  const onReplyKey = (e: KeyboardEvent<HTMLInputElement>) => {
    if (e.key === 'Escape') {
      e.stopPropagation();
      // The box goes with its field: the keyboard goes back to the Reply it was opened from.
      flushSync(() => {
        setText('');
        setReplying(false);
      });
      replyButton.current?.focus();
    } else if (e.key === 'Enter') {
      e.preventDefault();
      send();
    }
  };

  return (
    <article
      className={joinClasses(css.card, card.mention && css.mention, openable && css.openable)}
      data-channel={card.channelId}
      data-held={held ? '' : undefined}
      aria-label={`${card.name}${card.mention ? ' mentioned you' : ''}`}
      ref={ref}
      onPointerEnter={() => setHovered(true)}
      onPointerLeave={() => setHovered(false)}
      onFocus={() => setFocused(true)}
      onBlur={(e) => {
        if (!(e.relatedTarget instanceof Node && e.currentTarget.contains(e.relatedTarget))) setFocused(false);
      }}
      onClick={(e) => {
        if ((e.target as HTMLElement).closest('button, input')) return;
        open();
      }}
    >
      <div key={card.key} className={css.timeBar} aria-hidden="true" />
      <div className={css.head}>
        <Avatar
          name={card.name}
          url={card.author.avatarUrl}
          animatedUrl={card.author.avatarAnimatedUrl}
          animate={hovered}
          color={card.author.avatarColor}
          size={38}
        />
        <div className={css.who}>
          <div className={css.nameRow}>
            <span className={css.name}>{card.name}</span>
            {card.mention ? (
              <span className={css.mentioned}>
                <AtSign size={12} aria-hidden="true" /> mentioned you
              </span>
            ) : null}
          </div>
          {card.where ? <div className={css.where}>{card.where}</div> : null}
        </div>
        <button type="button" className={css.close} aria-label="Dismiss" onClick={() => peekActions.dismiss(card.channelId)}>
          <X size={14} />
        </button>
      </div>
      <p className={css.text}>{card.text}</p>
      {card.more > 0 ? <div className={css.more}>+{card.more} more</div> : null}
      {replying ? (
        <form
          className={css.reply}
          onSubmit={(e) => {
            e.preventDefault();
            send();
          }}
        >
          <input
            className={css.replyInput}
            autoFocus
            maxLength={MAX_REPLY}
            placeholder={`Message ${card.replyTo}`}
            value={text}
            onChange={(e) => setText(e.target.value)}
            onKeyDown={onReplyKey}
          />
          <button type="submit" className={css.button} disabled={!text.trim()}>
            Send
          </button>
        </form>
      ) : (
        <div className={css.actions}>
          <button
            ref={replyButton}
            type="button"
            className={css.button}
            data-peek-action="reply"
            onClick={() => setReplying(true)}
          >
            Reply
          </button>
          <button type="button" className={css.button} onClick={open} disabled={!openable}>
            Open
          </button>
        </div>
      )}
    </article>
  );
}

/** Mounted once in the frame; the card of the conversation in view goes away. */
export function PeekCardLayer({ handlers }: { handlers: PeekCardHandlers }) {
  const cards = peekStore((s) => s.cards);
  // The conversation in view only while it has a card: a channel switch
  // elsewhere leaves the layer as drawn.
  const viewed = layoutStore((s) => {
    const id = currentChannelId(s.view);
    return id && cards.some((c) => c.channelId === id) ? id : null;
  });
  useEffect(() => {
    if (viewed) peekActions.dismiss(viewed);
  }, [viewed, cards]);
  return (
    <div className={css.layer} role="status" aria-live="polite" data-peek-layer="">
      {cards.map((card) => (
        <PeekCardView key={card.channelId} card={card} handlers={handlers} />
      ))}
    </div>
  );
}

const frameHandlers: PeekCardHandlers = { open: openChatById, reply: quickReply };

/** The layer as the frame mounts it: cards open and answer real conversations. */
export function FramePeekCardLayer() {
  return <PeekCardLayer handlers={frameHandlers} />;
}
