// Files of a message: pictures open the viewer, video and audio play inline,
// anything else is a row with its size and a download button.
import { Download, File, FileArchive, FileAudio, FileCode, FileText, Sticker } from 'lucide-react';
import { memo, useState, type MouseEvent } from 'react';
import { feature } from '../features/registry';
import { formatBytes, shownFileName } from '../format/format';
import { openExternal } from '../native';
import { layoutActions } from '../navigation/layoutStore';
import type { Attachment, Message } from '../stores/records';
import { IconButton } from '../ui/Button';
import { attachmentKind, fileKind, fittedBox, type FileKind } from './items';
import css from './message.module.css';

const FILE_ICONS: Record<FileKind, typeof File> = { archive: FileArchive, code: FileCode, document: FileText, file: File };

function ImageAttachment({ attachment }: { attachment: Attachment }) {
  const [state, setState] = useState<'loading' | 'loaded' | 'failed'>('loading');
  const name = shownFileName(attachment.filename);
  const box = fittedBox(attachment.width, attachment.height);
  const onMenu = (e: MouseEvent) => {
    const media = feature('media');
    if (!media) return;
    e.preventDefault();
    e.stopPropagation();
    media.openImageMenu(e, attachment.url);
  };
  return (
    <button
      type="button"
      className={css.imageBox}
      data-state={state}
      style={{ width: box.width, height: box.height }}
      aria-label={`Open ${name}`}
      onClick={() => layoutActions.setModal({ kind: 'imageViewer', url: attachment.url, filename: attachment.filename })}
      onContextMenu={onMenu}
    >
      {state === 'failed' ? (
        <span className={css.imageFailed}>Image unavailable</span>
      ) : (
        <img
          src={attachment.url}
          alt={name}
          loading="lazy"
          decoding="async"
          draggable={false}
          onLoad={() => setState('loaded')}
          onError={() => setState('failed')}
        />
      )}
    </button>
  );
}

function FileRow({ attachment, audio }: { attachment: Attachment; audio?: boolean }) {
  const Icon = audio ? FileAudio : FILE_ICONS[fileKind(attachment.filename, attachment.contentType)];
  const open = () => void openExternal(attachment.url);
  const name = shownFileName(attachment.filename);
  return (
    <div className={css.fileRow}>
      <Icon size={26} aria-hidden="true" className={css.fileIcon} />
      <div className={css.fileText}>
        <button type="button" className={css.fileName} data-tip={name} onClick={open}>
          {name}
        </button>
        <span className={css.fileSize}>{formatBytes(attachment.size)}</span>
      </div>
      <IconButton label={`Download ${name}`} size="sm" onClick={open}>
        <Download size={16} aria-hidden="true" />
      </IconButton>
    </div>
  );
}

export const AttachmentList = memo(function AttachmentList({ attachments }: { attachments: readonly Attachment[] }) {
  return (
    <div className={css.attachments}>
      {attachments.map((a) => {
        const kind = attachmentKind(a.contentType);
        if (kind === 'image') return <ImageAttachment key={a.id} attachment={a} />;
        if (kind === 'video')
          return (
            <video
              key={a.id}
              className={css.video}
              src={a.url}
              controls
              preload="metadata"
              style={{ maxWidth: fittedBox(a.width, a.height).width }}
            />
          );
        if (kind === 'audio')
          return (
            <div key={a.id} className={css.audio}>
              <FileRow attachment={a} audio />
              <audio src={a.url} controls preload="none" />
            </div>
          );
        return <FileRow key={a.id} attachment={a} />;
      })}
    </div>
  );
});

export function Stickers({ stickers }: { stickers: Message['stickers'] }) {
  return (
    <div className={css.stickers}>
      {stickers.map((s) =>
        s.url ? (
          <img
            key={s.id}
            className={css.sticker}
            src={s.url}
            alt={`${s.name} sticker`}
            data-tip={s.name}
            loading="lazy"
            draggable={false}
          />
        ) : (
          <span key={s.id} className={css.stickerGone}>
            <Sticker size={14} aria-hidden="true" />
            {s.name}
          </span>
        ),
      )}
    </div>
  );
}
