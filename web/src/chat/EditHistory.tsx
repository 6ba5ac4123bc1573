// "(edited)" and, on a click, the earlier versions of the message.
import { useEffect, useState } from 'react';
import { apiRequest } from '../api/client';
import { errorText } from '../api/errors';
import { formatLongDateTime, formatTimestamp } from '../format/format';
import { Markdown } from '../markdown/Markdown';
import { Popover } from '../overlays/Popover';
import { elementBox, type Box } from '../overlays/zoom';
import type { Message } from '../stores/records';
import { Spinner } from '../ui/Indicators';
import css from './message.module.css';

type Version = { at: string; content: string } | { at: string; e2e: unknown };

type Loaded = { status: 'loading' } | { status: 'error'; text: string } | { status: 'ready'; versions: Version[] };

function EditHistoryPopover({ message, anchor, onClose }: { message: Message; anchor: Box; onClose: () => void }) {
  const [state, setState] = useState<Loaded>({ status: 'loading' });
  useEffect(() => {
    let live = true;
    apiRequest<Version[]>('GET', `/channels/${message.channelId}/messages/${message.id}/edits`).then(
      (versions) => live && setState({ status: 'ready', versions: Array.isArray(versions) ? versions : [] }),
      (error) => live && setState({ status: 'error', text: errorText(error) }),
    );
    return () => {
      live = false;
    };
  }, [message.channelId, message.id]);

  return (
    // Drawn at the page's end, far from "(edited)" in Tab order: it takes the
    // keyboard as it opens, keeps Tab inside and gives it back on Escape.
    <Popover
      anchor={anchor}
      side="top"
      align="start"
      onClose={onClose}
      className={css.history}
      autoFocus
      rootProps={{ role: 'dialog', 'aria-label': 'Edit history', tabIndex: -1 }}
    >
      <h3 className={css.historyTitle}>Edit history</h3>
      {state.status === 'loading' && <Spinner />}
      {state.status === 'error' && <p className={css.historyNote}>{state.text}</p>}
      {state.status === 'ready' && state.versions.length === 0 && (
        <p className={css.historyNote}>No earlier versions were kept for this message.</p>
      )}
      {state.status === 'ready' && state.versions.length > 0 && (
        <ol className={css.historyList}>
          {state.versions.map((v, i) => (
            <li key={i} className={css.historyItem}>
              <div className={css.historyHead}>
                {i === 0 ? 'Original' : `Edit ${i}`} · {formatTimestamp(v.at)}
              </div>
              {'content' in v ? (
                v.content.trim() === '' ? (
                  <em className={css.historyNote}>(no text)</em>
                ) : (
                  <Markdown content={v.content} />
                )
              ) : (
                <em className={css.historyNote}>Encrypted — can't open on this device</em>
              )}
            </li>
          ))}
        </ol>
      )}
    </Popover>
  );
}

export function EditedMarker({ message }: { message: Message }) {
  const [anchor, setAnchor] = useState<Box | null>(null);
  if (!message.editedAt) return null;
  return (
    <>
      <button
        type="button"
        className={css.edited}
        data-tip={`Edited ${formatLongDateTime(message.editedAt)} — click to see earlier versions`}
        onClick={(e) => setAnchor(elementBox(e.currentTarget))}
      >
        (edited)
      </button>
      {anchor && <EditHistoryPopover message={message} anchor={anchor} onClose={() => setAnchor(null)} />}
    </>
  );
}
