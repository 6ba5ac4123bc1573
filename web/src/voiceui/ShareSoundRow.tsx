// The share popover's "Sound" row in the desktop shell: no sound, all but
// Velko's own, or just one program from the shell's list of programs that
// have sound.
import { useEffect, useState } from 'react';
import { requireFeature } from '../features/registry';
import type { StreamDefaults } from '../voice/voiceSettings';
import { RadioChips, radioGroupKeyDown, radioTabIndex, type RadioChip } from '../ui';
import { allButVelkoTip, chooseSound, chosenSound, lookingForAppsText, noAppsText } from './shareSound';
import css from './voiceui.module.css';
import own from './shareSound.module.css';

type AudioApp = { pid: number; name: string; active: boolean };

export function ShareSoundRow({
  choice,
  onChange,
}: {
  choice: StreamDefaults;
  onChange: (patch: Pick<StreamDefaults, 'audio' | 'audioFrom'>) => void;
}) {
  const [apps, setApps] = useState<AudioApp[] | null>(null);
  useEffect(() => {
    let current = true;
    requireFeature('appAudio')
      .listAudioApps()
      .then(
        (list) => current && setApps(list),
        (e: unknown) => {
          // An unreadable list is an empty one: "All (but Velko)" still works.
          console.warn('[share] listing apps with sound failed', e);
          if (current) setApps([]);
        },
      );
    return () => {
      current = false;
    };
  }, []);
  const chosen = chosenSound(choice);
  // The list is one Tab stop: the chosen program's row (the first, when none is), moved by the arrows.
  const [stop, setStop] = useState<number | null>(null);
  const chosenApp = apps && typeof chosen === 'object' ? apps.findIndex((a) => a.name === chosen.app) : -1;
  const stopAt = stop !== null && apps && stop < apps.length ? stop : Math.max(chosenApp, 0);
  const kinds: RadioChip<'none' | 'system'>[] = [
    { value: 'none', label: 'No sound' },
    { value: 'system', label: 'All (but Velko)', tip: allButVelkoTip },
  ];
  return (
    <div className={css.shareGroup}>
      <span className={css.shareLabel}>Sound</span>
      {/* With one app chosen neither chip is: the group's Tab stop is then its first chip. */}
      <RadioChips
        label="Sound"
        choices={kinds}
        value={chosen === 'none' || chosen === 'system' ? chosen : null}
        onChange={(kind) => onChange(chooseSound({ kind }))}
        className={css.shareGroup}
        chipClassName={css.chip}
        chosenClassName={css.chipOn}
      />
      <div
        className={own.apps}
        role="listbox"
        aria-label="Just one app"
        onKeyDown={apps?.length ? radioGroupKeyDown(stopAt, setStop, '[role="option"]') : undefined}
      >
        {apps === null ? (
          <p className={own.note}>{lookingForAppsText}</p>
        ) : apps.length === 0 ? (
          <p className={own.note}>{noAppsText}</p>
        ) : (
          apps.map((app, i) => {
            const selected = typeof chosen === 'object' && chosen.app === app.name;
            return (
              <div
                key={app.name}
                role="option"
                tabIndex={radioTabIndex(i, stopAt)}
                aria-selected={selected}
                className={own.app}
                onFocus={() => setStop(i)}
                onClick={() => onChange(chooseSound({ kind: 'app', name: app.name }))}
                onKeyDown={(e) => {
                  if (e.key === 'Enter' || e.key === ' ') {
                    e.preventDefault();
                    onChange(chooseSound({ kind: 'app', name: app.name }));
                  }
                }}
              >
                <span className={own.dot} data-lit={app.active ? '1' : '0'} aria-hidden />
                {app.name}
              </div>
            );
          })
        )}
      </div>
    </div>
  );
}
