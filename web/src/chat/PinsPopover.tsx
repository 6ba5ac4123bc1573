// The channel's pinned messages under the header button; a click shows one in the timeline.
import { useEffect, useState } from 'react';
import { apiRequest } from '../api/client';
import { UNREADABLE_ANSWER_TEXT, errorText } from '../api/errors';
import { formatTimestamp } from '../format/format';
import { Markdown } from '../markdown/Markdown';
import { Popover } from '../overlays/Popover';
import type { Box } from '../overlays/zoom';
import { appStore } from '../stores/appStore';
import { checkedMessageList } from '../stores/recordShapes';
import type { Channel, Message } from '../stores/records';
import { displayNameOf } from '../stores/selectors';
import { Avatar } from '../ui/Avatar';
import { Spinner } from '../ui/Indicators';
import { showMessage } from './ReplyQuote';
import css from './chat.module.css';

const PIN_TEXT_MAX = 400;

type Loaded = { status: 'loading' } | { status: 'error'; text: string } | { status: 'ready'; list: Message[] };

function PinRow({ message, onOpen }: { message: Message; onOpen: () => void }) {
  const author = appStore((s) => s.users[message.authorId]);
  const name = displayNameOf(author);
  const text = message.content.length > PIN_TEXT_MAX ? `${message.content.slice(0, PIN_TEXT_MAX)}…` : message.content;
  return (
    <li>
      <button type="button" className={css.pin} onClick={onOpen}>
        <Avatar name={name} url={author?.avatarUrl} color={author?.avatarColor} size={28} />
        <span className={css.pinBody}>
          <span className={css.pinHead}>
            <strong>{name}</strong> <span className={css.pinTime}>{formatTimestamp(message.createdAt)}</span>
          </span>
          {text.trim() ? <Markdown content={text} /> : <em>Attachment</em>}
        </span>
      </button>
    </li>
  );
}

export function PinsPopover({ channel, anchor, onClose }: { channel: Channel; anchor: Box; onClose: () => void }) {
  const [state, setState] = useState<Loaded>({ status: 'loading' });
  useEffect(() => {
    let live = true;
    apiRequest('GET', `/channels/${channel.id}/pins`).then(
      (answer) => {
        if (!live) return;
        // A pin the row cannot draw is left out; an answer that is no list is no "no pins".
        const checked = checkedMessageList(channel.id, answer);
        if (checked === null) setState({ status: 'error', text: UNREADABLE_ANSWER_TEXT });
        else setState({ status: 'ready', list: checked.messages as Message[] });
      },
      (error) => live && setState({ status: 'error', text: errorText(error) }),
    );
    return () => {
      live = false;
    };
  }, [channel.id]);

  return (
    // The popover is drawn at the page's end, past everything Tab visits after
    // the header's button: it takes the keyboard itself as it opens (its pins
    // are then the next stops), and gives it back to the button on Escape.
    <Popover
      anchor={anchor}
      side="bottom"
      align="end"
      onClose={onClose}
      className={css.pins}
      autoFocus
      rootProps={{ role: 'dialog', 'aria-label': 'Pinned messages', tabIndex: -1 }}
    >
      <h3 className={css.pinsTitle}>Pinned messages</h3>
      {state.status === 'loading' && <Spinner />}
      {state.status === 'error' && <p className={css.pinsNote}>{state.text}</p>}
      {state.status === 'ready' && state.list.length === 0 && (
        <p className={css.pinsNote}>No pinned messages yet. Pin important messages from their menu so they're easy to find.</p>
      )}
      {state.status === 'ready' && state.list.length > 0 && (
        <ul className={css.pinList}>
          {state.list.map((m) => (
            <PinRow
              key={m.id}
              message={m}
              onOpen={() => {
                onClose();
                // The popover gives the keyboard back to its button as it goes;
                // the row shown takes it on, so its actions are the next keys.
                void showMessage(channel.id, m.id, true);
              }}
            />
          ))}
        </ul>
      )}
    </Popover>
  );
}
