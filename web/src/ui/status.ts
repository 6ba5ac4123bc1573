export type PresenceStatus = 'online' | 'idle' | 'dnd' | 'invisible' | 'offline';

export const statusLabels: Record<PresenceStatus, string> = {
  online: 'Online',
  idle: 'Idle',
  dnd: 'Do Not Disturb',
  invisible: 'Invisible',
  offline: 'Offline',
};

/** Others never see "invisible": it is drawn as offline. */
export function shownStatus(status: PresenceStatus): Exclude<PresenceStatus, 'invisible'> {
  return status === 'invisible' ? 'offline' : status;
}
