// The voice connection dock under the sidebar while I am in a call: where I
// am and how well connected, with the call's controls.
import { Signal } from 'lucide-react';
import { useLayoutEffect, useRef, type RefObject } from 'react';
import { layoutActions } from '../navigation';
import { appStore } from '../stores';
import type { Id } from '../stores/records';
import { groupName } from '../stores/selectors';
import { joinClasses } from '../ui';
import { voiceStateStore } from '../voice/voiceStateStore';
import { CameraButton, DeafenButton, DisconnectButton, MuteButton } from './Controls';
import { ShareButton } from './SharePopover';
import { dockTitle } from './logic';
import css from './voiceui.module.css';

/** Opens the call's channel: a Space channel in its Space, a conversation in the direct-message view. */
export function showChannel(channelId: Id): void {
  const channel = appStore.getState().channels[channelId];
  if (!channel) return;
  if (channel.spaceId) layoutActions.openChannel(channel.spaceId, channelId);
  else layoutActions.go({ kind: 'dm', channelId });
}

function usePlace(channelId: Id | null): string {
  return appStore((s) => {
    const channel = channelId ? s.channels[channelId] : undefined;
    if (channel && !channel.spaceId) return `Call · ${groupName(s, channel)}`;
    const space = channel?.spaceId ? s.spaces[channel.spaceId] : undefined;
    return `${channel?.name || 'Voice'}${space ? ` · ${space.name}` : ''}`;
  });
}

/**
 * The dock takes its room from the bottom of the sidebar's list: the row that holds the
 * keyboard (a voice channel joined with Enter, often the list's last) would be left under
 * it, out of sight, so it is brought back into view once the dock is there.
 */
function useFocusInSightAboveDock(dock: RefObject<HTMLDivElement | null>, shown: boolean): void {
  useLayoutEffect(() => {
    const sidebar = dock.current?.parentElement;
    const focused = document.activeElement;
    if (!shown || !sidebar || !(focused instanceof HTMLElement) || dock.current!.contains(focused)) return;
    if (sidebar.contains(focused)) focused.scrollIntoView({ block: 'nearest' });
  }, [dock, shown]);
}

export function VoiceDock() {
  const status = voiceStateStore((s) => s.status);
  const quality = voiceStateStore((s) => s.quality);
  const ping = voiceStateStore((s) => s.ping);
  const channelId = voiceStateStore((s) => s.channelId);
  const place = usePlace(channelId);
  const ref = useRef<HTMLDivElement>(null);
  useFocusInSightAboveDock(ref, status !== 'idle');
  if (status === 'idle') return null;
  const { title, warn } = dockTitle(status, quality);
  return (
    <div ref={ref} className={css.dock} role="region" aria-label="Voice connection">
      <button
        type="button"
        className={joinClasses(css.dockState, warn && css.dockWarn)}
        data-tip={ping !== null ? `Ping ${ping} ms` : undefined}
        onClick={() => channelId && showChannel(channelId)}
      >
        <span className={css.dockTitle}>
          <Signal size={14} aria-hidden="true" />
          {title}
          {status === 'connected' && ping !== null ? <span className={css.dockPing}>{ping} ms</span> : null}
        </span>
        <span className={css.dockPlace}>{place}</span>
      </button>
      <div className={css.dockControls}>
        <MuteButton />
        <DeafenButton />
        <CameraButton channelId={channelId} />
        <ShareButton channelId={channelId} />
        <DisconnectButton />
      </div>
    </div>
  );
}
