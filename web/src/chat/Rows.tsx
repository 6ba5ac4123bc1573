// The rows around the messages: day and unread dividers, the channel's start,
// unsent entries and the skeleton shown before the first page.
import { AtSign, Hash, Users } from 'lucide-react';
import { memo, useLayoutEffect, useRef } from 'react';
import { formatBytes, formatLongDate, isolatedName } from '../format/format';
import { Markdown } from '../markdown/Markdown';
import { entryStatusText, outbox, type OutboxEntry } from '../messages';
import { layoutActions } from '../navigation/layoutStore';
import { catchFallenFocus } from '../overlays/focus';
import { hasPermission, Permissions } from '../perm/bits';
import { appStore } from '../stores/appStore';
import type { Channel } from '../stores/records';
import { displayNameOf, dmRecipients, groupName } from '../stores/selectors';
import { Avatar } from '../ui/Avatar';
import { Button } from '../ui/Button';
import { Skeleton, Spinner } from '../ui/Indicators';
import { joinClasses } from '../ui/joinClasses';
import { Stickers } from './Attachments';
import { useChannelPerms } from './context';
import css from './chat.module.css';
import message from './message.module.css';

export function DayDivider({ at }: { at: string }) {
  return (
    <div className={css.day} role="separator">
      <span className={css.dayPill}>{formatLongDate(at)}</span>
    </div>
  );
}

export function NewDivider() {
  return (
    <div className={css.newDivider} role="separator" aria-label="New messages">
      <span className={css.newPill}>New messages</span>
    </div>
  );
}

export function LoadingRow() {
  return (
    <div className={css.loadingRow}>
      <Spinner />
    </div>
  );
}

export function MessageSkeleton() {
  return (
    <div className={css.skeleton} aria-label="Loading messages" role="status">
      {Array.from({ length: 8 }, (_, i) => (
        <div key={i} className={css.skeletonRow} style={{ opacity: 1 - 0.1 * i }}>
          <Skeleton w={38} h={38} r="50%" />
          <div className={css.skeletonLines}>
            <Skeleton w={90 + ((37 * i) % 60)} h={12} r={6} />
            <Skeleton w={`${40 + ((53 * i) % 50)}%`} h={12} r={6} />
          </div>
        </div>
      ))}
    </div>
  );
}

export function ChannelIntro({ channel }: { channel: Channel }) {
  const title = appStore((s) => groupName(s, channel));
  const others = appStore((s) => dmRecipients(s, channel));
  const canManage = hasPermission(useChannelPerms(), Permissions.MANAGE_CHANNELS);
  if (!channel.spaceId) {
    const one = channel.type === 'dm' ? others[0] : undefined;
    return (
      <div className={css.intro}>
        {one ? (
          <Avatar name={displayNameOf(one)} url={one.avatarUrl} color={one.avatarColor} size={72} />
        ) : (
          <Avatar name={title} size={72} />
        )}
        <h2 className={css.introTitle}>{title}</h2>
        {one && <div className={css.introSub}>@{one.username}</div>}
        <p className={css.introText}>
          {one
            ? `This is the beginning of your direct message history with ${isolatedName(displayNameOf(one))}.`
            : 'This is the beginning of your group conversation.'}
        </p>
      </div>
    );
  }
  return (
    <div className={css.intro}>
      <span className={css.introIcon}>
        <Hash size={36} aria-hidden="true" />
      </span>
      <h2 className={css.introTitle}>Welcome to #{channel.name}</h2>
      <p className={css.introText}>{channel.topic || `This is the start of the #${channel.name} channel.`}</p>
      {canManage && (
        <Button
          variant="secondary"
          size="sm"
          onClick={() => layoutActions.setModal({ kind: 'editChannel', channelId: channel.id })}
        >
          Edit channel
        </Button>
      )}
    </div>
  );
}

export function ChannelGlyph({ channel, size = 18 }: { channel: Channel; size?: number }) {
  if (channel.spaceId) return <Hash size={size} aria-hidden="true" />;
  return channel.type === 'dm' ? <AtSign size={size} aria-hidden="true" /> : <Users size={size} aria-hidden="true" />;
}

/**
 * A pending row's Cancel, Retry or Delete goes away with what it does (the
 * row, or its failed state). One that goes with the focus hands the keyboard
 * on to the composer instead of dropping it on the page, where Tab would
 * start again from the top.
 */
function PendingAction({ label, act }: { label: string; act: () => void }) {
  const button = useRef<HTMLButtonElement>(null);
  useLayoutEffect(() => {
    const el = button.current;
    return () => {
      if (el !== null && el === document.activeElement) setTimeout(() => catchFallenFocus());
    };
  }, []);
  return (
    <button ref={button} type="button" className={message.linkButton} onClick={act}>
      {label}
    </button>
  );
}

export const PendingMessageRow = memo(function PendingMessageRow({ entry, grouped }: { entry: OutboxEntry; grouped: boolean }) {
  const me = appStore((s) => s.me);
  const name = displayNameOf(me);
  const failed = entry.status === 'failed';
  return (
    <div
      className={joinClasses(message.row, message.cozy, grouped ? message.grouped : message.first, css.pending)}
      aria-busy={!failed}
      data-nonce={entry.nonce}
    >
      <div className={message.gutter}>
        {!grouped && <Avatar name={name} url={me?.avatarUrl} color={me?.avatarColor} size={36} />}
      </div>
      <div className={message.body}>
        {!grouped && (
          <div className={message.header}>
            <span className={message.author}>{name}</span>
          </div>
        )}
        <div className={css.pendingText}>{entry.content && <Markdown content={entry.content} />}</div>
        {entry.stickers && entry.stickers.length > 0 && <Stickers stickers={entry.stickers} />}
        {entry.uploads.map((u) => (
          <div key={u.localId} className={css.upload}>
            {u.previewUrl && <img className={css.uploadPreview} src={u.previewUrl} alt="" />}
            <div className={css.uploadName}>
              {u.name} · {formatBytes(u.file?.size ?? u.attachment?.size ?? 0)}
            </div>
            {!u.attachment && !failed && (
              <div
                className={css.progress}
                role="progressbar"
                aria-valuemin={0}
                aria-valuemax={100}
                aria-valuenow={Math.round(u.progress * 100)}
              >
                <span style={{ width: `${Math.round(u.progress * 100)}%` }} />
              </div>
            )}
          </div>
        ))}
        <div className={joinClasses(css.status, failed && css.statusFailed)}>
          {entryStatusText(entry)}
          {entry.status === 'queued' && <PendingAction label="Cancel" act={() => outbox.discard(entry.channelId, entry.nonce)} />}
          {failed && (
            <>
              <PendingAction label="Retry" act={() => outbox.retry(entry.channelId, entry.nonce)} />
              <PendingAction label="Delete" act={() => outbox.discard(entry.channelId, entry.nonce)} />
            </>
          )}
        </div>
      </div>
    </div>
  );
});
