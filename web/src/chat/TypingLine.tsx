// Who else is typing in the channel; an empty line of the same height otherwise.
import { useEffect, useState } from 'react';
import { appStore } from '../stores/appStore';
import type { Id } from '../stores/records';
import { displayNameOf } from '../stores/selectors';
import { typingText } from './rows';
import css from './chat.module.css';

const NOBODY: Record<Id, number> = {};

export function TypingLine({ channelId }: { channelId: Id }) {
  const typing = appStore((s) => s.typing[channelId] ?? NOBODY);
  const me = appStore((s) => s.me?.id ?? null);
  const users = appStore((s) => s.users);
  // `users` is updated in place: its version wakes the line when a name changes.
  appStore((s) => s.usersVersion);
  const [now, setNow] = useState(() => Date.now());
  // Expiries pass without a store change: look again when the next one is due.
  useEffect(() => {
    const next = Math.min(...Object.values(typing).filter((t) => t > now));
    if (!Number.isFinite(next)) return;
    const timer = setTimeout(() => setNow(Date.now()), next - now + 10);
    return () => clearTimeout(timer);
  }, [typing, now]);
  const names = Object.entries(typing)
    .filter(([id, until]) => id !== me && until > now)
    .map(([id]) => displayNameOf(users[id]));
  const text = typingText(names);
  return (
    <div className={css.typing} aria-live="polite">
      {text && (
        <>
          <span className={css.dots} aria-hidden="true">
            <i />
            <i />
            <i />
          </span>
          <span className={css.typingText}>{text}</span>
        </>
      )}
    </div>
  );
}
