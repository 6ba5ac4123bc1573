import { useState } from 'react';
import { isNative } from '../native';
import { Button } from '../ui/Button';
import { Kbd } from '../ui/Indicators';
import { splitKeys } from '../frame/ShortcutsSheet';
import { actionOf, fixedMessageKeys, keybindActions, keybindGroups, type KeybindActionId } from './keybindActions';
import { conflicts, keybindStore } from './keybindStore';
import { KeyComboRecorder } from './KeyComboRecorder';
import css from './keybinds.module.css';

/** The "Keybinds" settings section: every binding by group, editable. */
export function KeybindsSection() {
  const bindings = keybindStore((s) => s.bindings);
  const store = keybindStore.getState();
  const [recordingId, setRecordingId] = useState<string | null>(null);

  return (
    <section className={css.section} aria-label="Keybinds">
      <h2>Keybinds</h2>
      <p>Change any shortcut, or add more than one for the same action.</p>
      {isNative ? (
        <div className={css.banner}>
          <b>Voice &amp; call keybinds work everywhere</b> — even while you're in a game. Other keybinds work while Velko is open
          in front.
        </div>
      ) : null}
      <div className={css.toolbar}>
        <Button size="sm" onClick={() => setRecordingId(store.add('toggleMute', {}))}>
          Add a keybind
        </Button>
        <Button size="sm" variant="ghost" onClick={() => store.reset()}>
          Reset to defaults
        </Button>
      </div>
      {keybindGroups.map((group) => {
        const rows = bindings.filter((b) => actionOf(b.action).group === group);
        if (rows.length === 0) return null;
        return (
          <div key={group} className={css.card} data-group={group}>
            <h3>{group}</h3>
            {rows.map((b) => {
              const action = actionOf(b.action);
              const conflict = conflicts(bindings, b);
              return (
                <div
                  key={b.id}
                  className={conflict ? `${css.row} ${css.conflict}` : css.row}
                  data-binding-id={b.id}
                  data-conflict={conflict ? '1' : undefined}
                >
                  <div>
                    <select
                      aria-label="Action"
                      value={b.action}
                      onChange={(e) => store.setAction(b.id, e.target.value as KeybindActionId)}
                    >
                      {keybindGroups.map((g) => (
                        <optgroup key={g} label={g}>
                          {keybindActions
                            .filter((a) => a.group === g)
                            .map((a) => (
                              <option key={a.id} value={a.id}>
                                {a.label}
                              </option>
                            ))}
                        </optgroup>
                      ))}
                    </select>
                    <div className={css.hint}>
                      {action.hint ?? (action.hold ? 'Hold' : 'Press')}
                      {action.global && isNative ? ' · works in games' : ''}
                      {conflict ? ' · also used by another keybind' : ''}
                    </div>
                  </div>
                  <KeyComboRecorder
                    key={recordingId === b.id ? 'new' : 'shown'}
                    value={b.combo}
                    label={action.label}
                    autoStart={recordingId === b.id}
                    onChange={(combo) => {
                      setRecordingId(null);
                      store.update(b.id, combo);
                    }}
                  />
                  <Button
                    size="sm"
                    variant="ghost"
                    aria-label={`Remove ${action.label} keybind`}
                    title="Remove"
                    onClick={() => store.remove(b.id)}
                  >
                    ✕
                  </Button>
                </div>
              );
            })}
          </div>
        );
      })}
      <div className={css.card}>
        <h3>Messages (fixed)</h3>
        {fixedMessageKeys.map((row) => (
          <div key={row.label} className={css.row}>
            <span>{row.label}</span>
            <span>{splitKeys(row.keys).map((k, i) => (k.cap ? <Kbd key={i}>{k.text}</Kbd> : <span key={i}>/</span>))}</span>
          </div>
        ))}
      </div>
    </section>
  );
}

/** The push-to-talk key of the voice settings: the first push-to-talk binding. */
export function PushToTalkRecorder() {
  const binding = keybindStore((s) => s.bindings.find((b) => b.action === 'pushToTalk'));
  return (
    <KeyComboRecorder
      label="Push to talk"
      value={binding?.combo ?? {}}
      onChange={(combo) =>
        binding ? keybindStore.getState().update(binding.id, combo) : keybindStore.getState().add('pushToTalk', combo)
      }
    />
  );
}
