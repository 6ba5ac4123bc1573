// The parts of an encrypted message: a notice while its text cannot be shown,
// and its sealed files.
import { useEffect, useRef, useState } from 'react';
import { Download, FileText, Lock, Play } from 'lucide-react';
import { errorText } from '../../api/errors';
import { requireFeature } from '../../features/registry';
import { formatBytes, shownFileName } from '../../format/format';
import type { SealedFile } from '../../messages/encryption';
import { toast } from '../../overlays';
import type { Attachment, Id } from '../../stores/records';
import { IconButton, Spinner } from '../../ui';
import { openFile } from '../engine';
import { saveDecryptedFile } from '../saveFile';
import { openEncryptionDialog } from './conversation';
import css from './e2e.module.css';

export function EncryptedNotice({ state, channelId }: { state: 'locked' | 'failed' | 'repeat' | 'pending'; channelId: Id }) {
  return (
    <span className={css.notice}>
      <Lock size={12} aria-hidden />
      {state === 'locked' ? (
        <span>
          Encrypted message — {/* The settings dialog's privacy section takes this over once it exists. */}
          <button type="button" className={css.link} onClick={() => openEncryptionDialog(channelId)}>
            unlock encrypted chats
          </button>{' '}
          to read it
        </span>
      ) : state === 'failed' ? (
        "Encrypted message this device can't open (it was sent to an older key)"
      ) : state === 'repeat' ? (
        // Only the server can post an envelope again: the sender's device seals each message anew.
        'Copy of an earlier encrypted message, posted again by the server — not shown twice'
      ) : (
        'Decrypting…'
      )}
    </span>
  );
}

function useOpened(url: string, file: SealedFile, start: boolean): { src: string | null; failed: boolean } {
  const [src, setSrc] = useState<string | null>(null);
  const [failed, setFailed] = useState(false);
  useEffect(() => {
    if (!start) return;
    let live = true;
    openFile(url, file).then(
      (u) => live && setSrc(u),
      () => live && setFailed(true),
    );
    return () => {
      live = false;
    };
  }, [url, file, start]);
  return { src, failed };
}

function SealedImage({ url, file }: { url: string; file: SealedFile }) {
  const { src, failed } = useOpened(url, file, true);
  if (failed) return <div className={css.error}>Couldn&apos;t open {file.name}</div>;
  if (!src) return <Spinner size={20} />;
  return (
    <button
      type="button"
      className={css.imageButton}
      aria-label={`Open ${file.name}`}
      onClick={() => requireFeature('navigation').setModal({ kind: 'imageViewer', url: src, filename: file.name })}
    >
      <img className={css.image} src={src} alt={file.name} />
      <span className={css.lockBadge}>
        <Lock size={10} aria-hidden />
      </span>
    </button>
  );
}

function FileRow({ file, action, onAction }: { file: SealedFile; action: 'Download' | 'Play'; onAction: () => Promise<void> }) {
  const [busy, setBusy] = useState(false);
  const running = useRef(false);
  return (
    <div className={css.fileRow}>
      <FileText size={28} aria-hidden />
      <div className={css.fileText}>
        <div className={css.fileName}>{shownFileName(file.name)}</div>
        <div className={css.fileMeta}>
          <Lock size={10} aria-hidden /> {formatBytes(file.size)} · encrypted
        </div>
      </div>
      <IconButton
        label={`${action} ${shownFileName(file.name)}`}
        title={action}
        // Not `disabled`: a disabled button drops the keyboard focus to the page for the whole save.
        aria-disabled={busy || undefined}
        aria-busy={busy || undefined}
        onClick={async () => {
          if (running.current) return;
          running.current = true;
          setBusy(true);
          try {
            await onAction();
          } finally {
            running.current = false;
            setBusy(false);
          }
        }}
      >
        {busy ? <Spinner size={14} /> : action === 'Play' ? <Play size={16} aria-hidden /> : <Download size={16} aria-hidden />}
      </IconButton>
    </div>
  );
}

function SealedVideo({ url, file }: { url: string; file: SealedFile }) {
  const [asked, setAsked] = useState(false);
  const { src, failed } = useOpened(url, file, asked);
  if (failed) return <div className={css.error}>Couldn&apos;t open {file.name}</div>;
  if (src) return <video className={css.video} src={src} controls autoPlay />;
  return <FileRow file={file} action="Play" onAction={async () => setAsked(true)} />;
}

function SealedDownload({ url, file }: { url: string; file: SealedFile }) {
  const [failed, setFailed] = useState(false);
  if (failed) return <div className={css.error}>Couldn&apos;t open {file.name}</div>;
  return (
    <FileRow
      file={file}
      action="Download"
      onAction={async () => {
        let src: string;
        try {
          src = await openFile(url, file);
        } catch {
          setFailed(true);
          return;
        }
        try {
          const path = await saveDecryptedFile(src, file.name);
          if (path) toast.success(`Saved to ${path}`);
        } catch (err) {
          toast.error(errorText(err));
        }
      }}
    />
  );
}

/** Files of a decrypted body that are attached to the message (others are skipped). */
export function SealedAttachments({ files, attachments }: { files: SealedFile[]; attachments: Attachment[] }) {
  return (
    <div className={css.files}>
      {files.map((file) => {
        const attachment = attachments.find((a) => a.id === file.id);
        if (!attachment) return null;
        if (file.type.startsWith('image/')) return <SealedImage key={file.id} url={attachment.url} file={file} />;
        if (file.type.startsWith('video/')) return <SealedVideo key={file.id} url={attachment.url} file={file} />;
        return <SealedDownload key={file.id} url={attachment.url} file={file} />;
      })}
    </div>
  );
}
