// The badge wired to the page: the data store, the notification settings and
// the shell (or the favicon).
import { invokeCommand, isNative } from '../native';
import { appStore } from '../stores/appStore';
import { badgeTitle, createBadgeCounter, startBadgeSyncWith } from './badge';
import { iconPicture, iconPictureUrl, overlayPicture, programIconLoaded } from './badgePictures';
import { notifySettingsStore, spaceLevelOf } from './settings';

const PICTURE_SIZE = 32;

export async function publishBadge(total: number): Promise<void> {
  document.title = badgeTitle(total);
  await programIconLoaded();
  if (isNative) {
    try {
      await invokeCommand('set_badge', {
        count: total,
        overlay: total > 0 ? overlayPicture(total, PICTURE_SIZE) : null,
        tray: total > 0 ? iconPicture(total, PICTURE_SIZE) : null,
        size: PICTURE_SIZE,
      });
    } catch {
      console.warn('[badge] could not update the taskbar badge');
    }
    return;
  }
  let link = document.querySelector<HTMLLinkElement>('link[rel~="icon"]');
  if (!link) {
    link = document.createElement('link');
    link.rel = 'icon';
    document.head.appendChild(link);
  }
  link.type = 'image/png';
  link.href = (total > 0 && iconPictureUrl(total, 64)) || '/icon.svg';
}

/** Runs while the data store is ready; the stop function publishes 0. */
export function startBadgeSync(): () => void {
  const count = createBadgeCounter();
  return startBadgeSyncWith({
    count: () => count(appStore.getState(), notifySettingsStore.getState(), spaceLevelOf),
    publish: publishBadge,
    subscriptions: [(f) => appStore.subscribe(f), (f) => notifySettingsStore.subscribe(f)],
  });
}
