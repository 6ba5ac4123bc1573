// Notification settings: what may chime, peek or reach the desktop, and how
// loudly each Space speaks. Kept in the `notify` record.
import { create } from 'zustand';
import type { NotifyLevel } from '../features/contracts';
import { debouncedSaver, loadMerged } from '../persist/storage';
import { storedRecords } from '../persist/keys';
import type { Id } from '../stores/records';

export interface NotifySettings {
  desktop: boolean;
  sounds: boolean;
  volume: number;
  dms: boolean;
  friendRequests: boolean;
  spaceLevels: Record<Id, NotifyLevel>;
  peek: boolean;
  serverAlerts: boolean;
}

export const notifyDefaults: NotifySettings = {
  desktop: true,
  sounds: true,
  volume: 0.8,
  dms: true,
  friendRequests: true,
  spaceLevels: {},
  peek: true,
  serverAlerts: true,
};

const record = storedRecords.notify;
const save = debouncedSaver<NotifySettings>(record.name, record.delayMs);

/** Exactly the eight keys of the record, whatever else the state holds. */
function recordOf(s: NotifySettings): NotifySettings {
  const { desktop, sounds, volume, dms, friendRequests, spaceLevels, peek, serverAlerts } = s;
  return { desktop, sounds, volume, dms, friendRequests, spaceLevels, peek, serverAlerts };
}

interface NotifySettingsState extends NotifySettings {
  set<K extends keyof NotifySettings>(key: K, value: NotifySettings[K]): void;
  setSpaceLevel(spaceId: Id, level: NotifyLevel): void;
}

export const notifySettingsStore = create<NotifySettingsState>()((set, get) => ({
  ...loadMerged(record.name, notifyDefaults),
  set: (key, value) => {
    set({ [key]: value } as Partial<NotifySettings>);
    save(recordOf(get()));
  },
  setSpaceLevel: (spaceId, level) => get().set('spaceLevels', { ...get().spaceLevels, [spaceId]: level }),
}));

/** A Space's level (default `mentions`); a direct conversation (no Space) is `all`. */
export function spaceLevelOf(spaceId: Id | null | undefined): NotifyLevel {
  if (!spaceId) return 'all';
  return notifySettingsStore.getState().spaceLevels[spaceId] ?? 'mentions';
}
