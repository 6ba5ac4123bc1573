// One attached file under the composer: a thumbnail for images (its object
// address released when the tile goes), the name, the size and a remove button.
import { useEffect, useState } from 'react';
import { formatBytes } from '../format/format';
import { IconButton } from '../ui';
import css from './composer.module.css';

export function FileTile({ file, onRemove }: { file: File; onRemove: () => void }) {
  const [preview, setPreview] = useState<string | null>(null);
  useEffect(() => {
    if (!file.type.startsWith('image/') || typeof URL.createObjectURL !== 'function') return;
    const url = URL.createObjectURL(file);
    setPreview(url);
    return () => URL.revokeObjectURL(url);
  }, [file]);
  return (
    <div className={css.tile} data-file-tile="">
      {preview ? <img className={css.thumb} src={preview} alt="" /> : <span className={css.fileIcon}>📄</span>}
      <span className={css.fileName} data-tip={file.name}>
        {file.name}
      </span>
      <span className={css.fileSize}>{formatBytes(file.size)}</span>
      <IconButton size="sm" label={`Remove ${file.name}`} className={css.remove} onClick={onRemove}>
        ×
      </IconButton>
    </div>
  );
}
