import { useEffect, type MouseEvent } from 'react';
import { Copy, ExternalLink, X } from 'lucide-react';
import { errorText } from '../api/errors';
import { feature } from '../features/registry';
import { openContextMenu } from '../overlays/menu';
import { Modal } from '../overlays/Modal';
import { toast } from '../overlays/toast';
import { shownFileName } from '../format/format';
import { IconButton } from '../ui/Button';
import { copyImageToClipboard, openExternal } from './platform';
import css from './ImageViewer.module.css';

export interface ImageViewerProps {
  url: string;
  filename: string;
  onClose: () => void;
}

function copyImage(url: string): void {
  const media = feature('media');
  Promise.resolve()
    .then(() => (media ? media.copyImage(url) : copyImageToClipboard(url)))
    .catch((error) => toast.error(errorText(error)));
}

/** A picture on black, scaled down to fit, with copy, open and close. */
export function ImageViewer({ url, filename: fullName, onClose }: ImageViewerProps) {
  // The name a save of the picture writes: a direction override or a control
  // character in the server's name must not disguise what the file is.
  const filename = shownFileName(fullName);
  // Ctrl+C copies the picture unless the user selected some text to copy.
  useEffect(() => {
    const onKey = (e: KeyboardEvent) => {
      if (!(e.ctrlKey || e.metaKey) || e.key.toLowerCase() !== 'c') return;
      const selection = window.getSelection();
      if (selection && !selection.isCollapsed && selection.toString() !== '') return;
      e.preventDefault();
      copyImage(url);
    };
    window.addEventListener('keydown', onKey);
    return () => window.removeEventListener('keydown', onKey);
  }, [url]);

  const onImageMenu = (e: MouseEvent<HTMLImageElement>) => {
    const media = feature('media');
    if (media) {
      e.preventDefault();
      media.openImageMenu(e, url);
      return;
    }
    openContextMenu(e, [
      { label: 'Copy image', onSelect: () => copyImage(url) },
      { label: 'Open original', onSelect: () => openExternal(url) },
    ]);
  };

  return (
    <Modal title={filename} onClose={onClose} bare width={100000}>
      <div className={css.viewer} onClick={(e) => e.target === e.currentTarget && onClose()}>
        <div className={css.stage} onClick={(e) => e.target === e.currentTarget && onClose()}>
          <img className={css.image} src={url} alt={filename} draggable={false} onContextMenu={onImageMenu} />
        </div>
        <div className={css.bar}>
          <span className={css.name}>{filename}</span>
          <IconButton label="Copy image" data-tip="Copy image (Ctrl+C)" onClick={() => copyImage(url)}>
            <Copy size={18} />
          </IconButton>
          <IconButton label="Open original" onClick={() => openExternal(url)}>
            <ExternalLink size={18} />
          </IconButton>
          <IconButton label="Close" onClick={onClose}>
            <X size={18} />
          </IconButton>
        </div>
      </div>
    </Modal>
  );
}
