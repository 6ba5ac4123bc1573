// The quoted message above a reply: a click shows the original in the timeline.
import { layoutActions } from '../navigation/layoutStore';
import { messages } from '../messages';
import { flattenMarkup } from '../markdown/markdown';
import { appStore } from '../stores/appStore';
import type { Id, Message } from '../stores/records';
import { displayNameOf } from '../stores/selectors';
import { Avatar } from '../ui/Avatar';
import css from './message.module.css';

function quoteText(content: string): string {
  const { users, channels } = appStore.getState();
  return flattenMarkup(
    content,
    (id) => displayNameOf(users[id]),
    (id) => channels[id]?.name ?? 'channel',
  );
}

/**
 * Load the window around a message if needed, then ask the timeline to show
 * it; with `takeFocus`, the keyboard goes on to its row.
 */
export async function showMessage(channelId: Id, messageId: Id, takeFocus = false): Promise<void> {
  await messages.jumpTo(channelId, messageId);
  layoutActions.setHighlight({ channelId, messageId, takeFocus });
}

export function ReplyQuote({ channelId, reference }: { channelId: Id; reference: NonNullable<Message['reference']> }) {
  const author = appStore((s) => (reference.authorId ? s.users[reference.authorId] : undefined));
  if (reference.authorId === null || reference.content === null) {
    return <div className={css.quote}>Original message was deleted</div>;
  }
  const name = displayNameOf(author);
  const text = reference.content.trim() === '' ? 'Click to see attachment' : quoteText(reference.content);
  // The quote scrolls away as the list goes to the quoted message: the
  // keyboard goes on to that row, as from a pin, so Tab and the row's keys act
  // on what is now in view rather than on a quote out of sight.
  return (
    <button type="button" className={css.quote} onClick={() => void showMessage(channelId, reference.messageId, true)}>
      <Avatar name={name} url={author?.avatarUrl} color={author?.avatarColor} size={16} />
      <span className={css.quoteName}>{name}</span>
      <span className={css.quoteText}>{text}</span>
    </button>
  );
}
