import { lazy, Suspense, useEffect, useMemo, type ComponentType } from 'react';
import { layoutActions, layoutStore } from '../navigation/layoutStore';
import type { ModalKind, ModalRequest } from '../navigation/types';
import { ConfirmModal } from './ConfirmModal';
import { ImageViewer } from './ImageViewer';
import { ShortcutsSheet } from './ShortcutsSheet';
import { frameSlots, type DialogModule, type DialogProps } from './slots';

const close = () => layoutActions.setModal(null);

// One lazily created component per registered loader, kept so that reopening
// a dialog does not load or remount its module again.
// eslint-disable-next-line @typescript-eslint/no-explicit-any -- keyed by loaders of dialogs with different props
const lazyByLoader = new WeakMap<() => Promise<DialogModule<any>>, ComponentType<any>>();

// eslint-disable-next-line @typescript-eslint/no-explicit-any -- dialogs differ in props; the modal request carries the right ones
function lazyDialog(load: () => Promise<DialogModule<any>>): ComponentType<any> {
  let component = lazyByLoader.get(load);
  if (!component) {
    component = lazy(load);
    lazyByLoader.set(load, component);
  }
  return component;
}

// A new request of the same kind mounts a fresh dialog (no busy state carried over).
const requestKeys = new WeakMap<object, number>();
let nextRequestKey = 1;
function keyOf(request: ModalRequest): number {
  let key = requestKeys.get(request);
  if (key === undefined) {
    key = nextRequestKey++;
    requestKeys.set(request, key);
  }
  return key;
}

function fieldsOf(request: ModalRequest): Record<string, unknown> {
  const { kind: _kind, ...fields } = request;
  return fields;
}

const FRAME_KINDS: ReadonlySet<string> = new Set(['confirm', 'shortcuts', 'imageViewer']);

/**
 * Renders the open dialog. Confirm, shortcuts and the image viewer are part
 * of the frame; every other kind is its own lazily loaded module, registered
 * by the feature that builds it. A kind nobody registered shows nothing, and
 * its request is let go: kept, it would hold the page as if a dialog were
 * open (typing no longer reaching the composer, Escape no longer marking a
 * channel read) with nothing on screen to close.
 */
export function ModalHost() {
  const modal = layoutStore((s) => s.modal);
  const loader = frameSlots((s) => (modal ? s.dialogs[modal.kind as ModalKind] : undefined));
  const Lazy = useMemo(() => (loader ? lazyDialog(loader) : null), [loader]);
  const undrawable = modal !== null && !loader && !FRAME_KINDS.has(modal.kind);
  useEffect(() => {
    if (undrawable) close();
  }, [modal, undrawable]);
  if (!modal) return null;
  switch (modal.kind) {
    case 'confirm':
      return (
        <ConfirmModal key={keyOf(modal)} {...(fieldsOf(modal) as Omit<DialogProps<'confirm'>, 'onClose'>)} onClose={close} />
      );
    case 'shortcuts':
      return <ShortcutsSheet onClose={close} />;
    case 'imageViewer':
      return <ImageViewer key={keyOf(modal)} url={modal.url} filename={modal.filename} onClose={close} />;
    default:
      if (!Lazy) return null;
      return (
        <Suspense fallback={null}>
          <Lazy key={keyOf(modal)} {...fieldsOf(modal)} onClose={close} />
        </Suspense>
      );
  }
}
