import { Fragment } from 'react';
import { layoutActions } from '../navigation/layoutStore';
import { Modal } from '../overlays/Modal';
import { Button } from '../ui/Button';
import { Kbd } from '../ui/Indicators';
import { useSlot, type KeybindSlot } from './slots';
import css from './frame.module.css';

export interface ShortcutsSheetProps {
  onClose: () => void;
}

/** "Shift Enter" → caps; a "/" between keys stays plain text. */
export function splitKeys(keys: string): { cap: boolean; text: string }[] {
  return keys
    .split(' ')
    .filter((k) => k !== '')
    .map((k) => ({ cap: k !== '/', text: k }));
}

function BoundGroups({ useGroups }: { useGroups: KeybindSlot['useGroups'] }) {
  const groups = useGroups();
  return (
    <>
      {groups
        .filter((g) => g.rows.length > 0)
        .map((group) => (
          <section key={group.name} className={css.sheetSection}>
            <h3 className={css.sheetHeading}>{group.name}</h3>
            {group.rows.map((row) => (
              <div key={row.label} className={css.sheetRow}>
                <span>{row.label}</span>
                <span className={css.sheetCaps}>
                  {row.chords.map((chord, i) => (
                    <Fragment key={i}>
                      {chord.map((cap, j) => (
                        <Kbd key={j}>{cap}</Kbd>
                      ))}
                    </Fragment>
                  ))}
                </span>
              </div>
            ))}
          </section>
        ))}
    </>
  );
}

/** The current key bindings by group, the fixed message keys, and a way to change them. */
export function ShortcutsSheet({ onClose }: ShortcutsSheetProps) {
  const keybinds = useSlot('keybinds');
  return (
    <Modal title="Keyboard shortcuts" onClose={onClose} width={560}>
      {keybinds ? <BoundGroups key="groups" useGroups={keybinds.useGroups} /> : null}
      {keybinds && keybinds.fixedMessageKeys.length > 0 ? (
        <section className={css.sheetSection}>
          <h3 className={css.sheetHeading}>Messages</h3>
          {keybinds.fixedMessageKeys.map((row) => (
            <div key={row.label} className={css.sheetRow}>
              <span>{row.label}</span>
              <span className={css.sheetCaps}>
                {splitKeys(row.keys).map((k, i) => (k.cap ? <Kbd key={i}>{k.text}</Kbd> : <span key={i}>/</span>))}
              </span>
            </div>
          ))}
        </section>
      ) : null}
      <div>
        <Button variant="secondary" size="sm" onClick={() => layoutActions.setModal({ kind: 'settings', section: 'keybinds' })}>
          Change keybinds
        </Button>
      </div>
    </Modal>
  );
}
